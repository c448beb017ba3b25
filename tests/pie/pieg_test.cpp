// Pie data built from the results table, and the pie window: drawing read back through GetPixel,
// clicks, the Exit button's place and the table's sort put back at close.
#include "pie/pieg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "pie/pieinfo.h"
#include "pie_fixture.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/draw.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "tests/support/shown.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr double kPi = std::numbers::pi;

std::size_t Utf8_Chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Client pixel of the pie point at `angle` (radians, counter-clockwise from 3 o'clock) and
// logical distance `r` from the pie centre, for a client area of cx x cy pixels.
void Pie_Point(int cx, int cy, double angle, double r, int* x, int* y) {
  double s = std::min(cx, cy) / 400.0;
  *x = static_cast<int>(std::lround(cx / 2 + s * (50 + r * std::cos(angle))));
  *y = static_cast<int>(std::lround(cy / 2 - s * r * std::sin(angle)));
}

COLORREF Pixel(HWND hwnd, int x, int y) {
  HDC hdc = GetDC(hwnd);
  COLORREF c = GetPixel(hdc, x, y);
  ReleaseDC(hwnd, hdc);
  return c;
}

// Gives the window's client area the size cx x cy and paints it.
void Set_Client(HWND hwnd, int cx, int cy) {
  RECT w, c;
  GetWindowRect(hwnd, &w);
  GetClientRect(hwnd, &c);
  MoveWindow(hwnd, w.left, w.top, cx + (w.right - w.left - c.right),
             cy + (w.bottom - w.top - c.bottom), TRUE);
  UpdateWindow(hwnd);
}

void Click(HWND hwnd, int x, int y) {
  SendMessage(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
}

// What a directory info window opened from the pie showed.
struct InfoSeen {
  int opened = 0;
  std::string caption;
  COLORREF swatch = 0;
};

class PieWindowTest : public PieTest {
 protected:
  // Opens the pie window; `body` acts on it while it runs, then it is closed with Exit. Every
  // directory info window it opens is recorded in info_ and closed.
  int Run_Pie(const std::function<void(HVIEW pie, HWND hwnd)>& body) {
    testseam::SetModalViewHook([this, &body](HVIEW view) {
      HWND hwnd = VWGETVIEWWINDOW(view);
      if (VWGETFIELDWINDOW(view, 117) != 0) {
        body(view, hwnd);
        SendMessage(hwnd, WM_COMMAND, 1, MAKELPARAM(VWGETFIELDWINDOW(view, 1), 0));
        return;
      }
      ++info_.opened;
      info_.caption = GetWindowText(hwnd);
      COLORREF text;
      VWGETFIELDCOLORS(view, 110, &text, &info_.swatch);
      VWENDMODALVIEW(view, 2);
    });
    return fnPieG(0, 0, nullptr);
  }

  InfoSeen info_;
};

TEST_F(PieTest, SlicesAreTheLargestRowsUpToTheFirstZeroPercent) {
  struct Case {
    const char* what;
    std::vector<int> percents;
    int slices;
    std::vector<int> profits;
  } cases[] = {
      {"20 rows of 5%", std::vector<int>(20, 5), 14, std::vector<int>(14, 6)},
      {"a 0% row ends them", {40, 25, 0, 0, 0}, 2, {41, 26}},
      {"values one above the percent", {50, 30, 20}, 3, {51, 31, 21}},
      {"a negative percent ends them", {30, -3, 20}, 1, {31}},
      {"empty table", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
    for (std::size_t i = 0; i < c.percents.size(); ++i) {
      Row("C:\\D" + std::to_string(i) + "\\*.*", 1000 - static_cast<int>(i), c.percents[i]);
    }
    szTableDir = "C:\\TOP";
    HVIEW view = Plain_Pie_View();
    HWND hwnd = VWGETVIEWWINDOW(view);
    Actual_Spreadsheet = Spreadsheet{};
    Read_Rows(hwnd, view);
    EXPECT_EQ(GetWindowText(hwnd), "C:\\TOP");
    ASSERT_EQ(nNumRows, c.slices);
    for (int i = 0; i < c.slices; ++i) EXPECT_EQ(Profits[i], c.profits[i]) << "slice " << i;
    if (c.percents.size() > static_cast<std::size_t>(c.slices) && c.slices < 14) {
      // The build stopped at the row that ended the slices; nothing after it was read.
      EXPECT_EQ(Actual_Spreadsheet.szColDirName, "C:\\D" + std::to_string(c.slices) + "\\*.*");
    }
    std::string* legend[16] = {&szDir1,  &szDir2,  &szDir3,  &szDir4,  &szDir5,  &szDir6,
                               &szDir7,  &szDir8,  &szDir9,  &szDir10, &szDir11, &szDir12,
                               &szDir13, &szDir14, &szDir15, &szDir16};
    for (int k = 1; k <= 16; ++k) {
      SCOPED_TRACE("legend field " + std::to_string(100 + k));
      COLORREF text = 0, back = 0;
      VWGETFIELDCOLORS(view, 100 + k, &text, &back);
      EXPECT_EQ(*legend[k - 1], Labels[k - 1]);
      if (k <= c.slices) {
        EXPECT_EQ(back, cColor[k]);
        EXPECT_EQ(text, (k == 5 || k >= 10) ? kWhite : kBlack);
        EXPECT_EQ(Labels[k - 1], " D" + std::to_string(k - 1));
      } else {
        EXPECT_EQ(back, kWhite);
        EXPECT_EQ(text, kWhite);
        EXPECT_EQ(Labels[k - 1], "");
      }
    }
    DestroyWindow(hwnd);
  }
}

TEST_F(PieTest, LabelsNameTheRowsDirectoryAndFit) {
  const std::string kAou = "\xC3\x84\xC3\x96\xC3\x9C";  // three two-byte characters
  auto Repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* tableDir;
    std::string name;
    std::string label;
  } cases[] = {
      {"C:\\", "C:\\WINDOWS\\*.*", " WINDOWS"},
      {"C:\\", "free space", " free space"},
      {"C:\\", "C:\\*.*", " files of C:\\"},
      {"C:\\USR", "C:\\USR\\*.*", " files of USR"},
      {"C:\\usr", "C:\\USR\\*.*", " files of USR"},
      {"C:\\USR", "C:\\USR\\LOCAL\\*.*", " LOCAL"},
      {"C:\\DOS", "C:\\DOS\\UTIL\\*.*", " UTIL"},
      {"C:\\", "C:\\A VERY LONG DIRECTORY NAME\\*.*", " A VERY LONG DIREC~"},
      {"C:\\LONGDIRECTORY", "C:\\LONGDIRECTORY\\*.*", " files of LONGDIRE~"},
      {"C:\\", "C:\\<B>X</B>\\*.*", " <B>X</B>"},
      {"C:\\", "[-c-]", " [-c-]"},
      {"C:\\", "C:\\" + Repeat(kAou, 7) + "\\*.*", " " + Repeat(kAou, 5) + "\xC3\x84\xC3\x96~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
    Row(c.name, 100, 50);
    szTableDir = c.tableDir;
    HVIEW view = Plain_Pie_View();
    Read_Rows(VWGETVIEWWINDOW(view), view);
    ASSERT_EQ(nNumRows, 1);
    EXPECT_EQ(Labels[0], c.label);
    EXPECT_LE(Utf8_Chars(Labels[0]), 19u);
    DestroyWindow(VWGETVIEWWINDOW(view));
  }
}

TEST_F(PieTest, SecondBuildWithFewerSlicesKeepsOldValuesAndEmptiesLabels) {
  Rows({30, 25, 20, 15, 10});
  HVIEW view = Plain_Pie_View();
  Read_Rows(VWGETVIEWWINDOW(view), view);
  ASSERT_EQ(nNumRows, 5);
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  Rows({60, 40});
  Read_Rows(VWGETVIEWWINDOW(view), view);
  EXPECT_EQ(nNumRows, 2);
  EXPECT_EQ(Profits[0], 61);
  EXPECT_EQ(Profits[1], 41);
  EXPECT_EQ(Profits[2], 21);
  EXPECT_EQ(Profits[3], 16);
  EXPECT_EQ(Profits[4], 11);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(Labels[i], "") << i;
  EXPECT_EQ(szDir3, "");
  COLORREF text, back;
  VWGETFIELDCOLORS(view, 103, &text, &back);
  EXPECT_EQ(back, kWhite);
  DestroyWindow(VWGETVIEWWINDOW(view));
}

TEST_F(PieWindowTest, EverySliceReadsBackItsLegendColourAtAnyWindowShape) {
  struct Shape {
    int cx, cy;
  } shapes[] = {{400, 400}, {640, 320}, {300, 500}};
  struct Pie {
    const char* what;
    std::vector<int> percents;
    std::vector<std::pair<double, int>> probes;  // angle, slice expected there
  } pies[] = {
      {"one slice is the whole disc", {70}, {{0.2, 0}, {1.6, 0}, {3.1, 0}, {4.7, 0}, {6.1, 0}}},
      {"51/51: upper half, lower half", {50, 50}, {{kPi / 2, 0}, {kPi * 1.5, 1}}},
      {"five slices in table order",
       {40, 25, 15, 10, 5},
       // values 41 26 16 11 6 of 100: slice mid-angles
       {{0.205 * 2 * kPi, 0},
        {0.545 * 2 * kPi, 1},
        {0.755 * 2 * kPi, 2},
        {0.89 * 2 * kPi, 3},
        {0.97 * 2 * kPi, 4}}},
      {"a sliver thinner than a unit does not cover the disc",
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1},
       {{0.5 / 13 * 2 * kPi, 0}, {6.5 / 13 * 2 * kPi, 6}, {12.5 / 13 * 2 * kPi, 12}}},
  };
  for (const auto& pie : pies) {
    SCOPED_TRACE(pie.what);
    SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
    for (std::size_t i = 0; i < pie.percents.size(); ++i) {
      Row("C:\\D" + std::to_string(i) + "\\*.*", 1000000 - static_cast<int>(i), pie.percents[i]);
    }
    Run_Pie([&](HVIEW, HWND hwnd) {
      for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.cx) + "x" + std::to_string(shape.cy));
        Set_Client(hwnd, shape.cx, shape.cy);
        RECT rc;
        GetClientRect(hwnd, &rc);
        ASSERT_EQ(cxWnd, rc.right);
        ASSERT_EQ(cyWnd, rc.bottom);
        for (auto [angle, slice] : pie.probes) {
          for (double r : {30.0, 100.0, 140.0}) {
            int x, y;
            Pie_Point(rc.right, rc.bottom, angle, r, &x, &y);
            EXPECT_EQ(Pixel(hwnd, x, y), cColor[slice + 1])
                << "angle " << angle << " r " << r << " at " << x << "," << y;
          }
          int x, y;
          Pie_Point(rc.right, rc.bottom, angle, 156, &x, &y);  // just outside the circle
          if (x < rc.right) {
            EXPECT_EQ(Pixel(hwnd, x, y), kWhite) << "outside at angle " << angle;
          }
        }
      }
    });
    EXPECT_EQ(info_.opened, 0);
  }
}

