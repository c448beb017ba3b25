// A scan on several threads gives what the walk on one thread gives: the same rows, totals,
// slack and hard-link attribution on every shape of tree, and a stop keeps what the one-thread
// walk keeps when stopped at the same place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "platform/view.h"
#include "platform/win.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"
#include "tests/support/shown.h"

namespace {

// What a scan gives: the rows and everything that adds up from them. The free-space row and
// the percentages (shares of a total that holds the free space) are left out: other programs
// change the free space between two scans.
struct Result {
  std::vector<Spreadsheet> rows;
  std::int64_t size = 0, files = 0, subdirs = 0;
  std::uint64_t slack[6] = {}, bytes = 0, alloc = 0;
  int incomplete = 0;
};

Result Scan(const std::string& root, int threads) {
  dos::SetWalkThreads(threads);
  ScanDrive(root);
  dos::SetWalkThreads(0);
  Result r;
  r.rows = TableRows();
  r.size = lTotSize - lDiskFree;  // other programs change the free space between two scans
  r.files = lTotFiles;
  r.subdirs = nTotSubdirs;
  for (int i = 0; i < 6; ++i) r.slack[i] = overhang[i];
  r.bytes = bytecount;
  r.alloc = allocbytes;
  r.incomplete = NotCompleteScan;
  return r;
}

void ExpectSame(const Result& want, const Result& got) {
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (size_t i = 0; i < want.rows.size(); ++i) {
    SCOPED_TRACE(want.rows[i].szColDirName);
    EXPECT_EQ(got.rows[i].szColDirName, want.rows[i].szColDirName);
    EXPECT_EQ(got.rows[i].hostDir, want.rows[i].hostDir);
    if (i > 0) {
      EXPECT_EQ(got.rows[i].nColDirSize, want.rows[i].nColDirSize);
    }
    EXPECT_EQ(got.rows[i].nColDirTotalFiles, want.rows[i].nColDirTotalFiles);
    EXPECT_EQ(got.rows[i].nColSubdirTotal, want.rows[i].nColSubdirTotal);
    EXPECT_EQ(got.rows[i].szColDate, want.rows[i].szColDate);
  }
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.subdirs, want.subdirs);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got.slack[i], want.slack[i]) << "cluster " << i;
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.alloc, want.alloc);
  EXPECT_EQ(got.incomplete, want.incomplete);
}

// The shapes of tree, small: even, skewed (one directory of many files under a chain of single
// directories, many empty ones), flat (all files in the start directory), tiny (many
// directories of a few files) and deep; each with hard links across its groups.
void Even(TempTree& t) {
  for (int d = 0; d < 12; ++d)
    for (int s = 0; s < 4; ++s)
      for (int f = 0; f < 5; ++f)
        t.file("d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f),
               d * 1000 + s * 100 + f);
}
void Skewed(TempTree& t) {
  // More entries than one thread's block: the big directory is shared out.
  for (int f = 0; f < 5000; ++f) t.file("chain/a/b/c/big/f" + std::to_string(f), f * 7 + 1);
  for (int d = 0; d < 40; ++d) t.dir("chain/a/b/empty" + std::to_string(d));
  t.file("chain/a/x", 4096);
  for (int d = 0; d < 10; ++d) t.file("other" + std::to_string(d) + "/n/f", 1 << 20);
  t.file("huge/sparse", std::int64_t{1} << 40);
}
void Flat(TempTree& t) {
  for (int f = 0; f < 5000; ++f) t.file("f" + std::to_string(f), f % 3000);
  t.file("one/f", 9);
}
void Tiny(TempTree& t) {
  std::mt19937 rng(7);
  std::vector<std::string> dirs{""};
  for (int d = 0; d < 1500; ++d) {
    const std::string& parent = dirs[rng() % dirs.size()];
    std::string dir = (parent.empty() ? "" : parent + "/") + "p" + std::to_string(d);
    t.dir(dir);
    for (unsigned f = 0; f < rng() % 4; ++f) t.file(dir + "/f" + std::to_string(f), rng() % 20000);
    if (parent.size() < 40) dirs.push_back(dir);
  }
}
void Deep(TempTree& t) {
  std::string dir = "top";
  for (int d = 0; d < 300; ++d) {
    t.file(dir + "/f", d);
    dir += "/d";
  }
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
  }
  void TearDown() override {
    dos::SetExcludes({});
    Walk_Enter_Hook = nullptr;
    Walk_Wait_Hook = nullptr;
    dos::SetWalkThreads(0);
    TakeMessageBoxes();
  }
  TempTree tree;
};

