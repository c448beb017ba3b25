// A share that stops answering, for real: the tests' own FUSE file system with its server
// stopped, mapped as a drive. The program goes on: the drive table is there after the bound, the
// drive says it cannot be entered, other drives scan, and once the server answers again every
// call left waiting on it ends and the drive scans exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/bounded.h"
#include "platform/boundedwrite.h"
#include "platform/control.h"
#include "platform/datatable.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "platform/win.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"
#include "shell/cmdline.h"
#include "shell/headless.h"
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
  // Scans X: again until `answered` holds (a step left stuck gives up the drive's steps until it
  // has returned), for 20 s at most. Returns the end of those 20 s.
  Clock::time_point RescanUntil(const std::function<bool()>& answered) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    do {
      std::this_thread::yield();
      Rescan('X');
    } while (!answered() && Clock::now() < until);
    return until;
  }
  // Once the server answers again: the drive scans, counted exactly, and every worker that
  // waited on it has ended.
  void ExpectAnsweredAgain(hostile::DeadMount& share) {
    share.Cont();
    const auto until = RescanUntil([] { return StatusText() == "Scan Complete"; });
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(lTotSize - lDiskFree, hostile::DeadMount::kBytes);
    EXPECT_EQ(lTotFiles, hostile::DeadMount::kFiles);
    while (hostile::DeadMount::ThreadsWaiting() > 0 && Clock::now() < until)
      std::this_thread::yield();
    EXPECT_EQ(hostile::DeadMount::ThreadsWaiting(), 0) << "a worker is still stuck on the share";
  }
  // X: on a local directory of four files (71 bytes), three of them in directories of the
  // root, walked on one thread.
  void MapSmallDrive() {
    tree.file("drive/r", 1);
    tree.file("drive/A/a", 10);
    tree.file("drive/B/b", 20);
    tree.file("drive/C/c", 40);
    ASSERT_TRUE(dos::MapDrive('X', tree.path("drive")));
    dos::SetWalkThreads(1);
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
  for (const dos::Drive& d : dos::Drives()) {
    if (d.hostDir == tree.path("share")) {
      EXPECT_EQ(d.number, 'X' - 'A');
    }
  }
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

// A drive on a local directory on which a share is mounted after start-up, whose server then
// stops: the drive's root is opened on its worker whatever it was before, so the scan gives
// "Cannot enter X:\" after the bound; once the server answers, the share is scanned.
TEST_F(DeadShare, DeadShareMountedOnALocalDriveAfterStartUp) {
  ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
  Rescan('X');
  ASSERT_EQ(StatusText(), "Scan Complete");
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  share.Stop();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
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
    dos::SetWalkThreads(c.threads);
    Rescan('X');
    dos::SetWalkThreads(0);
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

// Presses Stop once `stuck` holds, looked at every millisecond while the window is served: a
// click that comes while a step of the walk is stuck on the drive.
class StopWhen {
 public:
  explicit StopWhen(std::function<bool()> stuck) : stuck_(std::move(stuck)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (pressed_ || !Scanning_In_Progress || !stuck_()) return;
      pressed_ = true;
      SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
                  MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
    });
    timer_.start(1);
  }
  bool pressed() const { return pressed_; }

 private:
  std::function<bool()> stuck_;
  QTimer timer_;
  bool pressed_ = false;
};

std::string StatusTip() {
  return ToolTipText(VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT));
}

// Mid-walk: the server stops as the walk enters "d", so the walk's own next step on the drive
// hangs. On one thread "d" was read in the step that opened it, and that next step opens "d\e";
// on the default threads, where the window's thread enters each directory below the start and
// leaves its subtree to the summing threads, it is the sum of "d". It is given up after the
// bound and named; the walk ends, counting what it had; once the server answers, the drive
// scans exactly.
hostile::DeadMount* g_share = nullptr;
void StopServerInD(const std::string& name) {
  if (name == "d" && g_share) g_share->Stop();
}

