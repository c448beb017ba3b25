/*
 * Checks how the table's font is kept in the [FONT] section of the settings file. Write_Font_Keys
 * stores a LOGFONT as one key per field, Read_Font_Keys builds it again and reports whether a font
 * was stored, and Change_Table_Font passes the choice made in the font dialog to storage. The
 * tests share that one file on disk, so the fixture deletes it before and after each of them.
 */
#include "settings/tablefont.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/profile.h"
#include "platform/testseam.h"
#include "settings/files/winpos.h"
#include "tests/settings/file_text.h"

namespace {

std::string IniText() {
  return Slurp(ProfilePath(kSettingsFile));
}

// Replaces the whole file, so keys from an earlier case cannot fill in for those the new text
// leaves out.
void SetIniText(const std::string& text) {
  Spill(ProfilePath(kSettingsFile), text);
}

// Compares field by field, and the face only up to its terminator: bytes behind it may differ
// between two equal fonts, which a comparison of raw memory would report as a difference.
void ExpectSameFont(const LOGFONT& a, const LOGFONT& b) {
  EXPECT_EQ(a.lfHeight, b.lfHeight);
  EXPECT_EQ(a.lfWidth, b.lfWidth);
  EXPECT_EQ(a.lfEscapement, b.lfEscapement);
  EXPECT_EQ(a.lfOrientation, b.lfOrientation);
  EXPECT_EQ(a.lfWeight, b.lfWeight);
  EXPECT_EQ(a.lfItalic, b.lfItalic);
  EXPECT_EQ(a.lfUnderline, b.lfUnderline);
  EXPECT_EQ(a.lfStrikeOut, b.lfStrikeOut);
  EXPECT_EQ(a.lfCharSet, b.lfCharSet);
  EXPECT_EQ(a.lfOutPrecision, b.lfOutPrecision);
  EXPECT_EQ(a.lfClipPrecision, b.lfClipPrecision);
  EXPECT_EQ(a.lfQuality, b.lfQuality);
  EXPECT_EQ(a.lfPitchAndFamily, b.lfPitchAndFamily);
  EXPECT_STREQ(a.lfFaceName, b.lfFaceName);
}

const char kFace31[] = "Liberation Sans Narrow Condense";  // 31 characters

// Every field gets a value that would show a loss in storage: negative numbers, 32767 as the
// largest signed 16-bit value, 255 as the largest byte, and a face name that fills its 32 bytes
// including the terminator.
LOGFONT BoldFont() {
  LOGFONT lf;
  lf.lfHeight = -13;
  lf.lfWidth = 0;
  lf.lfEscapement = -900;
  lf.lfOrientation = 32767;
  lf.lfWeight = 700;
  lf.lfItalic = 255;
  lf.lfUnderline = 1;
  lf.lfStrikeOut = 0;
  lf.lfCharSet = 238;
  lf.lfOutPrecision = 3;
  lf.lfClipPrecision = 2;
  lf.lfQuality = 1;
  lf.lfPitchAndFamily = 34;
  static_assert(sizeof kFace31 == 32);
  std::memcpy(lf.lfFaceName, kFace31, sizeof kFace31);
  return lf;
}

class TableFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(ProfilePath(kSettingsFile).c_str());
    // Gives the file a section that is not about fonts, so the tests can see that font writes keep
    // it.
    WritePrivateProfileString("STARTUP", "Scan", "1", kSettingsFile);  // other sections stay
  }
  void TearDown() override {
    testseam::ResetAll();
    std::remove(ProfilePath(kSettingsFile).c_str());
  }
};

TEST_F(TableFontTest, WritesEveryKeyInOrderAndReadsTheSameFontBack) {
  Write_Font_Keys(BoldFont());
  EXPECT_EQ(IniText(),
            "[STARTUP]\nScan=1\n\n[FONT]\nlfHeight=-13\nlfWidth=0\nlfEscapement=-900\n"
            "lfOrientation=32767\nlfWeight=700\nlfItalic=255\nlfUnderline=1\nlfStrikeOut=0\n"
            "lfCharSet=238\nlfOutPrecision=3\nlfClipPrecision=2\nlfQuality=1\n"
            "lfPitchAndFamily=34\nlfFaceName=Liberation Sans Narrow Condense\n");
  LOGFONT back;
  ASSERT_TRUE(Read_Font_Keys(&back));
  ExpectSameFont(back, BoldFont());
}

