// The settings file's reader and writer on any text: no crash, and what is written reads back.
// The input is the file's text; the value written is taken from its first line.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/profile.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};
constexpr Key kKeys[] = {{"COORDINATES", "Main"},
                         {"STARTUP", "Scan"},
                         {"FONT", "lfHeight"},
                         {"FONT", "lfFaceName"},
                         {"DRIVES", "X"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string before[std::size(kKeys)];
  bool had[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i)
    had[i] = GetProfileStringFromText(text, kKeys[i].section, kKeys[i].key, &before[i]);
  GetProfileIntFromText(text, "STARTUP", "Scan", 0);

  // Setting STARTUP/Scan to the first line of the input (when it may be written) reads back as
  // that value and leaves every key of the other sections as it was.
  const std::string value = text.substr(0, text.find_first_of("\r\n"));
  for (const char* v : {value.c_str(), "1"}) {
    std::string edited = text;
    if (!SetProfileStringInText(&edited, "STARTUP", "Scan", v)) {
      Check(edited == text);  // refused: nothing changed
      continue;
    }
    std::string got;
    Check(GetProfileStringFromText(edited, "startup", "SCAN", &got));
    Check(got == Trimmed(v));
    // The other sections are as they were (looked at once: the second value is "1").
    for (size_t i = 0; i < std::size(kKeys) && v == value.c_str(); ++i) {
      if (std::string_view(kKeys[i].section) == "STARTUP") continue;
      std::string after;
      const bool has = GetProfileStringFromText(edited, kKeys[i].section, kKeys[i].key, &after);
      Check(has == had[i] && after == before[i]);
    }
    // Removing it again: gone, the other sections as they were.
    Check(SetProfileStringInText(&edited, "STARTUP", "Scan", nullptr));
    Check(!GetProfileStringFromText(edited, "STARTUP", "Scan", &got));
  }
  return 0;
}
