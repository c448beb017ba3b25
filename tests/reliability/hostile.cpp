/*
 * Builds deep or crowded directory trees, counts and tears them down through directory
 * descriptors, and compares a scan's results with that count. A test makes a tree, takes
 * CountTree's result, runs the scan and hands the result to ExpectScanMatches, which reads the
 * scan's table and global totals, so the tree must stay unchanged between count and scan. Scoped
 * objects surround this work: one aborts a hung test, one drops root's rights, others hold a
 * mount. Mounting depends on a private namespace set up during static initialization.
 */
#include "tests/reliability/hostile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "disk/figures/diskfig.h"
#include "platform/dosfs.h"
#include "tests/support/mainwindow.h"

namespace hostile {

// The old descriptor is closed only after the right-hand side has been evaluated, so a walker can
// write cur = OpenAt(cur.get(), "..") and still open relative to the directory it is leaving.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// O_NOFOLLOW makes opening a symbolic link fail, so a descent by name cannot leave the tree
// through one.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Fd OpenAt(int parent, const char* name) {
  return Fd(::openat(parent, name, kDirFlags));
}

// The entries of an open directory in the host's order, without "." and "..". The descriptor's
// offset is its own, so it is duplicated for the reading.
std::vector<std::string> Entries(int dirFd) {
  std::vector<std::string> names;
  // Opening "." gives a new open file description with its own offset, where dup() would share the
  // caller's. fdopendir then owns this descriptor, so closedir closes it and dirFd stays open.
  int dup = ::openat(dirFd, ".", kDirFlags);
  if (dup < 0) return names;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

bool IsMountRoot(int parentFd, const char* name) {
  struct statx st {};
  if (::statx(parentFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) return false;
  // The mask tells whether the file system reports this attribute at all; where it does not, the
  // answer is false and only the device comparison in Files is left to detect a mount.
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The walker of the checks: depth first, a directory's files before its subdirectories, both
// in the host's order, with its own stack.
class Counter {
 public:
  explicit Counter(dev_t dev) : dev_(dev) {}

  // Adds the files of the directory open at `fd` to `c`; returns the directories to enter.
  std::vector<std::string> Files(int fd, Count* c) {
    std::vector<std::string> dirs;
    for (const std::string& name : Entries(fd)) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // A bind mount from the same file system has the same st_dev, so the device number alone
        // would not keep the walk out of it.
        if (st.st_dev == dev_ && !IsMountRoot(fd, name.c_str())) dirs.push_back(name);
        continue;
      }
      ++c->files;
      // A further link still counts as a file but adds no bytes: two links to one 10-byte file
      // give files 2, bytes 10. Only inodes with several links go into the set, which keeps it
      // small on big trees.
      if (S_ISREG(st.st_mode) && st.st_nlink > 1 && !links_.insert({st.st_dev, st.st_ino}).second)
        continue;
      c->bytes += st.st_size;
    }
    return dirs;
  }

  // Counts the directory `name` of `parentFd` and everything below it into `c` (dirs counts it).
  // One descriptor at a time, back up through "..", so any depth is counted.
  void Tree(int parentFd, const std::string& name, Count* c) {
    // One level per directory on the way down: its subdirectory names and the index of the next to
    // enter. The top level always describes the directory open in cur.
    struct Level {
      std::vector<std::string> dirs;
      size_t next = 0;
    };
    std::vector<Level> stack;
    Fd cur = OpenAt(parentFd, name.c_str());
    ++c->dirs;
    if (cur.get() < 0) return;
    stack.push_back(Level{Files(cur.get(), c)});
    while (!stack.empty()) {
      Level& l = stack.back();
      if (l.next == l.dirs.size()) {
        stack.pop_back();
        // The finished directory's parent is now on top of the stack, so cur has to move up with
        // it. Below the starting directory's own level there is nothing left to return to.
        if (!stack.empty()) cur = OpenAt(cur.get(), "..");
        continue;
      }
      // Copied and advanced before the push_back below, which may reallocate the stack and leave l
      // dangling.
      const std::string sub = l.dirs[l.next++];
      ++c->dirs;
      Fd fd = OpenAt(cur.get(), sub.c_str());
      // A directory that cannot be opened has already been counted, but adds nothing from below
      // it; cur and the stack stay on its parent.
      if (fd.get() < 0) continue;
      cur = std::move(fd);
      stack.push_back(Level{Files(cur.get(), c)});
    }
  }

 private:
  dev_t dev_;
  // Device and inode of the multiply linked files seen so far, kept across calls so that links in
  // different subtrees are recognized.
  std::set<std::pair<dev_t, ino_t>> links_;
};

}  // namespace

