// Full scans of hostile trees built in a temporary directory: depth far past the host's path
// limit, width, odd names, links, special files, sizes. Each case checks that the scan ends, in
// its start directory, with every byte counted once in the row of its directory, the rows
// adding up to the totals and no directory counted twice.
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "scan/rows.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "settings/report.h"
#include "shell/bexlor.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

using hostile::CountTree;
using hostile::ExpectScanMatches;

class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
  }
  void TearDown() override {
    Walk_Enter_Hook = nullptr;
    EXPECT_TRUE(TakeMessageBoxes().empty()) << "no box during a scan that was not stopped";
    hostile::RemoveContents(tree.root());
  }
  void ScanAndCheck() {
    const hostile::Expected want = CountTree(tree.root());
    ScanDrive(tree.root());
    ExpectScanMatches(tree.root(), want);
  }
  // The processor time of a scan, on every thread: unlike the time on the clock, it does not
  // grow while other work on the machine holds the processors.
  static double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  double TimedScan(const std::string& root) {
    const double start = CpuSeconds();
    ScanDrive(root);
    return CpuSeconds() - start;
  }

  TempTree tree;
  hostile::Watchdog watchdog{150};
};

// Sixty levels of 200-character names: a path of 12,000 characters, three times the host's
// limit, walked and counted like any other.
TEST_F(Trees, LongNamesFarPastThePathLimit) {
  const std::string name(200, 'n');
  tree.dir("top");
  hostile::MakeChain(tree.path("top"), name, 60, 1);
  tree.file("beside", 5);
  ScanAndCheck();
  const std::vector<hostile::Row> rows = hostile::DirectoryRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].sheet.nColDirSize, 60);
  EXPECT_EQ(rows[1].sheet.nColSubdirTotal, 60);
}

// Deep chains: no stack overflow, no descriptor per level, time growing with the depth and not
// faster. Under AddressSanitizer, whose frames and checks cost several times more, 25,000 levels
// stand in for 100,000. Built on a memory file system where the test may mount one.
int g_entered = 0;
int g_fdsAtBottom = 0;
int g_bottom = 0;
void CountEntries(const std::string&) {
  if (++g_entered == g_bottom) g_fdsAtBottom = hostile::OpenFds();
}

TEST_F(Trees, HundredThousandLevels) {
  std::optional<hostile::PlainWalk> plain(std::in_place);
  const int depth = hostile::kSanitized ? 25000 : 100000;
  const int quarter = depth / 4;
  hostile::Scratch scratch(tree.root());
  TempTree small;
  hostile::Scratch smallScratch(small.root());
  if (!scratch.mounted())
    std::printf("[ depth ] on the disk: %s\n", hostile::NoMountsReason().c_str());
  tree.file("top", 1);
  hostile::MakeChain(tree.root(), "d", depth, 3);
  hostile::MakeChain(small.root(), "d", quarter, 3);

  // A quarter of the depth first, for the time a level takes.
  const double before = TimedScan(small.root());
  ASSERT_EQ(NotCompleteScan, 0);
  ASSERT_EQ(lTotFiles, quarter);

  const int fds = hostile::OpenFds();
  g_entered = 0;
  g_bottom = depth;
  Walk_Enter_Hook = CountEntries;
  const hostile::Expected want = CountTree(tree.root());
  const double full = TimedScan(tree.root());
  ExpectScanMatches(tree.root(), want);
  EXPECT_EQ(g_entered, depth);
  EXPECT_EQ(lTotFiles, depth + 1);
  EXPECT_EQ(nTotSubdirs, depth);
  // Reading ahead holds a few descriptors of its own, however deep the walk.
  EXPECT_GT(g_fdsAtBottom, 0);
  EXPECT_LE(g_fdsAtBottom, fds + 40);
  EXPECT_LE(hostile::OpenFds(), fds + 2);
  // Four times the levels: linear time takes four times the processor time (a little more as the
  // caches fill); a walk whose cost per level grew with the depth would take sixteen times as long.
  std::printf("[ depth ] %d levels: %.2f s; %d levels: %.2f s\n", quarter, before, depth, full);
  EXPECT_LT(full, 9 * before + 1.0);
  EXPECT_LT(full, 50.0);

  // On several threads the chain is summed as one subtree: the same totals, nothing left open.
  Walk_Enter_Hook = nullptr;
  plain.reset();
  ScanDrive(tree.root());
  ExpectScanMatches(tree.root(), want);
  EXPECT_LE(hostile::OpenFds(), fds + 2);
}

