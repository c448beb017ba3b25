// File systems inside and around the scanned tree, made in the suite's own mount namespace: a
// bind mount looping back into the tree, other file systems mounted inside it, a drive on a
// directory that is no mount point, and two drive letters on one directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

class Mounts : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
  }
  void TearDown() override { EXPECT_TRUE(TakeMessageBoxes().empty()); }
  TempTree tree;
  hostile::Watchdog watchdog{60};
};

// A bind mount of the tree's own root inside it (a loop as deep as one cares to follow), a
// memory file system and a bind mount of a directory from elsewhere: none is entered or counted.
TEST_F(Mounts, MountsInsideTheTreeAreNeitherEnteredNorCounted) {
  tree.file("a/f", 10);
  tree.dir("a/loop");
  tree.file("b/g", 20);
  tree.dir("b/memory");
  tree.dir("c/elsewhere");
  tree.file("c/h", 30);
  TempTree outside;
  outside.file("big", 1 << 20);
  {
    hostile::Mount loop(tree.root(), tree.path("a/loop"), nullptr, MS_BIND);
    if (!loop.ok()) GTEST_SKIP() << loop.reason();
    hostile::Mount memory("none", tree.path("b/memory"), "tmpfs", 0, "size=4m");
    ASSERT_TRUE(memory.ok()) << memory.reason();
    tree.file("b/memory/inside", 4000);
    hostile::Mount bound(outside.root(), tree.path("c/elsewhere"), nullptr, MS_BIND);
    ASSERT_TRUE(bound.ok()) << bound.reason();

    const hostile::Expected want = hostile::CountTree(tree.root());
    EXPECT_EQ(want.total.bytes, 60) << "the independent count skips mounts too";
    EXPECT_EQ(want.total.dirs, 3);
    ScanDrive(tree.root());
    hostile::ExpectScanMatches(tree.root(), want);

    // The same from a drill-down: the loop is not a directory of "a".
    std::vector<hostile::Row> rows = hostile::DirectoryRows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].hostDir != tree.path("a")) continue;
      EXPECT_EQ(rows[i].sheet.nColSubdirTotal, 0);
    }
  }
}

// A file system mounted on a directory directly below the start after the walk listed it (and
// read its status by name), before the walk enters it: the one-thread walk does not enter it
// all the same, and the directory keeps its row with nothing counted.
std::string g_topLevel[2];               // the two directories' host paths
std::string g_mountedOn;                 // the one mounted on, once the walk entered the other
std::unique_ptr<hostile::Mount> g_late;  // that mount
void Mount_On_The_Other(const std::string& dosName) {
  if (g_late) return;
  g_mountedOn = dosName == "A" ? g_topLevel[1] : g_topLevel[0];
  g_late = std::make_unique<hostile::Mount>("none", g_mountedOn, "tmpfs", 0, "size=4m");
  if (!g_late->ok()) return;
  const int fd = ::open((g_mountedOn + "/inside").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, 4000), 0);
  ::close(fd);
}

TEST_F(Mounts, AMountMadeAfterTheListingIsNotEntered) {
  tree.file("a/f", 10);
  tree.file("b/g", 20);
  g_topLevel[0] = tree.path("a");
  g_topLevel[1] = tree.path("b");
  dos::SetWalkThreads(1);
  Walk_Enter_Hook = Mount_On_The_Other;
  ScanDrive(tree.root());
  Walk_Enter_Hook = nullptr;
  dos::SetWalkThreads(0);
  ASSERT_TRUE(g_late);
  if (!g_late->ok()) GTEST_SKIP() << g_late->reason();
  const std::string entered = g_mountedOn == g_topLevel[0] ? g_topLevel[1] : g_topLevel[0];
  std::map<std::string, Spreadsheet> rows;
  for (const hostile::Row& row : hostile::DirectoryRows()) rows[row.hostDir] = row.sheet;
  g_late.reset();
  ASSERT_EQ(rows.count(g_mountedOn), 1u) << "the directory keeps its row";
  EXPECT_EQ(rows[g_mountedOn].nColDirSize, 0);
  EXPECT_EQ(rows[g_mountedOn].nColDirTotalFiles, 0);
  EXPECT_EQ(rows[entered].nColDirSize, entered == g_topLevel[0] ? 10 : 20);
}

// A drive mapped on a plain directory below a mount point: its figures are those of the file
// system holding it, and the walk stays below it.
TEST_F(Mounts, DriveOnADirectoryThatIsNoMountPoint) {
  tree.file("inner/one/f", 100);
  tree.file("beside", 7);
  const hostile::Expected want = hostile::CountTree(tree.path("inner"));
  ScanDrive(tree.path("inner"));
  hostile::ExpectScanMatches(tree.path("inner"), want);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tree.path("inner").c_str(), &st), 0);
  EXPECT_EQ(lActualDiskSize,
            static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize));
  EXPECT_EQ(lTotSize - lDiskFree, 100);
}

// Two letters on one directory: each scan and drill-down stays on the letter it was made on,
// and both count the same.
TEST_F(Mounts, TwoLettersOnOneDirectory) {
  tree.file("A/sub/f", 100);
  tree.file("A/g", 10);
  tree.file("B/h", 20);
  ASSERT_TRUE(dos::MapDrive('X', tree.root()));
  ASSERT_TRUE(dos::MapDrive('Y', tree.root()));
  for (char letter : {'Y', 'X', 'Y'}) {
    SCOPED_TRACE(letter);
    const std::string drive = std::string(1, letter) + ":\\";
    ScanDrive(tree.root(), letter);
    EXPECT_EQ(dos::getdisk(), letter - 'A');
    const std::vector<Spreadsheet> top = TableRows();
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[1].szColDirName, drive + "*.*");
    EXPECT_EQ(lTotSize - lDiskFree, 130);
    std::int64_t a = -1;
    for (size_t i = 0; i < top.size(); ++i)
      if (top[i].hostDir == tree.path("A")) a = static_cast<std::int64_t>(i);
    ASSERT_GE(a, 0);
    NotifyCell(0, a, DTN_ENTER);
    const std::vector<Spreadsheet> rows = TableRows();
    ASSERT_EQ(rows.size(), 3u) << StatusText();
    EXPECT_EQ(rows[1].szColDirName, drive + "A\\*.*");
    EXPECT_EQ(rows[2].szColDirName, drive + "A\\SUB\\*.*");
    EXPECT_EQ(dos::getcwd(), drive + "A");
    NotifyCell(0, 0, DTN_ENTER);
    EXPECT_EQ(TableRows().size(), top.size());
    EXPECT_EQ(dos::getcwd(), drive);
  }
}

}  // namespace
