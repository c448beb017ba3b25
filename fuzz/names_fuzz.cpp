// Host names and the DOS names the file services show them as, for any bytes: the DOS name
// maps back to the host name it came from, so no two host names share one, and it never holds
// a backslash (which would split it as a path).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/dosfs_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  const std::string dos = dos::detail::ToDosName(host);
  Check(dos.find('\\') == std::string::npos);
  Check(dos::detail::ToHostName(dos) == host);
  Check(dos::detail::IsPlainName(host) == (dos == host));
  return 0;
}
