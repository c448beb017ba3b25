// The UTF-8 text of a name's bytes, as the JSON and CSV reports write it: no crash; the text is
// valid UTF-8 (reading it again changes nothing), valid input comes back unchanged, and it has
// no more than three bytes per input byte.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "settings/export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool valid = false;
  const std::string text = Valid_Utf8(bytes, &valid);
  bool again = false;
  Check(Valid_Utf8(text, &again) == text && again);
  Check(!valid || text == bytes);
  Check(valid || text != bytes);
  Check(text.size() <= 3 * bytes.size());
  return 0;
}