TEST_F(DeadShare, MappedDriveDiesMidWalk) {
  struct Case {
    int threads;
    const char* named;
    long long files, bytes;  // the root's file, and d's when d was read
  };
  for (const Case& c :
       {Case{1, "X:\\d\\e not answering", 2, 4196}, Case{0, "X:\\d not answering", 1, 100}}) {
    const int threads = c.threads;
    SCOPED_TRACE(std::to_string(threads) + " threads");
    hostile::DeadMount share(tree.path("share"));
    if (!share.ok()) GTEST_SKIP() << share.reason();
    ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
    dos::SetWalkThreads(threads);
    g_share = &share;
    Walk_Enter_Hook = StopServerInD;
    Rescan('X');
    Walk_Enter_Hook = nullptr;
    g_share = nullptr;
    dos::SetWalkThreads(0);
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(StatusTip(), c.named);
    EXPECT_EQ(lTotFiles, c.files);
    EXPECT_EQ(lTotSize - lDiskFree, c.bytes);
    EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";
    ExpectAnsweredAgain(share);
  }
}

// Stop while the walk's step hangs on the dead drive, with a bound far longer than the test may
// take: the walk returns at once with the box, and the step is still stuck afterwards.
TEST_F(DeadShare, StopWhileTheWalksStepHangs) {
  for (int threads : {1, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    hostile::DeadMount share(tree.path("share"));
    if (!share.ok()) GTEST_SKIP() << share.reason();
    ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
    faults::SetBound(std::chrono::seconds(600));
    dos::SetWalkThreads(threads);
    g_share = &share;
    Walk_Enter_Hook = StopServerInD;
    // A summing thread's call may wait a moment on the server before it is stopped: only a
    // wait on the stopped server is the stuck step.
    StopWhen stop([&share] { return share.stopped() && hostile::DeadMount::ThreadsWaiting() > 0; });
    Rescan('X');
    Walk_Enter_Hook = nullptr;
    g_share = nullptr;
    dos::SetWalkThreads(0);
    EXPECT_TRUE(stop.pressed());
    EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
    EXPECT_EQ(NotCompleteScan, 1);
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the step ended before the stop";
    faults::SetBound(std::chrono::milliseconds(300));
    ExpectAnsweredAgain(share);
  }
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

// Drill-down into a directory of a drive whose server has stopped since the scan: the window
// is repainted while it waits, answers after the bound with "Cannot enter", and again at once
// while the step still hangs.
TEST_F(DeadShare, DrillDownOnADeadDrive) {
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
  Rescan('X');
  ASSERT_EQ(StatusText(), "Scan Complete");
  std::int64_t row = -1;
  const std::vector<Spreadsheet> rows = TableRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].szColDirName == "X:\\D\\*.*") row = static_cast<std::int64_t>(i);
  ASSERT_GE(row, 0);
  share.Stop();
  QWidget* field = platform::WidgetOf(VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT));
  ASSERT_NE(field, nullptr);
  PaintCounter paints;
  field->installEventFilter(&paints);
  // Shown, so that it is painted at all; once settled, only a served wait paints it.
  QWidget* window = platform::WidgetOf(TestMainWindow())->window();
  window->show();
  field->update();
  RunEventsUntil([&] { return paints.count > 0; });
  RunPendingEvents();
  paints.count = 0;
  field->update();
  for (int i = 0; i < 2; ++i) {
    NotifyCell(0, row, DTN_ENTER);
    if (i == 0) {
      EXPECT_GT(paints.count, 0) << "not repainted while the drill-down waited";
    }
    EXPECT_EQ(StatusText(), "Cannot enter X:\\D");
    EXPECT_EQ(TableRows().size(), rows.size()) << "the table changed";
  }
  field->removeEventFilter(&paints);
  window->hide();
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";
  ExpectAnsweredAgain(share);
}

// On a drive whose steps go to its worker, the walk on one thread hands it two steps a
// directory: one that opens the directory, checks it and reads its listing, and one that goes
// back up; the count of the start directory's directories completes them by name many to a
// step. A live share of 40 empty directories besides its own, and a local drive sent to its
// worker by a fault of the seam that waits (its listings are read whole, its directories
// completed as they are listed).
TEST_F(DeadShare, EachDirectoryTakesTwoStepsOfTheDrivesWorker) {
  for (int i = 0; i < 10; ++i)
    for (const char* leaf : {"x", "y"})
      tree.file("drive/A/" + std::to_string(i) + "/" + leaf + "/f", 1);
  hostile::DeadMount share(tree.path("share"), 40);
  dos::SetWalkThreads(1);
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live share" : "through the seam");
    if (live && !share.ok()) continue;  // the seam's case still runs
    ASSERT_TRUE(dos::MapDrive('X', tree.path(live ? "share" : "drive")));
    if (!live) faults::Inject(faults::Call::OpenDir, EIO, 1 << 30);
    const std::uint64_t before = bounded::Worker::Handed();
    Rescan('X');
    const std::uint64_t steps = bounded::Worker::Handed() - before;
    faults::Clear();
    EXPECT_EQ(StatusText(), "Scan Complete");
    const long long dirs = live ? hostile::DeadMount::kDirs + 40 : 31;
    EXPECT_EQ(nTotSubdirs, dirs);
    EXPECT_EQ(lTotFiles, live ? hostile::DeadMount::kFiles : 20);
    // Besides, a few for the root: its openings, its listing, the completion of its directories.
    EXPECT_LE(steps, static_cast<std::uint64_t>(2 * dirs + 8));
  }
  dos::SetWalkThreads(0);
}

