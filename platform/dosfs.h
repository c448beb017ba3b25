// DOS-style file services over the host file system: drive letters mapped onto host directories,
// per-drive current directories tracked by this layer, find first/next with attribute masks.
//
// Names are the host's, long and in their own case, as bytes; a backslash inside a host name is
// shown as U+F05C (and maps back). Paths are DOS paths: "C:\DIR\SUB". Nothing here has a length
// limit: the current directory is tracked by this layer, not the kernel's, so depth is not bound
// by the host's path length. No symbolic link is followed, no other file system is entered, no
// mount root and no directory already on the current path is listed as a directory to enter.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace dos {

// DOS attribute bits.
constexpr int FA_RDONLY = 0x01;  // not writable by the user
constexpr int FA_HIDDEN = 0x02;  // name begins with a dot
constexpr int FA_SYSTEM = 0x04;
constexpr int FA_LABEL = 0x08;
constexpr int FA_DIREC = 0x10;
constexpr int FA_ARCH = 0x20;  // a regular file
// Not a DOS bit: with FA_DIREC, a search returns directories alone. The walk's search for the
// directories to enter passes every file by otherwise, once more after the search for files.
constexpr int FA_DIRONLY = 0x100;

struct SearchState;  // the layer's; holds the listing being searched

// The search record of find first/next.
struct ffblk {
  int ff_attrib = 0;
  std::uint16_t ff_ftime = 0;  // packed DOS time (local)
  std::uint16_t ff_fdate = 0;  // packed DOS date (local); 0 outside 1980-2107
  std::int64_t ff_fsize = 0;   // apparent size; 0 for a further link of a file counted before
  std::int64_t ff_falloc = 0;  // bytes allocated on the host (blocks x 512); 0 as ff_fsize is
  std::string ff_name;         // DOS name (backslashes shown as U+F05C)
  std::shared_ptr<SearchState> state;
};

// Searches for entries matching `path` and `attrib`. `path` is a path whose last component is a
// pattern: "*.*" (every name), "*." (names without a dot, and "." and ".."), or a name, looked
// up without regard to ASCII case (an exact match wins). A path without a directory searches the
// current directory. Directories match when `attrib` has FA_DIREC; other entries match when
// their FA_HIDDEN / FA_SYSTEM bits are all in `attrib`, and never with FA_DIRONLY. "." and ".."
// come first in every directory but a drive's root. Entries come in the host's directory order.
// Returns 0 when an entry was found, -1 otherwise (errno: ENOENT no match or no such directory,
// EACCES unreadable).
int findfirst(const char* path, ffblk* blk, int attrib);
int findnext(ffblk* blk);

// Changes the current directory of the drive named in `path` (or the current drive): one
// component at a time, "." and ".." included, never through a symbolic link; ".." fails at a
// drive's root and is checked by device and inode against the tracked path. Entering a directory
// on another device, a mount root, or one already on the path fails (ELOOP / EXDEV). 0 on
// success, -1 with errno otherwise; on failure the current directory is unchanged.
int chdir(const char* path);
// Enters the exact host directory `hostPath` (as current_host_dir() returned it): the drive
// whose directory contains it becomes current and its components are entered from that drive's
// root, spelled exactly. 0 on success, -1 with errno.
int chdir_host(const std::string& hostPath);
// "X:\PATH" of the current drive: letter upper-cased, components spelled as when entered.
std::string getcwd();
// The host path of the current directory of the current drive.
std::string current_host_dir();
// The current drive: 0 = A. setdisk returns the number of drives (26) and ignores an unknown one.
int getdisk();
int setdisk(int drive);

// Drives.
struct Drive {
  int number = 0;       // 0 = A
  std::string hostDir;  // resolved once when the table is built
  bool mapped = false;  // from the settings' DRIVES section (or MapDrive)
};
// Builds the drive table: `mapped` letters first (value: an absolute host directory; one that is
// not an existing directory maps nothing), then every local device-backed file system and "/"
// (C: unless mapped), from D: in the bytewise order of their mount paths. The current drive is
// the one whose directory is the longest prefix of the working directory. Each drive's current
// directory is its root.
void BuildDriveTable(const std::vector<std::pair<char, std::string>>& mapped);
// Maps one letter onto a directory (tests). Returns false when `hostDir` is not a directory.
bool MapDrive(char letter, const std::string& hostDir);
// Forgets every drive (tests).
void ClearDrives();
std::vector<Drive> Drives();
bool DriveExists(int drive);