// Without O_NOFOLLOW, unlike OpenAt: the path given by the caller may itself be a symbolic link to
// a directory.
Fd OpenDir(const std::string& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// fd moves into each directory just made, so every path passed to the kernel is a single name.
// Depth 3 with name "d" gives root/d/d/d, and with fileBytes 0 or more an "f" in each of the
// three.
void MakeChain(const std::string& root, const std::string& name, int depth,
               std::int64_t fileBytes) {
  Fd fd = OpenDir(root);
  ASSERT_GE(fd.get(), 0) << root << ": " << std::strerror(errno);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd.get(), name.c_str(), 0755), 0) << i << ": " << std::strerror(errno);
    fd = OpenAt(fd.get(), name.c_str());
    ASSERT_GE(fd.get(), 0) << i << ": " << std::strerror(errno);
    if (fileBytes >= 0) {
      int f = ::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0) << std::strerror(errno);
      // Sets the apparent size without writing data, so large sizes cost almost no disk space
      // while st_size still reports them.
      ASSERT_EQ(::ftruncate(f, fileBytes), 0);
      ::close(f);
    }
  }
}

void MakeFiles(const std::string& dir, int count, std::string (*nameOf)(int)) {
  Fd fd = OpenDir(dir);
  ASSERT_GE(fd.get(), 0) << dir << ": " << std::strerror(errno);
  for (int i = 0; i < count; ++i) {
    // O_EXCL makes a name that nameOf repeats fail here instead of silently giving fewer files
    // than count.
    int f = ::openat(fd.get(), nameOf(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0) << i << ": " << std::strerror(errno);
    ::close(f);
  }
}

void MakeDirs(const std::string& dir, int count, std::string (*nameOf)(int)) {
  Fd fd = OpenDir(dir);
  ASSERT_GE(fd.get(), 0) << dir << ": " << std::strerror(errno);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(::mkdirat(fd.get(), nameOf(i).c_str(), 0755), 0) << i << ": " << std::strerror(errno);
}

void RemoveContents(const std::string& root) {
  // One descriptor at a time: down into a directory that is not empty yet, back up through ".."
  // once it is, removing it by the name kept for each level.
  Fd cur = OpenDir(root);
  if (cur.get() < 0) return;
  std::vector<std::string> names;
  for (;;) {
    ::fchmod(cur.get(), 0700);
    std::string sub;
    for (const std::string& name : Entries(cur.get())) {
      // Unlinking is tried first, so no stat is needed: a directory is recognized by the EISDIR or
      // EPERM it causes.
      if (::unlinkat(cur.get(), name.c_str(), 0) == 0) continue;
      if (errno != EISDIR && errno != EPERM) {
        ADD_FAILURE() << "cannot remove " << name << ": " << std::strerror(errno);
        return;
      }
      if (::unlinkat(cur.get(), name.c_str(), AT_REMOVEDIR) == 0) continue;
      if (errno != ENOTEMPTY && errno != EEXIST) {
        ADD_FAILURE() << "cannot remove " << name << ": " << std::strerror(errno);
        return;
      }
      // Only the first directory that is not empty is noted. The rest of this listing is dropped,
      // since the directory is listed afresh after the return from below.
      sub = name;
      break;
    }
    if (!sub.empty()) {
      ::fchmodat(cur.get(), sub.c_str(), 0700, 0);
      Fd child = OpenAt(cur.get(), sub.c_str());
      if (child.get() < 0) {
        ADD_FAILURE() << "cannot enter " << sub << ": " << std::strerror(errno);
        return;
      }
      cur = std::move(child);
      names.push_back(sub);
      continue;
    }
    // An empty list of names means cur is the root itself, now emptied. For root/a/b/c, with c
    // empty, the loop enters a and b, removes c there, then goes up to remove b from a and a from
    // root.
    if (names.empty()) return;
    cur = OpenAt(cur.get(), "..");
    if (cur.get() < 0 || ::unlinkat(cur.get(), names.back().c_str(), AT_REMOVEDIR) != 0) {
      ADD_FAILURE() << "cannot remove " << names.back() << ": " << std::strerror(errno);
      return;
    }
    names.pop_back();
  }
}

void ChownTree(const std::string& root, unsigned uid, unsigned gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0) << std::strerror(errno);
  Fd fd = OpenDir(root);
  // Each level keeps its directory open until its entries are done, so the depth this can handle
  // is bounded by the descriptors the process may hold.
  struct Level {
    Fd fd;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;
  std::vector<std::string> names = Entries(fd.get());
  stack.push_back(Level{std::move(fd), std::move(names)});
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string name = l.names[l.next++];
    ASSERT_EQ(::fchownat(l.fd.get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW), 0)
        << name << ": " << std::strerror(errno);
    struct stat st {};
    if (::fstatat(l.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      Fd child = OpenAt(l.fd.get(), name.c_str());
      if (child.get() < 0) continue;
      // Read before the push, because moving child into the Level leaves it holding -1.
      std::vector<std::string> below = Entries(child.get());
      stack.push_back(Level{std::move(child), std::move(below)});
    }
  }
}

Expected CountTree(const std::string& root) {
  Expected e;
  Fd fd = OpenDir(root);
  EXPECT_GE(fd.get(), 0) << root;
  struct stat st {};
  EXPECT_EQ(::fstat(fd.get(), &st), 0);
  // One Counter serves the root's files and all subtrees, so a hard link's bytes go to the first
  // place met in walk order and to no other.
  Counter counter(st.st_dev);
  const std::vector<std::string> dirs = counter.Files(fd.get(), &e.own);
  e.total = e.own;
  for (const std::string& name : dirs) {
    Count c;
    counter.Tree(fd.get(), name, &c);
    // Joined the way the scan's host paths are compared in ExpectScanMatches, so root should be
    // given without a trailing slash.
    e.top.emplace_back(root + "/" + name, c);
    e.total.bytes += c.bytes;
    e.total.files += c.files;
    e.total.dirs += c.dirs;
  }
  return e;
}

std::vector<Row> DirectoryRows() {
  std::vector<Row> rows;
  for (const Spreadsheet& s : TableRows()) {
    if (s.szColDirName == "free space") continue;
    rows.push_back(Row{s.hostDir, s});
  }
  return rows;
}

void ExpectSoundTable(const std::string& root) {
  EXPECT_EQ(Walk_Running, 0);
  EXPECT_EQ(dos::getcwd(), "X:\\") << "the walk ends where it started";
  EXPECT_EQ(dos::current_host_dir(), root);

  const std::vector<Spreadsheet> all = TableRows();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].szColDirName, "free space");
  const std::vector<Row> rows = DirectoryRows();
  // Exactly one row may be the free-space row; a second one would be filtered out above and show
  // up here.
  ASSERT_EQ(rows.size(), all.size() - 1);
  std::set<std::string> dirs;
  std::int64_t bytes = 0, files = 0, subdirs = 0;
  for (const Row& r : rows) {
    EXPECT_TRUE(dirs.insert(r.hostDir).second) << r.hostDir << " has two rows";
    EXPECT_GE(r.sheet.nColDirSize, 0);
    bytes += r.sheet.nColDirSize;
    files += r.sheet.nColDirTotalFiles;
    subdirs += r.sheet.nColSubdirTotal;
  }
  EXPECT_EQ(nTotDir, static_cast<std::int64_t>(all.size()));
  EXPECT_EQ(lTotSize, lDiskFree + bytes);
  EXPECT_EQ(lTotFiles, files);
  EXPECT_EQ(lTotalDiskDirectories, subdirs);
  // Every row but the root's stands for one directory plus those below it. Rows for root, a with 2
  // below and b with none give 2 + 3 - 1 = 4.
  EXPECT_EQ(nTotSubdirs, subdirs + static_cast<std::int64_t>(rows.size()) - 1);
}