// The server stops while the count of the start directory's directories completes them by
// name, many to a step: the one it stopped on is named, the walk ends with what it counted,
// and once the server answers the drive scans exactly.
TEST_F(DeadShare, StopsWhileDirectoriesAreCompletedByName) {
  hostile::DeadMount share(tree.path("share"), 10, "/w5");
  if (!share.ok()) GTEST_SKIP() << share.reason();
  ASSERT_TRUE(dos::MapDrive('X', tree.path("share")));
  dos::SetWalkThreads(1);
  Rescan('X');
  dos::SetWalkThreads(0);
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(StatusTip(), "X:\\w5 not answering");
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the server did not stop";
  ExpectAnsweredAgain(share);
}

// A close that never returns, as CIFS's or ntfs-3g's may once the server has died: the
// descriptors that a drive's worker opened are closed on a thread of their own, so the scan
// ends, and the next one too, while the close still hangs; once it returns, every descriptor
// handed over is closed. The bound is far off: a window that waited for the close would wait
// for the watchdog.
TEST_F(DeadShare, ACloseThatNeverReturnsHoldsNeitherTheWalkNorTheNextScan) {
  MapSmallDrive();
  auto closed = [] {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (bounded::Closer::Pending() > 0 && Clock::now() < until) std::this_thread::yield();
    return bounded::Closer::Pending() == 0;
  };
  faults::Inject(faults::Call::OpenDir, EIO, 1 << 30);  // every step on the drive's worker
  Rescan('X');
  ASSERT_TRUE(closed());
  const int fds = hostile::OpenFds();
  faults::SetBound(std::chrono::seconds(600));
  faults::Inject(faults::Call::Close, faults::kHang, 1, false, 600000);
  for (int scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    Rescan('X');
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(lTotFiles, 4);
    EXPECT_EQ(lTotSize - lDiskFree, 71);
    EXPECT_EQ(faults::Hanging(), 1) << "no close was held";
  }
  EXPECT_GT(bounded::Closer::Pending(), 0u);
  faults::Clear();
  dos::SetWalkThreads(0);
  EXPECT_TRUE(closed());
  EXPECT_EQ(hostile::OpenFds(), fds) << "a descriptor handed over was never closed";
}