TEST_F(PieWindowTest, ExitKeepsItsDistanceFromTheBottomAndDummyIsHidden) {
  Rows({50, 50});
  Run_Pie([&](HVIEW view, HWND hwnd) {
    EXPECT_FALSE(VWISFIELDVISIBLE(view, 117));
    // At the template size Exit stands where the template puts it: 1 dialog unit below the
    // dummy button (166 and 167 units).
    int dummyY = VWGETFIELDYPOS(view, 117);
    EXPECT_NEAR(VWGETFIELDYPOS(view, 1), dummyY + 2, 3);
    EXPECT_EQ(VWGETFIELDYPOS(view, 1), VWGETVIEWHEIGHT(view) - 55);
    int exitX = VWGETFIELDXPOS(view, 1);
    Set_Client(hwnd, 600, 450);
    EXPECT_EQ(VWGETFIELDYPOS(view, 1), VWGETVIEWHEIGHT(view) - 55);
    EXPECT_EQ(VWGETFIELDXPOS(view, 1), exitX);
    EXPECT_EQ(VWGETFIELDYPOS(view, 117), dummyY);
  });
  EXPECT_NE(Settings_Text().find("Pie="), std::string::npos);
}

TEST_F(PieWindowTest, ClickOpensTheSliceUnderThePointer) {
  // Six slices: the outline of slice 0 is drawn in legend colour 5, the fill of slice 4.
  Rows({30, 20, 15, 12, 10, 8});
  Run_Pie([&](HVIEW, HWND hwnd) {
    Set_Client(hwnd, 400, 400);
    // Inside slice 2 (values 31 21 16 13 11 9 of 101: slice 2 spans 52..68).
    int x, y;
    Pie_Point(400, 400, 0.6 * 2 * kPi, 100, &x, &y);
    Click(hwnd, x, y);
    EXPECT_EQ(info_.opened, 1);
    EXPECT_EQ(info_.caption, "C:\\D2\\*.*");
    EXPECT_EQ(info_.swatch, cColor[3]);

    // On the arc of slice 0, where the pixel has slice 0's outline colour.
    int ox = -1, oy = -1;
    for (double r = 140; r <= 156 && ox < 0; r += 0.25) {
      Pie_Point(400, 400, 0.15 * 2 * kPi, r, &x, &y);
      if (Pixel(hwnd, x, y) == cColor[5]) ox = x, oy = y;
    }
    ASSERT_GE(ox, 0) << "no outline pixel found on slice 0's arc";
    Click(hwnd, ox, oy);
    EXPECT_EQ(info_.opened, 2);
    EXPECT_EQ(info_.caption, "C:\\D0\\*.*");
    EXPECT_EQ(info_.swatch, cColor[1]);
    EXPECT_EQ(dwHit2, cColor[1]);

    // Beside the pie, on white: nothing opens.
    Pie_Point(400, 400, kPi, 175, &x, &y);
    ASSERT_EQ(Pixel(hwnd, x, y), kWhite);
    Click(hwnd, x, y);
    EXPECT_EQ(info_.opened, 2);
  });
}

