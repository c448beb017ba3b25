#include "settings/tablefont.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/datatable.h"
#include "platform/profile.h"
#include "scan/scanstate.h"
#include "settings/winpos.h"

namespace {

constexpr const char* kSection = "FONT";

// "lfHeight" with this value (its default) means no font is stored.
constexpr int kNoFont = 32000;

void WriteNumber(const char* key, long value) {
  char szTemp[40];
  std::snprintf(szTemp, sizeof szTemp, "%ld", value);
  WritePrivateProfileString(kSection, key, szTemp, kSettingsFile);
}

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

}  // namespace

bool Read_Font_Keys(LOGFONT* lf) {
  int height = GetPrivateProfileInt(kSection, "lfHeight", kNoFont, kSettingsFile);
  if (height == kNoFont) return false;
  *lf = LOGFONT{};
  for (const WordKey& k : kWordKeys) {
    int i = k.field == &LOGFONT::lfHeight ? height
                                          : GetPrivateProfileInt(kSection, k.key, 0, kSettingsFile);
    lf->*k.field = static_cast<std::int16_t>(i);
  }
  for (const ByteKey& k : kByteKeys) {
    int i = GetPrivateProfileInt(kSection, k.key, 0, kSettingsFile);
    lf->*k.field = static_cast<BYTE>(i & 0xFF);  // a value out of range keeps its low 8 bits
  }
  // The buffer's size cuts a longer stored name to the 31 characters the record holds.
  GetPrivateProfileString(kSection, "lfFaceName", " ", lf->lfFaceName, sizeof lf->lfFaceName,
                          kSettingsFile);
  return true;
}

void Write_Font_Keys(const LOGFONT& lf) {
  for (const WordKey& k : kWordKeys) WriteNumber(k.key, lf.*k.field);
  for (const ByteKey& k : kByteKeys) WriteNumber(k.key, lf.*k.field);
  // The record's name is terminated within its 32 bytes; strnlen keeps an unterminated one safe.
  char face[sizeof lf.lfFaceName];
  size_t n = strnlen(lf.lfFaceName, sizeof lf.lfFaceName - 1);
  std::memcpy(face, lf.lfFaceName, n);
  face[n] = '\0';
  WritePrivateProfileString(kSection, "lfFaceName", face, kSettingsFile);
}

void Change_Table_Font(HWND hWnd) {
  LOGFONT lf;
  CHOOSEFONT cf;
  cf.lStructSize = 46;
  cf.hwndOwner = hWnd;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_EFFECTS;
  cf.rgbColors = 0xFF0000;  // blue
  cf.nFontType = SCREEN_FONTTYPE;
  if (!ChooseFont(&cf)) return;
  SendMessage(hDataTbl, DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
  Write_Font_Keys(lf);
}

void Restore_Table_Font(HWND) {
  LOGFONT lf;
  if (!Read_Font_Keys(&lf)) return;
  SendMessage(hDataTbl, DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
}