// One font change is one replacement of the file: where a second replacement would fail (or a
// kill would fall between two), the file holds the whole new font, never part of it.
TEST_F(TableFontTest, OneChangeIsOneReplacement) {
  // Stores a complete but different font first, so a change that never reached the file would be
  // noticed.
  Write_Font_Keys(LOGFONT{});
  const std::string before = IniText();
  // The first rename still works and the second fails. Writing key by key, with one replacement
  // for each, would stop after lfHeight and leave a mixture of both fonts.
  faults::Inject(faults::Call::Rename, EIO, 2);
  Write_Font_Keys(BoldFont());
  faults::Clear();
  LOGFONT back;
  ASSERT_TRUE(Read_Font_Keys(&back));
  ExpectSameFont(back, BoldFont());
  EXPECT_NE(IniText(), before);
}

TEST_F(TableFontTest, StoredValuesAreReadAsTheRecordHoldsThem) {
  LOGFONT cut;
  cut.lfHeight = 12;
  // 31 digits and the terminator, 32 bytes in all: what remains of the 40 digits stored in the
  // case below.
  std::memcpy(cut.lfFaceName, "0123456789012345678901234567890", 32);
  LOGFONT defaults;
  defaults.lfHeight = -20;
  std::strcpy(defaults.lfFaceName, " ");
  LOGFONT wrapped;
  wrapped.lfHeight = -11;
  wrapped.lfWeight = 4464;  // 70000 & 0xFFFF
  // The byte fields keep the low 8 bits: 256 becomes 0, 257 becomes 1 and -1 becomes 255.
  wrapped.lfItalic = 0;     // 256
  wrapped.lfUnderline = 1;  // 257
  wrapped.lfCharSet = 255;  // -1
  std::strcpy(wrapped.lfFaceName, "Arial");

  struct Case {
    const char* what;
    const char* font;
    bool stored;
    LOGFONT want;
  } cases[] = {
      {"no lfHeight", "lfWeight=700\nlfFaceName=Arial\n", false, {}},
      {"lfHeight 32000 means none", "lfHeight=32000\nlfWeight=700\n", false, {}},
      {"lfHeight not a number", "lfHeight=big\n", false, {}},
      {"face longer than 31 cut",
       "lfHeight=12\nlfFaceName=0123456789012345678901234567890123456789\n", true, cut},
      {"missing keys: 0 and a one-space face", "lfHeight=-20\n", true, defaults},
      {"out of range values keep their low bits",
       "lfHeight=-11\nlfWeight=70000\nlfItalic=256\nlfUnderline=257\nlfCharSet=-1\n"
       "lfFaceName=Arial\n",
       true, wrapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetIniText(std::string("[FONT]\n") + c.font);
    LOGFONT lf;
    EXPECT_EQ(Read_Font_Keys(&lf), c.stored);
    // Where no font is stored, only the return value counts; the contents of lf are not checked.
    if (c.stored) ExpectSameFont(lf, c.want);
  }
}

TEST_F(TableFontTest, FontDialogChoiceIsStoredAndCancelChangesNothing) {
  const std::string before = IniText();
  CHOOSEFONT seen;
  testseam::SetChooseFontHook([&](CHOOSEFONT* cf) {
    // The structure is copied for the checks after the call. Its lpLogFont is only compared with
    // null there, since the font it points to may no longer exist once the command has returned.
    seen = *cf;
    return FALSE;
  });
  Change_Table_Font(42);
  EXPECT_EQ(seen.lStructSize, 46u);
  EXPECT_EQ(seen.hwndOwner, 42u);
  EXPECT_NE(seen.lpLogFont, nullptr);
  EXPECT_EQ(seen.Flags, 0x101u);
  EXPECT_EQ(seen.rgbColors, 0xFF0000u);
  EXPECT_EQ(seen.nFontType, 0x2000);
  EXPECT_EQ(IniText(), before);

  // Now the dialog is accepted: the hook writes its choice through lpLogFont, as the real dialog
  // does, and the command has to store what it finds there.
  testseam::SetChooseFontHook([](CHOOSEFONT* cf) {
    *cf->lpLogFont = BoldFont();
    return TRUE;
  });
  Change_Table_Font(42);
  LOGFONT back;
  ASSERT_TRUE(Read_Font_Keys(&back));
  ExpectSameFont(back, BoldFont());
  // Storing the font must not have cost the file its other section.
  EXPECT_EQ(GetPrivateProfileInt("STARTUP", "Scan", 0, kSettingsFile), 1);
}

}  // namespace
