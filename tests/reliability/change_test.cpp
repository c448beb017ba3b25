// The tree changes under a running scan (acted out from the walk's own hook, between two
// directories): files and directories deleted, a directory renamed in place or moved to a
// higher level while the walk is inside it. The walk never counts a directory twice, always
// ends in its start directory, and either counts what was there or stops as on Stop (without
// the box) with the table it has.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/dosfs.h"
#include "platform/faults.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/cmdline.h"
#include "shell/headless.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

// What the hook does, and when: on entering the directory named `when`, once.
struct Act {
  std::string when;
  void (*what)(const std::string& root) = nullptr;
  std::string root;
  bool done = false;
};
Act g_act;

void OnEnter(const std::string& name) {
  if (g_act.done || name != g_act.when) return;
  g_act.done = true;
  g_act.what(g_act.root);
}

class Change : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
    g_act = Act{};
    g_act.root = tree.root();
    Walk_Enter_Hook = OnEnter;
  }
  void TearDown() override {
    Walk_Enter_Hook = nullptr;
    EXPECT_TRUE(TakeMessageBoxes().empty()) << "a stop for a moved directory shows no box";
    hostile::RemoveContents(tree.root());
  }
  // The checks that hold however the walk ended: back at the start, the totals the rows' sums,
  // no directory counted more often than the tree ever held directories.
  void ExpectSound(std::int64_t mostDirs) {
    hostile::ExpectSoundTable(tree.root());
    EXPECT_LE(nTotSubdirs, mostDirs);
  }

  TempTree tree;
  hostile::Watchdog watchdog{60};
};

void RemoveDir(const std::string& dir) {
  hostile::RemoveContents(dir);
  ASSERT_EQ(::rmdir(dir.c_str()), 0) << dir << ": " << std::strerror(errno);
}

// Files deleted ahead of the walk, and behind it, and a whole directory not yet walked.
TEST_F(Change, FilesAndDirectoriesDeletedDuringTheScan) {
  for (const char* d : {"A", "B", "C"}) {
    tree.file(std::string(d) + "/one", 100);
    tree.file(std::string(d) + "/two", 200);
    tree.file(std::string(d) + "/sub/three", 300);
  }
  g_act.when = "B";
  g_act.what = [](const std::string& root) {
    for (const char* d : {"A", "B", "C"}) ::unlink((root + "/" + d + "/one").c_str());
    ::unlink((root + "/B/sub/three").c_str());
  };
  ScanDrive(tree.root());
  ExpectSound(6);
  EXPECT_EQ(NotCompleteScan, 0);
  EXPECT_EQ(nTotSubdirs, 6);
  // Whatever was deleted is either counted as it was or not at all, never half.
  const std::int64_t bytes = lTotSize - lDiskFree;
  EXPECT_GE(bytes, 3 * 500 - 100 - 100 - 300);
  EXPECT_LE(bytes, 3 * 600);
  EXPECT_EQ(bytes % 100, 0);

  // A directory removed before the walk reaches it: its row is there, and empty.
  tree.file("B/one", 100);
  tree.file("B/sub/three", 300);
  g_act = Act{"A", [](const std::string& root) { RemoveDir(root + "/C"); }, tree.root()};
  ScanDrive(tree.root());
  ExpectSound(6);
  std::int64_t rowsOfC = 0;
  for (const hostile::Row& r : hostile::DirectoryRows()) {
    if (r.hostDir != tree.path("C")) continue;
    ++rowsOfC;
    EXPECT_EQ(r.sheet.nColDirSize, 0);
  }
  EXPECT_LE(rowsOfC, 1);
}

// Renamed in place while the walk is inside it: ".." still leads to the same directory, so the
// walk goes on and counts everything.
TEST_F(Change, DirectoryRenamedWhileInsideIt) {
  hostile::PlainWalk plain;
  tree.file("A/B/C/f", 10);
  tree.file("A/B/C/D/g", 20);
  tree.file("A/B/h", 30);
  tree.file("Z/z", 40);
  const hostile::Expected want = hostile::CountTree(tree.root());
  g_act.when = "C";
  g_act.what = [](const std::string& root) {
    ASSERT_EQ(::rename((root + "/A/B").c_str(), (root + "/A/B2").c_str()), 0);
  };
  ScanDrive(tree.root());
  EXPECT_TRUE(g_act.done);
  EXPECT_EQ(NotCompleteScan, 0);
  EXPECT_EQ(lTotSize - lDiskFree, want.total.bytes);
  EXPECT_EQ(lTotFiles, want.total.files);
  EXPECT_EQ(nTotSubdirs, want.total.dirs);
  EXPECT_EQ(dos::getcwd(), "X:\\");
}