TEST_F(Threads, EveryShapeGivesTheRowsOfOneThread) {
  struct Shape {
    const char* name;
    void (*make)(TempTree&);
  } shapes[] = {{"even", Even}, {"skewed", Skewed}, {"flat", Flat}, {"tiny", Tiny}, {"deep", Deep}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TempTree t;
    shape.make(t);
    // A file with several links in three groups, two of its links in one, and a link to it.
    t.file("links/first", 5000);
    t.hardlink("links/first", "zz/second");
    t.hardlink("links/first", "zz/deeper/third");
    t.hardlink("links/first", "links/again");
    t.symlink("../links", "zz/link");
    const Result one = Scan(t.root(), 1);
    ASSERT_EQ(one.incomplete, 0);
    for (int threads : {0, 2, 5}) {
      SCOPED_TRACE(threads);
      ExpectSame(one, Scan(t.root(), threads));
    }
  }
}

// The first link in the walk's order carries the size, whatever the threads: the directories
// below the start come in the host's order, which differs from the order they were made in.
TEST_F(Threads, HardLinksGoToTheFirstGroupInTheWalksOrder) {
  const std::vector<std::string> groups{"g1", "g2", "g3", "g4", "g5", "g6"};
  tree.file("g1/deep/er/file", 12345);
  for (size_t i = 1; i < groups.size(); ++i)
    tree.hardlink("g1/deep/er/file", groups[i] + "/l" + std::to_string(i));
  for (int threads : {1, 0, 3}) {
    SCOPED_TRACE(threads);
    const Result r = Scan(tree.root(), threads);
    // free space, the root's own files, then the groups in the walk's order.
    ASSERT_EQ(r.rows.size(), 2 + groups.size());
    EXPECT_EQ(r.rows[2].nColDirSize, 12345) << r.rows[2].szColDirName;
    for (size_t i = 3; i < r.rows.size(); ++i) {
      EXPECT_EQ(r.rows[i].nColDirSize, 0) << r.rows[i].szColDirName;
      EXPECT_EQ(r.rows[i].nColDirTotalFiles, 1);
    }
    EXPECT_EQ(r.files, static_cast<std::int64_t>(groups.size()));
  }
}

// The bytes allocated on the host are summed beside the sizes, each file with several links
// once, as the host counts it: what du counts for the files, on one thread and on several.
TEST_F(Threads, AllocationIsTheHostsBlocksOfEachFileOnce) {
  tree.file("dense/a", 10000, true);
  tree.file("dense/deep/b", 1, true);
  tree.file("dense/empty", 0);
  tree.file("holes/sparse", std::int64_t{1} << 30);  // a hole alone
  {
    // A hole with one block of data at its end.
    const std::string path = tree.path("holes/tail");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 1 << 24, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("x", 1, 1, f), 1u);
    ASSERT_EQ(std::fclose(f), 0);
  }
  tree.file("links/first", 20000, true);
  tree.hardlink("links/first", "other/second");
  tree.hardlink("links/first", "links/third");
  tree.file("rootfile", 300, true);
  std::uint64_t want = 0;
  for (const char* rel : {"dense/a", "dense/deep/b", "dense/empty", "holes/sparse", "holes/tail",
                          "links/first", "rootfile"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(tree.path(rel).c_str(), &st), 0) << rel;
    want += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  if (want == 0) GTEST_SKIP() << "this file system reports no blocks";
  for (int threads : {1, 0, 4}) {
    SCOPED_TRACE(threads);
    const Result r = Scan(tree.root(), threads);
    EXPECT_EQ(r.alloc, want);
    EXPECT_EQ(r.bytes, 10000u + 1 + (std::uint64_t{1} << 30) + (1 << 24) + 1 + 20000 + 300);
  }
}

