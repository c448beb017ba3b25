// Rescan Row on fixture trees mapped as drives: the row, the totals, the shares, the free space
// and the root snapshot take the new figures of the one directory walked again, in the
// top-level table and in a drill-down; hard links stay with the rows that hold them; rows of no
// directory, a directory gone, and a stop leave the table as it was.
#include "scan/rescan.h"
#include "disk/figures/diskfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/testseam.h"
#include "scan/scancmd.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

const Spreadsheet* Find(const std::vector<Spreadsheet>& rows, const std::string& name) {
  for (const Spreadsheet& r : rows) {
    if (r.szColDirName == name) return &r;
  }
  return nullptr;
}

std::int64_t Position_Of(const std::string& name) {
  const std::vector<Spreadsheet> rows = TableRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].szColDirName == name) return static_cast<std::int64_t>(i);
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

// F5 on the row of that name (the cursor put there as a click does).
void Rescan(const std::string& name) {
  NotifyCell(0, Position_Of(name), DTN_SELECT);
  SendMessage(TestMainWindow(), WM_COMMAND, IDM_RESCAN, 0);
}

// The shares of a table add up to about 100 when they are of its total.
int Percent_Sum(const std::vector<Spreadsheet>& rows) {
  int sum = 0;
  for (const Spreadsheet& r : rows) sum += r.nColPercent;
  return sum;
}

class RescanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    tree.file("root", 7);
    tree.file("A/a", 1000);
    tree.file("A/Sub/s", 10);
    tree.file("A/Sub/Deep/d", 1);
    tree.file("B/b", 5);
    ScanDrive(tree.root());
    TakeMessageBoxes();
    testseam::SetBeepHook([this](UINT) { ++beeps; });
  }
  void TearDown() override {
    testseam::SetBeepHook(nullptr);
    Walk_Enter_Hook = nullptr;
  }
  TempTree tree;
  int beeps = 0;
};

TEST_F(RescanTest, ARowOfTheTopLevelTableTakesItsNewFiguresAndTheTotalsFollow) {
  const std::vector<Spreadsheet> before = TableRows();
  const std::int64_t totSize = lTotSize, totFiles = lTotFiles, totSubdirs = nTotSubdirs;
  const std::int64_t freeBefore = lDiskFree;
  tree.file("A/Sub/Deep/more", 4000);
  tree.dir("A/New");
  std::filesystem::remove(tree.path("A/a"));

  Rescan("X:\\A\\*.*");
  const std::vector<Spreadsheet> rows = TableRows();
  ASSERT_EQ(rows.size(), before.size());
  const Spreadsheet* a = Find(rows, "X:\\A\\*.*");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nColDirSize, 4011);
  EXPECT_EQ(a->nColDirTotalFiles, 3);
  EXPECT_EQ(a->nColSubdirTotal, 3);  // Sub, Sub\Deep, New
  EXPECT_EQ(Find(rows, "X:\\B\\*.*")->nColDirSize, 5);
  EXPECT_EQ(Find(rows, "X:\\*.*")->nColDirSize, 7);
  // Free space is read again, and every total moves by what changed.
  EXPECT_EQ(rows[0].szColDirName, "free space");
  EXPECT_EQ(rows[0].nColDirSize, lDiskFree);
  EXPECT_EQ(lTotSize, totSize + (4011 - 1011) + (lDiskFree - freeBefore));
  EXPECT_EQ(lTotFiles, totFiles);  // one file gone, one new
  EXPECT_EQ(nTotSubdirs, totSubdirs + 1);
  EXPECT_NEAR(Percent_Sum(rows), 100, 5);
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(beeps, 1);  // the end of a walk
  EXPECT_EQ(dos::getcwd(), "X:\\");

  // The snapshot is the table: a drill-down and back shows the same rows.
  NotifyCell(0, Position_Of("X:\\A\\*.*"), DTN_ENTER);
  NotifyCell(0, 0, DTN_ENTER);
  const std::vector<Spreadsheet> back = TableRows();
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back[i].szColDirName, rows[i].szColDirName);
    EXPECT_EQ(back[i].nColDirSize, rows[i].nColDirSize);
    EXPECT_EQ(back[i].nColPercent, rows[i].nColPercent);
    EXPECT_EQ(back[i].nColSubdirTotal, rows[i].nColSubdirTotal);
  }
  EXPECT_EQ(lTotSize, totSize + 3000 + (lDiskFree - freeBefore));
}