void ExpectScanMatches(const std::string& root, const Expected& want) {
  ExpectSoundTable(root);
  EXPECT_EQ(NotCompleteScan, 0);
  const std::vector<Row> rows = DirectoryRows();
  // A failed ASSERT in ExpectSoundTable returns only from that function, so the size is checked
  // again here before rows are indexed.
  ASSERT_EQ(rows.size(), 1 + want.top.size());
  EXPECT_EQ(rows[0].hostDir, root);
  EXPECT_EQ(rows[0].sheet.nColDirSize, want.own.bytes);
  EXPECT_EQ(rows[0].sheet.nColDirTotalFiles, want.own.files);
  EXPECT_EQ(rows[0].sheet.nColSubdirTotal, 0);
  // Each root directory once, in the host's order.
  for (size_t i = 0; i < want.top.size(); ++i) {
    const Row& r = rows[i + 1];
    const Count& c = want.top[i].second;
    SCOPED_TRACE(want.top[i].first);
    EXPECT_EQ(r.hostDir, want.top[i].first);
    EXPECT_EQ(r.sheet.nColDirSize, c.bytes);
    EXPECT_EQ(r.sheet.nColDirTotalFiles, c.files);
    // Tree counts the directory itself in dirs, while the row counts only those below it.
    EXPECT_EQ(r.sheet.nColSubdirTotal, c.dirs - 1) << "directories below it";
  }
  EXPECT_EQ(lTotSize - lDiskFree, want.total.bytes);
  EXPECT_EQ(lTotFiles, want.total.files);
  EXPECT_EQ(nTotSubdirs, want.total.dirs) << "every directory once";
}

