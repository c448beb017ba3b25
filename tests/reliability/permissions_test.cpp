// Scans of trees the user may only partly read, as an unprivileged user (the suite drops from
// root to nobody for the scan), and the same refusals made through the fault seam, which works
// for any user: directories not readable, readable but not searchable, searchable but not
// readable, and an unreadable start directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/faults.h"
#include "platform/testseam.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

using hostile::Count;

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
    testseam::SetBeepHook([this](UINT) { ++beeps; });
  }
  void TearDown() override {
    Walk_Enter_Hook = nullptr;
    faults::Clear();
    testseam::SetBeepHook(nullptr);
    hostile::RemoveContents(tree.root());
  }
  // The counts of a tree as root sees it, with the counts of some root directories replaced by
  // what the user may see of them.
  hostile::Expected Seen(const std::map<std::string, Count>& limited) {
    hostile::Expected e = hostile::CountTree(tree.root());
    e.total = e.own;
    for (auto& [dir, c] : e.top) {
      auto at = limited.find(dir.substr(dir.rfind('/') + 1));
      if (at != limited.end()) c = at->second;
      e.total.bytes += c.bytes;
      e.total.files += c.files;
      e.total.dirs += c.dirs;
    }
    return e;
  }
  // Sends the scan request for drive X: without mapping it again.
  void RescanX() {
    szDrivebuf = "[-x-]";
    SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  }
  std::int64_t RowOf(const std::string& hostDir) {
    const std::vector<Spreadsheet> rows = TableRows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].hostDir == hostDir) return static_cast<std::int64_t>(i);
    return -1;
  }

  TempTree tree;
  int beeps = 0;
  hostile::Watchdog watchdog{60};
};

// The tree of both tests: "open" as usual; "closed" neither readable nor searchable; "listable"
// readable, not searchable (its names can be read, their sizes not, nothing entered);
// "enterable" searchable, not readable; and a closed directory one level down.
void MakeLimitedTree(TempTree& tree) {
  tree.file("open/f", 10);
  tree.file("closed/f", 100);
  tree.file("closed/sub/g", 1000);
  tree.file("listable/f", 20);
  tree.file("listable/sub/g", 2000);
  tree.file("enterable/f", 40);
  tree.file("enterable/sub/g", 4000);
  tree.file("deep/ok/f", 5);
  tree.file("deep/closed/f", 500);
  tree.file("deep/closed/more/g", 5000);
  tree.date("closed", 1999, 1, 2);
}

const std::map<std::string, Count> kSeen = {
    {"closed", {0, 0, 1}},  // still a directory, and its row
    {"listable", {0, 1, 2}},
    {"enterable", {0, 0, 1}},
    {"deep", {5, 1, 3}},
};

TEST_F(Permissions, DirectoriesTheUserMayNotReadOrEnter) {
  MakeLimitedTree(tree);
  const hostile::Expected want = Seen(kSeen);
  hostile::ChownTree(tree.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  tree.chmod("closed", 0);
  tree.chmod("listable", 0444);
  tree.chmod("enterable", 0111);
  tree.chmod("deep/closed", 0);
  {
    hostile::Unprivileged user;
    if (!user.ok()) GTEST_SKIP() << user.reason() << "; the seam test covers these cases";
    ScanDrive(tree.root());
    hostile::ExpectScanMatches(tree.root(), want);
  }
  EXPECT_TRUE(TakeMessageBoxes().empty());
  const std::vector<Spreadsheet> rows = TableRows();
  const std::int64_t closed = RowOf(tree.path("closed"));
  ASSERT_GE(closed, 0);
  EXPECT_EQ(rows[static_cast<size_t>(closed)].szColDate, "1999-01-02");
}

TEST_F(Permissions, UnreadableStartDirectoryLeavesTheTableAsItWas) {
  tree.file("A/sub/f", 10);
  tree.file("B/g", 20);
  TempTree other;
  hostile::ChownTree(tree.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  hostile::ChownTree(other.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  hostile::Unprivileged user;
  if (!user.ok()) GTEST_SKIP() << user.reason() << "; the seam test covers these cases";
  ScanDrive(tree.root());
  const std::vector<Spreadsheet> before = TableRows();
  ASSERT_EQ(before.size(), 4u);

  // A directory below the start that can no longer be entered: the drill-down is refused.
  tree.chmod("A", 0);
  beeps = 0;
  NotifyCell(0, RowOf(tree.path("A")), DTN_ENTER);
  EXPECT_EQ(StatusText(), "Cannot enter X:\\A");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(TableRows().size(), before.size());
  tree.chmod("A", 0755);

  // The drive's own directory can no longer be read: the scan is refused, whether another drive
  // was current or this one (whose directory the layer holds open from before).
  ASSERT_TRUE(dos::MapDrive('Y', other.root()));
  for (char current : {'Y', 'X'}) {
    SCOPED_TRACE(current);
    dos::setdisk(current - 'A');
    tree.chmod("", 0);
    beeps = 0;
    RescanX();
    tree.chmod("", 0700);
    EXPECT_EQ(StatusText(), "Cannot enter X:\\");
    EXPECT_EQ(beeps, 1);
    const std::vector<Spreadsheet> after = TableRows();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].hostDir, before[i].hostDir);
    EXPECT_EQ(Walk_Running, 0);
  }
}

// The same refusals through the seam: B's listings cannot be read (as a directory without read
// permission, whether it can be opened or not); in C nothing has a status and its subdirectory
// cannot be opened (as in a directory without search permission); from L, a directory without
// subdirectories, ".." cannot be opened (as from a directory without search permission, or one
// removed meanwhile), and the walk goes back to its parent from the drive's root.
void LimitWhileInside(const std::string& name) {
  faults::Clear();
  if (name == "B") faults::Inject(faults::Call::ReadDir, EACCES, 1, true);
  if (name == "C") {
    faults::Inject(faults::Call::Stat, EACCES, 1, true);
    faults::Inject(faults::Call::OpenDir, EACCES, 1);  // entering C\sub
  }
  if (name == "L") faults::Inject(faults::Call::OpenDir, EACCES, 1);  // its ".."
}

TEST_F(Permissions, ThroughTheSeam) {
  // The faults act inside the directories the hook names, L among them: the walk that enters
  // each directory itself.
  hostile::PlainWalk plain;
  tree.file("A/f", 10);
  tree.file("B/f", 20);
  tree.file("B/sub/g", 200);
  tree.file("C/f", 30);
  tree.file("C/sub/g", 300);
  tree.file("E/f", 50);
  tree.file("E/L/f", 60);
  const hostile::Expected want = Seen({{"B", {0, 0, 1}}, {"C", {0, 1, 2}}});
  Walk_Enter_Hook = LimitWhileInside;
  ScanDrive(tree.root());
  faults::Clear();
  Walk_Enter_Hook = nullptr;
  hostile::ExpectScanMatches(tree.root(), want);
  EXPECT_TRUE(TakeMessageBoxes().empty());

  // The drive's own directory cannot be opened: the scan is refused, the table stays.
  const std::vector<Spreadsheet> before = TableRows();
  TempTree other;
  ASSERT_TRUE(dos::MapDrive('Y', other.root()));
  dos::setdisk('Y' - 'A');
  faults::Inject(faults::Call::OpenDir, EACCES, 1, true);
  beeps = 0;
  RescanX();
  faults::Clear();
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(TableRows().size(), before.size());
}

}  // namespace
