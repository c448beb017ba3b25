// Inner pieces of the DOS-style file services, shared by their source files and their tests:
// the directory listing reader, name and date conversions, the mount table reader and the
// choice of drive letters. Nothing here keeps global state, so the listing reader can run on
// any thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dosfs.h"

struct statx;

namespace bounded {
class Closer;
}

namespace dos::detail {

// A directory (or file) by device and inode.
struct DirId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};
struct DirIdHash {
  size_t operator()(const DirId& id) const {
    return std::hash<std::uint64_t>()(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
  }
};

// A host name as a NameStore holds it: its bytes and a NUL, after one byte of their length
// (255 for a name of that length or longer, which is then measured). Eight bytes where a view
// takes sixteen: a listing of a million entries holds a million of them.
class HostName {
 public:
  HostName() = default;  // the empty name
  // The name whose length byte is at `stored` (a NameStore's, or a constant such as kDotName).
  static HostName Stored(const char* stored) { return HostName(stored + 1); }
  const char* data() const { return p_; }
  std::size_t size() const {
    const auto n = static_cast<unsigned char>(p_[-1]);
    return n < 255 ? n : std::char_traits<char>::length(p_);
  }
  bool empty() const { return p_[0] == '\0'; }
  char operator[](std::size_t i) const { return p_[i]; }
  operator std::string_view() const { return std::string_view(p_, size()); }
  friend bool operator==(HostName a, std::string_view b) { return std::string_view(a) == b; }

 private:
  explicit HostName(const char* p) : p_(p) {}
  static constexpr char kEmpty[2] = {0, 0};
  const char* p_ = kEmpty + 1;
};
inline constexpr char kDotName[] = "\x01.";
inline constexpr char kDotDotName[] = "\x02..";

// One entry of a directory as read from the host: everything a search record needs, from one
// status call. A long listing holds one per entry, so it is kept to 48 bytes.
struct Entry {
  HostName name;  // host name, bytes as they are (held by its listing)
  std::int64_t size = 0;
  std::int64_t alloc = 0;  // bytes allocated (AllocatedBytes)
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint8_t attrib = 0;
  bool regular : 1 = false;  // a regular file (hard links are counted once per walk)
  bool linked : 1 = false;   // it has more than one link
  bool plain : 1 = true;     // its DOS name is its host name (IsPlainName), found when read
  // A directory listed by its type alone, whose status is read when a search first returns it
  // (CompleteDirEntry); and an entry that turned out not to belong in the listing after all.
  bool pending : 1 = false;
  bool dropped : 1 = false;
  // Its status was read by name when it was listed, and it was no directory of another device
  // or mount then.
  bool looked : 1 = false;
};
static_assert(sizeof(Entry) <= 48);

// When a directory's status or entries last changed (its ctime).
struct ChangeTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool known = false;
  bool operator==(const ChangeTime& o) const {
    return known && o.known && sec == o.sec && nsec == o.nsec;
  }
};

// The status of an open directory, from one call on its descriptor.
struct DirStatus {
  Entry self;           // named "."
  bool hasMnt = false;  // the mount id is known
  std::uint64_t mnt = 0;
  bool rootKnown = false;  // the kernel says whether it is a mount root
  bool mountRoot = false;
  ChangeTime changed;       // of its status or its entries
  std::uint64_t bytes = 0;  // the size the file system gives the directory itself

  // Whether it is the root of a mount, or on another mount than its parent (for kernels that
  // report the mount id but not the mount-root attribute).
  bool OtherMount(bool parentHasMnt, std::uint64_t parentMnt) const {
    return rootKnown ? mountRoot : (hasMnt && parentHasMnt && mnt != parentMnt);
  }
};

// The flags of a walk's look at an entry by name: never through a symbolic link, never waking
// an automount point; an entry that may be a directory (and so a mount point of a server that
// does not answer) is looked at without asking the server, as its identity and mount are all
// the walk needs of it (its files' sizes are asked for as they are).
int EntryStatFlags(unsigned char type);
constexpr int kIdentityStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