// The same steps held by the fault seam, as a server that stops answering would hold them, on
// any machine: the step given up is named once, the walk goes on past it (while the step hangs,
// the drive's later steps give up at once), and once it has returned the drive scans exactly.
TEST_F(DeadShare, AStepOfTheWalkThatDoesNotAnswerIsGivenUp) {
  MapSmallDrive();
  Rescan('X');
  ASSERT_EQ(StatusText(), "Scan Complete");
  // The walk's order is the host's directory order.
  std::vector<std::string> order;
  dos::ffblk blk;
  for (int done = dos::findfirst("X:\\*.*", &blk, dos::FA_DIREC | dos::FA_DIRONLY); done == 0;
       done = dos::findnext(&blk))
    order.push_back(blk.ff_name);
  ASSERT_EQ(order.size(), 3u);
  auto bytesOf = [](const std::string& dir) { return dir == "A" ? 10 : dir == "B" ? 20 : 40; };
  struct Case {
    faults::Call call;
    int nth;
    std::string dir;
    std::int64_t bytes;  // what the walk counted before the step
    std::int64_t files;
  } cases[] = {
      // The second listing is the first directory's, read in the step that opens it: not
      // entered, its files not counted.
      {faults::Call::ReadDir, 2, order[0], 1, 1},
      // The fourth opening enters the second directory (after the root, the first directory and
      // the step back from it): not entered.
      {faults::Call::OpenDir, 4, order[1], 1 + bytesOf(order[0]), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    faults::SetBound(std::chrono::milliseconds(100));
    faults::Inject(c.call, faults::kHang, c.nth, false, 60000);
    Rescan('X');
    EXPECT_EQ(faults::Hanging(), 1);
    EXPECT_EQ(StatusText(), "Scan Complete");
    EXPECT_EQ(StatusTip(), "X:\\" + c.dir + " not answering");
    // While the step still hangs, every later one on the drive gives up at once.
    EXPECT_EQ(lTotSize - lDiskFree, c.bytes);
    EXPECT_EQ(lTotFiles, c.files);
    faults::Clear();
    RescanUntil([] { return lTotFiles == 4; });
    EXPECT_EQ(lTotSize - lDiskFree, 71);
    EXPECT_EQ(StatusTip(), "");
  }
  // Stop while such a step hangs, its bound far off: the walk returns with the box.
  faults::SetBound(std::chrono::seconds(600));
  faults::Inject(faults::Call::ReadDir, faults::kHang, 2, false, 600000);
  {
    StopWhen stop([] { return faults::Hanging() > 0; });
    Rescan('X');
    EXPECT_TRUE(stop.pressed());
  }
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
  EXPECT_EQ(NotCompleteScan, 1);
  EXPECT_EQ(faults::Hanging(), 1) << "the step ended before the stop";
  faults::Clear();
  dos::SetWalkThreads(0);
}

// The report without a window of a drive holding a file and A\a, A's listing hanging for `hang`
// with a bound of `bound`: its status and what it said on standard error. `during` runs beside
// it once the step hangs.
struct ReportRun {
  int status = 0;
  std::string said;
};
ReportRun ReportWhileAListingHangs(const TempTree& tree, std::chrono::milliseconds bound,
                                   int hangMs, const std::function<void()>& during = nullptr) {
  faults::SetBound(bound);
  dos::SetWalkThreads(1);
  faults::Inject(faults::Call::ReadDir, faults::kHang, 3, false, hangMs);  // A's listing
  std::thread beside([&during] {
    if (!during) return;
    while (faults::Hanging() == 0) std::this_thread::yield();
    during();
  });
  Command_Line line;
  line.action = Command_Line::Report;
  line.dir = tree.path("drive");
  line.letter = 'Q';
  line.output = tree.path("report.txt");
  testing::internal::CaptureStderr();
  ReportRun run;
  run.status = Run_Report(line);
  run.said = testing::internal::GetCapturedStderr();
  beside.join();
  EXPECT_EQ(faults::Hanging(), 1) << "the step ended before the report did";
  faults::Clear();
  dos::SetWalkThreads(0);
  return run;
}

// The report without a window waits for a step on a drive's worker within the bound as the
// window does, so that its figures are the window's and a dead share never holds a report run
// unattended; what it gave up is said on standard error (the window's tooltip lists it), and
// the report of what was counted is written.
TEST(ReportWithoutAWindow, NamesWhatDidNotAnswer) {
  hostile::Watchdog watchdog{60};
  TempTree tree;
  tree.file("drive/r", 1);
  tree.file("drive/A/a", 10);
  const ReportRun run = ReportWhileAListingHangs(tree, std::chrono::milliseconds(100), 60000);
  EXPECT_EQ(run.status, 0) << run.said;
  EXPECT_EQ(run.said, "bexlor: Q:\\A not answering: not counted\n");
  EXPECT_EQ(lTotFiles, 1);
  struct stat st {};
  EXPECT_EQ(::stat(tree.path("report.txt").c_str(), &st), 0) << "no report written";
  EXPECT_GT(st.st_size, 0);
}

// A Ctrl+C while a step hangs, its bound far off, stops the report there, as Stop does in the
// window: nothing is written and the status says it was stopped.
TEST(ReportWithoutAWindow, ACtrlCWhileAStepHangsStopsAtOnce) {
  hostile::Watchdog watchdog{60};
  TempTree tree;
  tree.file("drive/r", 1);
  tree.file("drive/A/a", 10);
  const ReportRun run = ReportWhileAListingHangs(tree, std::chrono::seconds(600), 600000,
                                                 [] { ::kill(::getpid(), SIGINT); });
  EXPECT_EQ(run.status, 130) << run.said;
  EXPECT_EQ(run.said, "bexlor: stopped; nothing written\n");
  struct stat st {};
  EXPECT_NE(::stat(tree.path("report.txt").c_str(), &st), 0) << "a report was written";
}

}  // namespace
