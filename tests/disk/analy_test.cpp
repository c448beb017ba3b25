// The Disk Waste window: slack figures per cluster size, the marked cluster row, the warning
// after a stopped full scan, and the Help button.
#include "disk/analy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk/figures/slack.h"
#include "platform/dialogs.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "shell/bexlor.h"
#include "tests/support/shown.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(192, 192, 192);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

// The global strings that Analyze_Stats fills, in the order of overhang: index r stands for
// clusters of 2K << r, so 0 is 2K and 5 is 64K.
std::string* const kWasted[6] = {&sz2K, &sz4K, &sz8K, &sz16K, &sz32K, &sz64K};
std::string* const kShare[6] = {&sz2KP, &sz4KP, &sz8KP, &sz16KP, &sz32KP, &sz64KP};

// Gives each test zeroed counters and a registered view. The figures, scan flags and hooks are
// globals, so whatever one test leaves behind would reach the next.
class AnalyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register_Analy_View();
    Reset_Scan_State();
    bytecount = 0;
    allocbytes = 0;
    for (auto& o : overhang) o = 0;
  }
  void TearDown() override {
    // The hooks hold references to locals of the test body, which are gone by now, so they must
    // not stay installed.
    testseam::ResetAll();
    Reset_Scan_State();
    // Only tests that called View() have a window to destroy; those going through fnanaly leave
    // view_ at 0.
    if (view_) DestroyWindow(VWGETVIEWWINDOW(view_));
  }
  // The window created modeless, for calling its helpers directly.
  HVIEW View() {
    // Created on the first call and kept, so repeated calls in one test give the same view.
    if (!view_) view_ = VWCREATEVIEW(hInst, VIEW_ANALY, 0, FNANALYWNDPROC, 0);
    EXPECT_NE(view_, 0u);
    return view_;
  }
  HVIEW view_ = 0;
};

TEST_F(AnalyTest, ClusterSizeMarksExactlyItsRow) {
  struct Case {
    int kilobytes;
    int row;  // -1: none
  } cases[] = {{2, 0},  {4, 1},  {8, 2},  {16, 3}, {32, 4},
               {64, 5}, {0, -1}, {1, -1}, {3, -1}, {128, -1}};
  HVIEW view = View();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kilobytes) + "K");
    // Marking a different row first proves that the old mark is removed, also for sizes that match
    // no row. The 64K case starts from 32K, since 64 would mark the very row under test.
    Check_Cluster_Box(view, c.row == 5 ? 32 : 64);  // another row marked before
    Check_Cluster_Box(view, c.kilobytes);
    for (int r = 0; r < 6; ++r) {
      // A row's three fields lie six ids apart: row 2 (8K) is 103, 109 and 115.
      for (int field : {101 + r, 107 + r, 113 + r}) {
        // 1 is none of the expected colours, whereas 0 would equal kBlack and hide a call that
        // wrote nothing.
        COLORREF text = 1, back = 1;
        VWGETFIELDCOLORS(view, field, &text, &back);
        EXPECT_EQ(text, kBlack) << "field " << field;
        EXPECT_EQ(back, r == c.row ? kYellow : kGrey) << "field " << field;
      }
    }
  }
}