// Drive figures, each query bounded in time (2 s); a query that fails or times out gives false
// and 0. While a query of a drive still hangs (a dead network mount), the next ones of that
// drive give false at once instead of waiting again. capacity = total blocks x fragment size; free
// = blocks available to the user x fragment size; cluster shift k = floor(log2(max(fragment size,
// 512) / 512)).
bool GetDiskCapacity(int drive, std::int64_t* bytes);
bool GetDiskFree(int drive, std::int64_t* bytes);
bool GetClusterShift(int drive, int* shift);
// The identity of the drive's file system (statvfs's f_fsid: on most file systems drawn from
// the volume's UUID, so it survives remounts and reboots), with the same bound.
bool GetFileSystemId(int drive, std::uint64_t* id);

// A walk is a scan or a drill-down: between these calls each hard-linked file counts its size
// once (the first link found by a file search, in the walker's order) and each directory is read
// from the host once, however many searches are made of it.
void BeginWalk();
void EndWalk();

// How many directory listings the searches have read since the process started (the subtrees
// summed on other threads are not counted). Tests use it to see that a walk reads each
// directory once.
std::uint64_t ReadDirCount();

// A walk reads directories on this many threads, its own included: the others sum the subtrees
// below its start ahead of it (0, the default: one per core less one core in six; 1 = the
// walk's own alone: each directory is read when the walk arrives, for slow spinning disks).
// What the walk sees, hard links included, is the same either way. While a fault of the test
// seam is waiting, the walk reads everything itself.
void SetWalkThreads(int threads);

// Whole subtrees summed on the walk's threads. In a walk on several threads the walker takes
// the sums of each directory directly below its start directory, in its own order, instead of
// searching every directory below it; the sums are exactly what its searches would have found
// there, but for the files with several links, which it counts itself at their first place.

