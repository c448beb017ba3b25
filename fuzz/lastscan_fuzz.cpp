// The reader of a kept last scan on any text: no crash, nothing half read, and what it accepts
// is written back byte for byte as it was (the file has one spelling of each content).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "settings/files/lastscan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LastScan scan;
  if (!Parse_Last_Scan(text, &scan)) {
    Check(scan.rows.empty() && scan.hostDir.empty());
    return 0;
  }
  const std::string again = Format_Last_Scan(scan);
  Check(again == text);
  LastScan back;
  Check(Parse_Last_Scan(again, &back));
  Check(back.rows.size() == scan.rows.size());
  return 0;
}