// An excluded directory is not entered, on one thread and on several: it counts as one that
// cannot be entered (a top-level one keeps its row of 0 bytes), nothing below it counts, and
// the list of them is the same.
TEST_F(Threads, ExcludedDirectoriesAreNotEntered) {
  tree.file("app/main.c", 100);
  tree.file("app/node_modules/lib/x.js", 5000);
  tree.file("app/node_modules/y.js", 7000);
  tree.file("app/sub/node_modules/z.js", 9000);
  tree.file("app/build/tmp/obj.o", 11000);
  tree.file("app/build/out", 13);
  tree.file("node_modules/top.js", 40000);  // directly below the start
  tree.file("cache/c", 50000);
  tree.file("keep/cache/k", 17);  // a path pattern names one directory, not its name
  const std::string root = tree.root();
  std::vector<std::size_t> refused;
  dos::SetExcludes(dos::ParseExcludes({"node_modules", "*/build/tmp", root + "/cache"}, &refused));
  ASSERT_TRUE(refused.empty());
  const std::vector<std::string> want{root + "/app/build/tmp", root + "/app/node_modules",
                                      root + "/app/sub/node_modules", root + "/cache",
                                      root + "/node_modules"};
  Result one;
  for (int threads : {1, 0, 4}) {
    SCOPED_TRACE(threads);
    const Result r = Scan(tree.root(), threads);
    EXPECT_EQ(Walk_Excluded(), want);
    const auto row = [&](const std::string& name) -> const Spreadsheet* {
      for (const Spreadsheet& s : r.rows)
        if (s.szColDirName == "X:\\" + name + "\\*.*") return &s;
      ADD_FAILURE() << "no row " << name;
      return nullptr;
    };
    // app: main.c and build/out; its directories node_modules, sub, sub/node_modules, build,
    // build/tmp (the excluded ones count, nothing below them).
    const Spreadsheet* app = row("APP");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->nColDirSize, 113);
    EXPECT_EQ(app->nColDirTotalFiles, 2);
    EXPECT_EQ(app->nColSubdirTotal, 5);
    for (const char* excluded : {"NODE_MODULES", "CACHE"}) {
      const Spreadsheet* e = row(excluded);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->nColDirSize, 0) << excluded;
      EXPECT_EQ(e->nColDirTotalFiles, 0) << excluded;
    }
    EXPECT_EQ(row("KEEP")->nColDirSize, 17);
    EXPECT_EQ(r.bytes, 130u);
    // The status field's tooltip says how many, beside the status text of a complete scan.
    const HWND field = VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT);
    const std::string tip = "5 directories excluded (EXCLUDE in the settings)";
    RunEventsUntil([&] { return ToolTipText(field) == tip; });
    EXPECT_EQ(ToolTipText(field), tip);
    EXPECT_EQ(StatusText(), "Scan Complete");
    if (threads == 1)
      one = r;
    else
      ExpectSame(one, r);
  }
  // Without rules every directory is entered again.
  dos::SetExcludes({});
  EXPECT_EQ(Scan(tree.root(), 0).bytes, 130u + 5000 + 7000 + 9000 + 11000 + 40000 + 50000);
  EXPECT_TRUE(Walk_Excluded().empty());
  EXPECT_EQ(ToolTipText(VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT)), "");
}

// Directories below the start replaced or moved away after their subtrees were summed, before
// the walk reached them: the walk counts what is there when it gets there, as the one-thread
// walk does, whether the start directory's change time could tell it (an old one) or each name
// is looked at again (a recent one).
TempTree* g_outside = nullptr;
std::string g_start;
bool g_swapped = false;
void SwapTheOthers(const std::string& name) {
  if (g_swapped) return;
  g_swapped = true;
  // Every subtree is summed before anything changes.
  while (!dos::detail::SummingIdle()) std::this_thread::yield();
  const std::string& start = g_start;
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d);
    if (dir == name) continue;
    ASSERT_EQ(::rename((start + "/" + dir).c_str(), g_outside->path("old" + dir).c_str()), 0);
    if (d != 5) {
      ASSERT_EQ(::rename(g_outside->path("new" + dir).c_str(), (start + "/" + dir).c_str()), 0);
    }
  }
}

