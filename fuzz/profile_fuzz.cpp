// The settings file's reader and writer on any text: no crash, and what is written reads back.
// The input is the file's text; the value written is taken from its first line.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ProfileKeys font = GetProfileSectionFromText(text, "FONT");

  // Setting STARTUP/Scan to the first line of the input reads back as that value and leaves
  // the keys of another section as they were, in their order.
  const std::string value = text.substr(0, text.find_first_of("\r\n"));
  std::string edited = text;
  Check(SetProfileStringInText(&edited, "STARTUP", "Scan", value.c_str()));
  std::string got;
  Check(GetProfileStringFromText(edited, "startup", "SCAN", &got));
  Check(got == Trimmed(value.c_str()));
  Check(GetProfileSectionFromText(edited, "FONT") == font);
  // As a number: a whole decimal in range is that number; without digits, the default.
  const std::string_view v = got;
  const int number = GetProfileIntFromText(edited, "STARTUP", "Scan", -1);
  long long whole = 0;
  const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), whole);
  if (error == std::errc() && end == v.data() + v.size() && whole >= INT32_MIN &&
      whole <= INT32_MAX)
    Check(number == whole);
  const size_t digit = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
  if (digit >= v.size() || v[digit] < '0' || v[digit] > '9') Check(number == -1);

  // Removing it again: gone.
  Check(SetProfileStringInText(&edited, "STARTUP", "Scan", nullptr));
  Check(!GetProfileStringFromText(edited, "STARTUP", "Scan", &got));
  // A value with a line break in it is refused, the text left as it was.
  std::string refused = text;
  Check(!SetProfileStringInText(&refused, "STARTUP", "Scan", "1\n[FONT]"));
  Check(refused == text);
  return 0;
}
