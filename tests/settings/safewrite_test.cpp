#include "platform/safewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/boundedwrite.h"
#include "platform/faults.h"
#include "tests/settings/file_text.h"
#include "tests/support/fstree.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class SafeWriteTest : public ::testing::Test {
 protected:
  void TearDown() override { faults::Clear(); }
  TempTree tree;
  std::string target = tree.path("out.txt");
  std::string error;
};

TEST_F(SafeWriteTest, NewFileTakesTheUmaskedDefaultMode) {
  mode_t old = ::umask(027);
  bool ok = SafeWriteFile(target, "hello\r\n", &error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(Slurp(target), "hello\r\n");
  EXPECT_EQ(Stat(target).st_mode & 07777, 0640u);
  EXPECT_EQ(Names(tree.root()), std::vector<std::string>{"out.txt"});
}

TEST_F(SafeWriteTest, ReplacesAnExistingFileKeepingItsMode) {
  Spill(target, std::string(5000, 'o'));
  ::chmod(target.c_str(), 0604);
  ino_t oldInode = Stat(target).st_ino;
  ASSERT_TRUE(SafeWriteFile(target, "short", &error)) << error;
  EXPECT_EQ(Slurp(target), "short");
  EXPECT_EQ(Stat(target).st_mode & 07777, 0604u);
  EXPECT_NE(Stat(target).st_ino, oldInode) << "replaced by rename, not rewritten";
  EXPECT_EQ(Names(tree.root()), std::vector<std::string>{"out.txt"});
}

TEST_F(SafeWriteTest, WritesThroughSymbolicLinks) {
  tree.dir("real");
  Spill(tree.path("real/file.txt"), "old");
  tree.symlink("real/file.txt", "hop2");
  tree.symlink("hop2", "link.txt");
  ASSERT_TRUE(SafeWriteFile(tree.path("link.txt"), "new", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(tree.path("link.txt")));
  EXPECT_TRUE(fs::is_symlink(tree.path("hop2")));
  EXPECT_EQ(Slurp(tree.path("real/file.txt")), "new");
  EXPECT_EQ(Names(tree.path("real")), std::vector<std::string>{"file.txt"});

  // A dangling link creates its target.
  tree.symlink(tree.path("real/made.txt"), "dangling");
  ASSERT_TRUE(SafeWriteFile(tree.path("dangling"), "made", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(tree.path("dangling")));
  EXPECT_EQ(Slurp(tree.path("real/made.txt")), "made");

  tree.symlink("loop2", "loop1");
  tree.symlink("loop1", "loop2");
  EXPECT_FALSE(SafeWriteFile(tree.path("loop1"), "x", &error));
  EXPECT_EQ(error, std::strerror(ELOOP));
}

// Nothing but a regular file is written; a FIFO must be refused without opening it (an open
// would block this test for good).
TEST_F(SafeWriteTest, RefusesWhatIsNotARegularFile) {
  tree.dir("dir");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  tree.symlink("fifo", "to-fifo");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = tree.path("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {tree.path("dir"), std::strerror(EISDIR)},    {tree.path("fifo"), "Not a regular file"},
      {tree.path("to-fifo"), "Not a regular file"}, {sockPath, "Not a regular file"},
      {"/dev/null", "Not a regular file"},          {"/dev/full", "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(SafeWriteFile(c.path, "data", &error));
    EXPECT_EQ(error, c.reason);
  }
  ::close(sock);
  EXPECT_TRUE(fs::is_fifo(tree.path("fifo")));
  EXPECT_TRUE(fs::is_empty(tree.path("dir")));
  EXPECT_EQ(Names(tree.root()), (std::vector<std::string>{"dir", "fifo", "sock", "to-fifo"}));
}

TEST_F(SafeWriteTest, AnyFailureLeavesTheOldFileWholeAndNoTemporary) {
  struct Case {
    faults::Call call;
    int error;
  } cases[] = {
      {faults::Call::Create, ENOSPC}, {faults::Call::Write, ENOSPC}, {faults::Call::Write, EIO},
      {faults::Call::Rename, EIO},    {faults::Call::Rename, EXDEV},
  };
  const std::string old = "the old report\r\n";
  const std::string content(1 << 20, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " " + std::strerror(c.error));
    Spill(target, old);
    faults::Inject(c.call, c.error);
    EXPECT_FALSE(SafeWriteFile(target, content, &error));
    faults::Clear();
    EXPECT_EQ(error, std::strerror(c.error));
    EXPECT_EQ(Slurp(target), old);
    EXPECT_EQ(Names(tree.root()), std::vector<std::string>{"out.txt"});
  }
}

// Where the directory refuses a new file, a writable target is rewritten in place.
// A writer killed between its write and its rename leaves its temporary behind. The next write
// into that directory removes those whose process is gone, and nothing else: not the temporary
// of a writer still running, not a file that only looks like one.
TEST_F(SafeWriteTest, RemovesTheTemporariesOfWritersThatAreGone) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string hex = "0123456789abcdef";
  const std::string left = ".out.txt." + std::to_string(gone) + "-" + hex + ".tmp";
  const std::string leftReport = ".report.txt." + std::to_string(gone) + "-" + hex + ".tmp";
  const std::string live = ".out.txt." + std::to_string(running) + "-" + hex + ".tmp";
  const std::string notOurs[] = {
      ".out.txt." + std::to_string(gone) + "-0123.tmp",              // too few digits of chance
      ".out.txt." + std::to_string(gone) + "-0123456789ABCDEF.tmp",  // not ours: upper case
      "out.txt." + std::to_string(gone) + "-" + hex + ".tmp",        // no leading dot
      ".out.txt.x" + std::to_string(gone) + "-" + hex + ".tmp",      // no process id
  };
  for (const std::string& name : {left, leftReport, live}) Spill(tree.path(name), "partial");
  for (const std::string& name : notOurs) Spill(tree.path(name), "someone's");
  tree.dir("." + std::string("dir.") + std::to_string(gone) + "-" + hex + ".tmp");

  ASSERT_TRUE(SafeWriteFile(target, "new", &error)) << error;
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  std::vector<std::string> want = {live, "out.txt",
                                   ".dir." + std::to_string(gone) + "-" + hex + ".tmp"};
  for (const std::string& name : notOurs) want.push_back(name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(tree.root()), want);
  EXPECT_EQ(Slurp(target), "new");
}

TEST_F(SafeWriteTest, RewritesInPlaceWhereTheDirectoryRefusesANewFile) {
  Spill(target, std::string(3000, 'o'));
  ino_t inode = Stat(target).st_ino;
  faults::Inject(faults::Call::Create, EACCES);
  ASSERT_TRUE(SafeWriteFile(target, "in place", &error)) << error;
  EXPECT_EQ(Slurp(target), "in place");
  EXPECT_EQ(Stat(target).st_ino, inode);

  // The target cannot be opened either: refused, nothing lost.
  faults::Inject(faults::Call::Create, EACCES, 1, true);
  EXPECT_FALSE(SafeWriteFile(target, "other", &error));
  EXPECT_EQ(error, std::strerror(EACCES));
  EXPECT_EQ(Slurp(target), "in place");

  // A new file in such a directory cannot be made at all.
  faults::Inject(faults::Call::Create, EROFS, 1, true);
  EXPECT_FALSE(SafeWriteFile(tree.path("new.txt"), "x", &error));
  EXPECT_EQ(error, std::strerror(EROFS));
  EXPECT_FALSE(fs::exists(tree.path("new.txt")));
}

TEST_F(SafeWriteTest, ReadOnlyDirectoryByPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any directory; the seam case covers this";
  tree.dir("ro");
  std::string file = tree.path("ro/file.txt");
  Spill(file, "old");
  tree.chmod("ro", 0555);
  EXPECT_TRUE(SafeWriteFile(file, "new", &error)) << error;
  EXPECT_EQ(Slurp(file), "new");
  EXPECT_FALSE(SafeWriteFile(tree.path("ro/other.txt"), "x", &error));
  EXPECT_EQ(error, std::strerror(EACCES));
  tree.chmod("ro", 0755);
}

TEST_F(SafeWriteTest, MissingDirectoryIsAnError) {
  EXPECT_FALSE(SafeWriteFile(tree.path("no/such/file.txt"), "x", &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
  EXPECT_FALSE(SafeWriteFile("", "x", &error));
}

// Waits until no write into `dir` hangs any more (its workers have ended).
bool LaneEnds(const std::string& dir) {
  const bounded::LanePtr lane = DirectoryLane(dir);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lane->hanging.load() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  return lane->hanging.load() == 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A write into a folder that stops answering fails within the bound, whichever step hangs, and
// never becomes the file's text later, though the server does answer again; its temporary is
// removed. While it still hangs, the next write into that folder gives up at once (under a bound
// far past the test's limit), and one into another folder is not held up.
TEST_F(SafeWriteTest, BoundedWriteThatDoesNotAnswerFailsAndNeverLands) {
  struct Case {
    const char* what;
    faults::Call call;
  } cases[] = {
      {"making the temporary", faults::Call::Create},
      {"writing it", faults::Call::Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree share;
    const std::string file = share.path("out.txt");
    Spill(file, "old");
    faults::SetBound(std::chrono::milliseconds(200));
    faults::Inject(c.call, faults::kStall, 1, false, 60000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SafeWriteFileBounded(file, "new", &error));
    EXPECT_EQ(error, kNotAnswering);
    EXPECT_LT(SecondsSince(start), 10.0);

    faults::SetBound(std::chrono::seconds(60));
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SafeWriteFileBounded(share.path("other.txt"), "x", &error));
    EXPECT_EQ(error, kNotAnswering);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(SafeWriteFileBounded(target, "elsewhere", &error)) << error;
    EXPECT_EQ(Slurp(target), "elsewhere");

    faults::Release();
    ASSERT_TRUE(LaneEnds(share.root()));
    EXPECT_EQ(Slurp(file), "old");
    EXPECT_EQ(Names(share.root()), std::vector<std::string>{"out.txt"});
    faults::Clear();
  }
}

// Told its steps and asked before it commits: a write that may not commit leaves the old file
// and no temporary, one that may reports that it committed.
TEST_F(SafeWriteTest, AWriteThatMayNotCommitLeavesTheOldFile) {
  Spill(target, "old");
  int steps = 0, committed = 0;
  bool may = false;
  WriteSteps follow{[&] { ++steps; }, [&] { return may; }, [&] { ++committed; }};
  EXPECT_FALSE(SafeWriteFile(target, std::string(3 << 20, 'n'), &error, &follow));
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Names(tree.root()), std::vector<std::string>{"out.txt"});
  EXPECT_GE(steps, 3 + 3) << "each megabyte written is a step of its own";
  EXPECT_EQ(committed, 0);
  may = true;
  ASSERT_TRUE(SafeWriteFile(target, "new", &error, &follow)) << error;
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(committed, 1);
}

}  // namespace
