// Inner pieces of the DOS-style file services, shared by their source files and their tests:
// the directory listing reader, name and date conversions, the mount table reader and the
// choice of drive letters. Nothing here keeps global state, so the listing reader can run on
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dos::detail {

// One entry of a directory as read from the host: everything a search record needs, from one
// status call.
struct Entry {
  std::string name;  // host name, bytes as they are
  std::int64_t size = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t nlink = 1;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint8_t attrib = 0;
  bool regular = false;  // a regular file (hard links are counted once per walk)
};

// A directory's entries in the host's order, without "." and "..", and without the
// directories that a walk must not enter: those on another device and mount roots.
struct Listing {
  std::uint64_t dev = 0;  // of the directory read
  std::uint64_t ino = 0;
  Entry self;    // "." (its own status)
  Entry parent;  // ".." (the status of its parent)
  std::vector<Entry> entries;
};

// Reads the directory open at `dirFd` (from its start; the descriptor's offset is used, so no
// two readers may share one descriptor). Returns 0, or the errno that made the read fail. An
// entry that vanishes before its status is read is left out; one whose status cannot be read
// for another reason is kept with size 0 and no date.
int ReadListing(int dirFd, Listing* out);

// The number of directory listings read from the host since the process started.
std::uint64_t ReadCount();

// Packs a modification time (seconds since the epoch) as local DOS date and time; both are 0
// for a date outside 1980-2107.
void PackDosTime(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time);

// DOS attributes of an entry from its mode, owner and name, as the effective user sees it.
int AttributesOf(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::string_view name);

// Host name -> DOS name: a backslash becomes U+F05C. DOS name -> host name: the reverse.
std::string ToDosName(std::string_view host);
std::string ToHostName(std::string_view dosName);

// ASCII-only case-insensitive equality, and the DOS pattern match of a search ("*.*", "*",
// "*.", and otherwise '?' and '*' wildcards over the whole name, ASCII case ignored).
bool EqualNoCase(std::string_view a, std::string_view b);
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

}  // namespace dos::detail
