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

#include "disk/slack.h"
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
