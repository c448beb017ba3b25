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

  // Setting STARTUP/Scan to the first line of the input reads back as that value and leaves
  // every key of the other sections as it was.
  const std::string value = text.substr(0, text.find_first_of("\r\n"));
  std::string edited = text;
  Check(SetProfileStringInText(&edited, "STARTUP", "Scan", value.c_str()));
  std::string got;
  Check(GetProfileStringFromText(edited, "startup", "SCAN", &got));
  Check(got == Trimmed(value.c_str()));
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (std::string_view(kKeys[i].section) == "STARTUP") continue;
    std::string after;
    const bool has = GetProfileStringFromText(edited, kKeys[i].section, kKeys[i].key, &after);
    Check(has == had[i] && after == before[i]);
  }
  // Removing it again: gone.
  Check(SetProfileStringInText(&edited, "STARTUP", "Scan", nullptr));
  Check(!GetProfileStringFromText(edited, "STARTUP", "Scan", &got));
  // A value with a line break in it is refused, the text left as it was.
  std::string refused = text;
  Check(!SetProfileStringInText(&refused, "STARTUP", "Scan", "1\n[FONT]"));
  Check(refused == text);
  return 0;
}
