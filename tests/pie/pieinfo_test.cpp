// The directory info window: the clicked slice's row read back from the sorted table.
#include "pie/pieinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "pie/pieg.h"
#include "pie_fixture.h"
#include "platform/draw.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "tests/support/shown.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The member order matters: the expected values in ClickedSliceShowsItsRow are positional, with
// size ahead of files and subdirs although its field, 106, has the highest number of the text
// fields.
struct Shown {
  std::string caption, dirName, percent, size, files, subdirs, date;
  COLORREF swatchText = 0, swatchBack = 0;
};

std::string Field_Text(HVIEW view, int field) {
  return GetWindowText(VWGETFIELDWINDOW(view, field));
}

// Reads the live window's fields, so it has to run inside the modal hook, before the window is
// closed. The colours of field 110 are recorded because they show which slice the window was
// opened for.
Shown Read_Info(HVIEW view) {
  Shown s;
  s.caption = GetWindowText(VWGETVIEWWINDOW(view));
  s.dirName = Field_Text(view, 101);
  s.percent = Field_Text(view, 102);
  s.files = Field_Text(view, 103);
  s.subdirs = Field_Text(view, 104);
  s.date = Field_Text(view, 105);
  s.size = Field_Text(view, 106);
  VWGETFIELDCOLORS(view, 110, &s.swatchText, &s.swatchBack);
  return s;
}

class PieInfoTest : public PieTest {
 protected:
  // The four rows of a full scan whose largest row is the free-space row.
  void Scan_Rows() {
    // The rows go in out of size order, so row i matches slice i only after a sort. Sizes 999 and
    // 1000 also tell a numeric sort from a textual one: as text, 999 would come first.
    Row("C:\\TMP\\*.*", 999, 4, 2, 0, "2001-02-03");
    Row("free space", 5000000, 60);
    Row("C:\\*.*", 1000, 5, 7, 0, "");
    Row("C:\\DOS\\*.*", 3000000, 30, 12, 3, "1994-05-06");
  }

  // Opens the info window for dwHit2 and returns what it showed.
  Shown Open_Info() {
    // The hook has to be in place before fnpieinfo is called, since it runs while that call is
    // still in progress. It copies the fields first and then sends the command of field 2, which
    // ends the window and makes fnpieinfo return 2.
    Shown seen;
    testseam::SetModalViewHook([&seen](HVIEW view) {
      seen = Read_Info(view);
      SendMessage(VWGETVIEWWINDOW(view), WM_COMMAND, 2, MAKELPARAM(VWGETFIELDWINDOW(view, 2), 0));
    });
    EXPECT_EQ(fnpieinfo(0, 0, nullptr), 2);
    return seen;
  }
};

