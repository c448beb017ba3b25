// The scan commands on fixture trees mapped as drives: the table a full scan gives, a stop in its
// middle, drill-down and return, sorting, and rows and percentages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/controls.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/rows.h"
#include "scan/scancmd.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"
#include "tests/support/shown.h"

namespace {

// The names of the root's directories in the host's directory order, as the walk meets them.
std::vector<std::string> RootDirectoriesInOrder() {
  std::vector<std::string> names;
  dos::ffblk entry;
  for (int done = dos::findfirst("X:\\*.*", &entry, dos::FA_DIREC); done == 0;
       done = dos::findnext(&entry)) {
    if ((entry.ff_attrib & dos::FA_DIREC) && entry.ff_name != "." && entry.ff_name != "..") {
      names.push_back(entry.ff_name);
    }
  }
  return names;
}

const Spreadsheet* Find(const std::vector<Spreadsheet>& rows, const std::string& name) {
  for (const Spreadsheet& r : rows) {
    if (r.szColDirName == name) return &r;
  }
  return nullptr;
}

// Root: two files and a hidden one; A holds A\X and A\Y (and A\Y\Z); B, DOS and DOS2 beside it.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    tree.file("one", 100);
    tree.file("two", 200);
    tree.file(".hidden", 7);
    tree.file("A/a", 10);
    tree.file("A/X/x", 1000);
    tree.file("A/Y/y", 2000);
    tree.file("A/Y/Z/z", 1);
    tree.file("B/b", 5);
    tree.dir("DOS");
    tree.file("DOS/d", 3);
    tree.file("DOS2/d2", 4);
    tree.date("A", 1996, 3, 15);
    TakeMessageBoxes();
  }
  void TearDown() override { Walk_Enter_Hook = nullptr; }
  TempTree tree;
};

TEST_F(ScanTest, FullScanGivesFreeSpaceRootFilesAndOneRowPerRootDirectory) {
  ScanDrive(tree.root());
  const std::vector<Spreadsheet> rows = TableRows();
  const std::vector<std::string> order = RootDirectoriesInOrder();
  ASSERT_EQ(rows.size(), 2 + order.size());
  EXPECT_EQ(rows[0].szColDirName, "free space");
  EXPECT_EQ(rows[0].nColDirSize, lDiskFree);
  EXPECT_EQ(rows[1].szColDirName, "X:\\*.*");
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(rows[2 + i].szColDirName, "X:\\" + dos::ToUpperAscii(order[i]) + "\\*.*");
  }

  struct Expect {
    const char* name;
    std::int64_t size, files, subdirs;
    const char* date;
  } expected[] = {
      {"X:\\*.*", 307, 3, 0, ""},  // hidden files count
      {"X:\\A\\*.*", 3011, 4, 3, "1996-03-15"},
      {"X:\\B\\*.*", 5, 1, 0, nullptr},
      {"X:\\DOS\\*.*", 3, 1, 0, nullptr},  // DOS and DOS2 are two groups
      {"X:\\DOS2\\*.*", 4, 1, 0, nullptr},
  };
  std::int64_t bytes = 0, files = 0;
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const Spreadsheet* r = Find(rows, e.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nColDirSize, e.size);
    EXPECT_EQ(r->nColDirTotalFiles, e.files);
    EXPECT_EQ(r->nColSubdirTotal, e.subdirs);
    if (e.date)
      EXPECT_EQ(r->szColDate, e.date);
    else
      EXPECT_EQ(r->szColDate.size(), 10u);
    bytes += e.size;
    files += e.files;
  }
  EXPECT_EQ(nTotDir, static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(lTotSize, lDiskFree + bytes);
  EXPECT_EQ(lTotFiles, files);
  EXPECT_EQ(lTotalDiskDirectories, 3);
  EXPECT_EQ(nTotSubdirs, 3 + 4);  // the directories below A, and the four root directories
  for (const Spreadsheet& r : rows) {
    SCOPED_TRACE(r.szColDirName);
    EXPECT_EQ(r.nColPercent, Percent_Of(r.nColDirSize, lTotSize, false));
  }
  EXPECT_EQ(NotCompleteScan, 0);
  EXPECT_EQ(dos::getcwd(), "X:\\");
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(bytecount, static_cast<std::uint64_t>(bytes));
  EXPECT_TRUE(TakeMessageBoxes().empty());
}

