// The state the DOS-style file services share between their source files: the drive table, each
// drive's current path as a stack of frames, and the walk under way. All of it belongs to the
// thread that calls the services (the window's); the threads that sum subtrees see only what
// is handed to them.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// The closer of the drive whose step runs on this thread (a drive's worker), else none: a
// descriptor opened in such a step is closed off the window's thread, as its file system's
// close() may wait on the server (RunOnDrive sets it).
extern thread_local std::shared_ptr<bounded::Closer> tStepCloser;

// A descriptor that closes itself: on the closer of the drive's worker that opened it, else
// here.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) { reset(fd); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), closer_(std::move(o.closer_)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
      closer_ = std::move(o.closer_);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    closer_.reset();
    return std::exchange(fd_, -1);
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      if (closer_)
        closer_->Close(fd_);
      else
        bounded::CloseNow(fd_);
    }
    fd_ = fd;
    closer_ = fd >= 0 ? tStepCloser : nullptr;
  }
  // Closed here from now on (a local disk's, whose close() never waits on a server).
  void CloseHere() { closer_.reset(); }

  friend SharedFdPtr Share(UniqueFd fd);

 private:
  int fd_ = -1;
  std::shared_ptr<bounded::Closer> closer_;
};

inline SharedFdPtr Share(UniqueFd fd) {
  std::shared_ptr<bounded::Closer> closer = std::move(fd.closer_);
  return std::make_shared<SharedFd>(std::exchange(fd.fd_, -1), std::move(closer));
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
  // The calls on its file system that may wait on a server, and the worker that runs them
  // (made at the first).
  bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  std::unique_ptr<bounded::Worker> worker;
  // What closes the descriptors its worker opened (its thread is made at the first).
  std::shared_ptr<bounded::Closer> closer = std::make_shared<bounded::Closer>();
  // Its file system is on a local disk or in memory (as its root was last opened): no call on it
  // waits on a server, and the steps of the walk run on the calling thread, at the disk's speed.
  bool local = false;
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
// The threads a walk takes besides its own (SetWalkThreads).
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
  std::shared_ptr<const Listing> read;  // its own listing, read in the same step (ReadsWithOpening)
};
extern OpenedEntry gOpened;

// What the window's thread serves while it waits for a drive's worker (SetWaitPump).
extern std::function<bool()> gWaitPump;
// What it serves while it waits outside a walk (SetIdleServe).
extern IdleServe gIdleServe;
// The directories whose step did not answer, not yet taken (TakeNotAnswering).
extern std::vector<std::string> gNotAnswering;

// Whether the steps on drive `d` run on the calling thread: its file system cannot wait on a
// server, no fault of the test seam waits (a hang of the seam stands for a server's), and no
// earlier step of the drive still hangs (the worker refuses the next ones then).
inline bool StepsHere(const DriveState& d) {
  return d.local && !faults::Armed() && d.lane->hanging.load(std::memory_order_relaxed) == 0;
}

// Runs `step` on drive `d`'s worker (on the calling thread where StepsHere), the calls in it that
// may wait on the drive's server, and waits for it within the bound, serving gWaitPump meanwhile.
// Returns 0 when it ran, ETIMEDOUT when it did not answer in time (noted for TakeNotAnswering as
// the directory `name` below the drive's current path, that path itself, or with "\\" its root),
// EAGAIN when an earlier step still hangs, ECANCELED when the pump gave the wait up. `step` owns
// all it uses: it may outlive the call. With `onWorker`, it runs on the worker wherever the
// drive is: the opening of its root, which finds out what file system is there now. Without
// `note`, a step that does not answer is not noted: the caller names it (NoteNotAnswering).
int RunOnDrive(DriveState& d, std::function<void()> step, std::string_view name = {},
               bool onWorker = false, bool note = true);
// As RunOnDrive, for a step that returns a result, moved to *out when it ran.
template <typename R, typename F>
int OnDrive(DriveState& d, F step, R* out, std::string_view name = {}, bool onWorker = false,
            bool note = true) {
  if (!onWorker && StepsHere(d)) {
    *out = step();
    return 0;
  }
  auto slot = std::make_shared<std::optional<R>>();
  if (int why = RunOnDrive(
          d, [slot, step]() mutable { slot->emplace(step()); }, name, true, note))
    return why;
  *out = std::move(**slot);
  return 0;
}
// Notes the directory `name` below drive `d`'s current path (that path itself when empty, with
// "\\" its root) as one whose step did not answer, once.
void NoteNotAnswering(const DriveState& d, std::string_view name);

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

using ascii::Upper;

inline DirId IdOf(const Entry& e) {
  return DirId{e.dev, e.ino};
}

// ---- one directory (dosfs_paths.cpp)

