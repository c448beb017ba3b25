// The state the DOS-style file services share between their source files: the drive table, each
// drive's current path as a stack of frames, and the walk under way. All of it belongs to the
// thread that calls the services (the window's); the threads that sum subtrees see only what
// is handed to them.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/bounded.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos::fs {

using detail::DirId;
using detail::DirIdHash;
using detail::DirStatus;
using detail::Entry;
using detail::Listing;
using detail::SharedFd;
using detail::SharedFdPtr;

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline SharedFdPtr Share(UniqueFd fd) {
  return std::make_shared<SharedFd>(fd.release());
}

// One directory of a current path.
struct Frame {
  std::string hostName;  // empty for the drive's root
  DirId id;
  bool hasMnt = false;  // the mount id is known
  std::uint64_t mnt = 0;
  // Its descriptor, held while its drive is current and it is among the last few frames.
  SharedFdPtr fd;
  std::optional<DirStatus> status;  // read when `fd` was opened, while nothing has read from it
  std::shared_ptr<const Listing> listing;  // kept while a walk runs
  // Its change time as the walk last saw it.
  detail::ChangeTime seen;
};

// How many of the last frames of the current path hold their descriptor while a walk runs:
// enough for the walk's steps back up, few enough for any depth. Outside a walk only the
// current directory does.
constexpr size_t kHeldInWalk = 16;

struct DriveState {
  bool present = false;
  bool mapped = false;
  // Resolved once; a mapped value whose resolution did not answer when the table was built is
  // kept as it was given and resolved at the first opening of its root that answers.
  std::string hostDir;
  bool resolved = true;
  // The calls on its file system that may wait on a server (opening its root).
  bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  std::vector<Frame> frames;                            // [0] is the root
  std::string dosPath;                                  // "\A\B"; empty at the root
  std::string hostPath;                                 // hostDir + "/A/B"
  std::vector<size_t> dosEnds;                          // length of dosPath up to each frame
  std::vector<size_t> hostEnds;                         // length of hostPath up to each frame
  std::unordered_map<DirId, size_t, DirIdHash> onPath;  // frame index of each directory
};

// The drives by number (0 = A).
extern DriveState gDrives[26];
// The current drive.
extern int gCurrent;
// The current drive's current directory must be opened from its root before it is used (it
// has just become current); what has gone of its path is given up then.
extern bool gCwdCheck;
// Between BeginWalk and EndWalk.
extern bool gWalking;
// The directories this walk never enters (null: none).
extern std::shared_ptr<const ExcludeRules> gWalkExcludes;
// This walk's subtrees summed on several threads, when it sums them.
extern std::unique_ptr<detail::Subtrees> gSubtrees;
// The threads a walk takes besides its own (SetReadAheadThreads).
int HelperThreads();

// The directory entry a search last returned: the walker enters it next, as a rule.
struct LastListed {
  const Listing* listing = nullptr;
  size_t index = 0;
};
extern LastListed gLast;

// A directory that a search opened to complete its entry: the walk's next step goes into it,
// as a rule (EnterListed).
struct OpenedEntry {
  std::shared_ptr<const Listing> listing;
  size_t index = 0;
  UniqueFd fd;
  DirStatus status;
};
extern OpenedEntry gOpened;

// Counts the file (dev, ino) with several links: true at its first place in the walk.
bool CountLink(std::uint64_t dev, std::uint64_t ino);

inline bool ValidDrive(int drive) {
  return drive >= 0 && drive < 26 && gDrives[drive].present;
}

inline int Fail(int err) {
  errno = err;
  return -1;
}

// Whether host directory `dir` is `path` or one of its ancestors.
inline bool IsPathPrefix(const std::string& dir, const std::string& path) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

inline char Upper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

inline DirId IdOf(const Entry& e) {
  return DirId{e.dev, e.ino};
}

// ---- one directory (dosfs_paths.cpp)