TEST_F(ScanTest, DriveWithoutSubdirectoriesShowsFreeSpaceAndRootFilesOnly) {
  TempTree flat;
  flat.file("f", 42);
  ScanDrive(flat.root());
  const std::vector<Spreadsheet> rows = TableRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].szColDirName, "X:\\*.*");
  EXPECT_EQ(rows[1].nColDirSize, 42);
  EXPECT_EQ(lTotSize, lDiskFree + 42);
  EXPECT_EQ(nTotSubdirs, 0);
}

// Stop pressed while the walk enters the second root directory.
std::string g_stopAt;
void StopWhenEntering(const std::string& name) {
  if (dos::ToUpperAscii(name) != g_stopAt) return;
  g_stopAt.clear();
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
              MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
  // A scan request while the stopped walk unwinds is refused.
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
}

TEST_F(ScanTest, StopKeepsWhatWasWalkedAndReturnsToTheStart) {
  ASSERT_TRUE(dos::MapDrive('X', tree.root()));
  const std::vector<std::string> order = RootDirectoriesInOrder();
  ASSERT_GE(order.size(), 2u);
  g_stopAt = dos::ToUpperAscii(order[1]);
  Walk_Enter_Hook = StopWhenEntering;
  ScanDrive(tree.root());
  const std::vector<Spreadsheet> rows = TableRows();
  // free space, root files, the first directory, and the one open at the stop.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].szColDirName, "X:\\" + dos::ToUpperAscii(order[1]) + "\\*.*");
  EXPECT_EQ(NotCompleteScan, 1);
  EXPECT_EQ(LastFullScanIncomplete, 1);
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
  for (const Spreadsheet& r : rows)
    EXPECT_EQ(r.nColPercent, Percent_Of(r.nColDirSize, lActualDiskSize, false));
  EXPECT_EQ(dos::getcwd(), "X:\\");
  EXPECT_EQ(Walk_Running, 0);
  // The snapshot holds the partial table.
  EXPECT_EQ(Root_Array.rows.size(), rows.size());
}

TEST_F(ScanTest, DrillDownTwoLevelsAndBack) {
  ScanDrive(tree.root());
  const std::vector<Spreadsheet> top = TableRows();
  const std::int64_t topDir = nTotDir, topSize = lTotSize, topFiles = lTotFiles,
                     topSub = nTotSubdirs;
  auto rowOf = [](const std::string& name) {
    const std::vector<Spreadsheet> rows = TableRows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].szColDirName == name) return static_cast<std::int64_t>(i);
    }
    return std::int64_t{-1};
  };

  NotifyCell(0, rowOf("X:\\A\\*.*"), DTN_ENTER);
  std::vector<Spreadsheet> a = TableRows();
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a[0].szColDirName, "[..]");
  EXPECT_EQ(a[1].szColDirName, "X:\\A\\*.*");  // A's own files
  EXPECT_EQ(a[1].nColDirSize, 10);
  EXPECT_EQ(a[1].nColSubdirTotal, 0);
  const Spreadsheet* y = Find(a, "X:\\A\\Y\\*.*");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->nColDirSize, 2001);
  EXPECT_EQ(y->nColSubdirTotal, 1);
  EXPECT_EQ(Find(a, "X:\\A\\X\\*.*")->nColSubdirTotal, 0);
  EXPECT_EQ(nTotDir, 3);
  EXPECT_EQ(lTotSize, 3011);
  EXPECT_EQ(nTotSubdirs, 1 + 2);
  EXPECT_EQ(dos::getcwd(), "X:\\A");

  NotifyCell(0, rowOf("X:\\A\\Y\\*.*"), DTN_ENTER);
  std::vector<Spreadsheet> ay = TableRows();
  ASSERT_EQ(ay.size(), 3u);
  EXPECT_EQ(ay[1].szColDirName, "X:\\A\\Y\\*.*");
  EXPECT_EQ(ay[2].szColDirName, "X:\\A\\Y\\Z\\*.*");

  NotifyCell(0, 0, DTN_ENTER);  // "[..]": A is walked again, with its own files' row
  EXPECT_EQ(TableRows().size(), a.size());
  EXPECT_EQ(Find(TableRows(), "X:\\A\\*.*")->nColDirSize, 10);

  NotifyCell(0, 0, DTN_ENTER);  // "[..]" to the root: the snapshot comes back
  const std::vector<Spreadsheet> back = TableRows();
  ASSERT_EQ(back.size(), top.size());
  for (size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(back[i].szColDirName, top[i].szColDirName);
    EXPECT_EQ(back[i].nColDirSize, top[i].nColDirSize);
    EXPECT_EQ(back[i].nColPercent, top[i].nColPercent);
    EXPECT_EQ(back[i].hostDir, top[i].hostDir);
  }
  EXPECT_EQ(nTotDir, topDir);
  EXPECT_EQ(lTotSize, topSize);
  EXPECT_EQ(lTotFiles, topFiles);
  EXPECT_EQ(nTotSubdirs, topSub);
}