TEST_F(PieWindowTest, ClickOnAFillNearABorderOpensThatFillsSlice) {
  Rows({30, 20, 15, 12, 10, 8});
  std::vector<COLORREF> clicked, opened;
  Run_Pie([&](HVIEW, HWND hwnd) {
    Set_Client(hwnd, 400, 400);
    // Values 31 21 16 13 11 9 of 101; across each border at logical radius 100, pixel by pixel.
    const int borders[] = {0, 31, 52, 68, 81, 92};
    for (int k = 0; k < 6; ++k) {
      double at = 6.28318 * borders[k] / 101;
      for (int step = -5; step <= 5; ++step) {
        int x, y;
        Pie_Point(400, 400, at + step / 100.0, 100, &x, &y);
        COLORREF pixel = Pixel(hwnd, x, y);
        int before = info_.opened;
        Click(hwnd, x, y);
        ASSERT_EQ(info_.opened, before + 1) << x << "," << y;
        // The fills of the two slices that meet here; outline pixels carry other colours.
        if (pixel == cColor[k + 1] || pixel == cColor[(k + 5) % 6 + 1]) {
          clicked.push_back(pixel);
          opened.push_back(info_.swatch);
        }
      }
    }
  });
  EXPECT_GT(clicked.size(), 40u);
  EXPECT_EQ(opened, clicked);
}

