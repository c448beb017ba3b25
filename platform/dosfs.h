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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A walk is a scan or a drill-down: between these calls each hard-linked file counts its size
// once (the first link found by a file search, in the walker's order) and each directory is read
// from the host once, however many searches are made of it.
void BeginWalk();
void EndWalk();

// How many directory listings the searches have used since the process started: read for a
// search, or read ahead and taken by the walk (a read ahead the walk did not take, or read
// again itself, is not counted). Tests use it to see that a walk reads each directory once.
std::uint64_t ReadDirCount();

// A walk reads directories on this many threads, its own included: the others read ahead the
// directories it will visit next (0, the default: one per core less one core in six; 1 = the
// walk's own alone: each directory is read when the walk arrives, for slow spinning disks). A
// listing read ahead is taken only when the walk arrives in the directory it was read from
// (checked by device and inode); what the walk sees, hard links included, is the same either
// way. While a fault of the test seam is waiting, the walk reads everything itself.
void SetReadAheadThreads(int threads);

// The host name a DOS name of a search stands for: a backslash is shown as U+F05C, and U+F05C
// or U+F05D of a host name with U+F05D before it, so that no two host names share a DOS name.
std::string HostNameOf(std::string_view dosName);

// Upper- and lower-casing of ASCII letters only, as the program's names need.
std::string ToUpperAscii(std::string s);
std::string ToLowerAscii(std::string s);

// A name as one line, for a row of the view or the report: each control character (a newline
// in a file name) becomes '?'.
std::string PrintableName(std::string_view name);

}  // namespace dos