TEST_F(Threads, DirectoriesReplacedAfterTheirSumsAreCountedAsTheWalkFindsThem) {
  struct Case {
    const char* what;
    bool settled;  // the start directory's change time is old enough to tell later changes by
  } cases[] = {{"a change time just made", false}, {"an old change time", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result one;
    for (int threads : {1, 0}) {
      SCOPED_TRACE(threads);
      TempTree t, outside;
      for (int d = 0; d < 6; ++d) {
        t.file("d" + std::to_string(d) + "/f", 1000 + d);
        outside.file("newd" + std::to_string(d) + "/g", 7000 + d);
        outside.file("newd" + std::to_string(d) + "/h", 1);
      }
      if (c.settled) {
        // Waits until the start directory's change time lies further back than the tenth of a
        // second within which the walk does not trust a change time.
        struct stat st {};
        ASSERT_EQ(::stat(t.root().c_str(), &st), 0);
        const std::chrono::system_clock::time_point settled{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_ctim.tv_sec) +
                std::chrono::nanoseconds(st.st_ctim.tv_nsec) + std::chrono::milliseconds(101))};
        while (std::chrono::system_clock::now() <= settled) std::this_thread::sleep_until(settled);
      }
      g_outside = &outside;
      g_start = t.root();
      g_swapped = false;
      Walk_Enter_Hook = SwapTheOthers;
      const Result r = Scan(t.root(), threads);
      Walk_Enter_Hook = nullptr;
      ASSERT_TRUE(g_swapped);
      // The first directory as it was, four replaced, the last gone: a row of nothing.
      ASSERT_EQ(r.rows.size(), 8u);
      EXPECT_EQ(r.incomplete, 0);
      int replaced = 0, gone = 0;
      for (size_t i = 2; i < r.rows.size(); ++i) {
        const Spreadsheet& row = r.rows[i];
        SCOPED_TRACE(row.szColDirName);
        const std::int64_t d = row.szColDirName[4] - '0';
        if (i == 2) {
          EXPECT_EQ(row.nColDirSize, 1000 + d);
        } else if (d == 5) {
          ++gone;
          EXPECT_EQ(row.nColDirSize, 0);
          EXPECT_EQ(row.nColDirTotalFiles, 0);
        } else {
          ++replaced;
          EXPECT_EQ(row.nColDirSize, 7001 + d);
          EXPECT_EQ(row.nColDirTotalFiles, 2);
        }
      }
      // Unless d5 was the first: then it is the one left alone, and none is gone.
      EXPECT_EQ(replaced + gone, 5);
      EXPECT_EQ(r.files, 1 + 2 * replaced);
      if (threads == 1) {
        one = r;
      } else {
        EXPECT_EQ(r.size, one.size);
        EXPECT_EQ(r.files, one.files);
        EXPECT_EQ(r.subdirs, one.subdirs);
      }
    }
  }
}

// Stop when the walk enters the n-th directory below the start, for several n picked at
// random: one thread and several keep the same rows.
int g_stopAt = -1;
void StopAtNth(const std::string& name) {
  // Only the plain walk enters the directories further down ("s") itself.
  if (name == "s" || --g_stopAt != 0) return;
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
              MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
}

TEST_F(Threads, StopKeepsTheGroupsOfTheOneThreadWalk) {
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f <= d % 7; ++f)
      tree.file("d" + std::to_string(d) + "/s/f" + std::to_string(f), 100 * d + f);
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    const int n = 1 + static_cast<int>(rng() % 30);
    SCOPED_TRACE("stopped entering directory " + std::to_string(n));
    Walk_Enter_Hook = StopAtNth;
    g_stopAt = n;
    const Result one = Scan(tree.root(), 1);
    ASSERT_EQ(one.incomplete, 1);
    // The group open at the stop has its row, and nothing of it was counted.
    ASSERT_EQ(one.rows.size(), static_cast<size_t>(2 + n));
    EXPECT_EQ(one.rows.back().nColDirTotalFiles, 0);
    g_stopAt = n;
    ExpectSame(one, Scan(tree.root(), 0));
    EXPECT_EQ(TakeMessageBoxes(),
              (std::vector<std::string>{"Scanning stopped", "Scanning stopped"}));
  }
}

// Among more directories than the walk sums ahead and keeps to use again, stops at random
// places leave subtrees queued and not taken; each stopped scan keeps the groups of the
// one-thread walk, and a whole scan after them still gives what one thread gives.
TEST_F(Threads, StopsAmongManyDirectoriesLeaveNothingBehind) {
  constexpr int kDirs = 1500;
  for (int d = 0; d < kDirs; ++d) {
    const std::string dir = "d" + std::to_string(d);
    if (d % 3 == 0) tree.dir(dir);
    if (d % 3 == 1) tree.file(dir + "/f", d);
    if (d % 3 == 2) tree.file(dir + "/s/f", 10 * d);
  }
  tree.file("d1/linked", 777);
  tree.hardlink("d1/linked", "d1400/s/linked");
  const Result whole = Scan(tree.root(), 1);
  ASSERT_EQ(whole.incomplete, 0);
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    const int n = 1 + static_cast<int>(rng() % kDirs);
    SCOPED_TRACE("stopped entering directory " + std::to_string(n));
    Walk_Enter_Hook = StopAtNth;
    g_stopAt = n;
    const Result one = Scan(tree.root(), 1);
    ASSERT_EQ(one.rows.size(), static_cast<size_t>(2 + n));
    g_stopAt = n;
    ExpectSame(one, Scan(tree.root(), 0));
    Walk_Enter_Hook = nullptr;
    TakeMessageBoxes();
    ExpectSame(whole, Scan(tree.root(), 0));
  }
}

