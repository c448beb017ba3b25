// Drives and their figures at their worst: a drive whose directory has gone or was made anew; a
// file system whose counts make no sense; a drive query that never returns.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "settings/report.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

std::string StatusField(int field) {
  const HVIEW status = VWGETVIEW(hMainStatus);
  return GetWindowText(VWGETFIELDWINDOW(status, field));
}

class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
    testseam::SetBeepHook([this](UINT) { ++beeps; });
  }
  void TearDown() override {
    faults::Clear();
    testseam::SetBeepHook(nullptr);
    EXPECT_TRUE(TakeMessageBoxes().empty());
  }
  void Rescan(char letter) {
    szDrivebuf = std::string("[-") + static_cast<char>(letter | 0x20) + "-]";
    SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  }
  // Scans again until the drive answers (a hanging call let go ends on its own thread).
  void RescanUntilAnswered(char letter) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      std::this_thread::yield();
      Rescan(letter);
    } while (StatusText() != "Scan Complete" && std::chrono::steady_clock::now() < until);
  }
  TempTree tree;
  int beeps = 0;
  hostile::Watchdog watchdog{60};
};

// The drive's directory removed since the drive table was built: the scan is refused and the
// table stays. Made anew under the same name: the scan shows the new directory.
TEST_F(Drives, DriveWhoseDirectoryHasGoneOrWasMadeAnew) {
  tree.file("drive/A/f", 10);
  ScanDrive(tree.path("drive"));
  const std::vector<Spreadsheet> before = TableRows();
  ASSERT_EQ(before.size(), 3u);

  hostile::RemoveContents(tree.path("drive"));
  ASSERT_EQ(::rmdir(tree.path("drive").c_str()), 0);
  beeps = 0;
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(TableRows().size(), before.size());

  tree.file("drive/B/g", 20);
  tree.file("drive/C/h", 40);
  Rescan('X');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(TableRows().size(), 4u);
  EXPECT_EQ(lTotSize - lDiskFree, 60);
  EXPECT_EQ(dos::current_host_dir(), tree.path("drive"));
}

// The drive's directory replaced by a symbolic link after the table was built (here onto a
// tree elsewhere, as it could be onto "/"): the link is never followed, and the drive gives
// "Cannot enter X:\" as a removed directory does. A directory made again at that path, and a
// file system mounted on it since, are scanned.
TEST_F(Drives, DirectoryReplacedByALinkIsNotFollowed) {
  tree.file("drive/A/f", 10);
  tree.file("elsewhere/secret/s", 5000);
  ScanDrive(tree.path("drive"));
  ASSERT_EQ(StatusText(), "Scan Complete");
  const std::vector<Spreadsheet> before = TableRows();

  ASSERT_EQ(::rename(tree.path("drive").c_str(), tree.path("drive.orig").c_str()), 0);
  tree.symlink(tree.path("elsewhere"), "drive");
  beeps = 0;
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(TableRows().size(), before.size());
  EXPECT_EQ(lTotSize - lDiskFree, 10) << "the link was followed";

  // A link on the way to the drive's directory is refused alike.
  ASSERT_EQ(::unlink(tree.path("drive").c_str()), 0);
  tree.file("real/inner/B/g", 20);
  ASSERT_TRUE(dos::MapDrive('Y', tree.path("real/inner")));
  ASSERT_EQ(::rename(tree.path("real").c_str(), tree.path("real.orig").c_str()), 0);
  tree.symlink(tree.path("real.orig"), "real");
  Rescan('Y');
  EXPECT_EQ(StatusText(), "Cannot enter Y:\\");

  tree.file("drive/C/h", 40);
  Rescan('X');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 40);

  hostile::Mount memory("none", tree.path("drive"), "tmpfs", 0, "size=1m");
  if (!memory.ok()) GTEST_SKIP() << memory.reason() << ": the mount case is left out";
  tree.file("drive/D/i", 80);
  Rescan('X');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 80);
}