// Stop pressed 20,000 levels down: the walk leaves every level again and ends where it started,
// with the rows it had and the box shown once.
int g_stopDepth = 0;
void StopAtDepth(const std::string&) {
  if (--g_stopDepth != 0) return;
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
              MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
}

TEST_F(Trees, StopDeepDownUnwindsToTheStart) {
  hostile::PlainWalk plain;
  hostile::Scratch scratch(tree.root());
  tree.file("first/f", 5);
  tree.dir("second");
  hostile::MakeChain(tree.path("second"), "d", 40000, 1);
  tree.file("third/f", 7);
  // "second" comes after "first" or before it; either way the stop lands inside its chain.
  g_stopDepth = 20001 + 1;
  Walk_Enter_Hook = StopAtDepth;
  ScanDrive(tree.root());
  Walk_Enter_Hook = nullptr;
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
  hostile::ExpectSoundTable(tree.root());
  EXPECT_EQ(NotCompleteScan, 1);
  EXPECT_LT(lTotFiles, 40000);
  EXPECT_GE(lTotFiles, 19999);
}

// Width: 200,000 files in one directory, and names of 255 bytes, the host's longest.
std::string FileName(int i) {
  return "f" + std::to_string(i);
}

TEST_F(Trees, TwoHundredThousandFilesInOneDirectory) {
  hostile::Scratch scratch(tree.root());
  tree.dir("wide");
  hostile::MakeFiles(tree.path("wide"), 200000, FileName);
  // A few of them with bytes, sparse.
  for (int i : {0, 99999, 199999}) tree.file("wide/" + FileName(i), 1000 + i);
  tree.file("wide/sub/x", 7);
  ScanAndCheck();
  EXPECT_EQ(lTotFiles, 200001);
  EXPECT_EQ(lTotSize - lDiskFree, 3000 + 99999 + 199999 + 7);
}

// Twenty thousand directories directly below the root: as many rows, each row's date found in
// the root's listing by its name without going through the listing; time grows with the rows.
std::string DirName(int i) {
  return "dir" + std::to_string(i);
}

TEST_F(Trees, TwentyThousandRowsInLinearTime) {
  hostile::Scratch scratch(tree.root());
  TempTree quarter;
  hostile::Scratch quarterScratch(quarter.root());
  hostile::MakeDirs(tree.root(), 20000, DirName);
  hostile::MakeDirs(quarter.root(), 5000, DirName);
  ScanDrive(quarter.root());
  ASSERT_EQ(TableRows().size(), 5002u);
  const double few = TimedScan(quarter.root());
  const double many = TimedScan(tree.root());
  ExpectScanMatches(tree.root(), CountTree(tree.root()));
  EXPECT_EQ(hostile::DirectoryRows().size(), 20001u);
  std::printf("[ width ] 5,000 rows: %.2f s; 20,000 rows: %.2f s\n", few, many);
  EXPECT_LT(many, 9 * few + 0.5) << "four times the rows, four times the time";
}

TEST_F(Trees, NamesOfTheLongestLength) {
  const std::string ascii(255, 'a');
  std::string utf8;  // 127 two-byte characters and one byte: 255 bytes, a character cut short
  for (int i = 0; i < 127; ++i) utf8 += "\xC3\xA9";
  utf8 += 'z';
  tree.file(ascii, 11);
  tree.file(utf8 + "/" + ascii, 22);
  tree.file(ascii.substr(1) + "b/" + utf8, 33);
  ScanAndCheck();
  ASSERT_EQ(hostile::DirectoryRows().size(), 3u);
}

