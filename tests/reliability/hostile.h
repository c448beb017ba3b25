// Hostile trees for the reliability suite: built and removed through descriptors (no path length
// limit, no recursion, so 100,000 levels are no harder than ten), counted by a walker of the
// suite's own that knows nothing of the program, and the checks every tree case makes of a scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scanstate.h"

#include "platform/dosfs.h"

namespace hostile {

// Whether the suite runs under AddressSanitizer: the largest trees then stand in smaller.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A directory descriptor that closes itself.
// For its lifetime, scans walk one directory after the other on the walker's thread (the plain
// walk), entering every directory themselves: for the tests that act from inside a directory
// below the start (Walk_Enter_Hook), which a walk on several threads does not enter itself.
struct PlainWalk {
  PlainWalk() { dos::SetWalkThreads(1); }
  ~PlainWalk() { dos::SetWalkThreads(0); }
  PlainWalk(const PlainWalk&) = delete;
  PlainWalk& operator=(const PlainWalk&) = delete;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd OpenDir(const std::string& path);

// `depth` nested directories called `name` below `root`, each holding a file "f" of `fileBytes`
// bytes when fileBytes >= 0. Made with mkdirat/openat one level at a time.
void MakeChain(const std::string& root, const std::string& name, int depth,
               std::int64_t fileBytes = -1);
// `count` empty files (or empty directories) in directory `dir`, named by `nameOf(i)`.
void MakeFiles(const std::string& dir, int count, std::string (*nameOf)(int));
void MakeDirs(const std::string& dir, int count, std::string (*nameOf)(int));

// Removes everything below `root` (not `root` itself) whatever its depth and permissions; mount
// points below it must have been unmounted. Iterative: one descriptor per level is never held.
void RemoveContents(const std::string& root);

// Gives every entry below `root` (and `root`) to `uid`:`gid`, without following links.
void ChownTree(const std::string& root, unsigned uid, unsigned gid);

// What a walk of one directory should count: every entry that is not a directory is a file of
// its own apparent size (a symbolic link, a FIFO, a device, a socket included; a further link of
// a file already counted in this walk adds 0 bytes), every directory on the same file system and
// not a mount root is a directory, entered; nothing else is looked at.
struct Count {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t dirs = 0;  // directories below, all levels
};

// The counts of a tree as a full scan of it should give them: its own files, then each directory
// directly below it in the host's order (its host path and its count, that directory included
// in dirs of the total only), counted in the walker's order so that hard links land where the
// walk puts them.
struct Expected {
  Count own;
  std::vector<std::pair<std::string, Count>> top;
  Count total;  // dirs: every directory below the root
};
Expected CountTree(const std::string& root);

// The rows of the table with the host directory they stand for; the free-space row left out.
struct Row {
  std::string hostDir;
  Spreadsheet sheet;
};
std::vector<Row> DirectoryRows();

// The checks that hold after any full scan of drive X: mapped on `root`, however it ended: the
// walk is over and back in the start directory, the table is the free-space row and rows of
// distinct directories, and the totals are the rows' sums.
void ExpectSoundTable(const std::string& root);
// ExpectSoundTable, and the scan ran to its end, each row holding what `want` says for its
// directory, no directory counted twice.
void ExpectScanMatches(const std::string& root, const Expected& want);

// Aborts the process, naming the test, when it is still alive after `seconds`: a hang is a
// failure with a reason, not a silent stall until the suite's timeout.
class Watchdog {
 public:
  explicit Watchdog(int seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  State* state_;
};

// Runs the enclosing scope as an unprivileged user: as root, the effective user and group become
// `nobody` (65534) with no supplementary groups, and root again at the end; as another user,
// nothing changes. ok() is false (with the reason) where neither is possible.
class Unprivileged {
 public:
  Unprivileged();
  ~Unprivileged();
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  static constexpr unsigned kUid = 65534;
  static constexpr unsigned kGid = 65534;

 private:
  bool ok_ = false;
  bool switched_ = false;
  std::vector<unsigned> groups_;
  std::string reason_;
};

// Whether the process has a mount namespace of its own, in which tests may mount: entered before
// main (unshare needs a process of one thread) when running as root, so that nothing a test
// mounts is seen outside the process or outlives it. NoMountsReason() says why not otherwise.
bool PrivateMounts();
const std::string& NoMountsReason();

// A mount for the life of the object (lazily unmounted at the end); ok() false where the process
// may not mount, with errno's reason in reason().
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* data = nullptr);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string target_;
  bool ok_ = false;
  std::string reason_;
};

// A memory file system on `dir` where the process may mount one (big trees are built and taken
// down there in a moment), else nothing: the tree stays on the disk.
class Scratch {
 public:
  explicit Scratch(const std::string& dir, const char* size = "2g");
  bool mounted() const { return mount_.ok(); }

 private:
  Mount mount_;
};

// The names in a directory, sorted.
std::vector<std::string> SortedNames(const std::string& dir);

// How many descriptors the process holds.
int OpenFds();

}  // namespace hostile