// A drive whose directory exists but cannot be opened (mode 0 for an unprivileged user, a file
// system whose root is mode 000) stays listed; choosing it beeps and says it cannot be entered.
TEST_F(Drives, DirectoryThatCannotBeOpenedStaysListed) {
  tree.file("closed/A/f", 10);
  auto tryIt = [&](const char* how) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(dos::MapDrive('X', tree.path("closed")));
    EXPECT_TRUE(dos::DriveExists('X' - 'A'));
    beeps = 0;
    Rescan('X');
    EXPECT_EQ(StatusText(), "Cannot enter X:\\");
    EXPECT_EQ(beeps, 1);
  };
  faults::Inject(faults::Call::OpenDir, EACCES, 1, true);
  tryIt("refused through the seam");
  faults::Clear();

  hostile::ChownTree(tree.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  tree.chmod("closed", 0);
  hostile::Unprivileged user;
  if (!user.ok()) GTEST_SKIP() << user.reason() << "; the seam case covers this";
  tryIt("mode 0 for an unprivileged user");
}

// A drive's root that does not answer (a dead share mapped as a drive): the scan gives "Cannot
// enter X:\" after the bound, and while the opening still hangs the next ones give it at once.
// Once it answers, the drive scans again.
TEST_F(Drives, RootThatDoesNotAnswerCannotBeEntered) {
  tree.file("drive/A/f", 10);
  ScanDrive(tree.path("drive"));
  ASSERT_EQ(StatusText(), "Scan Complete");
  dos::setdisk('C' - 'A');  // the drive's root is opened again when it is chosen
  using Clock = std::chrono::steady_clock;
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 60000);
  beeps = 0;
  auto start = Clock::now();
  Rescan('X');
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  start = Clock::now();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.15)
      << "waited again for a root that still hangs";

  faults::Release();
  RescanUntilAnswered('X');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 10);
}

// A DRIVES value whose resolution does not answer when the table is built: the table is there
// after the bound, the letter is listed on the value as given, and choosing it says it cannot be
// entered without waiting again. Once it answers, the drive is resolved and scans.
TEST_F(Drives, DriveValueThatDoesNotAnswerIsListed) {
  tree.file("real/A/f", 10);
  tree.symlink(tree.path("real"), "share");
  using Clock = std::chrono::steady_clock;
  faults::SetBound(std::chrono::milliseconds(200));
  // Every resolution hangs, the file systems of the mount table's included.
  faults::Inject(faults::Call::Resolve, faults::kHang, 1, true, 60000);
  auto start = Clock::now();
  dos::BuildDriveTable({{'X', tree.path("share")}});
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  ASSERT_TRUE(dos::DriveExists('X' - 'A'));
  bool listed = false;
  for (const dos::Drive& d : dos::Drives())
    if (d.number == 'X' - 'A') listed = d.hostDir == tree.path("share") && d.mapped;
  EXPECT_TRUE(listed);
  beeps = 0;
  start = Clock::now();
  Rescan('X');
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.15);

  faults::Clear();
  RescanUntilAnswered('X');
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize - lDiskFree, 10);
  for (const dos::Drive& d : dos::Drives()) {
    if (d.number == 'X' - 'A') {
      EXPECT_EQ(d.hostDir, tree.path("real"));
    }
  }
}