// Reads the status of the directory open at `fd`, its mount id from /proc where statx gives none.
int StatDirFd(int fd, DirStatus* out);
// A frame for a directory just opened.
Frame FrameOf(const std::string& hostName, const DirStatus& st);
// Opens the child directory `hostName` of `parent` (open at `parentFd`): never through a link,
// never onto another device or another mount. The caller checks for loops.
int OpenChild(int parentFd, const Frame& parent, const std::string& hostName, UniqueFd* out,
              Frame* frame);
// Checks that ".." of the directory open at `fd` is `expected`.
int CheckParent(int fd, const DirId& expected);
// Opens the parent of the directory open at `fd` and checks that it is `expected`.
int OpenParent(int fd, const DirId& expected, UniqueFd* out, DirStatus* status = nullptr);
// Whether the directory of frame `f` may have changed since the walk last looked at it.
bool MayHaveChanged(Frame& f);

// A listing the walker let go of, kept to be read into again; the spares go at the walk's end.
void KeepForReuse(std::shared_ptr<const Listing> listing);
void ClearSpareListings();
// The listing of a directory: the one kept in its frame during a walk, else read afresh from
// `fd` (and kept when `frame` is one of the current path's). `above` is the listing of the
// directory above, when the walk has it: it gives ".." without a look at the host.
int GetListing(Frame* frame, bool keep, SharedFd* fd, const Listing* above,
               std::shared_ptr<const Listing>* out);
// Looks up the child directory named `dosName` in `parent`: the exact host name first, else the
// first directory whose name matches without regard to ASCII case, in directory order.
int LookupChild(SharedFd& parentFd, Frame* parent, bool keepListing, std::string_view dosName,
                bool exactOnly, UniqueFd* out, Frame* frame);

// ---- a drive's current path (dosfs_paths.cpp)

void ResetPath(DriveState& d, Frame root);
void Truncate(DriveState& d, size_t keep);
void Push(DriveState& d, Frame f);
// Lets go of every descriptor of a drive's path (it is no longer current).
void ReleaseFds(DriveState& d);
// Gives frame `k` the descriptor `fd` (just opened, with status `st`) when it is in the band.
void Hold(DriveState& d, size_t k, const SharedFdPtr& fd, const DirStatus* st);
// Opens frame `to` of drive `d` from its root, each step checked against the recorded device
// and inode. On a mismatch returns ESTALE and sets *reached to the frames still valid.
int OpenChain(DriveState& d, size_t to, UniqueFd* out, size_t* reached = nullptr,
              DirStatus* status = nullptr);
// Makes sure the current drive's current directory can be opened once it has become current.
// When part of its path has gone, the current directory becomes the deepest directory of it
// that is still there.
int EnsureCwd();
// The descriptor of frame `k` of the current drive: held, or opened from the nearest frame that
// holds one, down by name or up by "..", each step checked by device and inode. Frames in the
// band keep what is opened for them.
int FrameFd(DriveState& d, size_t k, SharedFdPtr* out);
// Opens frame `k` of drive `drive`: for the current drive as FrameFd does, for another one from
// its root.
int OpenFrame(int drive, size_t k, SharedFdPtr* fd);

// ---- DOS paths (dosfs_paths.cpp)

std::vector<std::string_view> SplitDos(std::string_view p);
// Splits an optional "X:" off a DOS path; -1 when the path names no drive.
int TakeDrive(std::string_view* p);
// A directory named by a DOS path, as frames of the drive's current path to keep and
// components to look up below them.
struct Target {
  size_t keep = 0;                      // frames of the current path (at least the root)
  std::vector<std::string_view> extra;  // then these, looked up in turn
};
int Normalize(const DriveState& d, bool absolute, const std::vector<std::string_view>& comps,
              Target* t);

// ---- drives (dosfs_drives.cpp)

// Opens the root of drive `d` within the bound: ETIMEDOUT when it does not answer (or an
// earlier opening of it still hangs), so that a dead share holds the window once at most.
int OpenRoot(DriveState& d, UniqueFd* out, Frame* frame);

}  // namespace dos::fs