TEST_F(ScanTest, RowWithoutSubdirectoriesIsNotEntered) {
  ScanDrive(tree.root());
  const std::vector<Spreadsheet> before = TableRows();
  NotifyCell(0, 1, DTN_ENTER);  // the root's own files
  EXPECT_EQ(StatusText(), "No subdirectories to go to");
  EXPECT_EQ(TableRows().size(), before.size());
}

TEST_F(ScanTest, TitleNotificationsSortEveryColumnBothWays) {
  ScanDrive(tree.root());
  for (int column = 0; column < 6; ++column) {
    SCOPED_TRACE(column);
    for (int code : {DTN_SELECT, DTN_ENTER}) {
      NotifyCell(column, DT_TITLEROW, code);
      const std::vector<Spreadsheet> rows = TableRows();
      const bool ascending = code == DTN_SELECT;
      for (size_t i = 1; i < rows.size(); ++i) {
        const Spreadsheet& p = rows[i - 1];
        const Spreadsheet& q = rows[i];
        auto ordered = [&](auto a, auto b) { return ascending ? !(b < a) : !(a < b); };
        switch (column) {
          case 1:
            EXPECT_TRUE(ordered(p.nColDirSize, q.nColDirSize));
            break;
          case 2:
            EXPECT_TRUE(ordered(p.nColPercent, q.nColPercent));
            break;
          case 3:
            EXPECT_TRUE(ordered(p.nColDirTotalFiles, q.nColDirTotalFiles));
            break;
          case 4:
            EXPECT_TRUE(ordered(p.nColSubdirTotal, q.nColSubdirTotal));
            break;
          default:
            break;  // text columns: the grid's own order, tested with the grid
        }
      }
    }
  }
}

TEST_F(ScanTest, DriveThatCannotBeEnteredLeavesTheTableAsItWas) {
  ScanDrive(tree.root());
  const size_t before = TableRows().size();
  TempTree gone;
  ASSERT_TRUE(dos::MapDrive('Q', gone.root()));
  ASSERT_EQ(::rmdir(gone.root().c_str()), 0);
  szDrivebuf = "[-q-]";
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  EXPECT_EQ(StatusText(), "Cannot enter Q:\\");
  EXPECT_EQ(TableRows().size(), before);
  EXPECT_EQ(Walk_Running, 0);
}

std::vector<HWND> g_focusDuringWalk;