// a + b, or the largest (smallest) there is where the sum would not fit: sums of sizes (sparse
// files of 2^62 bytes and more) stop at the largest figure rather than turning negative or
// wrapping to a small one.
inline std::int64_t AddSizes(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}
inline std::uint64_t AddCounts(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The slack of one file at the cluster sizes 2K to 64K: (c - size % c) % c for c = 2048 << i,
// taken with a mask (c is a power of two): the walk does this for every file.
inline void AddSlack(std::uint64_t size, std::uint64_t overhang[6]) {
  for (int i = 0; i < 6; ++i)
    overhang[i] = AddCounts(overhang[i], (0 - size) & ((std::uint64_t{2048} << i) - 1));
}

// A regular file with more than one link.
struct LinkedFile {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t alloc = 0;  // bytes allocated
};

struct SubtreeTotals {
  std::int64_t files = 0;          // every entry that is not a directory, at every level
  std::int64_t bytes = 0;          // their sizes, but for the files in `links`
  std::int64_t dirs = 0;           // directories below it that a walk enters (or fails to)
  std::uint64_t overhang[6] = {};  // the slack of the files counted in `bytes`
  std::int64_t alloc = 0;          // the bytes allocated to the files counted in `bytes`
  std::vector<LinkedFile> links;   // files with several links, each time it was met
  std::uint64_t dev = 0;           // the directory summed
  std::uint64_t ino = 0;
  int err = 0;  // why it could not be summed (its sums are then 0)
  // Directories below it whose reading did not answer within the bound: each was given up,
  // as one that cannot be entered. Their DOS paths from the walk's start directory.
  std::vector<std::string> stuck;
  // The host paths of the directories below it that the walk's exclusions kept it out of,
  // in bytewise order.
  std::vector<std::string> excluded;
  // How many looks at its parent the walk had begun when the directory was opened (StillListed).
  std::uint64_t looksBefore = 0;
};

// While the calling thread waits on the host (a search, a change of directory: every call on a
// drive's file system runs on that drive's worker), `pump` is called every few milliseconds; when
// it returns false the call is given up (ECANCELED) once it has not ended soon after. An empty
// function sets none.
void SetWaitPump(std::function<bool()> pump);

// What the calling thread does while it waits for a drive's worker outside a walk (when no pump
// is set): `begin` and `end` frame each wait, and `serve` is called every few milliseconds in
// between. The window layer sets it to keep its windows painted; by default nothing is served.
struct IdleServe {
  void (*begin)() = nullptr;
  void (*serve)() = nullptr;
  void (*end)() = nullptr;
};
void SetIdleServe(IdleServe idle);

// The DOS paths of the directories whose step on the drive's file system did not answer within
// the bound since the last call (or the walk's start), each once; the call failed with ETIMEDOUT.
// Until that step returns, every later call on the same drive fails at once with EAGAIN.
std::vector<std::string> TakeNotAnswering();

// Whether this walk sums subtrees (several threads, and no fault of the test seam waiting).
bool SubtreesOn();
// Queues the sums of the directory that the last search of the current directory returned
// (`again` false), or of the current directory itself (`again` true: it was entered and was
// not the directory summed). Returns its ticket; 0 when there is nothing to queue.
std::uint64_t QueueSubtree(bool again = false);
// Takes the sums of `ticket`, waiting for them; `pump` is called every few milliseconds while
// it waits, and gives the wait up when it returns false (ECANCELED). A step of the sums that
// does not answer within the bound (faults::Bound) is given up and named in `stuck`; the thread
// stuck in it is left behind. 0 on success.
int TakeSubtree(std::uint64_t ticket, SubtreeTotals* out, const std::function<bool()>& pump);
// The sums of the current directory's own files (its `dirs` is 0), as the search of its files
// would find them, without a search record per file. 0, or the search's errno.
int SumFilesHere(SubtreeTotals* out);
// Whether the current directory is the directory (dev, ino).
bool CurrentDirIs(std::uint64_t dev, std::uint64_t ino);

// The directory that the last search of the current directory returned, as the listing has it.
// `hostName` is the listing's (NUL-terminated) and lasts as long as the search that returned it.
struct ListedDir {
  std::string_view hostName;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};
// The directory the last search of the current directory returned; false when it returned none.
bool LastListedDir(ListedDir* out);
// Whether the walk may add the sums of a subtree for a directory of the current directory
// without entering it (StillListed): subtrees are summed, and the drive's steps run on this
// thread, so that a look at the current directory costs a system call and no worker's step.
bool MergesWithoutEntering();
// Whether the sums of a subtree (TakeSubtree) stand for `listed` (LastListedDir): the directory
// summed is the one listed, and the current directory still holds it under that name. That is so
// when the current directory's change time has stayed what it was before its first subtree was
// queued (a name renamed, removed or made in it changes that time), read once the directory
// summed had been opened (one look serves every subtree opened before it); or, when that time
// was too recent to tell a later change by or has changed since, when a look at the name finds
// it. The summing thread that opened it checked device, mount and loop as the walk's own step
// does.
bool StillListed(const ListedDir& listed, const SubtreeTotals& sums);
// The tree may have changed just now (the walk's hook ran): the next StillListed looks again.
void TreeMayHaveChanged();
// Whether this walk counts the size of the file (dev, ino) with several links here: true at
// its first place in the walk, false after.
bool CountLinkOnce(std::uint64_t dev, std::uint64_t ino);

// A file by device and inode.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
// The files with several links whose size this walk counted since the last call (at their
// first place), in the order counted; the walk goes on counting each once. The rows of a walk
// take them as they are made, so each row knows the files it holds.
std::vector<FileId> TakeCountedLinks();
// Within a walk: these files count as counted already, so no link of them adds its size (a
// rescan of one row: the files other rows hold stay theirs).
void CountLinksAsSeen(const std::vector<FileId>& files);

// The host name a DOS name of a search stands for: a backslash is shown as U+F05C, and U+F05C
// or U+F05D of a host name with U+F05D before it, so that no two host names share a DOS name.
std::string HostNameOf(std::string_view dosName);

// Directories a walk never enters: a pattern without "/" matches a directory's host name, one
// with "/" its whole host path (as the drive's resolved directory spells it), by
// fnmatch without flags, so "*" also crosses "/". A directory that matches counts as one that
// cannot be entered.
struct ExcludeRules {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  bool empty() const { return names.empty() && paths.empty(); }
  // Whether the directory of host name `hostName` matches; `hostPath` gives its host path, and
  // is called only when a path pattern is there to match.
  bool Matches(const char* hostName, const std::function<std::string()>& hostPath) const;
};
// The rules of the values of the settings' lines. An empty value, and one that holds "/" but
// begins with neither "/" nor a wildcard ("*", "?", "["), match nothing: their indices go to
// `refused`, in their order. A path pattern's trailing "/" is dropped.
ExcludeRules ParseExcludes(const std::vector<std::string>& values,
                           std::vector<std::size_t>* refused);
// The rules of the walks that begin from now on (none: every directory is entered).
void SetExcludes(ExcludeRules rules);
// The rules in force; null when there are none, so that a walk without any does no work for them.
std::shared_ptr<const ExcludeRules> Excludes();
// Whether the directory `dosName` of the current directory is excluded in this walk; when it is,
// *hostPath is its host path.
bool ExcludedHere(const std::string& dosName, std::string* hostPath);

// Upper- and lower-casing of ASCII letters only, as the program's names need, and equality
// with ASCII case ignored.
inline std::string ToUpperAscii(std::string s) {
  return ascii::ToUpper(std::move(s));
}
inline std::string ToLowerAscii(std::string s) {
  return ascii::ToLower(std::move(s));
}
using ascii::EqualNoCase;

// A name as one line, for a row of the view or the report: each control character (a newline
// in a file name) becomes '?'.
std::string PrintableName(std::string_view name);

}  // namespace dos
