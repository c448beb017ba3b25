/*
 * Checks the conversion between LOGFONT records and QFont in both directions. Most tests build a
 * record with MakeLogFont, pass it to FontFromLogFont and look at the result twice: the QFont
 * tells what was requested, QFontInfo what the system matched. The others start from a QFont and
 * read the record LogFontFromFont makes of it. The matched-family checks need the Liberation and
 * DejaVu faces installed, and the fonts need a running QApplication.
 */
#include "platform/logfont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <cstring>
#include <string>

namespace {

LOGFONT MakeLogFont(int height, int weight, bool italic, const char* face) {
  LOGFONT lf;
  lf.lfHeight = static_cast<std::int16_t>(height);
  lf.lfWeight = static_cast<std::int16_t>(weight);
  lf.lfItalic = italic ? 1 : 0;
  std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
  return lf;
}

TEST(LogFont, AppliesHeightWeightEffectsAndFace) {
  struct Case {
    int height, weight;
    bool italic;
    const char* face;
    int pixels;
    QFont::Weight qtWeight;
  } cases[] = {
      {-13, 400, false, "Liberation Sans", 13, QFont::Normal},
      {-20, 700, true, "Liberation Serif", 20, QFont::Bold},
      {-9, 0, false, "DejaVu Sans Mono", 9, QFont::Normal},  // 0: don't care, shown normal
      {-16, 300, true, "Liberation Mono", 16, QFont::Light},
  };
  // A negative height is the character height in pixels with its sign dropped, so -13 must give a
  // pixel size of 13.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    QFont f = FontFromLogFont(MakeLogFont(c.height, c.weight, c.italic, c.face));
    EXPECT_EQ(f.pixelSize(), c.pixels);
    EXPECT_EQ(f.weight(), c.qtWeight);
    EXPECT_EQ(f.italic(), c.italic);
    EXPECT_EQ(f.family().toStdString(), c.face);
    // The font the system actually matched, not only what was asked for.
    QFontInfo info(f);
    EXPECT_EQ(info.family().toStdString(), c.face);
    EXPECT_EQ(info.pixelSize(), c.pixels);
    EXPECT_EQ(info.italic(), c.italic);
  }
}

TEST(LogFont, UnderlineStrikeOutAndPositiveCellHeight) {
  LOGFONT lf = MakeLogFont(24, 400, false, "Liberation Sans");
  lf.lfUnderline = 1;
  // Any nonzero byte switches the effect on, not just 1.
  lf.lfStrikeOut = 255;
  QFont f = FontFromLogFont(lf);
  EXPECT_TRUE(f.underline());
  EXPECT_TRUE(f.strikeOut());
  // A positive height is the cell height: the character is smaller, the line about 24 px.
  EXPECT_LT(f.pixelSize(), 24);
  // The tolerance accepts line heights from 22 to 26, since rounding to whole pixels can miss 24.
  EXPECT_NEAR(QFontMetrics(f).height(), 24, 2);
}

TEST(LogFont, ZeroHeightAndBlankFaceKeepTheDefaults) {
  LOGFONT lf = MakeLogFont(0, 0, false, " ");  // what a restore gives when only lfHeight is stored
  QFont f = FontFromLogFont(lf);
  QFont app = QApplication::font();
  EXPECT_EQ(f.family(), app.family());
  // Sizes are compared through QFontInfo because QFont::pixelSize() is -1 for a font set in
  // points, as the application font may be.
  EXPECT_EQ(QFontInfo(f).pixelSize(), QFontInfo(app).pixelSize());
  EXPECT_FALSE(f.italic());
}

TEST(LogFont, UnknownFaceFallsBackToAnInstalledFont) {
  QFont f = FontFromLogFont(MakeLogFont(-14, 400, false, "No Such Face Anywhere"));
  QFontInfo info(f);
  EXPECT_FALSE(info.family().isEmpty());
  // QFont::family() would still return the requested name; only QFontInfo shows the substitute.
  EXPECT_NE(info.family().toStdString(), "No Such Face Anywhere");
  EXPECT_EQ(info.pixelSize(), 14);
}

TEST(LogFont, RoundTripKeepsTheFont) {
  QFont f("Liberation Serif");
  f.setPixelSize(17);
  f.setWeight(QFont::Bold);
  f.setItalic(true);
  f.setUnderline(true);
  LOGFONT lf = LogFontFromFont(f);
  // The pixel size is stored negated, so reading it back takes 17 as character height and not as
  // cell height.
  EXPECT_EQ(lf.lfHeight, -17);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfStrikeOut, 0);
  EXPECT_STREQ(lf.lfFaceName, "Liberation Serif");
  QFont back = FontFromLogFont(lf);
  EXPECT_EQ(back.family(), f.family());
  EXPECT_EQ(back.pixelSize(), 17);
  EXPECT_EQ(back.weight(), QFont::Bold);
  EXPECT_TRUE(back.italic());
  EXPECT_TRUE(back.underline());
  EXPECT_FALSE(back.strikeOut());

  // And the other way: a record as the font dialog fills it comes back field for field.
  LOGFONT again = LogFontFromFont(FontFromLogFont(lf));
  EXPECT_EQ(again.lfHeight, lf.lfHeight);
  EXPECT_EQ(again.lfWeight, lf.lfWeight);
  EXPECT_EQ(again.lfItalic, lf.lfItalic);
  EXPECT_STREQ(again.lfFaceName, lf.lfFaceName);
}

TEST(LogFont, PointSizedFontGivesItsPixelHeight) {
  QFont f("Liberation Sans", 12);
  LOGFONT lf = LogFontFromFont(f);
  // Stops here otherwise: zero would mean the default size and a positive value a cell height, so
  // the comparison below would prove nothing.
  ASSERT_LT(lf.lfHeight, 0);
  // The pixel size of 12 points depends on the screen's resolution (16 at 96 dpi), so no fixed
  // number is expected.
  EXPECT_EQ(QFontInfo(FontFromLogFont(lf)).pixelSize(), QFontInfo(f).pixelSize());
}

TEST(LogFont, LongFaceNameIsCutTo31BytesOnACharacterBoundary) {
  struct Case {
    std::string family;
    std::string expected;
  } cases[] = {
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(40, 'b'), std::string(31, 'b')},
      // 30 ASCII then a two-byte character: byte 31 would split it, so it goes.
      {std::string(30, 'c') + "\xC3\xA9" + "x", std::string(30, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    QFont f;
    f.setFamily(QString::fromStdString(c.family));
    f.setPixelSize(12);
    // In the last case the name has 33 bytes; keeping 31 would leave a lone \xC3, so 30 remain.
    EXPECT_EQ(std::string(LogFontFromFont(f).lfFaceName), c.expected);
  }
}

}  // namespace
