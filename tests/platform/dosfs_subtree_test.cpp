// Subtrees summed on the walk's threads, through the file services alone (no window): the sums
// are what the tree holds, every file with several links is handed back each time it is met,
// and a wait given up returns at once. ThreadSanitizer runs these too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "tests/support/fstree.h"

namespace {

namespace fs = std::filesystem;

// What a subtree holds, counted from the host.
dos::SubtreeTotals Expected(const std::string& dir) {
  dos::SubtreeTotals t;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
    if (S_ISDIR(st.st_mode)) {
      ++t.dirs;
      continue;
    }
    ++t.files;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
      t.links.push_back(dos::LinkedFile{st.st_dev, st.st_ino, st.st_size, st.st_blocks * 512});
      continue;
    }
    t.bytes += st.st_size;
    t.alloc += st.st_blocks * 512;
    dos::AddSlack(static_cast<std::uint64_t>(st.st_size), t.overhang);
  }
  return t;
}

// Sums every directory below the drive's root as a walk does: queued ahead, taken in order.
std::vector<dos::SubtreeTotals> SumRoot(const std::string& root, int threads,
                                        std::vector<std::string>* names) {
  std::vector<dos::SubtreeTotals> out;
  dos::SetWalkThreads(threads);
  EXPECT_TRUE(dos::MapDrive('X', root));
  dos::setdisk('X' - 'A');
  EXPECT_EQ(dos::chdir("X:\\"), 0);
  dos::BeginWalk();
  EXPECT_TRUE(dos::SubtreesOn());
  std::vector<std::uint64_t> tickets;
  dos::ffblk blk;
  for (int rc = dos::findfirst("*.*", &blk, dos::FA_DIREC | dos::FA_DIRONLY); rc == 0;
       rc = dos::findnext(&blk)) {
    if (blk.ff_name == "." || blk.ff_name == "..") continue;
    names->push_back(blk.ff_name);
    tickets.push_back(dos::QueueSubtree());
  }
  for (size_t i = 0; i < tickets.size(); ++i) {
    EXPECT_EQ(dos::chdir((".\\" + (*names)[i]).c_str()), 0);
    dos::SubtreeTotals sums;
    EXPECT_EQ(dos::TakeSubtree(tickets[i], &sums, [] { return true; }), 0);
    EXPECT_TRUE(dos::CurrentDirIs(sums.dev, sums.ino)) << (*names)[i];
    out.push_back(std::move(sums));
    EXPECT_EQ(dos::chdir(".."), 0);
  }
  dos::EndWalk();
  dos::SetWalkThreads(0);
  return out;
}

// A disk probe that says every read went to the disk, and notes the most summing threads seen.
std::atomic<int> g_mostThreads{0};
bool EveryReadFromDisk() {
  const int n = dos::detail::SummingThreads();
  for (int seen = g_mostThreads.load();
       n > seen && !g_mostThreads.compare_exchange_weak(seen, n);) {
  }
  return true;
}

TEST(Subtrees, SumWhatTheTreeHolds) {
  TempTree t;
  // Many entries in one directory (read and shared out in blocks, more than the threads take
  // at once) with directories among them, a chain, empty directories, links.
  for (int f = 0; f < 20000; ++f) t.file("big/a/f" + std::to_string(f), f);
  for (int d = 0; d < 40; ++d) t.file("big/a/d" + std::to_string(d) + "/g", d);
  std::string chain = "chain";
  for (int d = 0; d < 50; ++d) t.file((chain += "/c") + "/f", d * 4096 + 1);
  for (int d = 0; d < 30; ++d) t.dir("empty/e" + std::to_string(d));
  t.file("links/one", 777, true);
  t.file("big/a/dense", 70000, true);
  t.hardlink("links/one", "links/two");
  t.hardlink("links/one", "big/three");
  t.symlink("/", "links/root");
  t.file("sparse/huge", std::int64_t{1} << 41);
  // While the disk is read, more threads than the walk's run; they give the same sums.
  struct Case {
    int threads;
    bool cold;
  };
  for (const Case c : {Case{2, false}, Case{6, false}, Case{6, true}}) {
    SCOPED_TRACE(c.threads);
    SCOPED_TRACE(c.cold ? "cold" : "warm");
    if (c.cold) dos::detail::SetDiskReadProbe(EveryReadFromDisk);
    std::vector<std::string> names;
    const std::vector<dos::SubtreeTotals> got = SumRoot(t.root(), c.threads, &names);
    dos::detail::SetDiskReadProbe(nullptr);
    if (c.cold) {
      EXPECT_GT(g_mostThreads.load(), c.threads);
      // Those added leave once the disk is no longer read.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (dos::detail::SummingThreads() > c.threads && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      EXPECT_EQ(dos::detail::SummingThreads(), c.threads);
    }
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const dos::SubtreeTotals want = Expected(t.path(names[i]));
      EXPECT_EQ(got[i].err, 0);
      EXPECT_EQ(got[i].files, want.files);
      EXPECT_EQ(got[i].bytes, want.bytes);
      EXPECT_EQ(got[i].alloc, want.alloc);
      EXPECT_EQ(got[i].dirs, want.dirs);
      for (int c = 0; c < 6; ++c) EXPECT_EQ(got[i].overhang[c], want.overhang[c]);
      EXPECT_EQ(got[i].links.size(), want.links.size());
      for (const dos::LinkedFile& l : got[i].links) {
        EXPECT_EQ(l.size, 777);
        EXPECT_EQ(l.alloc, want.links.front().alloc);
      }
    }
  }
}