// The share is the slack over bytes plus slack: 3,000,000 of 4,000,000 gives 75%. 2,038 of 2,048
// is 99.5% and shows as 100%, and 500 of 1,000,500 is far below 1% yet shows as 1%, so only a
// slack of zero reads 0% when bytes were counted. With no bytes counted, the leftover slack of
// 4096 must not show.
TEST_F(AnalyTest, FiguresPerClusterSize) {
  struct Case {
    const char* what;
    std::uint64_t bytes;
    std::uint64_t slack[6];
    const char* wasted[6];
    const char* share[6];
  } cases[] = {
      {"one 10-byte file",
       10,
       {2038, 4086, 8182, 16374, 32758, 65526},
       {"2,038", "4,086", "8,182", "16,374", "32,758", "65,526"},
       {" 100%", " 100%", " 100%", " 100%", " 100%", " 100%"}},
      {"1,000,000 bytes",
       1000000,
       {10000, 0, 20000, 1000000, 3000000, 500},
       {"10,000", "0", "20,000", "1,000,000", "3,000,000", "500"},
       {" 1%", " 0%", " 2%", " 50%", " 75%", " 1%"}},
      {"beyond 32 bits",
       5000000000ull,
       {5000000000ull, 0, 0, 0, 0, 15000000000ull},
       {"5,000,000,000", "0", "0", "0", "0", "15,000,000,000"},
       {" 50%", " 0%", " 0%", " 0%", " 0%", " 75%"}},
      {"nothing counted: no stale figures",
       0,
       {4096, 4096, 4096, 4096, 4096, 4096},
       {"0", "0", "0", "0", "0", "0"},
       {" 0%", " 0%", " 0%", " 0%", " 0%", " 0%"}},
  };
  HVIEW view = View();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytecount = c.bytes;
    for (int r = 0; r < 6; ++r) overhang[r] = c.slack[r];
    EXPECT_EQ(Analyze_Stats(view), 0);
    for (int r = 0; r < 6; ++r) {
      EXPECT_EQ(*kWasted[r], c.wasted[r]) << "row " << r;
      EXPECT_EQ(*kShare[r], c.share[r]) << "row " << r;
    }
  }
}

// The drive's own line: what the host allocated beyond the files' sizes, negative where it
// allocated less (sparse and compressed files), and its share of the larger of the two.
TEST_F(AnalyTest, DriveLineShowsTheAllocationBeyondTheSizes) {
  // In the second-last case 0 less 2^40 is the whole of the larger figure, hence -100%. In the
  // last, the difference of 2^64 - 2 does not fit a signed 64-bit number, so sign and size have to
  // be worked out apart.
  struct Case {
    const char* what;
    std::uint64_t alloc, bytes;
    const char* wasted;
    const char* share;
  } cases[] = {
      {"nothing counted", 0, 0, "0", " 0%"},
      {"allocated exactly", 8192, 8192, "0", " 0%"},
      {"one 10-byte file in a 4K block", 4096, 10, "4,086", " 100%"},
      {"1% beyond", 1000000, 990000, "10,000", " 1%"},
      {"a little beyond still shows", 1000000, 999999, "1", " 1%"},
      {"half saved", 500000, 1000000, "-500,000", " -50%"},
      {"a hole alone", 0, 1ull << 40, "-1,099,511,627,776", " -100%"},
      {"beyond 63 bits", ~0ull, 1, "18,446,744,073,709,551,614", " 100%"},
  };
  HVIEW view = View();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    allocbytes = c.alloc;
    bytecount = c.bytes;
    Analyze_Stats(view);
    EXPECT_EQ(szDrive, c.wasted);
    EXPECT_EQ(szDriveP, c.share);
  }
}

// The warning depends on the last full scan having been stopped or on a walk still running.
// NotCompleteScan alone must not raise it, as the last case shows, nor does clearing it take the
// warning away.
TEST_F(AnalyTest, WindowShowsFiguresAndWarnsAfterAStoppedFullScan) {
  struct Case {
    const char* what;
    int lastFullScanIncomplete, walkRunning, notCompleteScan;
    bool warning;
  } cases[] = {
      {"completed scan", 0, 0, 0, false},
      {"stopped full scan", 1, 0, 1, true},
      {"stopped full scan, completed drill-down since", 1, 0, 0, true},
      {"walk running", 0, 1, 0, true},
      {"stopped drill-down after a complete scan", 0, 0, 1, false},
  };
  bytecount = 10;
  // The slack of one 10-byte file: 2048 - 10 = 2038 in the first row, up to 65536 - 10 = 65526 in
  // the last, which field 112 must show as "65,526".
  for (int r = 0; r < 6; ++r) overhang[r] = (2048u << r) - 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LastFullScanIncomplete = c.lastFullScanIncomplete;
    Walk_Running = c.walkRunning;
    NotCompleteScan = c.notCompleteScan;
    // Starts as the opposite of what is expected, so the test fails if the hook never runs.
    bool visible = !c.warning;
    std::string shown64K, shown2KP;
    COLORREF text = 0, back = 0;
    // fnanaly runs the window modally, so its fields can be read only from this hook while it is
    // open. The command of button 1 at the end closes it and lets fnanaly return 1.
    testseam::SetModalViewHook([&](HVIEW view) {
      visible = VWISFIELDVISIBLE(view, 125);
      VWGETFIELDCOLORS(view, 125, &text, &back);
      shown64K = GetWindowText(VWGETFIELDWINDOW(view, 112));
      shown2KP = GetWindowText(VWGETFIELDWINDOW(view, 113));
      SendMessage(VWGETVIEWWINDOW(view), WM_COMMAND, 1, MAKELPARAM(VWGETFIELDWINDOW(view, 1), 0));
    });
    EXPECT_EQ(fnanaly(0, 0, nullptr), 1);
    EXPECT_EQ(visible, c.warning);
    // The colours are checked in every case, also while the warning is hidden.
    EXPECT_EQ(text, kYellow);
    EXPECT_EQ(back, kRed);
    EXPECT_EQ(shown64K, "65,526");
    EXPECT_EQ(shown2KP, " 100%");
  }
  // Running the window must have left an "Analyze=" entry in the settings; its value is not
  // checked. XDG_CONFIG_HOME has to be set for the test run, as a path cannot be made from a null
  // pointer.
  std::ifstream in(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "bexlor" / "BEXLOR.INI");
  std::string settings(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(settings.find("Analyze="), std::string::npos);
}

