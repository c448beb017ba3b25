/*
 * Checks how window positions are kept in the [COORDINATES] section of the settings file and
 * applied again. The first tests cover the pure steps: parsing and formatting the text of a
 * rectangle, and moving one that no screen shows. The others use a real popup window, which is
 * moved, saved and restored through the functions for each kind of window. The settings file is
 * shared, so the fixture deletes it before and after each test.
 */
#include "settings/files/winpos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/profile.h"
#include "platform/view.h"
#include "platform/win.h"

namespace {

void ExpectRect(const RECT& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

// The default tells a missing key apart from one stored with an empty value.
std::string Stored(const char* key) {
  return GetPrivateProfileStdString("COORDINATES", key, "<none>", kSettingsFile);
}

// A failed ASSERT leaves only this helper, not the test that called it; the test still counts as
// failed.
void Store(const char* key, const char* value) {
  ASSERT_EQ(WritePrivateProfileString("COORDINATES", key, value, kSettingsFile), 1);
}

// The text holds left, right, top, bottom, while RECT is ordered left, top, right, bottom: "100
// 600 50 400" becomes {100, 50, 600, 400}. Four tokens are needed, each cut to 5 characters with a
// minus sign counted among them, so -123456 is read as -1234. The numbers then wrap to 16 bits,
// and a rectangle without positive width and height is refused.
TEST(PositionValue, ParsesLeftRightTopBottom) {
  struct Case {
    const char* text;
    bool ok;
    RECT want;  // left, top, right, bottom
  } cases[] = {
      {"100 600 50 400", true, {100, 50, 600, 400}},
      {"-4 1028 -4 772", true, {-4, -4, 1028, 772}},
      {"  7\t 9   1 3 and more", true, {7, 1, 9, 3}},
      {"12x 200 +5 100", true, {12, 5, 200, 100}},
      {"abc 10 0 10", true, {0, 0, 10, 10}},                  // a token without digits counts as 0
      {"32768 0 0 10", true, {-32768, 0, 0, 10}},             // 16-bit: 32768 is -32768
      {"123456 200000 0 100", true, {12345, 0, 20000, 100}},  // tokens cut to 5 characters
      {"-123456 10 0 10", true, {-1234, 0, 10, 10}},
      {"", false, {}},
      {"1 2 3", false, {}},
      {"abc def ghi jkl", false, {}},  // all 0: no area
      {"0 0 0 0", false, {}},
      {"10 10 0 100", false, {}},    // zero width
      {"10 5 0 100", false, {}},     // negative width
      {"0 100 50 50", false, {}},    // zero height
      {"0 40000 0 100", false, {}},  // 40000 wraps to -25536: negative width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with recognisable values, so the check for refused text shows that the caller's
    // rectangle was left untouched.
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(Parse_Position_Value(c.text, &r), c.ok);
    if (c.ok) {
      ExpectRect(r, c.want.left, c.want.top, c.want.right, c.want.bottom);
    } else {
      ExpectRect(r, 1, 2, 3, 4);
    }
  }
  EXPECT_EQ(Format_Position_Value(RECT{100, 50, 600, 400}), "100 600 50 400");
  EXPECT_EQ(Format_Position_Value(RECT{-4, -4, 1028, 772}), "-4 1028 -4 772");
}

// A rectangle of which any part shows stays where it is. One wholly outside is moved by the least
// distance that brings it in, keeping its size: 300 wide and beyond the right edge, it ends at
// s.right and starts at s.right - 300. Right and bottom edges are exclusive, so a rectangle
// starting exactly at s.right shows nothing and is moved too.
TEST(PositionValue, OnlyARectangleWhollyOffEveryScreenIsMoved) {
  ASSERT_GE(GetScreenCount(), 1);
  RECT s = GetScreenRect(0);
  // The cases place rectangles up to 200 pixels into the screen, which needs a screen larger than
  // that to mean what their names say.
  ASSERT_GT(s.right - s.left, 200);
  ASSERT_GT(s.bottom - s.top, 200);
  struct Case {
    const char* what;
    RECT in;
    RECT want;
  } cases[] = {
      {"on screen",
       {s.left + 10, s.top + 10, s.left + 110, s.top + 60},
       {s.left + 10, s.top + 10, s.left + 110, s.top + 60}},
      {"partly off to the right",
       {s.right - 20, s.top + 10, s.right + 280, s.top + 210},
       {s.right - 20, s.top + 10, s.right + 280, s.top + 210}},
      {"partly off above and left",
       {s.left - 100, s.top - 50, s.left + 200, s.top + 150},
       {s.left - 100, s.top - 50, s.left + 200, s.top + 150}},
      {"wholly right",
       {s.right + 2000, s.top + 10, s.right + 2300, s.top + 210},
       {s.right - 300, s.top + 10, s.right, s.top + 210}},
      {"wholly below and left",
       {s.left - 5000, s.bottom + 100, s.left - 4900, s.bottom + 150},
       {s.left, s.bottom - 50, s.left + 100, s.bottom}},
      {"touching the right edge only",
       {s.right, s.top, s.right + 100, s.top + 100},
       {s.right - 100, s.top, s.right, s.top + 100}},
      {"wider than the screen, off above",
       {s.left - 50, s.top - 1000, s.right + 50, s.top - 900},
       {s.left, s.top, s.right, s.top + 100}},
      // Larger than the desktop: cut to it, where it starts.
      {"32767 x 32767", {0, 0, 32767, 32767}, {0, 0, s.right - s.left, s.bottom - s.top}},
      {"taller only",
       {s.left + 10, s.top + 10, s.left + 110, s.top + 40000},
       {s.left + 10, s.top + 10, s.left + 110, s.top + 10 + s.bottom - s.top}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT r = Bring_Onto_Screen(c.in);
    ExpectRect(r, c.want.left, c.want.top, c.want.right, c.want.bottom);
  }
}

LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

// A small top-level window to move about.
class WindowPositionTest : public ::testing::Test {
 protected:
  // The file goes first, so no position stored by an earlier test can be read. Showing the view is
  // what yields the window handle that the save and restore functions take.
  void SetUp() override {
    std::remove(ProfilePath(kSettingsFile).c_str());
    ViewTemplate t;
    t.number = 9200;
    t.caption = "position probe";
    t.cx = 120;
    t.cy = 80;
    t.style = VS_POPUP;
    VWREGISTERVIEW(t);
    view = VWCREATEVIEW(1, 9200, 0, ProbeProc, 0);
    ASSERT_NE(view, 0u);
    hwnd = VWSHOWVIEW(view);
    ASSERT_NE(hwnd, 0u);
    screen = GetScreenRect(0);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp has stopped it early, and then there may be no
    // window to destroy.
    if (hwnd) DestroyWindow(hwnd);
    std::remove(ProfilePath(kSettingsFile).c_str());
  }
  // Asks the window system for the rectangle, so tests see where the window really is and not what
  // was requested.
  RECT Rect() {
    RECT r;
    EXPECT_TRUE(GetWindowRect(hwnd, &r));
    return r;
  }
  HVIEW view = 0;
  HWND hwnd = 0;
  RECT screen;
};

// Negative coordinates such as those of a maximised window are applied as plain numbers, without
// maximising the window. The second half saves a window 300 wide and 200 high, so the stored right
// and bottom are left + 330 and top + 240.
TEST_F(WindowPositionTest, MaximisedLikeRectangleRoundTrips) {
  Store("Main", "-4 500 -4 400");
  EXPECT_EQ(Restore_Window_Position(hwnd), 0);
  ExpectRect(Rect(), -4, -4, 500, 400);
  EXPECT_FALSE(IsZoomed(hwnd));

  MoveWindow(hwnd, screen.left + 30, screen.top + 40, 300, 200, TRUE);
  EXPECT_EQ(Save_Window_Position(hwnd), 0);
  char want[64];
  std::snprintf(want, sizeof want, "%d %d %d %d", screen.left + 30, screen.left + 330,
                screen.top + 40, screen.top + 240);
  EXPECT_EQ(Stored("Main"), want);
}

// Refused values still return 0, so only the window's rectangle tells that nothing happened. Among
// them, "100 50 0 80" has a width of -50, and in "0 32768 0 100" the right edge wraps to -32768.
TEST_F(WindowPositionTest, UnusableValuesLeaveTheWindowWhereItIs) {
  MoveWindow(hwnd, screen.left + 20, screen.top + 30, 150, 90, TRUE);
  const RECT before = Rect();
  for (const char* bad :
       {"", "1 2 3", "x y z w", "0 0 0 0", "100 50 0 80", "0 32768 0 100", "10 20"}) {
    SCOPED_TRACE(bad);
    Store("Main", bad);
    EXPECT_EQ(Restore_Window_Position(hwnd), 0);
    ExpectRect(Rect(), before.left, before.top, before.right, before.bottom);
  }
  // A missing key too.
  ASSERT_EQ(WritePrivateProfileString("COORDINATES", "Main", nullptr, kSettingsFile), 1);
  EXPECT_EQ(Restore_Window_Position(hwnd), 0);
  ExpectRect(Rect(), before.left, before.top, before.right, before.bottom);
}

// A stored size larger than every screen together is cut to the desktop before the window
// takes it, so its image costs what a screen does.
TEST_F(WindowPositionTest, SizeLargerThanTheDesktopIsCut) {
  // The limit is the whole desktop, and the checks below compare with screen 0, so they hold only
  // where that is the one screen.
  ASSERT_EQ(GetScreenCount(), 1);
  Store("Pie", "0 32767 0 32767");
  Restore_Pie_Window_Position(hwnd);
  const RECT r = Rect();
  EXPECT_LE(r.right - r.left, screen.right - screen.left);
  EXPECT_LE(r.bottom - r.top, screen.bottom - screen.top);
  // The window was created 120 wide; being larger now shows that the value was cut and applied,
  // not ignored.
  EXPECT_GT(r.right - r.left, 120);
}

// The stored rectangle is 250 wide and 150 high and lies 3000 pixels beyond the right edge. It
// comes back against that edge with its size and its vertical position unchanged.
TEST_F(WindowPositionTest, RectangleOffEveryScreenComesBack) {
  char value[80];
  std::snprintf(value, sizeof value, "%d %d %d %d", screen.right + 3000, screen.right + 3250,
                screen.top + 10, screen.top + 160);
  Store("Main", value);
  Restore_Window_Position(hwnd);
  ExpectRect(Rect(), screen.right - 250, screen.top + 10, screen.right, screen.top + 160);
}

// Saves all the positions before restoring the first. If two kinds of window shared a key, the
// later save would replace the earlier one, and the restore would give the wrong rectangle.
TEST_F(WindowPositionTest, EachWindowHasItsOwnKey) {
  struct Pair {
    const char* key;
    int (*save)(HWND);
    int (*restore)(HWND);
  } pairs[] = {
      {"Main", Save_Window_Position, Restore_Window_Position},
      {"Pie", Save_Pie_Window_Position, Restore_Pie_Window_Position},
      {"PieInfo", Save_PieInfo_Window_Position, Restore_PieInfo_Window_Position},
      {"Analyze", Save_Analyze_Window_Position, Restore_Analyze_Window_Position},
  };
  int i = 0;
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.key);
    // Each index gives a different rectangle: for i = 2 it starts 20 right of and 10 below the
    // screen's corner and measures 102 by 62.
    MoveWindow(hwnd, screen.left + 10 * i, screen.top + 5 * i, 100 + i, 60 + i, TRUE);
    EXPECT_EQ(p.save(hwnd), 0);
    ++i;
  }
  i = 0;
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.key);
    // Moves the window to a place and size that no pair saved, so a restore that does nothing
    // cannot pass.
    MoveWindow(hwnd, screen.left + 200, screen.top + 200, 50, 50, TRUE);
    EXPECT_EQ(p.restore(hwnd), 0);
    ExpectRect(Rect(), screen.left + 10 * i, screen.top + 5 * i, screen.left + 10 * i + 100 + i,
               screen.top + 5 * i + 60 + i);
    ++i;
  }
}

}  // namespace