// Excluded directories are counted and named, never read, by every thread that meets them.
TEST(Subtrees, ExcludedDirectoriesAreCountedNotRead) {
  TempTree t;
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "a/d" + std::to_string(d);
    t.file(dir + "/keep", 1);
    t.file(dir + "/skip/big", 1000);
    t.file(dir + "/cache/big", 1000);
  }
  t.file("b/cache/small", 5);  // the path pattern names a/*/cache only
  dos::SetExcludes(dos::ParseExcludes({"skip", t.root() + "/a/*/cache"}, nullptr));
  std::vector<std::string> names;
  const std::vector<dos::SubtreeTotals> got = SumRoot(t.root(), 6, &names);
  dos::SetExcludes({});
  ASSERT_EQ(got.size(), 2u);
  const dos::SubtreeTotals& a = got[names[0] == "a" ? 0 : 1];
  const dos::SubtreeTotals& b = got[names[0] == "a" ? 1 : 0];
  EXPECT_EQ(a.files, 40);
  EXPECT_EQ(a.bytes, 40);
  EXPECT_EQ(a.dirs, 40 * 3);
  ASSERT_EQ(a.excluded.size(), 80u);
  EXPECT_TRUE(std::is_sorted(a.excluded.begin(), a.excluded.end()));
  EXPECT_EQ(a.excluded.front(), t.root() + "/a/d0/cache");
  EXPECT_EQ(a.excluded.back(), t.root() + "/a/d9/skip");
  EXPECT_EQ(b.bytes, 5);
  EXPECT_TRUE(b.excluded.empty());
}

// A wait given up (Stop) returns at the pump's first call, and the walk ends without waiting
// for what is still being summed.
TEST(Subtrees, AWaitGivenUpReturnsAtOnce) {
  TempTree t;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 300; ++f) t.file("d" + std::to_string(d) + "/s/f" + std::to_string(f), f);
  dos::SetWalkThreads(4);
  ASSERT_TRUE(dos::MapDrive('X', t.root()));
  dos::setdisk('X' - 'A');
  ASSERT_EQ(dos::chdir("X:\\"), 0);
  dos::BeginWalk();
  std::vector<std::uint64_t> tickets;
  dos::ffblk blk;
  for (int rc = dos::findfirst("*.*", &blk, dos::FA_DIREC | dos::FA_DIRONLY); rc == 0;
       rc = dos::findnext(&blk))
    if (blk.ff_name != "." && blk.ff_name != "..") tickets.push_back(dos::QueueSubtree());
  ASSERT_EQ(tickets.size(), 20u);
  int pumped = 0;
  dos::SubtreeTotals sums;
  const int rc = dos::TakeSubtree(tickets.back(), &sums, [&pumped] {
    ++pumped;
    return false;
  });
  // Either it was summed before the first look, or the wait was given up at the first call.
  EXPECT_TRUE(rc == 0 || (rc == ECANCELED && pumped == 1)) << rc << " after " << pumped;
  dos::EndWalk();
  dos::SetWalkThreads(0);
  EXPECT_EQ(dos::getcwd(), "X:\\");
}

// A step that does not answer (a directory on a server that stopped) is given up after the
// bound: it counts as a directory that cannot be entered, the rest is summed, and the thread
// stuck in it never holds up the next walk.
std::mutex g_stuckM;
std::condition_variable g_stuckCv;
bool g_released = false;
void HoldStuck(const char* name) {
  if (std::string(name) != "stuck") return;
  std::unique_lock<std::mutex> lock(g_stuckM);
  g_stuckCv.wait(lock, [] { return g_released; });
}