struct Watchdog::State {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

Watchdog::Watchdog(int seconds) : state_(new State) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
  State* s = state_;
  s->thread = std::thread([s, seconds, name] {
    std::unique_lock<std::mutex> lock(s->m);
    // The predicate is tested before waiting, so a destructor that sets done before this thread
    // gets here is still noticed.
    if (!s->cv.wait_for(lock, std::chrono::seconds(seconds), [s] { return s->done; })) {
      std::fprintf(stderr, "%s: still running after %d s: a hang\n", name.c_str(), seconds);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->done = true;
  }
  state_->cv.notify_all();
  // The thread uses the mutex and condition variable in State until it ends, so the join must come
  // before the delete.
  state_->thread.join();
  delete state_;
}

Unprivileged::Unprivileged() {
  if (::geteuid() != 0) {
    ok_ = true;  // already a user the permissions apply to
    return;
  }
  int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0) groups.resize(static_cast<size_t>(::getgroups(n, groups.data())));
  groups_.assign(groups.begin(), groups.end());
  // The user is dropped last, because without root's effective id the groups could no longer be
  // changed. The destructor regains the user first for the same reason.
  if (::setgroups(0, nullptr) != 0 || ::setegid(kGid) != 0 || ::seteuid(kUid) != 0) {
    reason_ = std::string("cannot drop to an unprivileged user: ") + std::strerror(errno);
    ::seteuid(0);
    ::setegid(0);
    return;
  }
  switched_ = true;
  ok_ = true;
}

Unprivileged::~Unprivileged() {
  if (!switched_) return;
  EXPECT_EQ(::seteuid(0), 0);
  EXPECT_EQ(::setegid(0), 0);
  std::vector<gid_t> groups(groups_.begin(), groups_.end());
  EXPECT_EQ(::setgroups(groups.size(), groups.data()), 0);
}

namespace {

// Must be defined before gPrivateMounts, whose initializer assigns to it. The starting text is the
// reason for a process that is not root; each failure replaces it and success clears it.
std::string gNoMounts = "not run as root: no mount namespace of its own";
const bool gPrivateMounts = [] {
  if (::geteuid() != 0) return false;
  if (::unshare(CLONE_NEWNS) != 0) {
    gNoMounts = std::string("no mount namespace (unshare: ") + std::strerror(errno) + ")";
    return false;
  }
  // Nothing mounted here propagates back to the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    gNoMounts = std::string("mounts of the namespace stay shared: ") + std::strerror(errno);
    return false;
  }
  gNoMounts.clear();
  return true;
}();

}  // namespace

bool PrivateMounts() {
  return gPrivateMounts;
}
const std::string& NoMountsReason() {
  return gNoMounts;
}

Mount::Mount(const std::string& source, const std::string& target, const char* type,
             unsigned long flags, const char* data)
    : target_(target) {
  if (!PrivateMounts()) {
    reason_ = NoMountsReason();
    return;
  }
  ok_ = ::mount(source.c_str(), target.c_str(), type, flags, data) == 0;
  if (!ok_) reason_ = std::string("mount: ") + std::strerror(errno);
}

Mount::~Mount() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open. A mount that
  // never succeeded is left alone, so nothing else mounted on target is removed.
  if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
}

Scratch::Scratch(const std::string& dir, const char* size)
    : mount_("none", dir, "tmpfs", 0,
             (std::string("mode=0700,nr_inodes=2m,size=") + size).c_str()) {}

std::vector<std::string> SortedNames(const std::string& dir) {
  Fd fd = OpenDir(dir);
  // A directory that could not be opened gives an empty list rather than a failure.
  std::vector<std::string> names = Entries(fd.get());
  std::sort(names.begin(), names.end());
  return names;
}

int OpenFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

}  // namespace hostile