// A query of the drive's figures that never returns (a dead network file system) holds the
// window for its bound once, not for each figure; while it still hangs, later scans do not wait
// for it at all; once it has returned, the figures are there again.
TEST_F(Drives, HangingFigureQueryIsBounded) {
  tree.file("A/f", 10);
  ASSERT_TRUE(dos::MapDrive('X', tree.root()));
  using Clock = std::chrono::steady_clock;
  faults::SetBound(std::chrono::milliseconds(300));
  faults::Inject(faults::Call::StatFs, faults::kHang, 1, false, 60000);
  auto start = Clock::now();
  Rescan('X');
  const double first = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(first, 0.29);
  EXPECT_LT(first, 0.9) << "waited for more than one figure";
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lActualDiskSize, 0);
  EXPECT_EQ(lDiskFree, 0);
  EXPECT_EQ(StatusField(IDS_DRIVESIZE), "Drive size: 0");
  EXPECT_EQ(StatusField(IDS_DRIVEFREE), "Free: 0");
  EXPECT_EQ(lTotSize, 10);
  EXPECT_EQ(GetClusterSize(), 512u) << "the cluster size of a drive that does not answer";

  start = Clock::now();
  Rescan('X');
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.25);
  EXPECT_EQ(lActualDiskSize, 0);

  faults::Release();
  std::int64_t bytes = 0;
  for (auto until = Clock::now() + std::chrono::seconds(10);
       !dos::GetDiskFree('X' - 'A', &bytes) && Clock::now() < until;)
    std::this_thread::yield();
  Rescan('X');
  EXPECT_GT(lActualDiskSize, 0);
  EXPECT_GT(lDiskFree, 0);
  EXPECT_EQ(StatusField(IDS_DRIVESIZE).rfind("Drive size: ", 0), 0u);
  EXPECT_NE(StatusField(IDS_DRIVESIZE), "Drive size: 0");
}

// Sparse files of 2^40, 2^62 and 2^63 - 1 bytes: their sum does not fit a figure. The total stops
// at the largest figure instead of turning negative, and the shares are taken of the true sum.
TEST_F(Drives, SizesBeyondAFigureSaturate) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  tree.dir("drive");
  hostile::Mount memory("none", tree.path("drive"), "tmpfs", 0, "size=4m");
  if (!memory.ok()) GTEST_SKIP() << memory.reason() << ": no file system for 2^63-byte files";
  tree.file("drive/A/f", std::int64_t{1} << 40);
  tree.file("drive/B/f", std::int64_t{1} << 62);
  tree.file("drive/C/f", kMost);
  ScanDrive(tree.path("drive"));
  EXPECT_EQ(StatusText(), "Scan Complete");
  EXPECT_EQ(lTotSize, kMost);
  std::map<std::string, int> percent;
  for (const Spreadsheet& r : TableRows()) {
    EXPECT_GE(r.nColDirSize, 0) << r.szColDirName;
    percent[r.szColDirName] = r.nColPercent;
  }
  EXPECT_EQ(percent["X:\\C\\*.*"], 66);
  EXPECT_EQ(percent["X:\\B\\*.*"], 33);
  EXPECT_EQ(percent["X:\\A\\*.*"], 0);
  const std::string report = Format_Report();
  EXPECT_NE(report.find(std::to_string(kMost)), std::string::npos);
  EXPECT_EQ(report.find(" -"), std::string::npos) << "a negative figure:\n" << report;
}

// Counts of a file system that no disk would give: more free than total, more than a 64-bit
// figure holds, no fragment size. Free space never exceeds the capacity and no figure overflows.
TEST(DriveFigures, FromCountsThatMakeNoSense) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::uint64_t blocks, available, fragment, blockSize;
    dos::detail::FsFigures want;
  } cases[] = {
      {"a plain disk", 1000, 250, 4096, 4096, {4096000, 1024000, 3}},
      {"more free than total", 1000, 2000, 4096, 4096, {4096000, 4096000, 3}},
      {"unlimited: the largest counts there are", kHuge, kHuge, 4096, 4096, {kMost, kMost, 3}},
      {"a product just past 63 bits", std::uint64_t{1} << 51, 1, 4096, 4096, {kMost, 4096, 3}},
      {"no fragment size: the block size", 10, 5, 0, 1024, {10240, 5120, 1}},
      {"no sizes at all", 10, 5, 0, 0, {0, 0, 0}},
      {"clusters of 64K, and smaller than a sector", 1, 1, 65536, 0, {65536, 65536, 7}},
      {"a fragment smaller than a sector", 8, 8, 100, 0, {800, 800, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dos::detail::FsFigures f =
        dos::detail::FiguresOf(c.blocks, c.available, c.fragment, c.blockSize);
    EXPECT_EQ(f.capacity, c.want.capacity);
    EXPECT_EQ(f.free, c.want.free);
    EXPECT_EQ(f.clusterShift, c.want.clusterShift);
  }
}

}  // namespace