TEST_F(PieInfoTest, ClickedSliceShowsItsRow) {
  Scan_Rows();
  struct Case {
    int slice;
    Shown expect;
  } cases[] = {
      {0, {"free space", " free space", "60", "5,000,000", "0", "0", "", kWhite, RGB(255, 0, 0)}},
      {1,
       {"C:\\DOS\\*.*", " DOS", "30", "3,000,000", "12", "3", "1994-05-06", kWhite,
        RGB(128, 128, 128)}},
      {2, {"C:\\*.*", " files of C:\\", "5", "1,000", "7", "0", "", kWhite, RGB(0, 255, 0)}},
      {3, {"C:\\TMP\\*.*", " TMP", "4", "999", "2", "0", "2001-02-03", kWhite, RGB(0, 255, 255)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("slice " + std::to_string(c.slice));
    Shown seen;
    // Through the pie window: it sorts the table by size, so row i is slice i.
    testseam::SetModalViewHook([&](HVIEW view) {
      HWND hwnd = VWGETVIEWWINDOW(view);
      // The same hook runs for both windows. Field 117 exists in the pie window alone, so its
      // presence picks the branch that clicks; the info window that the click opens comes back
      // through the hook and takes the other branch.
      if (VWGETFIELDWINDOW(view, 117) != 0) {
        RECT w, r;
        GetWindowRect(hwnd, &w);
        GetClientRect(hwnd, &r);
        // MoveWindow sets the outer size, so the frame's share (window minus client) is added to
        // get a client area of 400 x 400.
        MoveWindow(hwnd, w.left, w.top, 400 + (w.right - w.left - r.right),
                   400 + (w.bottom - w.top - r.bottom), TRUE);
        UpdateWindow(hwnd);
        GetClientRect(hwnd, &r);
        // Values 61 31 6 5 of 103: the middle of the slice at logical radius 100.
        const double mids[] = {30.5 / 103, 76.5 / 103, 94.5 / 103, 100.5 / 103};
        // A 400 x 400 client gives s = 1. For slice 1 the angle is 76.5 / 103 of a turn, about
        // 4.667 radians, so x = 200 + 50 + 100 * cos(a) is 245 and y = 200 - 100 * sin(a) is 299.
        // The pie centre lies 50 units right of the middle, and sin is subtracted because pixel
        // rows count downwards.
        double a = mids[c.slice] * 2 * std::numbers::pi, s = std::min(r.right, r.bottom) / 400.0;
        int x = static_cast<int>(r.right / 2 + s * (50 + 100 * std::cos(a)));
        int y = static_cast<int>(r.bottom / 2 - s * 100 * std::sin(a));
        // Returns only after the info window has been opened, read into seen and closed, so the
        // pie window can be ended right after it.
        SendMessage(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
        VWENDMODALVIEW(view, 1);
        return;
      }
      seen = Read_Info(view);
      VWENDMODALVIEW(view, 2);
    });
    fnPieG(0, 0, nullptr);
    const Shown& e = c.expect;
    EXPECT_EQ(seen.caption, e.caption);
    EXPECT_EQ(seen.dirName, e.dirName);
    EXPECT_EQ(seen.percent, e.percent);
    EXPECT_EQ(seen.size, e.size);
    EXPECT_EQ(seen.files, e.files);
    EXPECT_EQ(seen.subdirs, e.subdirs);
    EXPECT_EQ(seen.date, e.date);
    EXPECT_EQ(seen.swatchBack, e.swatchBack);
    EXPECT_EQ(seen.swatchText, e.swatchText);
    EXPECT_EQ(szColor, "");
  }
}

TEST_F(PieInfoTest, OpenFolderHandsTheRowsDirectoryToTheDesktop) {
  // Built by hand because Row has no parameter for hostDir, the path the folder button is expected
  // to open.
  Spreadsheet dir;
  dir.szColDirName = "C:\\DOS\\*.*";
  dir.nColDirSize = 3000000;
  dir.hostDir = "/srv/old dos";
  SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_APPENDROW);
  SendMessage(hDataTbl, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&dir));
  Row("free space", 1000, 1);
  // The view is needed just for Read_Rows; the slice data it fills is global and outlives the
  // window. No sort is needed, as the rows already stand largest first.
  HVIEW pie = Plain_Pie_View();
  Read_Rows(VWGETVIEWWINDOW(pie), pie);
  DestroyWindow(VWGETVIEWWINDOW(pie));
  std::vector<std::string> urls;
  testseam::SetOpenFolderHook([&urls](const std::string& url) {
    urls.push_back(url);
    return TRUE;
  });
  struct Case {
    COLORREF hit;
    bool enabled;
  } cases[] = {{cColor[1], true}, {cColor[2], false}};  // the directory, then "free space"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled ? "directory" : "free space");
    dwHit2 = c.hit;
    // Starts as the opposite of the expected state, so the check after the window closes fails if
    // the hook never ran.
    bool enabled = !c.enabled;
    testseam::SetModalViewHook([&enabled](HVIEW view) {
      HWND button = VWGETFIELDWINDOW(view, 3);
      enabled = IsWindowEnabled(button);
      EXPECT_EQ(GetWindowText(button), "&Open Folder");
      // SendMessage would deliver the command even for a disabled button, so it is sent only when
      // the button could really be pressed. That leaves one URL for the two cases.
      if (enabled) SendMessage(VWGETVIEWWINDOW(view), WM_COMMAND, 3, MAKELPARAM(button, 0));
      VWENDMODALVIEW(view, 2);
    });
    fnpieinfo(0, 0, nullptr);
    EXPECT_EQ(enabled, c.enabled);
  }
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], "file:///srv/old%20dos");
}