TEST_F(RescanTest, ARowOfADrillDownUpdatesTheTopLevelRowThatHoldsIt) {
  NotifyCell(0, Position_Of("X:\\A\\*.*"), DTN_ENTER);
  ASSERT_EQ(Position_Of("X:\\A\\SUB\\*.*"), 2);
  const std::int64_t drillTotal = lTotSize;
  tree.file("A/Sub/Deep/more", 4000);
  Rescan("X:\\A\\SUB\\*.*");
  const std::vector<Spreadsheet> drill = TableRows();
  const Spreadsheet* sub = Find(drill, "X:\\A\\SUB\\*.*");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->nColDirSize, 4011);
  EXPECT_EQ(sub->nColDirTotalFiles, 3);
  EXPECT_EQ(sub->nColSubdirTotal, 1);
  EXPECT_EQ(lTotSize, drillTotal + 4000);  // no free space in a drill-down
  std::vector<Spreadsheet> rows = TableRows();
  EXPECT_EQ(Find(rows, "X:\\A\\*.*")->nColDirSize, 1000);  // A's own files

  // A's own files alone: its subdirectories are other rows.
  tree.file("A/a2", 20);
  Rescan("X:\\A\\*.*");
  rows = TableRows();
  EXPECT_EQ(Find(rows, "X:\\A\\*.*")->nColDirSize, 1020);
  EXPECT_EQ(Find(rows, "X:\\A\\*.*")->nColSubdirTotal, 0);

  NotifyCell(0, 0, DTN_ENTER);  // "[..]": the top-level table from the snapshot
  rows = TableRows();
  const Spreadsheet* a = Find(rows, "X:\\A\\*.*");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nColDirSize, 1011 + 4000 + 20);
  EXPECT_EQ(a->nColDirTotalFiles, 5);
  EXPECT_EQ(a->nColSubdirTotal, 2);
}

TEST_F(RescanTest, HardLinksStayWithTheRowsThatHoldThem) {
  for (int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    dos::SetWalkThreads(threads);
    TempTree links;
    links.file("P/big", 100000);
    links.hardlink("P/big", "Q/big");
    links.file("Q/q", 3);
    ScanDrive(links.root());
    TakeMessageBoxes();
    std::vector<Spreadsheet> rows = TableRows();
    const std::int64_t p = Find(rows, "X:\\P\\*.*")->nColDirSize;
    const std::int64_t q = Find(rows, "X:\\Q\\*.*")->nColDirSize;
    ASSERT_EQ(p + q, 100003);  // one of them holds the file
    for (const char* name : {"X:\\Q\\*.*", "X:\\P\\*.*", "X:\\Q\\*.*"}) {
      SCOPED_TRACE(name);
      Rescan(name);
      rows = TableRows();
      EXPECT_EQ(Find(rows, "X:\\P\\*.*")->nColDirSize, p);
      EXPECT_EQ(Find(rows, "X:\\Q\\*.*")->nColDirSize, q);
    }
    // Gone from the row that held it: the other row does not take it over unasked, and a
    // rescan of the one left holds it.
    std::filesystem::remove(links.path(p > q ? "P/big" : "Q/big"));
    Rescan(p > q ? "X:\\P\\*.*" : "X:\\Q\\*.*");
    rows = TableRows();
    EXPECT_EQ(Find(rows, p > q ? "X:\\P\\*.*" : "X:\\Q\\*.*")->nColDirSize, p > q ? 0 : 3);
  }
  dos::SetWalkThreads(0);
}

TEST_F(RescanTest, RowsOfNoDirectoryAGoneDirectoryAndAStopLeaveTheTableAsItWas) {
  const std::vector<Spreadsheet> before = TableRows();
  const std::int64_t totSize = lTotSize;
  auto expect_unchanged = [&] {
    const std::vector<Spreadsheet> rows = TableRows();
    ASSERT_EQ(rows.size(), before.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].szColDirName, before[i].szColDirName);
      EXPECT_EQ(rows[i].nColDirSize, before[i].nColDirSize);
      EXPECT_EQ(rows[i].nColDirTotalFiles, before[i].nColDirTotalFiles);
    }
    EXPECT_EQ(lTotSize, totSize);
  };
  Rescan("free space");
  EXPECT_EQ(beeps, 1);
  expect_unchanged();

  tree.file("B/more", 50);
  Walk_Enter_Hook = [](const std::string&) {
    SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
                MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
  };
  tree.dir("B/Inner");
  Rescan("X:\\B\\*.*");
  Walk_Enter_Hook = nullptr;
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
  expect_unchanged();
  EXPECT_EQ(NotCompleteScan, 0);  // the table's walk was not stopped
  EXPECT_EQ(Walk_Running, 0);

  std::filesystem::remove_all(tree.path("B"));
  beeps = 0;
  Rescan("X:\\B\\*.*");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(StatusText(), "Cannot enter X:\\B");
  expect_unchanged();

  NotifyCell(0, Position_Of("X:\\A\\*.*"), DTN_ENTER);
  beeps = 0;
  Rescan("[..]");
  EXPECT_EQ(beeps, 1);
}

}  // namespace