// Moved to a higher level, or into a part of the tree the walk has not reached, while the walk
// is inside it: ".." no longer leads back the way the walk came, and the walk stops with what it
// has, at its start, counting nothing twice.
TEST_F(Change, DirectoryMovedAwayWhileInsideIt) {
  hostile::PlainWalk plain;
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  } cases[] = {
      {"to the drive's root", "A/B/C", "C"},
      {"one level up", "A/B/C", "A/C"},
      {"below a directory not yet walked", "A/B", "Y/Z/B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostile::RemoveContents(tree.root());
    tree.file("A/a", 1);
    tree.file("A/B/b", 10);
    tree.file("A/B/C/c", 100);
    tree.file("A/B/C/D/d", 1000);
    tree.dir("Y/Z");
    tree.file("Y/y", 10000);
    const std::int64_t dirs = 7;
    static const Case* current;
    current = &c;
    g_act = Act{
        "D",
        [](const std::string& root) {
          ASSERT_EQ(
              ::rename((root + "/" + current->from).c_str(), (root + "/" + current->to).c_str()), 0)
              << std::strerror(errno);
        },
        tree.root()};
    ScanDrive(tree.root());
    EXPECT_TRUE(g_act.done);
    EXPECT_EQ(NotCompleteScan, 1);
    EXPECT_EQ(LastFullScanIncomplete, 1);
    ExpectSound(dirs);
    // Nothing of the moved directory counts twice: at most every byte once.
    EXPECT_LE(lTotSize - lDiskFree, 11111);
    EXPECT_EQ(Walk_Running, 0);
  }
}

// Removed while the walk is inside it: ".." cannot be opened from a directory that has gone, and
// the walk goes back to its parent from the drive's root and on to the rest of the tree. Its
// file counts if it was read before it went.
TEST_F(Change, DirectoryRemovedWhileInsideIt) {
  hostile::PlainWalk plain;
  tree.file("A/B/b", 10);
  tree.file("A/a", 1);
  tree.file("Z/z", 100);
  g_act.when = "B";
  g_act.what = [](const std::string& root) { RemoveDir(root + "/A/B"); };
  ScanDrive(tree.root());
  EXPECT_TRUE(g_act.done);
  ExpectSound(3);
  EXPECT_EQ(NotCompleteScan, 0);
  EXPECT_EQ(nTotSubdirs, 3);
  const std::int64_t bytes = lTotSize - lDiskFree;
  EXPECT_TRUE(bytes == 101 || bytes == 111) << bytes;
}

// The report without a window, of a walk that gave up where a directory moved under it: what was
// counted is written, and standard error and the status say that it is not the whole tree.
TEST_F(Change, TheReportOfAWalkGivenUpSaysSo) {
  tree.file("drive/r", 1);
  tree.file("drive/A/B/C/c", 100);
  tree.dir("drive/Z");
  dos::SetWalkThreads(1);
  faults::SetBound(std::chrono::seconds(60));
  // B's listing waits until B has moved below Z: ".." from B then leads to Z, not to A.
  faults::Inject(faults::Call::ReadDir, faults::kStall, 5, false, 60000);
  std::thread mover([this] {
    while (faults::Hanging() == 0) std::this_thread::yield();
    EXPECT_EQ(::rename(tree.path("drive/A/B").c_str(), tree.path("drive/Z/B").c_str()), 0);
    faults::Release();
  });
  Command_Line line;
  line.action = Command_Line::Report;
  line.dir = tree.path("drive");
  line.letter = 'Q';
  line.output = tree.path("report.txt");
  testing::internal::CaptureStderr();
  const int status = Run_Report(line);
  const std::string said = testing::internal::GetCapturedStderr();
  mover.join();
  faults::Clear();
  dos::SetWalkThreads(0);
  EXPECT_EQ(NotCompleteScan, 1);
  EXPECT_EQ(status, 3) << said;
  EXPECT_EQ(said,
            "bexlor: a directory moved during the scan; the report holds what was counted up to "
            "there\n");
  struct stat st {};
  EXPECT_EQ(::stat(tree.path("report.txt").c_str(), &st), 0) << "no report written";
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