// Stop clicked while the walk waits for the sums of a directory, which its summing thread holds
// until the walk has seen the stop: the stop is served in the wait, the group before it is
// whole and the open one holds nothing of it.
std::mutex g_bigM;
std::condition_variable g_bigCv;
bool g_bigHeld = false, g_clicked = false, g_released = false;
void HoldBig(const char* name) {
  if (std::string(name) != "big") return;
  std::unique_lock<std::mutex> lock(g_bigM);
  g_bigHeld = true;
  g_bigCv.wait(lock, [] { return g_released; });
}
void ReleaseBig() {
  {
    std::lock_guard<std::mutex> lock(g_bigM);
    g_released = true;
  }
  g_bigCv.notify_all();
}
void StopOnceBigIsHeld() {
  {
    std::lock_guard<std::mutex> lock(g_bigM);
    if (!g_bigHeld || g_released) return;
  }
  if (!Scanning_In_Progress) {
    ReleaseBig();
  } else if (!g_clicked) {
    // The click reaches the walk with the window's next events.
    g_clicked = true;
    PostMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
                MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
  }
}

TEST_F(Threads, StopWhileASubtreeIsSummed) {
  tree.file("f", 1);
  for (int f = 0; f < 100; ++f) tree.file("big/f" + std::to_string(f), 1);
  g_bigHeld = g_clicked = g_released = false;
  dos::detail::SetStepHook(HoldBig);
  Walk_Wait_Hook = StopOnceBigIsHeld;
  const Result r = Scan(tree.root(), 0);
  Walk_Wait_Hook = nullptr;
  EXPECT_TRUE(g_released) << "the stop was not served while big was summed";
  ReleaseBig();
  dos::detail::SetStepHook(nullptr);
  EXPECT_EQ(r.incomplete, 1);
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Scanning stopped"});
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[1].nColDirTotalFiles, 1);
  const Spreadsheet& last = r.rows.back();
  EXPECT_EQ(last.hostDir, tree.path("big"));
  EXPECT_EQ(last.nColDirTotalFiles, 0);
  EXPECT_EQ(last.nColDirSize, 0);
  EXPECT_EQ(dos::getcwd(), "X:\\");
}

// A directory whose reading does not answer (a share whose server stopped) is given up after
// the bound: the rest is counted, Stop is not needed, and after the walk the status field's
// tooltip names it.
std::mutex g_heldM;
std::condition_variable g_heldCv;
bool g_letGo = false;
void HoldDead(const char* name) {
  if (std::string(name) != "dead") return;
  std::unique_lock<std::mutex> lock(g_heldM);
  g_heldCv.wait(lock, [] { return g_letGo; });
}

// Gives the walk up if it has waited so long that it would never end by itself.
std::chrono::steady_clock::time_point g_walkDue;
void GiveUpWhenOverdue() {
  if (std::chrono::steady_clock::now() > g_walkDue) Scanning_In_Progress = 0;
}

// Below a directory of the start, or one of many directly below it: the roots a summing thread
// took after the one that does not answer are summed by the others.
TEST_F(Threads, ADirectoryThatDoesNotAnswerIsNamedAndSkipped) {
  struct Case {
    const char* what;
    void (*make)(TempTree&);
    std::int64_t size, files;
    const char* named;
  } cases[] = {
      {"below",
       [](TempTree& t) {
         t.file("a/dead/f", 100);
         t.file("a/live/g", 200);
         t.file("b/h", 300);
       },
       500, 2, "X:\\a\\dead not answering"},
      {"among many",
       [](TempTree& t) {
         for (int d = 0; d < 300; ++d) t.file("r" + std::to_string(d) + "/f", 1);
         t.file("dead/f", 100);
       },
       300, 300, "X:\\dead not answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    c.make(t);
    faults::SetBound(std::chrono::milliseconds(100));
    g_letGo = false;
    dos::detail::SetStepHook(HoldDead);
    g_walkDue = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Walk_Wait_Hook = GiveUpWhenOverdue;
    const Result r = Scan(t.root(), 0);
    Walk_Wait_Hook = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_heldM);
      g_letGo = true;
    }
    g_heldCv.notify_all();
    dos::detail::SetStepHook(nullptr);
    faults::Clear();
    EXPECT_EQ(r.incomplete, 0);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.files, c.files);
    const HWND field = VWGETFIELDWINDOW(VWGETVIEW(hMainStatus), IDS_STATUSTEXT);
    RunEventsUntil([&] { return ToolTipText(field) == c.named; });
    EXPECT_EQ(ToolTipText(field), c.named);
    EXPECT_EQ(StatusText(), "Scan Complete");
  }
}

}  // namespace