TEST_F(PieWindowTest, WithoutSlicesEveryClickIsIgnored) {
  Run_Pie([&](HVIEW view, HWND hwnd) {
    EXPECT_EQ(nNumRows, 0);
    for (int k = 101; k <= 116; ++k) {
      COLORREF text, back;
      VWGETFIELDCOLORS(view, k, &text, &back);
      EXPECT_EQ(back, kWhite) << k;
    }
    Set_Client(hwnd, 400, 400);
    for (double angle : {0.0, 1.0, 3.0, 5.0}) {
      int x, y;
      Pie_Point(400, 400, angle, 80, &x, &y);
      EXPECT_EQ(Pixel(hwnd, x, y), kWhite);
      Click(hwnd, x, y);
    }
  });
  EXPECT_EQ(info_.opened, 0);
}

TEST_F(PieWindowTest, TableSortIsPutBackAtClose) {
  struct Case {
    const char* what;
    int column;  // -1: not sorted
    int ascending;
    std::vector<std::string> after;
  } cases[] = {
      {"by date ascending", 5, 1, {"C:\\C\\*.*", "C:\\A\\*.*", "C:\\B\\*.*"}},
      {"by name descending", 0, 0, {"C:\\C\\*.*", "C:\\B\\*.*", "C:\\A\\*.*"}},
      {"not sorted: the scan's order", -1, 1, {"C:\\A\\*.*", "C:\\B\\*.*", "C:\\C\\*.*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
    Row("C:\\A\\*.*", 100, 10, 0, 0, "1995-01-01");
    Row("C:\\B\\*.*", 900, 90, 0, 0, "1999-01-01");
    Row("C:\\C\\*.*", 500, 50, 0, 0, "1990-01-01");
    if (c.column >= 0) {
      SendMessage(hDataTbl, DT_SORTCOLUMN, c.column, 1);
      SendMessage(hDataTbl, DT_SORTPREPARE, 1, 1);
      SendMessage(hDataTbl, DT_SORT, c.ascending, 1);
    }
    Run_Pie([&](HVIEW, HWND) {
      EXPECT_EQ(SendMessage(hDataTbl, DT_GETSORTCOLUMN, 0, 1), 1);
      EXPECT_EQ(SendMessage(hDataTbl, DT_GETSORTORDER, 0, 1), 0);
      EXPECT_EQ(Name_At(0), "C:\\B\\*.*");
      EXPECT_EQ(Name_At(2), "C:\\A\\*.*");
    });
    EXPECT_EQ(SendMessage(hDataTbl, DT_GETSORTCOLUMN, 0, 1), c.column);
    if (c.column >= 0) {
      EXPECT_EQ(SendMessage(hDataTbl, DT_GETSORTORDER, 0, 1) != 0 ? 1 : 0, c.ascending);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Name_At(i), c.after[i]) << "row " << i;
  }
}

TEST_F(PieWindowTest, CaptionNamesTheDirectoryTheTableShows) {
  szTableDir = "C:\\USR\\LOCAL";
  Row("[..]", 0, 0);
  Row("C:\\USR\\LOCAL\\*.*", 500, 50);
  Row("C:\\USR\\LOCAL\\BIN\\*.*", 400, 40);
  Run_Pie([&](HVIEW, HWND hwnd) {
    EXPECT_EQ(GetWindowText(hwnd), "C:\\USR\\LOCAL");
    EXPECT_EQ(nNumRows, 2);
    EXPECT_EQ(Labels[0], " files of LOCAL");
    EXPECT_EQ(Labels[1], " BIN");
    EXPECT_EQ(GetWindowText(VWGETFIELDWINDOW(VWGETVIEW(hwnd), 101)), " files of LOCAL");
    EXPECT_EQ(GetWindowText(VWGETFIELDWINDOW(VWGETVIEW(hwnd), 103)), "");
  });
}

// Opened before any walk, with an empty table: the caption is the current directory.
TEST_F(PieWindowTest, BeforeAnyScanTheCaptionIsTheCurrentDirectory) {
  szTableDir.clear();
  const std::string cwd = dos::getcwd();
  ASSERT_GE(cwd.size(), 3u);
  Run_Pie([&](HVIEW, HWND hwnd) {
    EXPECT_EQ(GetWindowText(hwnd), cwd);
    EXPECT_EQ(nNumRows, 0);
  });
}

// A legend label wider than its field is clipped, not grown over the pie, and has its whole text
// as the tooltip; at the window's smallest, however tall, the disc stays right of the legend.
TEST_F(PieWindowTest, LegendKeepsItsSizeAndStaysOffTheDisc) {
  Row("C:\\WWWWWWWWWWWWWWWWWW\\*.*", 1000, 100);
  Run_Pie([&](HVIEW view, HWND hwnd) {
    const HWND legend = VWGETFIELDWINDOW(view, 101);
    EXPECT_EQ(GetWindowText(legend), Labels[0]);
    EXPECT_EQ(ToolTipText(legend), Labels[0]);
    EXPECT_NE(ShownText(legend), Labels[0]);
    EXPECT_TRUE(ShowsWholeText(legend));
    EXPECT_EQ(VWGETFIELDWIDTH(view, 101), VWDLGUNITSX(view, 60));
    EXPECT_EQ(VWGETFIELDHEIGHT(view, 101), VWDLGUNITSY(view, 10));
    Set_Client(hwnd, 10, 800);
    RECT c;
    GetClientRect(hwnd, &c);
    ASSERT_EQ(c.bottom, 800);
    ASSERT_GT(c.right, 10);
    const int right = VWGETFIELDXPOS(view, 116) + VWGETFIELDWIDTH(view, 116);
    EXPECT_LE(VWGETFIELDYPOS(view, 116) + VWGETFIELDHEIGHT(view, 116), c.bottom);
    EXPECT_EQ(Pixel(hwnd, right + 8, c.bottom / 2), cColor[1]);  // the disc is drawn
    int covered = 0;
    for (int y = 0; y < c.bottom; ++y) covered += Pixel(hwnd, right, y) != kWhite;
    EXPECT_EQ(covered, 0) << c.right << " wide, legend to " << right;
  });
}

// The pie window takes the keyboard: Right and Left step the current slice round the pie,
// outlined over the drawing but never in it (what a click reads is unchanged), and Space opens
// the current slice's information as a click on it does.
TEST_F(PieWindowTest, KeysStepTheSlicesOverTheDrawingAndSpaceOpensOne) {
  Rows({50, 30, 20});  // values 51, 31 and 21 of 103
  const double bounds[] = {0, 51.0 / 103, 82.0 / 103, 1};
  std::vector<COLORREF> swatches;
  Run_Pie([&](HVIEW, HWND hwnd) {
    EXPECT_EQ(GetFocus(), hwnd) << "the drawing has the keyboard";
    Set_Client(hwnd, 400, 400);
    auto picture = [&] {
      std::vector<COLORREF> pixels;
      for (int y = 0; y < 400; y += 3)
        for (int x = 0; x < 400; x += 3) pixels.push_back(Pixel(hwnd, x, y));
      return pixels;
    };
    const std::vector<COLORREF> before = picture();
    EXPECT_TRUE(GetOverlayOutline(hwnd).empty());
    EXPECT_EQ(SendMessage(hwnd, WM_KEYDOWN, VK_SPACE, 0), 1) << "no slice yet: nothing opens";
    const struct {
      WPARAM key;
      int slice;
    } steps[] = {{VK_RIGHT, 0}, {VK_RIGHT, 1}, {VK_RIGHT, 2}, {VK_RIGHT, 0},
                 {VK_LEFT, 2},  {VK_LEFT, 1},  {VK_LEFT, 0}};
    for (const auto& step : steps) {
      SCOPED_TRACE(testing::Message() << "slice " << step.slice);
      EXPECT_EQ(SendMessage(hwnd, WM_KEYDOWN, step.key, 0), 1);
      const std::vector<POINT> outline = GetOverlayOutline(hwnd);
      ASSERT_GE(outline.size(), 4u);
      int cx, cy;
      Pie_Point(400, 400, 0, 0, &cx, &cy);
      EXPECT_NEAR(outline[0].x, cx, 1);  // from the centre, round the slice's arc
      EXPECT_NEAR(outline[0].y, cy, 1);
      // Every other point lies on the rim, within the slice.
      for (std::size_t k = 1; k < outline.size(); ++k) {
        const double dx = outline[k].x - cx, dy = cy - outline[k].y;
        EXPECT_NEAR(std::hypot(dx, dy), 150, 1.5);
        double a = std::atan2(dy, dx);
        if (a < -0.01 || (step.slice == 2 && a < 1)) a += 2 * kPi;  // the last ends at a full turn
        EXPECT_GE(a, bounds[step.slice] * 2 * kPi - 0.02);
        EXPECT_LE(a, bounds[step.slice + 1] * 2 * kPi + 0.02);
      }
      EXPECT_EQ(picture(), before) << "the outline is not in the image";
      EXPECT_EQ(SendMessage(hwnd, WM_KEYDOWN, VK_SPACE, 0), 1);
    }
    EXPECT_EQ(SendMessage(hwnd, WM_KEYDOWN, VK_RETURN, 0), 0) << "Enter is the default button's";
  });
  EXPECT_EQ(info_.opened, 7);
  EXPECT_EQ(info_.swatch, cColor[1]);  // the last one opened: slice 0
}

}  // namespace
