#include "settings/fontkeys.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// "lfHeight" with this value (its default) means no font is stored.
constexpr int kNoFont = 32000;

// The FONT keys in the order they are written: the 16-bit fields (signed decimal), then the
// byte fields (unsigned decimal 0 to 255).
struct WordKey {
  const char* key;
  std::int16_t LOGFONT::*field;
};
constexpr WordKey kWordKeys[] = {
    {"lfHeight", &LOGFONT::lfHeight},         {"lfWidth", &LOGFONT::lfWidth},
    {"lfEscapement", &LOGFONT::lfEscapement}, {"lfOrientation", &LOGFONT::lfOrientation},
    {"lfWeight", &LOGFONT::lfWeight},
};
struct ByteKey {
  const char* key;
  BYTE LOGFONT::*field;
};
constexpr ByteKey kByteKeys[] = {
    {"lfItalic", &LOGFONT::lfItalic},
    {"lfUnderline", &LOGFONT::lfUnderline},
    {"lfStrikeOut", &LOGFONT::lfStrikeOut},
    {"lfCharSet", &LOGFONT::lfCharSet},
    {"lfOutPrecision", &LOGFONT::lfOutPrecision},
    {"lfClipPrecision", &LOGFONT::lfClipPrecision},
    {"lfQuality", &LOGFONT::lfQuality},
    {"lfPitchAndFamily", &LOGFONT::lfPitchAndFamily},
};

// Gives every FONT key with its text, in the order they are written, to `write(key, text)`.
template <typename Write>
void Write_Font(const LOGFONT& lf, const Write& write) {
  auto writeNumber = [&write](const char* key, long value) {
    char text[40];
    std::snprintf(text, sizeof text, "%ld", value);
    write(key, text);
  };
  for (const WordKey& k : kWordKeys) writeNumber(k.key, lf.*k.field);
  for (const ByteKey& k : kByteKeys) writeNumber(k.key, lf.*k.field);
  // The record's name is terminated within its 32 bytes; strnlen keeps an unterminated one safe.
  char face[sizeof lf.lfFaceName];
  size_t n = strnlen(lf.lfFaceName, sizeof lf.lfFaceName - 1);
  std::memcpy(face, lf.lfFaceName, n);
  face[n] = '\0';
  write("lfFaceName", face);
}

}  // namespace

// As the settings file and its text give the keys alike.
bool Font_From_Keys(const ProfileKeys& keys, LOGFONT* lf) {
  const int height = GetProfileIntFromKeys(keys, "lfHeight", kNoFont);
  if (height == kNoFont) return false;
  *lf = LOGFONT{};
  for (const WordKey& k : kWordKeys) {
    const int i = k.field == &LOGFONT::lfHeight ? height : GetProfileIntFromKeys(keys, k.key, 0);
    lf->*k.field = static_cast<std::int16_t>(i);
  }
  for (const ByteKey& k : kByteKeys) {
    const int i = GetProfileIntFromKeys(keys, k.key, 0);
    lf->*k.field = static_cast<BYTE>(i & 0xFF);  // a value out of range keeps its low 8 bits
  }
  // The record holds 31 characters of a longer stored name.
  std::string face = " ";
  GetProfileStringFromKeys(keys, "lfFaceName", &face);
  const size_t n = std::min(face.size(), sizeof lf->lfFaceName - 1);
  std::memcpy(lf->lfFaceName, face.data(), n);
  lf->lfFaceName[n] = '\0';
  return true;
}

bool Parse_Font_Keys(std::string_view iniText, LOGFONT* lf) {
  return Font_From_Keys(GetProfileSectionFromText(iniText, kFontSection), lf);
}

std::string Format_Font_Keys(std::string iniText, const LOGFONT& lf) {
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(std::size(kWordKeys) + std::size(kByteKeys) + 1);  // and the face name
  Write_Font(lf, [&](const char* key, const char* text) { keys.emplace_back(key, text); });
  SetProfileStringsInText(&iniText, kFontSection, keys);
  return iniText;
}