TEST(Subtrees, AStepThatDoesNotAnswerIsGivenUp) {
  TempTree t;
  t.file("a/stuck/f", 100);
  t.file("a/ok/g", 200);
  t.file("b/h", 300);
  faults::SetBound(std::chrono::milliseconds(100));
  g_released = false;
  dos::detail::SetStepHook(HoldStuck);
  std::vector<std::string> names;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<dos::SubtreeTotals> got = SumRoot(t.root(), 4, &names);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(names[i]);
    if (names[i] == "a") {
      EXPECT_EQ(got[i].files, 1);
      EXPECT_EQ(got[i].bytes, 200);
      EXPECT_EQ(got[i].dirs, 2);
      EXPECT_EQ(got[i].stuck, std::vector<std::string>{"a\\stuck"});
    } else {
      EXPECT_EQ(got[i].files, 1);
      EXPECT_TRUE(got[i].stuck.empty());
    }
  }
  EXPECT_LT(took, std::chrono::seconds(10)) << "given up after its bound, not when it answered";

  // The next walk, with the step still stuck, sums everything else.
  names.clear();
  const std::vector<dos::SubtreeTotals> again = SumRoot(t.root(), 4, &names);
  ASSERT_EQ(again.size(), 2u);
  {
    std::lock_guard<std::mutex> lock(g_stuckM);
    g_released = true;
  }
  g_stuckCv.notify_all();
  dos::detail::SetStepHook(nullptr);
  faults::Clear();
  std::int64_t files = 0;
  for (const dos::SubtreeTotals& s : again) files += s.files;
  EXPECT_EQ(files, 2);
}

// A walk stopped while one of its subtrees is being summed: the directory being read is
// finished, and nothing more of that subtree is read, so the next walk's subtrees never wait
// behind it.
std::mutex g_heldM;
std::condition_variable g_heldCv;
bool g_held = false;
bool g_let = false;
std::vector<std::string> g_readAfter;
void HoldTheFirst(const char* name) {
  std::unique_lock<std::mutex> lock(g_heldM);
  if (std::string(name) == "a") {
    g_held = true;
    g_heldCv.notify_all();
    g_heldCv.wait(lock, [] { return g_let; });
  } else if (g_let) {
    g_readAfter.push_back(name);
  }
}

int OpenFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Subtrees, AStoppedWalkReadsNoMoreOfItsSubtrees) {
  TempTree t;
  std::string chain = "a";
  for (int d = 0; d < 30; ++d) t.file((chain += "/c") + "/f", 1);
  dos::SetWalkThreads(4);
  ASSERT_TRUE(dos::MapDrive('X', t.root()));
  dos::setdisk('X' - 'A');
  ASSERT_EQ(dos::chdir("X:\\"), 0);
  const int before = OpenFds();
  dos::detail::SetStepHook(HoldTheFirst);
  dos::BeginWalk();
  std::uint64_t ticket = 0;
  dos::ffblk blk;
  for (int rc = dos::findfirst("*.*", &blk, dos::FA_DIREC | dos::FA_DIRONLY); rc == 0;
       rc = dos::findnext(&blk))
    if (blk.ff_name == "a") ticket = dos::QueueSubtree();
  ASSERT_NE(ticket, 0u);
  // Stopped once a summing thread is about to open "a".
  dos::SubtreeTotals sums;
  EXPECT_EQ(dos::TakeSubtree(ticket, &sums,
                             [] {
                               std::unique_lock<std::mutex> lock(g_heldM);
                               g_heldCv.wait(lock, [] { return g_held; });
                               return false;
                             }),
            ECANCELED);
  dos::EndWalk();
  {
    std::lock_guard<std::mutex> lock(g_heldM);
    g_let = true;
  }
  g_heldCv.notify_all();
  // The descriptors of the stopped walk are all let go of once its threads are done with it
  // (the held one still opens and reads "a" when let go).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(dos::detail::SummingIdle() && OpenFds() <= before) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_TRUE(dos::detail::SummingIdle());
  EXPECT_EQ(OpenFds(), before);
  dos::detail::SetStepHook(nullptr);
  dos::SetWalkThreads(0);
  std::lock_guard<std::mutex> lock(g_heldM);
  EXPECT_TRUE(g_readAfter.empty()) << g_readAfter.size() << " directories read after the stop";
}

}  // namespace