// Names of every kind a host allows, as directories directly below the root (each with a file
// and a subdirectory, so it can be entered) and as files: every row reaches its own directory.
// A host name holds no '/', so markup comes without a closing tag.
TEST_F(Trees, OddNamesAreCountedAndEnteredAsTheyAre) {
  const std::vector<std::string> names = {"with space",  " leading",  "trailing ", "new\nline",
                                          "back\\slash", "caf\xe9",   "\xff\xfe",  "-rf",
                                          "--help",      "<b>x<",     "&amp;<i>",  "Foo",
                                          "foo",         "tab\there", "dot.",      "..."};
  std::int64_t size = 100;
  for (const std::string& n : names) {
    tree.file(n + "/own", size);
    tree.file(n + "/sub/below", 1);
    tree.file("file " + n, 1);
    size += 100;
  }
  ScanAndCheck();
  const std::vector<hostile::Row> top = hostile::DirectoryRows();
  ASSERT_EQ(top.size(), names.size() + 1);

  // "Foo" and "foo" are two rows with the same upper-cased name, each its own directory.
  int foos = 0;
  for (const hostile::Row& r : top) foos += r.sheet.szColDirName == "X:\\FOO\\*.*";
  EXPECT_EQ(foos, 2);

  // Each row's drill-down enters its own directory: its own file's row first, then "sub".
  for (size_t i = 1; i < top.size(); ++i) {
    SCOPED_TRACE(top[i].hostDir);
    ScanDrive(tree.root());
    NotifyCell(0, static_cast<std::int64_t>(i + 1), DTN_ENTER);
    const std::vector<Spreadsheet> rows = TableRows();
    ASSERT_EQ(rows.size(), 3u) << StatusText();
    EXPECT_EQ(rows[0].szColDirName, "[..]");
    EXPECT_EQ(rows[1].hostDir, top[i].hostDir);
    EXPECT_EQ(rows[1].nColDirSize, top[i].sheet.nColDirSize - 1);
    EXPECT_EQ(rows[2].hostDir, top[i].hostDir + "/sub");
    EXPECT_EQ(dos::current_host_dir(), top[i].hostDir);
    NotifyCell(0, 0, DTN_ENTER);  // back to the top level from the snapshot
    EXPECT_EQ(TableRows().size(), top.size() + 1);
  }

  // In the report every row stays one line, whatever its name holds.
  const std::string report = Format_Report();
  size_t lines = 0;
  for (size_t at = report.find("\r\n"); at != std::string::npos; at = report.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<long>(lines));
  EXPECT_EQ(lines, 2 + (top.size() + 1) + 1 + 2 + 1);  // header and gap, rows, gap, totals, drive
}

// Names that would mean something else in a DOS path: a drive letter and colon, wildcards that
// match a neighbour, a backslash beside the private-use character that stands for it in DOS
// names (and the mark that escapes that one). Each is entered as itself, and its row has its own
// date.
TEST_F(Trees, NamesThatLookLikeDosPaths) {
  struct Dir {
    const char* name;
    int year;
  } dirs[] = {{"c:", 1991},
              {"x:", 1992},
              {"x:y", 1993},
              {"y", 1994},
              {"a*b", 1995},
              {"axb", 1996},
              {"what?", 1997},
              {"whatX", 1998},
              {"back\\slash", 1999},
              {"back\xEF\x81\x9Cslash", 2000},
              {"mark\xEF\x81\x9D\xEF\x81\x9Cslash", 2001},
              {"mark\xEF\x81\x9D", 2002}};
  std::int64_t size = 1;
  for (const Dir& d : dirs) {
    tree.file(std::string(d.name) + "/f", size);
    tree.file(std::string(d.name) + "/sub/g", 1);
    tree.date(d.name, d.year, 6, 15);
    size *= 10;
  }
  ScanAndCheck();
  for (const hostile::Row& r : hostile::DirectoryRows()) {
    for (const Dir& d : dirs) {
      if (r.hostDir != tree.path(d.name)) continue;
      SCOPED_TRACE(d.name);
      EXPECT_EQ(r.sheet.szColDate, std::to_string(d.year) + "-06-15");
    }
  }
}

// Hard links: the first link in the walk's order owns the bytes, inside one directory or across
// two, and every scan counts them the same way.
TEST_F(Trees, HardLinksCountOnceWhereTheWalkMeetsThemFirst) {
  tree.file("A/big", 5000);
  tree.hardlink("A/big", "A/inner/again");
  tree.file("B/shared", 7000);
  tree.hardlink("B/shared", "C/shared");
  tree.hardlink("B/shared", "C/deeper/third");
  tree.file("root", 300);
  tree.hardlink("root", "D/root-link");
  const hostile::Expected want = CountTree(tree.root());
  EXPECT_EQ(want.total.bytes, 5000 + 7000 + 300);
  EXPECT_EQ(want.total.files, 7);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ScanDrive(tree.root());
    ExpectScanMatches(tree.root(), want);
  }
}

