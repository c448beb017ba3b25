// A share that stops answering, for real: the tests' own FUSE file system with its server
// stopped, mapped as a drive. The program goes on: the drive table is there after the bound, the
// drive says it cannot be entered, other drives scan, and once the server answers again every
// call left waiting on it ends and the drive scans exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/boundedwrite.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"
#include "tests/reliability/deadmount.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"
#include "tests/support/shown.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class DeadShare : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
    faults::SetBound(std::chrono::milliseconds(300));
    tree.file("local/A/a", 10);
    tree.dir("share");
  }
  void TearDown() override {
    faults::Clear();
    EXPECT_TRUE(TakeMessageBoxes().empty());
  }
  void Rescan(char letter) {
    szDrivebuf = std::string("[-") + static_cast<char>(letter | 0x20) + "-]";
    SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  }
  // Once the server answers again: the drive scans, counted exactly, and every worker that
  // waited on it has ended.
  void ExpectAnsweredAgain(hostile::DeadMount& share) {
    share.Cont();
    const auto until = Clock::now() + std::chrono::seconds(20);
    do {
      std::this_thread::yield();
      Rescan('X');
    } while (StatusText() != "Scan Complete" && Clock::now() < until);
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(lTotSize - lDiskFree, hostile::DeadMount::kBytes);
    EXPECT_EQ(lTotFiles, hostile::DeadMount::kFiles);
    while (hostile::DeadMount::ThreadsWaiting() > 0 && Clock::now() < until)
      std::this_thread::yield();
    EXPECT_EQ(hostile::DeadMount::ThreadsWaiting(), 0) << "a worker is still stuck on the share";
  }
  TempTree tree;
  hostile::Watchdog watchdog{60};
};

// Dead before the program starts: building the drive table waits for the bound once, the
// letter is listed, choosing it says it cannot be entered at once, another drive scans.
TEST_F(DeadShare, MappedDriveDeadAtStartUp) {
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  share.Stop();
  auto start = Clock::now();
  dos::BuildDriveTable({{'X', tree.path("share")}, {'Y', tree.path("local")}});
  EXPECT_LT(SecondsSince(start), 3.0) << "the table waited for the share";
  EXPECT_TRUE(dos::DriveExists('X' - 'A'));
  ASSERT_TRUE(dos::DriveExists('Y' - 'A'));
  // A FUSE file system gets no letter of its own from the mount table: only the mapped one.
  for (const dos::Drive& d : dos::Drives())
    if (d.hostDir == tree.path("share")) EXPECT_EQ(d.number, 'X' - 'A');
  Rescan('Y');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 10);
  start = Clock::now();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";
  ExpectAnsweredAgain(share);
}

// Dead after the table was built, its root held as the current directory: the next scan of it
// gives "Cannot enter X:\" after the bound, the one after at once.
TEST_F(DeadShare, MappedDriveDiesAfterStartUp) {
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
  Rescan('X');
  ASSERT_EQ(StatusText(), "Scan Complete");
  share.Stop();
  auto start = Clock::now();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_LT(SecondsSince(start), 3.0);
  start = Clock::now();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_LT(SecondsSince(start), 1.0) << "waited again on a share that still hangs";
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";
  ExpectAnsweredAgain(share);
}

// Dead inside a drive's tree, met by the walk on one thread and on several: a mount point is
// known by its mount id without a call that reaches the server, so the walk never waits on it,
// wherever the share sits (the only directory of the root is entered by the walk's own thread),
// and the rest of the tree is counted exactly.
TEST_F(DeadShare, DeadShareInsideADriveIsPassedWithoutWaiting) {
  struct Case {
    const char* share;
    int threads;  // 0: as many as the machine gives
  };
  for (const Case& c :
       {Case{"local/A/share", 0}, Case{"local/A/share", 1}, Case{"local/A/x/share", 0},
        Case{"local/A/x/share", 1}, Case{"only/share", 0}, Case{"only/share", 1}}) {
    SCOPED_TRACE(std::string(c.share) + " on " + std::to_string(c.threads) + " threads");
    const std::string top = std::string(c.share).substr(0, std::string(c.share).find('/'));
    tree.file(top + "/b", 20);
    tree.dir(c.share);
    hostile::DeadMount share(tree.path(c.share));
    if (!share.ok()) GTEST_SKIP() << share.reason();
    share.Stop();
    ASSERT_TRUE(dos::MapDrive('X', tree.path(top)));
    dos::SetReadAheadThreads(c.threads);
    Rescan('X');
    dos::SetReadAheadThreads(0);
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(lTotSize - lDiskFree, top == "local" ? 30 : 20);
    EXPECT_EQ(lTotFiles, top == "local" ? 2 : 1);
    EXPECT_EQ(hostile::DeadMount::ThreadsWaiting(), 0) << "the walk woke the dead share";
  }
}

// A report saved into a folder of a share that stopped answering: the save says it failed
// within the bound, a second one into that folder at once, the window goes on scanning, and no
// worker is left waiting once the server answers again.
TEST_F(DeadShare, ReportSavedIntoADeadShareFailsWithinTheBound) {
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  ASSERT_TRUE(dos::MapDrive('Y', tree.path("local")));
  Rescan('Y');
  ASSERT_EQ(StatusText(), "Scan Complete");
  share.Stop();
  const std::string path = tree.path("share/d/report.txt");
  testseam::SetSaveFileNameHook([&](OPENFILENAME* ofn) {
    *ofn->file = path;
    *ofn->fileTitle = "report.txt";
    return TRUE;
  });
  const std::vector<std::string> failed = {"Unable to write " + path + ": " + kNotAnswering};
  auto start = Clock::now();
  SendMessage(TestMainWindow(), WM_COMMAND, IDM_SAVE, 0);
  EXPECT_EQ(TakeMessageBoxes(), failed);
  EXPECT_LT(SecondsSince(start), 3.0);
  start = Clock::now();
  SendMessage(TestMainWindow(), WM_COMMAND, IDM_SAVE, 0);
  EXPECT_EQ(TakeMessageBoxes(), failed);
  EXPECT_LT(SecondsSince(start), 1.0) << "waited again on a share that still hangs";
  testseam::SetSaveFileNameHook(nullptr);
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";
  Rescan('Y');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 10);
  share.Cont();
  const bounded::LanePtr lane = DirectoryLane(tree.path("share/d"));
  for (const auto until = Clock::now() + std::chrono::seconds(20);
       lane->hanging.load() > 0 && Clock::now() < until;)
    std::this_thread::yield();
  EXPECT_EQ(lane->hanging.load(), 0) << "the write given up never ended";
  EXPECT_EQ(hostile::DeadMount::ThreadsWaiting(), 0) << "a worker is still stuck on the share";
}

}  // namespace