// The host path of `name` in the directory `dir` ("/" + name in the root).
inline std::string HostPathBelow(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Reads the status of the directory open at `fd`. Returns 0 or the errno (ENOTDIR when it is
// no directory).
int StatDir(int fd, DirStatus* out);
// The room a directory record can take: its header, a name of 255 bytes and its end, aligned.
constexpr std::size_t kLongestRecord = (offsetof(struct dirent64, d_name) + 256 + 7) / 8 * 8;
// The buffer of this thread's directory reads (*size bytes): allocated on its first read, kept
// for its life, never cleared. Only the pages a read writes to take memory.
char* ReadBuffer(std::size_t* size);

// Whether the file system of device `dev` (a directory of it open at `fd`) fills a directory
// read until the buffer is full or the directory ends, as ext2/3/4 and tmpfs do: a read that
// left room for one more record then was the last. Asked once per device and thread.
bool FillsEveryRead(std::uint64_t dev, int fd);

// At most how many entries the directory open at `fd` (of status `dir`) holds, by its size on
// the file systems whose directory sizes bound that; 0 where they do not.
std::size_t MostEntries(const DirStatus& dir, int fd);

// Opens the directory `name` below the one open at `dirFd`, never through a symbolic link.
// Returns the descriptor, or -1 with errno set.
int OpenDirAt(int dirFd, const char* name);

// Whether `name` below the directory open at `dirFd` (of device `dev`, mount `mnt` where
// `hasMnt`) is a directory of another device or the root of another mount, read without a call
// that reaches a file system's server or triggers an automount: such a directory is never
// opened, since opening the root of a dead share waits on its server.
bool OnOtherMount(int dirFd, const char* name, std::uint64_t dev, bool hasMnt, std::uint64_t mnt);

// The device of a status, and whether an entry of that status is the root of a mount or on
// another mount than its parent (the same test as DirStatus::OtherMount). The status must hold
// STATX_MNT_ID where the kernel gives it.
std::uint64_t DevOf(const struct ::statx& st);
bool IsMountRoot(const struct ::statx& st, bool parentHasMnt, std::uint64_t parentMnt);
// The bytes the host allocated to a file of that status: its 512-byte blocks, which count
// what sparse files leave out and compressed ones save, and the tail of a last block. 0 for a
// directory, or when the file system gives no block count; the largest figure there is where
// the product would not fit.
std::int64_t AllocatedBytes(const struct ::statx& st);

// The names of a listing's entries, copied into blocks that never move: one allocation for many
// names, read in the order they were written.
class NameStore {
 public:
  // A copy of `name`. A new block holds at least `room` bytes (the names still to come, when
  // the caller knows them), so that a small listing takes a small block.
  HostName Add(std::string_view name, std::size_t room = 0);
  // Forgets every name; the first block is kept for the next ones.
  void Clear();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t firstSize_ = 0;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// A directory's entries in the host's order, without "." and "..", and without the
// directories that a walk must not enter: those on another device and mount roots.
struct Listing {
  std::uint64_t dev = 0;  // of the directory read
  std::uint64_t ino = 0;
  Entry self;               // "." (its own status)
  Entry parent;             // ".." (the status of its parent)
  ChangeTime changed;       // its change time when it was read
  bool parentRead = false;  // `parent` was read through this directory's own ".."
  std::vector<Entry> entries;
  NameStore names;       // the entries' names
  std::size_t dirs = 0;  // how many of the entries are directories
  bool lazy = false;     // its directories were listed by their type alone (ReadOptions)
  bool hasMnt = false;   // the mount id of the directory read, when known
  std::uint64_t mnt = 0;
  // The first entry of each exact host name, built by the walker's thread at the first search
  // by name of a long listing (a row's date is looked up in the start directory's listing).
  mutable std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> byName;
};

// The listing held by `listing` alone, emptied to be read into again (its blocks keep their
// size); none when anything else still holds it.
std::shared_ptr<Listing> ForReuse(std::shared_ptr<const Listing> listing);

// What the caller of ReadListing already knows.
struct ReadOptions {
  const DirStatus* self = nullptr;  // the directory's status as its opener read it
  const Entry* parent = nullptr;    // its parent's status: no ".." is read
  bool rewind = true;               // false: nothing has read from the descriptor yet
  // Directories that the file system names as such in the listing are not looked at: a walk
  // on one thread opens each as it enters it, and reads its status there.
  bool lazyDirs = false;
  // A directory of many entries has their status read on up to this many threads (no fault
  // check is passed then: the seam's n-th call would differ from run to run).
  int threads = 1;
};

// The calling thread's pump (SetWaitPump): ReadListing calls it every few milliseconds, and
// gives the read up (ECANCELED) when it returns false.
void SetPump(std::function<bool()> pump);

// Reads the directory open at `dirFd` (from its start; the descriptor's offset is used, so no
// two readers may share one descriptor). Returns 0, or the errno that made the read fail. An
// entry that vanishes before its status is read is left out; one whose status cannot be read
// for another reason is kept with size 0 and no date.
int ReadListing(int dirFd, Listing* out, const ReadOptions& options);

// Completes entry `e` of `listing` (open at `dirFd`), a directory listed by its type alone: with
// `open`, opens it and reads its status there, setting *fd to the open directory (for the step
// into it) and *status; otherwise, or where it cannot be opened, looks its name up (*fd is then
// -1). Returns false, and marks the entry dropped, when it does not belong in the listing after
// all: gone, or on another device or mount. Only the walker's thread sees such a listing.
bool CompleteDirEntry(int dirFd, const Listing& listing, Entry* e, bool open, int* fd,
                      DirStatus* status);

// Completes every directory of `listing` (open at `dirFd`) listed by its type alone, each looked
// up by name, on up to `threads` threads when there are many: a start directory of thousands of
// directories is otherwise a long wait on the walker's thread.
void CompleteDirEntries(int dirFd, Listing* listing, int threads);

// A directory descriptor shared by those who read below it (the walk's path, the summing
// threads); closed with the last, on `closer` where it has one.
struct SharedFd {
  explicit SharedFd(int f, std::shared_ptr<bounded::Closer> c = nullptr)
      : fd(f), closer(std::move(c)) {}
  ~SharedFd();
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int fd;
  bool fresh = true;  // nothing has read its entries yet (a read need not rewind it)
  std::shared_ptr<bounded::Closer> closer;
};
using SharedFdPtr = std::shared_ptr<SharedFd>;

// The number of directory listings read since the process started (ReadDirCount).
std::uint64_t ReadCount();

// Packs a modification time (seconds since the epoch) as local DOS date and time; both are 0
// for a date outside 1980-2107.
void PackDosTime(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time);

// DOS attributes of an entry from its mode, owner and name, as the effective user sees it.
int AttributesOf(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::string_view name);

// Host name -> DOS name: a backslash becomes U+F05C. DOS name -> host name: the reverse.
// U+F05C and U+F05D inside a host name are written with U+F05D before them, so that the DOS
// names of two host names always differ. IsPlainName: the DOS name is the host name itself.
std::string ToDosName(std::string_view host);
std::string ToHostName(std::string_view dosName);
bool IsPlainName(std::string_view host);

// The DOS pattern match of a search ("*.*", "*", "*.", and otherwise '?' and '*' wildcards
// over the whole name, ASCII case ignored).
using dos::EqualNoCase;
bool MatchPattern(std::string_view pattern, std::string_view dosName);
bool HasWildcard(std::string_view pattern);

// One line of /proc/self/mountinfo.
struct MountEntry {
  int id = 0;
  int parent = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;  // the part of the file system mounted: "/" unless a bind mount
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

// Parses mountinfo text: octal escapes ("\040") in paths undone, optional fields skipped up to
// " - ". Malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Chooses the letters of the host's file systems. `taken[i]` is true for a letter already
// mapped; `mappedDirs` are the mapped letters' resolved directories (a file system mounted at
// one of them gets no letter of its own). Returns (letter number, mount path) pairs: "/" as C:
// (or the first free letter from D: when C: is mapped), then every local device-backed file
// system from D: to Z: in the bytewise order of mount paths, one letter per device.
std::vector<std::pair<int, std::string>> AssignDriveLetters(
    const std::vector<MountEntry>& mounts, const bool taken[26],
    const std::vector<std::string>& mappedDirs);

// The host directory of a drive, when it exists (for the figures).
std::optional<std::string> DriveHostDir(int drive);

// A drive's figures from its file system's counts: capacity = total blocks x fragment size (the
// block size where no fragment size is given), free = blocks available x fragment size but never
// more than the capacity, each at most the largest 64-bit figure; cluster shift
// k = floor(log2(max(fragment size, 512) / 512)).
struct FsFigures {
  std::int64_t capacity = 0;
  std::int64_t free = 0;
  int clusterShift = 0;
};
FsFigures FiguresOf(std::uint64_t blocks, std::uint64_t available, std::uint64_t fragment,
                    std::uint64_t blockSize);

}  // namespace dos::detail

namespace dos::detail {

// Called by a summing thread before it opens a directory (tests hold a step there, as a server
// that does not answer would). Null by default.
void SetStepHook(void (*hook)(const char* name));
// Whether every summing thread waits for work with nothing queued (its descriptors let go).
bool SummingIdle();
// Called by a summing thread to tell whether it has read from the disk since it last asked
// (its count of blocks read in, when null): while it has, more threads than the walk's run,
// to have more reads outstanding. Tests make every read one from the disk.
void SetDiskReadProbe(bool (*probe)());
// The summing threads there are now.
int SummingThreads();
// Begins a look of the walk's thread at the directory it queues subtrees from, and returns its
// number: a subtree whose root was opened before it (SubtreeTotals::looksBefore is less) is
// told about by what the look finds.
std::uint64_t BeginLook();

// Summing whole subtrees (dosfs_subtree.cpp): one walk's subtrees, queued in the walk's order.
class Subtrees {
 public:
  // `threads`: the threads that sum (started once, then kept); `excludes`: the directories
  // they never enter (null: none).
  Subtrees(int threads, std::shared_ptr<const ExcludeRules> excludes);
  ~Subtrees();  // gives up what is still queued
  Subtrees(const Subtrees&) = delete;
  Subtrees& operator=(const Subtrees&) = delete;
  // Queues the subtree of `name` below the directory open at `parent` (on mount `mnt`, device
  // `dev`, which the walk does not leave). `again`: summed whole, whatever was counted before.
  // `host`: the subtree's host path, where there are `excludes`.
  std::uint64_t Queue(const SharedFdPtr& parent, std::string_view name, bool hasMnt,
                      std::uint64_t mnt, std::uint64_t dev, bool again, std::string host);
  int Take(std::uint64_t ticket, SubtreeTotals* out, const std::function<bool()>& pump);
  // The next directory of the walk's own path, from the drive's root down to its start: no
  // subtree enters one of them.
  void Seen(const DirId& id);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace dos::detail