// Symbolic links are files of their own length, never followed: to a file, to a directory, to
// "..", to the root of the host, dangling, and a loop.
TEST_F(Trees, SymbolicLinksAreNeverFollowed) {
  tree.file("A/target", 4000);
  tree.symlink("target", "A/to-file");
  tree.symlink("../B", "A/to-dir");
  tree.symlink("..", "A/up");
  tree.symlink("/", "A/host-root");
  tree.symlink("nowhere", "A/dangling");
  tree.symlink("loop2", "A/loop1");
  tree.symlink("loop1", "A/loop2");
  tree.file("B/inside", 9000);
  tree.symlink("A", "to-A");
  ScanAndCheck();
  const std::vector<hostile::Row> rows = hostile::DirectoryRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].sheet.nColDirSize, 1);  // "to-A": one byte of link
  const std::int64_t links = 6 + 4 + 2 + 1 + 7 + 5 + 5;
  const hostile::Row& a = rows[1].hostDir == tree.path("A") ? rows[1] : rows[2];
  EXPECT_EQ(a.sheet.nColDirSize, 4000 + links);
  EXPECT_EQ(a.sheet.nColDirTotalFiles, 8);
  EXPECT_EQ(a.sheet.nColSubdirTotal, 0);
}

// Special files are listed as files of their length (0) and never opened: opening the FIFO
// would block the scan for good (the watchdog would end the test).
TEST_F(Trees, FifoAndSocketAreFilesNeverOpened) {
  tree.file("S/plain", 10);
  ASSERT_EQ(::mkfifo(tree.path("S/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(tree.path("fifo-at-root").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = tree.path("S/sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ScanAndCheck();
  ::close(sock);
  EXPECT_EQ(lTotFiles, 4);
  EXPECT_EQ(lTotSize - lDiskFree, 10);
}

TEST_F(Trees, DeviceNodeIsAFileNeverOpened) {
  tree.dir("dev");
  // A character device like /dev/zero: reading it would never end.
  if (::mknod(tree.path("dev/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ScanAndCheck();
  EXPECT_EQ(lTotFiles, 1);
  EXPECT_EQ(lTotSize - lDiskFree, 0);
}

// Sizes past every 32-bit figure, empty files, a tree of empty directories: 64-bit sums, the
// slack totals of every byte, shares in whole per cent of the total.
TEST_F(Trees, SizesPastThirtyTwoBitsAndEmptyTrees) {
  tree.file("big/eight-gib", std::int64_t{8} << 30);
  tree.file("edges/two-31", std::int64_t{1} << 31);
  tree.file("edges/two-32", std::int64_t{1} << 32);
  tree.file("edges/two-31-less-1", (std::int64_t{1} << 31) - 1);
  tree.file("empty-files/a", 0);
  tree.file("empty-files/b", 0);
  for (const char* d : {"hollow/a/a", "hollow/a/b", "hollow/b/a/b/c", "hollow/c"}) tree.dir(d);
  tree.dir("nothing");
  ScanAndCheck();
  const std::int64_t bytes = (std::int64_t{8} << 30) + (std::int64_t{1} << 31) +
                             (std::int64_t{1} << 32) + (std::int64_t{1} << 31) - 1;
  EXPECT_EQ(lTotSize - lDiskFree, bytes);
  EXPECT_EQ(bytecount, static_cast<std::uint64_t>(bytes));
  for (const hostile::Row& r : hostile::DirectoryRows()) {
    SCOPED_TRACE(r.hostDir);
    EXPECT_EQ(r.sheet.nColPercent, Percent_Of(r.sheet.nColDirSize, lTotSize, false));
    if (r.hostDir == tree.path("hollow")) {
      EXPECT_EQ(r.sheet.nColDirSize, 0);
      EXPECT_EQ(r.sheet.nColSubdirTotal, 8);
    }
  }

  // A drive of nothing but empty directories.
  TempTree hollow;
  for (const char* d : {"a/b/c", "a/d", "e"}) hollow.dir(d);
  const hostile::Expected want = CountTree(hollow.root());
  ScanDrive(hollow.root());
  ExpectScanMatches(hollow.root(), want);
  EXPECT_EQ(lTotSize, lDiskFree);
  EXPECT_EQ(nTotSubdirs, 5);
}

}  // namespace