// The drive list's entry for a drive mapped after the list was filled.
void Add_Drive_Entry(HWND drives, const char* entry) {
  if (SendMessage(drives, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                  reinterpret_cast<LPARAM>(entry)) < 0)
    SendMessage(drives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
}

// Every kind of walk ends with the keyboard in the table, so the next drill-down is Enter away;
// a drive chosen in the drive list leaves the keyboard there. The read-only totals never hold it.
TEST_F(ScanTest, KeyboardFocusAfterEveryKindOfWalk) {
  const HWND window = TestMainWindow();
  VWSHOWVIEW(VWGETVIEW(window));
  g_focusDuringWalk.clear();
  Walk_Enter_Hook = [](const std::string&) { g_focusDuringWalk.push_back(GetFocus()); };
  const HWND drives = GetDlgItem(window, IDC_DRIVES);
  ASSERT_TRUE(dos::MapDrive('X', tree.root()));
  Add_Drive_Entry(drives, "[-x-]");
  szDrivebuf = "[-x-]";
  auto rowOf = [](const std::string& name) -> std::int64_t {
    const std::vector<Spreadsheet> rows = TableRows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].szColDirName == name) return static_cast<std::int64_t>(i);
    }
    ADD_FAILURE() << "no row " << name;
    return 0;
  };
  struct Case {
    const char* walk;
    std::function<void()> run;
    HWND focus;
  } cases[] = {
      {"scan", [&] { SendMessage(window, WM_COMMAND, IDC_SCAN, SCAN_REQUEST); }, hDataTbl},
      {"start-up scan", [&] { SendMessage(window, WM_TIMER, 1, 0); }, hDataTbl},
      {"drill-down", [&] { NotifyCell(0, rowOf("X:\\A\\*.*"), DTN_ENTER); }, hDataTbl},
      {"drill-down again", [&] { NotifyCell(0, rowOf("X:\\A\\Y\\*.*"), DTN_ENTER); }, hDataTbl},
      {"going up", [&] { NotifyCell(0, 0, DTN_ENTER); }, hDataTbl},
      {"drive list",
       [&] {
         SendMessage(drives, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>("[-x-]"));
         SendMessage(window, WM_COMMAND, IDC_DRIVES, MAKELPARAM(drives, CBN_SELCHANGE));
       },
       drives},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walk);
    // The focus starts where a user would have left it: in the table, or in the drive list.
    SetFocus(c.focus);
    ASSERT_EQ(GetFocus(), c.focus);
    c.run();
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(GetFocus(), c.focus);
  }
  // While a walk runs the table is disabled and the focus moves on; never to a read-only total.
  EXPECT_FALSE(g_focusDuringWalk.empty());
  for (HWND focus : g_focusDuringWalk) {
    for (int field : {IDC_TOTDIR, IDC_TOTSIZE, IDC_TOTFILES, IDC_TOTSUBDIRS}) {
      EXPECT_NE(focus, GetDlgItem(window, field)) << field;
    }
  }
}

// A drive that cannot be entered, chosen in the drive list: the list goes back to the entry of
// the drive whose table, directory list and figures are still shown.
TEST_F(ScanTest, DriveListReturnsToTheShownDriveAfterAFailedChange) {
  ScanDrive(tree.root());
  const HWND window = TestMainWindow();
  const HWND drives = GetDlgItem(window, IDC_DRIVES);
  TempTree gone;
  ASSERT_TRUE(dos::MapDrive('Q', gone.root()));
  ASSERT_EQ(::rmdir(gone.root().c_str()), 0);
  Add_Drive_Entry(drives, "[-q-]");
  Add_Drive_Entry(drives, "[-x-]");
  SendMessage(drives, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("[-x-]"));
  const int drive = dos::getdisk();
  const size_t rows = TableRows().size();
  ASSERT_GE(SendMessage(drives, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>("[-q-]")),
            0);
  SendMessage(window, WM_COMMAND, IDC_DRIVES, MAKELPARAM(drives, CBN_SELCHANGE));
  EXPECT_EQ(StatusText(), "Cannot enter Q:\\");
  EXPECT_EQ(GetWindowText(drives), "[-x-]");
  EXPECT_EQ(szDrivebuf, "[-x-]");
  EXPECT_EQ(dos::getdisk(), drive);
  EXPECT_EQ(TableRows().size(), rows);
}