// Every text of the window shows whole in its field, the warning with its full stop included,
// with the figures of a few terabytes.
TEST_F(AnalyTest, EveryTextShowsWholeInItsField) {
  LastFullScanIncomplete = 1;
  bytecount = 3490708014743ull;
  // Doubles from row to row, up to 39,506,172,483,936 for 64K.
  for (int r = 0; r < 6; ++r) overhang[r] = 1234567890123ull << r;
  allocbytes = 1;  // the drive's line at its widest: a saving of terabytes
  std::vector<std::string> cut;
  std::string warning, drive;
  testseam::SetModalViewHook([&](HVIEW view) {
    warning = ShownText(VWGETFIELDWINDOW(view, 125));
    for (int id = 101; id <= 128; ++id) {
      if (id >= 119 && id <= 125) continue;  // the headings, and the warning below
      // Collects the ids instead of failing at the first one, so a single run names every field
      // that is cut.
      if (!ShowsWholeText(VWGETFIELDWINDOW(view, id))) cut.push_back(std::to_string(id));
    }
    if (!ShowsWholeText(VWGETFIELDWINDOW(view, 125))) cut.push_back("125");
    drive = ShownText(VWGETFIELDWINDOW(view, 127));
    VWENDMODALVIEW(view, 1);
  });
  fnanaly(0, 0, nullptr);
  // 1 allocated less 3,490,708,014,743 counted.
  EXPECT_EQ(drive, "-3,490,708,014,742");
  EXPECT_EQ(warning, " Scan stopped. Data incomplete.");
  EXPECT_TRUE(cut.empty()) << "cut: " << ::testing::PrintToString(cut);
}

TEST_F(AnalyTest, HelpOpensTheDiskWasteTopic) {
  std::string file;
  UINT command = 0;
  DWORD data = 0;
  int helps = 0;
  // Takes the place of the help call and keeps its arguments, so the test can check them after the
  // window has closed.
  testseam::SetWinHelpHook([&](const char* f, UINT cmd, DWORD d) {
    ++helps;
    file = f;
    command = cmd;
    data = d;
  });
  bool stillOpen = false;
  testseam::SetModalViewHook([&](HVIEW view) {
    HWND hwnd = VWGETVIEWWINDOW(view);
    // Acts as a click on button 998: the id in wParam, the button's window and notification code 0
    // in lParam.
    SendMessage(hwnd, WM_COMMAND, 998, MAKELPARAM(VWGETFIELDWINDOW(view, 998), 0));
    // Has to be read before VWENDMODALVIEW, or it would not tell whether Help itself closed the
    // window.
    stillOpen = IsWindow(hwnd);
    VWENDMODALVIEW(view, 1);
  });
  fnanaly(0, 0, nullptr);
  EXPECT_EQ(helps, 1);
  EXPECT_EQ(file, "bexlor.hlp");
  EXPECT_EQ(command, HELP_CONTEXT);
  EXPECT_EQ(data, 1u);
  EXPECT_TRUE(stillOpen);
}

}  // namespace