// Reads the status of the directory open at `fd`, its mount id from /proc where statx gives none.
int StatDirFd(int fd, DirStatus* out);
// A frame for a directory just opened.
Frame FrameOf(const std::string& hostName, const DirStatus& st);
// A read of a directory's listing as GetListing makes it during a walk, prepared on the calling
// thread so that it can run inside the step that opens the directory (ReadsWithOpening).
struct ListingRead {
  std::shared_ptr<Listing> listing;
  std::shared_ptr<const Listing> above;  // the listing of the directory above: it gives ".."
  bool lazyDirs = false;
  bool shared = false;  // the walk's summing threads help with a long directory
  int threads = 1;
  // Reads the directory open at `fd` into `listing`: 0 or the errno. With `self`, its status
  // as its opener read it, nothing having read from the descriptor since.
  int Run(int fd, const DirStatus* self) const;
};
// Whether the walk reads the listing of every directory it enters on this thread, and its steps
// on drive `d` go to the drive's worker: each directory is then opened, checked and read in one
// step there, instead of one step for the opening and one for the read.
bool ReadsWithOpening(const DriveState& d);
// The read of a directory the walk enters below the one whose listing is `above`.
ListingRead ReadBelow(std::shared_ptr<const Listing> above);
// Keeps `read`, made with the opening of the directory of frame `f` (open at `fd`), as the
// frame's listing, as GetListing would have kept it.
void KeepRead(Frame& f, SharedFd& fd, std::shared_ptr<const Listing> read);
// Opens the child directory `hostName` of `parent` (open at `parentFd`): never through a link,
// never onto another device or another mount. The caller checks for loops. With `read`, the
// child is read in the same step once it has passed those checks, and *listed is its listing
// (none when the read failed: it is then read again as any other). `looked`: the walk read the
// child's status by name when it listed the parent, and it was a directory of the parent's
// device and mount; it is not looked at by name once more before it is opened (the opened
// directory's own status is checked all the same).
int OpenChild(DriveState& d, const SharedFdPtr& parentFd, const Frame& parent,
              const std::string& hostName, UniqueFd* out, Frame* frame,
              const ListingRead* read = nullptr, std::shared_ptr<const Listing>* listed = nullptr,
              bool looked = false);
// Checks that ".." of the directory open at `fd` is `expected`.
// `checkFault`: the step passes the seam's check of an opening first.
int CheckParent(DriveState& d, const SharedFdPtr& fd, const DirId& expected,
                bool checkFault = false);
// The identity of ".." of the directory open at `fd`: 0 or the errno.
int ParentIdOf(int fd, DirId* id);
// A directory opened on a drive's worker, with its status.
struct Opening {
  int err = 0;
  UniqueFd fd;
  DirStatus st;
};
// Opens ".." of the directory open at `fd` and reads its status (on a worker).
Opening OpenParentNow(int fd);
// Opens the parent of the directory open at `fd` and checks that it is `expected`.
int OpenParent(DriveState& d, const SharedFdPtr& fd, const DirId& expected, UniqueFd* out,
               DirStatus* status = nullptr);
// Whether the directory of frame `f` (of drive `d`) may have changed since the walk last looked
// at it; true when its worker does not answer.
bool MayHaveChanged(DriveState& d, Frame& f);
// The same from a change time read by the caller (`now`, known or not).
bool MayHaveChanged(Frame& f, const detail::ChangeTime& now);
// Whether a change made from now on would give a directory of change time `t` another one: `t`
// lies more than a margin before the clock. The file systems stamp changes from a clock that
// may run a tick behind, and a change within the tick of `t` could leave it as it was.
bool SettledNow(const detail::ChangeTime& t);
// The change time of the directory open at `fd` (not known when it cannot be read).
detail::ChangeTime ChangeTimeOf(int fd);

// A listing the walker let go of, kept to be read into again; the spares go at the walk's end.
void KeepForReuse(std::shared_ptr<const Listing> listing);
void ClearSpareListings();
// The listing of a directory: the one kept in its frame during a walk, else read afresh from
// `fd` (and kept when `frame` is one of the current path's). `above` is the listing of the
// directory above, when the walk has it: it gives ".." without a look at the host.
int GetListing(DriveState& d, Frame* frame, bool keep, const SharedFdPtr& fd,
               std::shared_ptr<const Listing> above, std::shared_ptr<const Listing>* out);
// Looks up the child directory named `dosName` in `parent`: the exact host name first, else the
// first directory whose name matches without regard to ASCII case, in directory order.
int LookupChild(DriveState& d, const SharedFdPtr& parentFd, Frame* parent, bool keepListing,
                std::string_view dosName, bool exactOnly, UniqueFd* out, Frame* frame);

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
int OpenChain(DriveState& d, size_t to, SharedFdPtr* out, size_t* reached = nullptr,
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
