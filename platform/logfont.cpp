/*
 * Converts between LOGFONT records and QFont in both directions, keeping no state of its own. Both
 * conversions read kFamilies, one from family bits to style hint and the other back. The sign of
 * lfHeight picks the path: records made here carry a negative height, so reading them back takes
 * the pixel size directly and measures nothing.
 */
#include "platform/logfont.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// lfPitchAndFamily: pitch in the low two bits, family in bits 4 to 7.
constexpr BYTE kFixedPitch = 0x01;
constexpr BYTE kVariablePitch = 0x02;
constexpr BYTE kFamilyMask = 0xF0;
struct FamilyHint {
  BYTE family;
  QFont::StyleHint hint;
};
constexpr FamilyHint kFamilies[] = {
    {0x10, QFont::Serif},       // FF_ROMAN
    {0x20, QFont::SansSerif},   // FF_SWISS
    {0x30, QFont::TypeWriter},  // FF_MODERN
    {0x40, QFont::Cursive},     // FF_SCRIPT
    {0x50, QFont::Decorative},  // FF_DECORATIVE
};

bool IsBlank(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p != ' ' && *p != '\t') return false;
  }
  return true;
}

// The pixel size whose line height (ascent + descent, the old cell height) is nearest `cell`.
int PixelSizeForCellHeight(QFont font, int cell) {
  font.setPixelSize(cell);
  const int height = QFontMetrics(font).height();
  if (height <= 0) return cell;
  // Line height grows roughly in proportion to pixel size, so one measurement is enough: a cell of
  // 16 that measures 20 gives 16 * 16 / 20 = 12.8, rounded to 13.
  const int scaled = static_cast<int>(std::lround(static_cast<double>(cell) * cell / height));
  return std::max(1, scaled);
}

double ScreenDpi() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
  return 96.0;
}

}  // namespace

QFont FontFromLogFont(const LOGFONT& lf) {
  QFont font = QApplication::font();
  char face[sizeof lf.lfFaceName + 1] = {};
  std::memcpy(face, lf.lfFaceName, sizeof lf.lfFaceName);  // terminated even when the record is not
  if (!IsBlank(face)) font.setFamily(QString::fromUtf8(face));

  for (const FamilyHint& f : kFamilies) {
    if ((lf.lfPitchAndFamily & kFamilyMask) == f.family) font.setStyleHint(f.hint);
  }
  if ((lf.lfPitchAndFamily & 0x03) == kFixedPitch) font.setFixedPitch(true);

  if (lf.lfHeight < 0) {
    font.setPixelSize(-static_cast<int>(lf.lfHeight));
  } else if (lf.lfHeight > 0) {
    // Measured only after family, hint and pitch are set, because the line height depends on the
    // face they select.
    font.setPixelSize(PixelSizeForCellHeight(font, lf.lfHeight));
  }

  if (lf.lfWeight > 0)
    font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 1, 1000)));
  else
    font.setWeight(QFont::Normal);
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  return font;
}

LOGFONT LogFontFromFont(const QFont& font) {
  LOGFONT lf;
  int pixels = font.pixelSize();
  if (pixels <= 0) {
    // A font set in points has pixelSize() -1; 12 points at 96 dpi become 12 * 96 / 72 = 16
    // pixels.
    pixels = static_cast<int>(std::lround(font.pointSizeF() * ScreenDpi() / 72.0));
    if (pixels <= 0) pixels = QFontInfo(font).pixelSize();
  }
  // At least 1, since a height of 0 would read back as the application font's size; at most 32767,
  // so the negated value fits 16 bits.
  lf.lfHeight = static_cast<std::int16_t>(-std::clamp(pixels, 1, 32767));
  lf.lfWeight = static_cast<std::int16_t>(font.weight());
  lf.lfItalic = font.italic() ? 1 : 0;
  lf.lfUnderline = font.underline() ? 1 : 0;
  lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
  lf.lfCharSet = 1;  // DEFAULT_CHARSET: Qt fonts are Unicode

  BYTE family = 0;  // FF_DONTCARE
  for (const FamilyHint& f : kFamilies) {
    if (font.styleHint() == f.hint) family = f.family;
  }
  lf.lfPitchAndFamily =
      static_cast<BYTE>(family | (font.fixedPitch() ? kFixedPitch : kVariablePitch));

  const std::string name = font.family().toStdString();
  // One byte is kept for the terminator. name[n] is the first byte dropped, so a continuation byte
  // there means the cut splits a character.
  std::size_t n = std::min<std::size_t>(name.size(), sizeof lf.lfFaceName - 1);
  // Back off to the start of a UTF-8 character so the cut name is still valid text.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(lf.lfFaceName, name.data(), n);
  lf.lfFaceName[n] = '\0';
  return lf;
}
