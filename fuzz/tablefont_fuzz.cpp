// The FONT keys on any settings text: no crash, a face name always terminated within its 32
// bytes, and a font written into the text reads back the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "settings/fontkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  LOGFONT lf;
  std::memset(&lf, 0x55, sizeof lf);
  if (!Parse_Font_Keys(text, &lf)) return 0;
  Check(std::memchr(lf.lfFaceName, '\0', sizeof lf.lfFaceName) != nullptr);

  // What the program writes, it reads back: every number exactly, the face name as stored
  // (blanks around it are not kept by the file).
  LOGFONT back;
  Check(Parse_Font_Keys(Format_Font_Keys(text, lf), &back) == (lf.lfHeight != 32000));
  if (lf.lfHeight == 32000) return 0;
  Check(back.lfHeight == lf.lfHeight && back.lfWidth == lf.lfWidth &&
        back.lfEscapement == lf.lfEscapement && back.lfOrientation == lf.lfOrientation &&
        back.lfWeight == lf.lfWeight && back.lfItalic == lf.lfItalic &&
        back.lfUnderline == lf.lfUnderline && back.lfStrikeOut == lf.lfStrikeOut &&
        back.lfCharSet == lf.lfCharSet && back.lfOutPrecision == lf.lfOutPrecision &&
        back.lfClipPrecision == lf.lfClipPrecision && back.lfQuality == lf.lfQuality &&
        back.lfPitchAndFamily == lf.lfPitchAndFamily);
  const std::string_view face = Trimmed(lf.lfFaceName);
  if (face.find_first_of("\r\n") == std::string_view::npos) Check(Trimmed(back.lfFaceName) == face);
  return 0;
}