TEST_F(PieInfoTest, ColourOfNoRowLeavesTheFieldsAsTheyWere) {
  Scan_Rows();
  // fnPieG is not used here, so the test sorts by size itself: column 1, order 0 for descending.
  // Row 1 is then C:\DOS, matching cColor[2].
  SendMessage(hDataTbl, DT_SORTCOLUMN, 1, 1);
  SendMessage(hDataTbl, DT_SORTPREPARE, 1, 1);
  SendMessage(hDataTbl, DT_SORT, 0, 1);
  HVIEW pie = Plain_Pie_View();
  Read_Rows(VWGETVIEWWINDOW(pie), pie);
  DestroyWindow(VWGETVIEWWINDOW(pie));
  ASSERT_EQ(nNumRows, 4);

  // A successful opening first, so the fields hold known values that the failed lookups below can
  // be compared with.
  dwHit2 = cColor[2];
  Shown first = Open_Info();
  EXPECT_EQ(first.caption, "C:\\DOS\\*.*");
  ASSERT_EQ(first.size, "3,000,000");

  struct Case {
    const char* what;
    COLORREF hit;
  } cases[] = {
      {"legend colour of a row the table does not have", cColor[9]},
      {"no legend colour", RGB(1, 2, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dwHit2 = c.hit;
    Shown seen = Open_Info();
    // The caption alone comes up empty when no row matches; the text fields still hold what the
    // first opening left.
    EXPECT_EQ(seen.caption, "");
    EXPECT_EQ(seen.dirName, first.dirName);
    EXPECT_EQ(seen.percent, first.percent);
    EXPECT_EQ(seen.size, first.size);
    EXPECT_EQ(seen.files, first.files);
    EXPECT_EQ(seen.date, first.date);
    EXPECT_NE(seen.swatchBack, c.hit);
  }
  EXPECT_NE(Settings_Text().find("PieInfo="), std::string::npos);
}

// A value wider than its field, even grown to the window's edge, elides in the middle and has
// its whole text as the tooltip; the window keeps its template size for it, and every field
// shows what it shows within its frame.
TEST_F(PieInfoTest, ValueTooWideForItsFieldElidesInTheMiddle) {
  // The size is the largest signed 64-bit value, 25 characters once the thousands separators are
  // in.
  Row("C:\\A DIRECTORY OF A LONG NAME\\*.*", 9223372036854775807LL, 90, 1234567890, 7654321,
      "2020-01-02");
  Read_Rows(VWGETVIEWWINDOW(Plain_Pie_View()), Plain_Pie_View());
  dwHit2 = cColor[1];
  const std::string whole = "9,223,372,036,854,775,807";
  std::string shown, tip, read;
  std::vector<int> cut;
  RECT window{}, client{};
  testseam::SetModalViewHook([&](HVIEW view) {
    const HWND size = VWGETFIELDWINDOW(view, 106);
    shown = ShownText(size);
    tip = ToolTipText(size);
    read = GetWindowText(size);
    for (int id : {101, 102, 103, 104, 105, 106}) {
      // Field 106 is in this list too, so ShowsWholeText has to hold for an elided text as well;
      // the ids that fail are gathered and reported together at the end.
      if (!ShowsWholeText(VWGETFIELDWINDOW(view, id))) cut.push_back(id);
    }
    GetWindowRect(VWGETVIEWWINDOW(view), &window);
    GetClientRect(VWGETVIEWWINDOW(view), &client);
    EXPECT_LE(VWGETFIELDXPOS(view, 106) + VWGETFIELDWIDTH(view, 106), client.right);
    EXPECT_EQ(client.right, VWDLGUNITSX(view, 172));
    VWENDMODALVIEW(view, 2);
  });
  fnpieinfo(0, 0, nullptr);
  EXPECT_EQ(read, whole);
  EXPECT_EQ(tip, whole);
  ASSERT_NE(shown, whole);
  const std::string ellipsis = "\u2026";
  const auto at = shown.find(ellipsis);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_GT(at, 0u);
  // The part before the ellipsis must be a prefix of the full value and the part after it a
  // suffix, both non-empty. A shown text of 9,223…5,807 would give at = 5, head 9,223 and tail
  // 5,807. The offsets are in bytes, so ellipsis.size() is what skips the whole character.
  EXPECT_EQ(whole.compare(0, at, shown, 0, at), 0) << shown;
  const std::string tail = shown.substr(at + ellipsis.size());
  EXPECT_FALSE(tail.empty());
  EXPECT_EQ(whole.compare(whole.size() - tail.size(), tail.size(), tail), 0) << shown;
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

}  // namespace