// A clicked cell's text goes to the status field, which keeps its size; a text too long for it
// is read whole in the field's tooltip.
TEST_F(ScanTest, StatusFieldTooltipHoldsALongClickedName) {
  ScanDrive(tree.root());
  const std::string name = "X:\\" + std::string(200, 'L') + "\\*.*";
  AppendTableRow(name, 1, 0, 0, 0, "");
  const HWND field = VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT);
  const int width = VWGETFIELDWIDTH(VWGETVIEW(hMainStatus), IDS_STATUSTEXT);
  NotifyCell(0, static_cast<std::int64_t>(TableRows().size()) - 1, DTN_SELECT);
  EXPECT_EQ(StatusText(), name);
  RunEventsUntil([&] { return ToolTipText(field) == name; });
  EXPECT_EQ(ToolTipText(field), name);
  EXPECT_EQ(VWGETFIELDWIDTH(VWGETVIEW(hMainStatus), IDS_STATUSTEXT), width);
  NotifyCell(0, 0, DTN_SELECT);
  EXPECT_EQ(StatusText(), "free space");
  RunEventsUntil([&] { return ToolTipText(field).empty(); });
  EXPECT_EQ(ToolTipText(field), "");
}

// The menu's Scan during a walk is refused with a beep; no second walk runs inside the first.
int g_menuScans = 0;
void MenuScanDuringWalk(const std::string&) {
  if (g_menuScans++ == 0) SendMessage(TestMainWindow(), WM_COMMAND, IDM_SCAN, 0);
}

TEST_F(ScanTest, MenuScanDuringAWalkIsRefused) {
  int beeps = 0;
  testseam::SetBeepHook([&beeps](UINT) { ++beeps; });
  g_menuScans = 0;
  Walk_Enter_Hook = MenuScanDuringWalk;
  ScanDrive(tree.root());
  testseam::SetBeepHook(nullptr);
  EXPECT_EQ(beeps, 2);  // the refusal, and the end of the one scan
  EXPECT_EQ(TableRows().size(), 2 + RootDirectoriesInOrder().size());
}

TEST(RowProduction, DateTextOfEveryField) {
  struct Case {
    std::uint16_t packed;
    const char* text;
  } cases[] = {
      {0, ""},
      {(0 << 9) | (1 << 5) | 1, "1980-01-01"},
      {(46 << 9) | (12 << 5) | 25, "2026-12-25"},
      {(20 << 9) | (10 << 5) | 9, "2000-10-09"},
      {0xFFFF, "2107-15-31"},  // the largest fields a packed date can hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(Date_Text(c.packed), c.text);
  }
}

TEST(RowProduction, ProvisionalAndFinalPercentages) {
  const HWND window = TestMainWindow();
  const HVIEW view = VWGETVIEW(window);
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  lActualDiskSize = 40000000;
  lDiskFree = 10000000;
  nRows = 0;
  lTotalDiskDirectories = lTotalDiskFiles = 0;
  Insert_FreeSpace_Row(window, view);
  EXPECT_EQ(TableRows().at(0).nColPercent, 25);
  lDirSize = 1000000;
  nCount = 3;
  nTotalSubDir = 0;
  std::string spec = "x:\\dir\\*.*";
  Insert_Row(window, view, spec, "/nowhere", false);
  EXPECT_EQ(spec, "X:\\DIR\\*.*");
  EXPECT_EQ(TableRows().at(1).nColPercent, 3);  // 2.5 rounded half up
  lDirSize = 0;
  std::string empty = "x:\\empty\\*.*";
  Insert_Row(window, view, empty, "/nowhere", false);
  EXPECT_EQ(TableRows().at(2).nColPercent, 0);
  NotCompleteScan = 0;
  lTotSize = 40000000;
  Recalc_Percent();
  const std::vector<Spreadsheet> rows = TableRows();
  EXPECT_EQ(rows[0].nColPercent, 25);
  EXPECT_EQ(rows[1].nColPercent, 2);  // 2.5 cut
  EXPECT_EQ(rows[2].nColPercent, 0);
  // A zero base gives 0, never a fault.
  lTotSize = 0;
  Recalc_Percent();
  EXPECT_EQ(TableRows()[1].nColPercent, 0);
  EXPECT_EQ(Percent_Of(5, 0, true), 0);
  // A row larger than its base (a sparse file larger than its drive) has the largest share a
  // percentage holds, not one that wrapped.
  EXPECT_EQ(Percent_Of(std::numeric_limits<std::int64_t>::max(), 1, true),
            std::numeric_limits<std::int32_t>::max());
}

}  // namespace
