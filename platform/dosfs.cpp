// Drives, current directories and find first/next over the host file system.
//
// Each drive's current directory is a stack of frames from the drive's root, so depth is not
// bound by the host's path length. The last few frames of the current drive's path hold an open
// descriptor, so that a step into a child, or back with "..", is taken relative to one without
// resolving any path; in a walk that reads ahead, a step into a directory just listed opens
// nothing at all (its listing was read on another thread, and it is opened only if it must be).
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/bounded.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos {

using detail::DirId;
using detail::DirIdHash;
using detail::DirStatus;
using detail::Entry;
using detail::HostPathBelow;
using detail::Listing;
using detail::SharedFd;
using detail::SharedFdPtr;

namespace {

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

SharedFdPtr Share(UniqueFd fd) {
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
  // In a walk that reads ahead: its place in the walk's order, its entry in its parent's
  // listing (when it was entered from there), and the first of its own entries whose
  // directory the walk may still enter (those before it are given up).
  detail::WalkPosPtr pos;
  size_t entryIndex = static_cast<size_t>(-1);
  size_t cursor = 0;
  // Entered without being opened (its listing was to come from a reader): its first opening is
  // the one its change of directory would have made, and passes no fault check of its own.
  bool opened = true;
  // Its change time as the walk last saw it, and what the walk's next step into one of its
  // directories must check (the step back into it may have looked already).
  detail::ChangeTime seen;
  enum class NextStep { kLook, kClean, kCheck } nextStep = NextStep::kLook;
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
DriveState gDrives[26];
// The current drive.
int gCurrent = 2;
// The current drive's current directory must be opened from its root before it is used (it
// has just become current); what has gone of its path is given up then.
bool gCwdCheck = true;
// Between BeginWalk and EndWalk.
bool gWalking = false;
// The directories this walk never enters (null: none).
std::shared_ptr<const ExcludeRules> gWalkExcludes;
// Files with several links whose size this walk has counted.
std::unordered_set<DirId, DirIdHash> gCountedLinks;
// Those of them counted since the program last took them (TakeCountedLinks).
std::vector<FileId> gNewLinks;

// Counts the file (dev, ino) with several links: true at its first place in the walk.
bool CountLink(std::uint64_t dev, std::uint64_t ino) {
  if (!gCountedLinks.insert(DirId{dev, ino}).second) return false;
  gNewLinks.push_back(FileId{dev, ino});
  return true;
}
// Whether this walk reads ahead.
bool gAheadOn = false;
// This walk's subtrees summed on several threads, when it sums them.
std::unique_ptr<detail::Subtrees> gSubtrees;
// The directory entry a search last returned: the walker enters it next, as a rule.
struct LastListed {
  const Listing* listing = nullptr;
  size_t index = 0;
};
LastListed gLast;

bool ValidDrive(int drive) {
  return drive >= 0 && drive < 26 && gDrives[drive].present;
}

// Whether searches of the current drive's path take part in reading ahead now. While a fault
// is waiting, the walker reads everything itself, so that the n-th call is the same call on
// every run.
bool AheadHere(int drive) {
  return gWalking && gAheadOn && drive == gCurrent && !faults::Armed();
}

int Fail(int err) {
  errno = err;
  return -1;
}

// Whether host directory `dir` is `path` or one of its ancestors.
bool IsPathPrefix(const std::string& dir, const std::string& path) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

char Upper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// The mount id of a descriptor from /proc, for kernels whose statx does not report it.
bool MountIdFromProc(int fd, std::uint64_t* mnt) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (in >> key) {
    if (key == "mnt_id:") return static_cast<bool>(in >> *mnt);
  }
  return false;
}

int StatDirFd(int fd, DirStatus* out) {
  if (int err = detail::StatDir(fd, out)) return err;
  if (!out->hasMnt) out->hasMnt = MountIdFromProc(fd, &out->mnt);
  return 0;
}

DirId IdOf(const Entry& e) {
  return DirId{e.dev, e.ino};
}

// A frame for a directory just opened.
Frame FrameOf(const std::string& hostName, const DirStatus& st) {
  Frame f;
  f.hostName = hostName;
  f.id = IdOf(st.self);
  f.hasMnt = st.hasMnt;
  f.mnt = st.mnt;
  f.status = st;
  return f;
}

// Opens the child directory `hostName` of `parent` (open at `parentFd`): never through a link,
// never onto another device or another mount. The caller checks for loops.
int OpenChild(int parentFd, const Frame& parent, const std::string& hostName, UniqueFd* out,
              Frame* frame, bool checkFault = true) {
  if (hostName.empty() || hostName == "." || hostName == ".." ||
      hostName.find('/') != std::string::npos)
    return ENOENT;
  if (checkFault)
    if (int err = faults::Check(faults::Call::OpenDir)) return err;
  if (detail::OnOtherMount(parentFd, hostName.c_str(), parent.id.dev, parent.hasMnt, parent.mnt))
    return EXDEV;
  UniqueFd fd(detail::OpenDirAt(parentFd, hostName.c_str()));
  if (!fd.valid()) return errno;
  DirStatus st;
  if (int err = StatDirFd(fd.get(), &st)) return err;
  if (st.self.dev != parent.id.dev || st.OtherMount(parent.hasMnt, parent.mnt)) return EXDEV;
  *frame = FrameOf(hostName, st);
  *out = std::move(fd);
  return 0;
}

// Checks that ".." of the directory open at `fd` is `expected`.
int CheckParent(int fd, const DirId& expected) {
  struct statx st {};
  if (statx(fd, "..", detail::kIdentityStatFlags, STATX_INO, &st) != 0) return errno;
  if (!(DirId{detail::DevOf(st), st.stx_ino} == expected)) return ESTALE;  // moved under us
  return 0;
}

// Opens the parent of the directory open at `fd` and checks that it is `expected`.
int OpenParent(int fd, const DirId& expected, UniqueFd* out, DirStatus* status = nullptr) {
  if (int err = faults::Check(faults::Call::OpenDir)) return err;
  UniqueFd up(detail::OpenDirAt(fd, ".."));
  if (!up.valid()) return errno;
  DirStatus st;
  if (int err = StatDirFd(up.get(), &st)) return err;
  if (!(IdOf(st.self) == expected)) return ESTALE;  // moved under us
  if (status) *status = st;
  *out = std::move(up);
  return 0;
}

// Opens the directory at absolute host path `path` with no symbolic link anywhere on the way:
// a drive's directory, resolved once, that has since been replaced by a link is not followed
// (ELOOP). Returns the descriptor or -1 with errno set.
int OpenWithoutLinks(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM) return -1;
  // Kernels before 5.6 (or a filter that refuses the call): one component at a time.
  if (path.empty() || path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  UniqueFd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 1; cur.valid() && i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string name = path.substr(i, j - i);
    i = j + 1;
    if (name.empty() || name == ".") continue;
    cur.reset(detail::OpenDirAt(cur.get(), name.c_str()));
  }
  return cur.release();
}

// A drive's root as its worker opened it.
struct RootOpening {
  int err = 0;
  std::string real;  // the directory resolved, when it had to be
  UniqueFd fd;
  DirStatus st;
};

// Opens the drive directory `dir` (resolving it first unless `resolved`) and reads its status:
// the calls that wait on the drive's server when it is dead, run on a worker.
RootOpening OpenRootNow(std::string dir, bool resolved) {
  RootOpening r;
  if (!resolved) {
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real) {
      r.err = errno;
      return r;
    }
    dir = real;
    std::free(real);
    r.real = dir;
  }
  if ((r.err = faults::Check(faults::Call::OpenDir)) != 0) return r;
  r.fd.reset(OpenWithoutLinks(dir));
  if (!r.fd.valid()) {
    r.err = errno;
    return r;
  }
  if ((r.err = StatDirFd(r.fd.get(), &r.st)) != 0) r.fd.reset();
  return r;
}

// Opens the root of drive `d` within the bound: ETIMEDOUT when it does not answer (or an
// earlier opening of it still hangs), so that a dead share holds the window once at most.
int OpenRoot(DriveState& d, UniqueFd* out, Frame* frame) {
  std::optional<RootOpening> r = bounded::Run<RootOpening>(
      [dir = d.hostDir, resolved = d.resolved] { return OpenRootNow(dir, resolved); }, d.lane);
  if (!r) return ETIMEDOUT;
  if (r->err) return r->err;
  if (!d.resolved && !r->real.empty()) {
    d.hostDir = r->real;
    d.resolved = true;
  }
  *frame = FrameOf("", r->st);
  *out = std::move(r->fd);
  return 0;
}

// Listings of small directories that the walker read itself and let go of, to be read into
// again: a walk on one thread then allocates nothing per directory for its listings. A long
// listing is freed, so that no walk keeps its room; the spares go when the walk ends.
std::vector<std::shared_ptr<Listing>> gSpareListings;
constexpr size_t kSpareListings = 4;
constexpr size_t kSpareEntriesAtMost = 1024;

void KeepForReuse(std::shared_ptr<const Listing> listing) {
  if (gSpareListings.size() >= kSpareListings || !listing ||
      listing->entries.capacity() > kSpareEntriesAtMost)
    return;
  if (auto spare = detail::ForReuse(std::move(listing))) gSpareListings.push_back(std::move(spare));
}

// The listing of a directory: the one kept in its frame during a walk, else read afresh from
// `fd` (and kept when `frame` is one of the current path's). `above` is the listing of the
// directory above, when the walk has it: it gives ".." without a look at the host.
int GetListing(Frame* frame, bool keep, SharedFd* fd, const Listing* above,
               std::shared_ptr<const Listing>* out) {
  if (gWalking && keep && frame && frame->listing) {
    *out = frame->listing;
    return 0;
  }
  if (!fd) return EBADF;
  std::shared_ptr<Listing> listing;
  if (!gSpareListings.empty()) {
    listing = std::move(gSpareListings.back());
    gSpareListings.pop_back();
  } else {
    listing = std::make_shared<Listing>();
  }
  detail::ReadOptions options;
  if (fd->fresh && frame && frame->status) {
    options.self = &*frame->status;
    options.rewind = false;
  }
  if (gWalking && above) options.parent = &above->self;
  // The walker enters every directory it lists: each is looked at when it is opened
  // (CompleteDirEntry), not once more when listed. While a fault waits, everything is read as
  // outside a walk, so that the n-th call is the same call on every run.
  options.lazyDirs = gWalking && keep && frame && !faults::Armed();
  // A walk on several threads reads a long directory's status on all of them.
  if (gWalking && (gAheadOn || gSubtrees)) options.threads = detail::AheadThreads() + 1;
  fd->fresh = false;
  if (frame) frame->status.reset();
  if (int err = detail::ReadListing(fd->fd, listing.get(), options)) return err;
  // Directories read ahead are shared with the readers, which see only whole listings: one with
  // several directories (to be read ahead) is completed now, each directory looked up by name.
  if (listing->lazy && (gAheadOn || gSubtrees) && listing->dirs >= 2) {
    detail::CompleteDirEntries(fd->fd, listing.get(), detail::AheadThreads() + 1);
    listing->lazy = false;
  }
  if (gWalking && keep && frame) {
    frame->listing = listing;
    frame->seen = listing->changed;
  }
  *out = std::move(listing);
  return 0;
}

// Looks up the child directory named `dosName` in `parent`: the exact host name first, else the
// first directory whose name matches without regard to ASCII case, in directory order.
int LookupChild(SharedFd& parentFd, Frame* parent, bool keepListing, std::string_view dosName,
                bool exactOnly, UniqueFd* out, Frame* frame) {
  if (dosName.find('/') != std::string_view::npos) return ENOENT;
  std::string host = exactOnly ? std::string(dosName) : detail::ToHostName(dosName);
  int err = OpenChild(parentFd.fd, *parent, host, out, frame);
  if (err != ENOENT || exactOnly) return err;
  std::shared_ptr<const Listing> listing;
  if (int lerr = GetListing(parent, keepListing, &parentFd, nullptr, &listing)) return lerr;
  const Entry* found = nullptr;
  for (const Entry& e : listing->entries) {
    if (!(e.attrib & FA_DIREC) || e.dropped) continue;
    std::string dos = detail::ToDosName(e.name);
    if (dos == dosName) {
      found = &e;
      break;
    }
    if (!found && detail::EqualNoCase(dos, dosName)) found = &e;
  }
  if (!found || found->name == host) return ENOENT;
  return OpenChild(parentFd.fd, *parent, std::string(found->name), out, frame);
}

// ---- the current path of a drive

void ResetPath(DriveState& d, Frame root) {
  d.frames.clear();
  d.onPath.clear();
  d.dosEnds.clear();
  d.hostEnds.clear();
  d.dosPath.clear();
  d.hostPath = d.hostDir;
  if (!d.hostPath.empty() && d.hostPath.back() == '/') d.hostPath.pop_back();
  d.onPath.emplace(root.id, 0);
  d.frames.push_back(std::move(root));
  d.dosEnds.push_back(0);
  d.hostEnds.push_back(d.hostPath.size());
}

void Truncate(DriveState& d, size_t keep) {
  while (d.frames.size() > keep) {
    d.onPath.erase(d.frames.back().id);
    d.frames.pop_back();
    d.dosEnds.pop_back();
    d.hostEnds.pop_back();
  }
  d.dosPath.resize(d.dosEnds.back());
  d.hostPath.resize(d.hostEnds.back());
}

size_t Band() {
  return gWalking ? kHeldInWalk : 1;
}

// Whether frame `k` is among those that hold their descriptor.
bool InBand(const DriveState& d, size_t k) {
  return k + Band() >= d.frames.size();
}

void Push(DriveState& d, Frame f) {
  if (detail::IsPlainName(f.hostName)) {
    d.dosPath += '\\';
    d.dosPath += f.hostName;
  } else {
    d.dosPath += '\\';
    d.dosPath += detail::ToDosName(f.hostName);
  }
  d.hostPath += '/';
  d.hostPath += f.hostName;
  d.dosEnds.push_back(d.dosPath.size());
  d.hostEnds.push_back(d.hostPath.size());
  d.onPath.emplace(f.id, d.frames.size());
  d.frames.push_back(std::move(f));
  // The frame that leaves the band gives its descriptor up.
  if (d.frames.size() > Band()) {
    Frame& old = d.frames[d.frames.size() - 1 - Band()];
    old.fd.reset();
    old.status.reset();
  }
}

// Lets go of every descriptor of a drive's path (it is no longer current).
void ReleaseFds(DriveState& d) {
  for (Frame& f : d.frames) {
    f.fd.reset();
    f.status.reset();
  }
}

// Gives frame `k` the descriptor `fd` (just opened, with status `st`) when it is in the band.
void Hold(DriveState& d, size_t k, const SharedFdPtr& fd, const DirStatus* st) {
  if (!InBand(d, k)) return;
  Frame& f = d.frames[k];
  f.fd = fd;
  if (st)
    f.status = *st;
  else
    f.status.reset();
}

std::string_view FrameDosName(const DriveState& d, size_t k) {
  return std::string_view(d.dosPath).substr(d.dosEnds[k - 1] + 1,
                                            d.dosEnds[k] - d.dosEnds[k - 1] - 1);
}

// Opens frame `to` of drive `d` from its root, each step checked against the recorded device
// and inode. On a mismatch returns ESTALE and sets *reached to the frames still valid.
int OpenChain(DriveState& d, size_t to, UniqueFd* out, size_t* reached = nullptr,
              DirStatus* status = nullptr) {
  if (reached) *reached = 0;
  UniqueFd fd;
  Frame root;
  if (int err = OpenRoot(d, &fd, &root)) return err;
  if (!(root.id == d.frames[0].id)) return ESTALE;
  if (reached) *reached = 1;
  DirStatus st = *root.status;
  for (size_t k = 1; k <= to; ++k) {
    UniqueFd next;
    Frame f;
    if (int err = OpenChild(fd.get(), d.frames[k - 1], d.frames[k].hostName, &next, &f)) return err;
    if (!(f.id == d.frames[k].id)) return ESTALE;
    fd = std::move(next);
    st = *f.status;
    if (reached) *reached = k + 1;
  }
  if (status) *status = st;
  *out = std::move(fd);
  return 0;
}

// Makes sure the current drive's current directory can be opened once it has become current.
// When part of its path has gone, the current directory becomes the deepest directory of it
// that is still there.
int EnsureCwd() {
  if (!gCwdCheck) return 0;
  if (!ValidDrive(gCurrent)) return ENOENT;
  DriveState& d = gDrives[gCurrent];
  UniqueFd fd;
  DirStatus st;
  size_t reached = 0;
  int err = OpenChain(d, d.frames.size() - 1, &fd, &reached, &st);
  if (err == ESTALE || err == ENOENT || err == ENOTDIR) {
    if (reached == 0) {
      // The root has gone or was replaced: start again from whatever is there now.
      Frame root;
      if ((err = OpenRoot(d, &fd, &root)) != 0) return err;
      st = *root.status;
      ResetPath(d, std::move(root));
    } else {
      Truncate(d, reached);
      if ((err = OpenChain(d, reached - 1, &fd, nullptr, &st)) != 0) return err;
    }
  } else if (err != 0) {
    return err;
  }
  Hold(d, d.frames.size() - 1, Share(std::move(fd)), &st);
  gCwdCheck = false;
  return 0;
}

// The descriptor of frame `k` of the current drive: held, or opened from the nearest frame that
// holds one, down by name or up by "..", each step checked by device and inode. Frames in the
// band keep what is opened for them.
int FrameFd(DriveState& d, size_t k, SharedFdPtr* out) {
  if (d.frames[k].fd) {
    *out = d.frames[k].fd;
    return 0;
  }
  const size_t last = d.frames.size() - 1;
  const size_t bandStart = last + 1 > Band() ? last + 1 - Band() : 0;
  // The nearest holder above, within the band, and below.
  size_t above = k;
  bool haveAbove = false;
  for (size_t j = k; j > bandStart;) {
    if (d.frames[--j].fd) {
      above = j;
      haveAbove = true;
      break;
    }
  }
  const size_t down = haveAbove ? k - above : k + 1;
  size_t below = k;
  bool haveBelow = false;
  for (size_t m = std::max(k + 1, bandStart); m <= last && m - k < down; ++m) {
    if (d.frames[m].fd) {
      below = m;
      haveBelow = true;
      break;
    }
  }
  SharedFdPtr cur;
  if (haveBelow) {
    cur = d.frames[below].fd;
    for (size_t i = below; i > k; --i) {
      UniqueFd up;
      DirStatus st;
      if (int err = OpenParent(cur->fd, d.frames[i - 1].id, &up, &st)) return err;
      cur = Share(std::move(up));
      Hold(d, i - 1, cur, &st);
    }
  } else {
    size_t from = above;
    if (haveAbove) {
      cur = d.frames[above].fd;
    } else {
      UniqueFd fd;
      Frame root;
      if (int err = OpenRoot(d, &fd, &root)) return err;
      if (!(root.id == d.frames[0].id)) return ESTALE;
      cur = Share(std::move(fd));
      Hold(d, 0, cur, &*root.status);
      from = 0;
    }
    for (size_t i = from + 1; i <= k; ++i) {
      UniqueFd next;
      Frame f;
      if (int err = OpenChild(cur->fd, d.frames[i - 1], d.frames[i].hostName, &next, &f,
                              d.frames[i].opened))
        return err;
      d.frames[i].opened = true;
      if (!(f.id == d.frames[i].id)) return ESTALE;
      cur = Share(std::move(next));
      Hold(d, i, cur, &*f.status);
    }
  }
  *out = std::move(cur);
  return 0;
}

// Opens frame `k` of drive `drive`: for the current drive as FrameFd does, for another one from
// its root.
int OpenFrame(int drive, size_t k, SharedFdPtr* fd) {
  DriveState& d = gDrives[drive];
  if (drive == gCurrent) {
    if (int err = EnsureCwd()) return err;
    return FrameFd(d, k, fd);
  }
  UniqueFd own;
  if (int err = OpenChain(d, k, &own)) return err;
  *fd = Share(std::move(own));
  return 0;
}

std::vector<std::string_view> SplitDos(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Splits an optional "X:" off a DOS path; -1 when the path names no drive.
int TakeDrive(std::string_view* p) {
  if (p->size() >= 2 && (*p)[1] == ':') {
    char c = Upper((*p)[0]);
    if (c >= 'A' && c <= 'Z') {
      p->remove_prefix(2);
      return c - 'A';
    }
    return 26;  // names no drive there is
  }
  return -1;
}

// A directory named by a DOS path, as frames of the drive's current path to keep and
// components to look up below them.
struct Target {
  size_t keep = 0;                      // frames of the current path (at least the root)
  std::vector<std::string_view> extra;  // then these, looked up in turn
};

int Normalize(const DriveState& d, bool absolute, const std::vector<std::string_view>& comps,
              Target* t) {
  t->keep = absolute ? 1 : d.frames.size();
  t->extra.clear();
  for (std::string_view c : comps) {
    if (c == ".") continue;
    if (c == "..") {
      if (!t->extra.empty())
        t->extra.pop_back();
      else if (t->keep > 1)
        --t->keep;
      else
        return ENOENT;  // above the root
      continue;
    }
    // Components that repeat the current path are kept as its frames.
    if (t->extra.empty() && t->keep < d.frames.size() &&
        detail::EqualNoCase(c, FrameDosName(d, t->keep))) {
      ++t->keep;
      continue;
    }
    t->extra.push_back(c);
  }
  return 0;
}

// ---- searches

// Which patterns a search has.
enum class Pattern { All, NoDot, Glob, Literal };

}  // namespace

struct SearchState {
  std::shared_ptr<const Listing> listing;
  int drive = 0;
  int attrib = 0;
  std::string pattern;
  Pattern kind = Pattern::All;
  bool isRoot = false;
  int stage = 0;                   // 0: ".", 1: "..", 2: the entries
  size_t next = 0;                 // next entry to look at
  size_t loopLimit = 0;            // frames of the current path up to the searched directory
  const Entry* literal = nullptr;  // a literal search's one match
  bool literalDot = false;         // ... which is "." or ".." (in `pattern`)
  bool onPath = false;             // the directory searched is frame loopLimit - 1 of `drive`
};

namespace {

bool Wanted(const SearchState& s, const Entry& e) {
  if (e.attrib & FA_DIREC) return (s.attrib & FA_DIREC) != 0;
  if (s.attrib & FA_DIRONLY) return false;
  return (e.attrib & (FA_HIDDEN | FA_SYSTEM) & ~s.attrib) == 0;
}

// Whether a directory entry is the searched directory itself or one of its ancestors on the
// drive's current path: entering it would loop.
bool Loops(const SearchState& s, const Entry& e) {
  const auto& onPath = gDrives[s.drive].onPath;
  auto at = onPath.find(DirId{e.dev, e.ino});
  return at != onPath.end() && at->second < s.loopLimit;
}

void Fill(const SearchState& s, const Entry& e, ffblk* blk) {
  blk->ff_attrib = e.attrib;
  blk->ff_ftime = e.time;
  blk->ff_fdate = e.date;
  blk->ff_fsize = e.size;
  blk->ff_falloc = e.alloc;
  if (e.plain)
    blk->ff_name.assign(e.name);  // the common case: keeps the record's buffer
  else
    blk->ff_name = detail::ToDosName(e.name);
  // In a walk, the file search counts a file with several links at its first link only.
  if (gWalking && e.regular && e.nlink > 1 && !(s.attrib & FA_DIREC)) {
    if (!CountLink(e.dev, e.ino)) blk->ff_fsize = blk->ff_falloc = 0;
  }
}

// A directory that a search opened to complete its entry: the walk's next step goes into it,
// as a rule (EnterListed).
struct OpenedEntry {
  std::shared_ptr<const Listing> listing;
  size_t index = 0;
  UniqueFd fd;
  DirStatus status;
};
OpenedEntry gOpened;

// Completes entry `index` of the search's listing when it was listed by its type alone. Returns
// false when the entry turned out not to belong there.
bool Complete(const SearchState& s, size_t index) {
  const Entry& e = s.listing->entries[index];
  if (!e.pending) return !e.dropped;
  // A listing of types alone is made and seen by the walker's thread only.
  Entry& entry = const_cast<Entry&>(e);
  // The directory searched, through its frame: a search keeps no descriptor of its own (the
  // walk keeps one search open per level, however deep it goes).
  SharedFdPtr dirFd;
  if (s.onPath && s.drive == gCurrent && ValidDrive(s.drive)) {
    DriveState& d = gDrives[s.drive];
    const size_t k = s.loopLimit - 1;
    if (k < d.frames.size() && d.frames[k].listing == s.listing) FrameFd(d, k, &dirFd);
  }
  if (!dirFd) {
    entry.pending = false;  // shown by its type alone
    return true;
  }
  // The walk steps into each directory its search returns, through the descriptor opened here;
  // a search that goes on past one it opened (counting them, say) looks the others up by name.
  const bool open = !(gOpened.fd.valid() && gOpened.listing == s.listing);
  int fd = -1;
  DirStatus st;
  if (!detail::CompleteDirEntry(dirFd->fd, *s.listing, &entry, open, &fd, &st)) return false;
  if (fd >= 0) {
    gOpened.listing = s.listing;
    gOpened.index = index;
    gOpened.fd = UniqueFd(fd);
    gOpened.status = st;
  }
  return true;
}

// The next entry of a search, or false when there is none.
bool Step(SearchState& s, ffblk* blk) {
  if (s.kind == Pattern::Literal) {
    if (s.stage > 0) return false;
    s.stage = 1;
    if (s.literalDot) {
      Fill(s, s.pattern == "." ? s.listing->self : s.listing->parent, blk);
      blk->ff_name = s.pattern;
      return true;
    }
    if (!s.literal) return false;
    Fill(s, *s.literal, blk);
    return true;
  }
  while (s.stage < 2) {
    int stage = s.stage++;
    if (s.isRoot || !(s.attrib & FA_DIREC)) continue;
    const Entry& e = stage == 0 ? s.listing->self : s.listing->parent;
    if (s.kind == Pattern::Glob && !detail::MatchPattern(s.pattern, stage == 0 ? "." : ".."))
      continue;
    Fill(s, e, blk);
    blk->ff_name = stage == 0 ? "." : "..";
    return true;
  }
  const auto& entries = s.listing->entries;
  while (s.next < entries.size()) {
    const size_t index = s.next++;
    const Entry& e = entries[index];
    if (e.dropped || !Wanted(s, e)) continue;
    if ((e.attrib & FA_DIREC) && Loops(s, e)) continue;
    if (s.kind != Pattern::All && !detail::MatchPattern(s.pattern, detail::ToDosName(e.name)))
      continue;
    if (e.pending && (!Complete(s, index) || !Wanted(s, e))) continue;
    Fill(s, e, blk);
    if (e.attrib & FA_DIREC) gLast = LastListed{s.listing.get(), index};
    return true;
  }
  return false;
}

// A literal search's match: the exact name wins; else the first entry that matches without
// regard to case.
const Entry* FindLiteral(const SearchState& s) {
  const auto& entries = s.listing->entries;
  auto usable = [&s](const Entry& e) {
    if (e.dropped || !Wanted(s, e) || ((e.attrib & FA_DIREC) && Loops(s, e))) return false;
    return !e.pending ||
           (Complete(s, static_cast<size_t>(&e - s.listing->entries.data())) && Wanted(s, e));
  };
  // The rows of a scan look their dates up by name in the start directory, once per row: a
  // long listing kept by the walk is looked up through an index of its names.
  if (gWalking && entries.size() >= 64) {
    auto& index = s.listing->byName;
    if (!index) {
      index = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
      index->reserve(entries.size());
      for (size_t i = 0; i < entries.size(); ++i)
        index->emplace(entries[i].name, static_cast<std::uint32_t>(i));
    }
    auto it = index->find(detail::ToHostName(s.pattern));
    if (it != index->end() && usable(entries[it->second])) return &entries[it->second];
  }
  const Entry* found = nullptr;
  for (const Entry& e : entries) {
    if (e.dropped || !Wanted(s, e) || ((e.attrib & FA_DIREC) && Loops(s, e))) continue;
    std::string dos = detail::ToDosName(e.name);
    if (dos == s.pattern) {
      if (usable(e)) return &e;
      continue;
    }
    if (!found && detail::EqualNoCase(dos, s.pattern) && usable(e)) found = &e;
  }
  return found;
}

// The place in the walk's order of frame `k`, a directory the walker has arrived in without
// anything read ahead: below its parent's, at its entry there.
detail::WalkPosPtr PosOf(DriveState& d, size_t k) {
  if (k == 0 || !d.frames[k - 1].pos || !d.frames[k - 1].listing) return detail::StartPos();
  Frame& parent = d.frames[k - 1];
  const auto& entries = parent.listing->entries;
  const Frame& f = d.frames[k];
  size_t i = f.entryIndex;
  if (i >= entries.size() || !(IdOf(entries[i]) == f.id)) {
    i = 0;
    while (i < entries.size() && !(IdOf(entries[i]) == f.id)) ++i;
    if (i == entries.size()) return detail::StartPos();
  }
  return detail::ChildPos(parent.pos, static_cast<std::uint32_t>(i));
}

// Whether the directory of frame `f` may have changed since the walk last looked at it: its
// change time differs from the one last seen, or is too recent for a later change within the
// same tick of the file system's clock to show. One look through the frame's descriptor,
// which is much cheaper than looking a name up; an unchanged directory still holds the entries
// it was listed with, under the same names.
bool MayHaveChanged(Frame& f) {
  if (!f.fd || !f.seen.known) return true;
  struct statx st {};
  if (statx(f.fd->fd, "", AT_EMPTY_PATH, STATX_CTIME, &st) != 0 || !(st.stx_mask & STATX_CTIME))
    return true;
  const detail::ChangeTime now{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, true};
  const bool same = now == f.seen;
  f.seen = now;
  if (!same) return true;
  // Change times older than a clock reading less the margin are old enough now too: the clock
  // is read again only for a change time later than that.
  static std::pair<std::int64_t, std::int64_t> settledBefore{INT64_MIN, 0};  // seconds, ns
  const std::pair<std::int64_t, std::int64_t> changed{now.sec, now.nsec};
  if (changed < settledBefore) return false;
  struct timespec clock {};
  clock_gettime(CLOCK_REALTIME, &clock);
  constexpr std::int64_t kMarginNs = 100 * 1000000;
  std::int64_t sec = clock.tv_sec;
  std::int64_t ns = clock.tv_nsec - kMarginNs;
  if (ns < 0) {
    ns += 1000000000;
    --sec;
  }
  settledBefore = {sec, ns};
  return !(changed < settledBefore);
}

// Takes frame `k`'s listing from what was read ahead, when it was.
bool TakeFromAhead(DriveState& d, size_t k, std::shared_ptr<const Listing>* out) {
  Frame& f = d.frames[k];
  if (k == 0 || f.entryIndex == static_cast<size_t>(-1)) return false;
  const Frame& parent = d.frames[k - 1];
  if (!parent.listing || parent.listing->ahead.empty()) return false;
  detail::WalkPosPtr pos;
  detail::AheadListing got;
  if (!detail::TakeAhead(*parent.listing, f.entryIndex, &pos, &got)) return false;
  f.pos = std::move(pos);
  const Listing* l = got.listing.get();
  if (got.err != 0 || !l || l->dev != f.id.dev || l->ino != f.id.ino) return false;
  f.listing = std::move(got.listing);
  f.seen = f.listing->changed;
  if (!f.fd && got.fd) Hold(d, k, got.fd, nullptr);
  *out = f.listing;
  return true;
}

// The walker has read frame `k` itself (open at `fd`): the directories below it are read ahead.
void SeedFromHere(DriveState& d, size_t k, const SharedFdPtr& fd) {
  Frame& f = d.frames[k];
  if (!f.listing || !fd) return;
  if (!f.pos) f.pos = PosOf(d, k);
  detail::SeedAhead(fd, f.listing, f.pos);
}

}  // namespace

int findfirst(const char* path, ffblk* blk, int attrib) {
  blk->state.reset();
  if (!path) return Fail(EINVAL);
  std::string_view p(path);
  int drive = TakeDrive(&p);
  if (drive == -1) drive = gCurrent;
  if (!ValidDrive(drive)) return Fail(ENOENT);
  if (drive == gCurrent)
    if (int err = EnsureCwd()) return Fail(err);
  DriveState& d = gDrives[drive];

  size_t slash = p.rfind('\\');
  std::string_view dirPart =
      slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
  std::string_view pattern = slash == std::string_view::npos ? p : p.substr(slash + 1);
  bool absolute = !p.empty() && p[0] == '\\';
  if (pattern.empty())
    return Fail(ENOENT);  // a drive's root, or a path ending in '\', has no entry

  // The directory searched: the current one whenever the path names it (the walker's
  // searches), without resolving anything.
  Target t;
  if (slash == std::string_view::npos || (absolute && detail::EqualNoCase(dirPart, d.dosPath))) {
    t.keep = d.frames.size();
  } else if (int err = Normalize(d, absolute, SplitDos(dirPart), &t)) {
    return Fail(err);
  }

  std::shared_ptr<const Listing> listing;
  Frame* frame = &d.frames[t.keep - 1];
  bool cached = gWalking && frame->listing;
  bool took = false;
  SharedFdPtr fd;
  Frame temp;
  if (t.extra.empty() && cached) {
    listing = frame->listing;
  } else if (t.extra.empty() && AheadHere(drive) &&
             (took = TakeFromAhead(d, t.keep - 1, &listing))) {
    // read ahead
  } else {
    if (int err = OpenFrame(drive, t.keep - 1, &fd)) return Fail(err);
    bool onPath = true;
    std::unordered_set<DirId, DirIdHash> seen;
    for (std::string_view c : t.extra) {
      UniqueFd next;
      Frame f;
      if (int err = LookupChild(*fd, frame, onPath, c, false, &next, &f))
        return Fail(err == ENOTDIR || err == ELOOP || err == EXDEV ? ENOENT : err);
      auto at = d.onPath.find(f.id);
      if ((at != d.onPath.end() && at->second < t.keep) || !seen.insert(f.id).second)
        return Fail(ENOENT);  // a loop
      temp = std::move(f);
      frame = &temp;
      onPath = false;
      fd = Share(std::move(next));
    }
    const Listing* above = onPath && t.keep >= 2 ? d.frames[t.keep - 2].listing.get() : nullptr;
    if (int err = GetListing(frame, onPath, fd.get(), above, &listing)) return Fail(err);
  }
  if (t.extra.empty() && !cached && !took && AheadHere(drive) && frame->listing)
    SeedFromHere(d, t.keep - 1, fd);

  auto s = std::make_shared<SearchState>();
  s->listing = std::move(listing);
  s->drive = drive;
  s->attrib = attrib;
  s->pattern = std::string(pattern);
  s->isRoot = t.keep == 1 && t.extra.empty();
  // A directory off the current path has no entry on it but through a loop.
  s->loopLimit = t.extra.empty() ? t.keep : static_cast<size_t>(-1);
  s->onPath = t.extra.empty();
  if (pattern == "*.*" || pattern == "*")
    s->kind = Pattern::All;
  else if (pattern == "*.")
    s->kind = Pattern::NoDot;
  else if (detail::HasWildcard(pattern))
    s->kind = Pattern::Glob;
  else
    s->kind = Pattern::Literal;

  if (s->kind == Pattern::Literal) {
    if (pattern == "." || pattern == "..")
      s->literalDot = !s->isRoot && (attrib & FA_DIREC);
    else
      s->literal = FindLiteral(*s);
  }
  blk->state = s;
  return findnext(blk);
}

int findnext(ffblk* blk) {
  if (!blk || !blk->state) return Fail(ENOENT);
  if (Step(*blk->state, blk)) return 0;
  blk->state.reset();  // lets the listing go
  return Fail(ENOENT);
}

namespace {

// The walk is back in the current drive's directory `k`: what waits to be read ahead below it
// goes on.
void ReviveHere(DriveState& d, size_t k) {
  if (!AheadHere(gCurrent) || !detail::AnyDormant()) return;
  SharedFdPtr fd;
  if (FrameFd(d, k, &fd) != 0) return;
  const Frame& here = d.frames[k];
  detail::ReviveAhead(here.id.dev, here.id.ino, fd);
}

// A change of directory in progress: steps taken on top of the first `keep` frames of a drive's
// current path (or from a new root, `keep` 0), made the drive's path only when all succeeded.
class PendingPath {
 public:
  PendingPath(DriveState& d, size_t keep) : d_(&d), keep_(keep) {}

  // Starts at frame keep - 1 of the current path.
  int Open(int drive) { return OpenFrame(drive, keep_ - 1, &cur_); }
  // Starts at the drive's root as it is now, replacing the recorded one.
  void StartAt(Frame root, UniqueFd fd) {
    keep_ = 0;
    ids_.insert(root.id);
    cur_ = Share(std::move(fd));
    root.fd = cur_;
    added_.push_back(std::move(root));
  }

  int Enter(std::string_view name, bool exact) {
    Frame& cur = added_.empty() ? d_->frames[keep_ - 1] : added_.back();
    UniqueFd next;
    Frame f;
    if (int err = LookupChild(*cur_, &cur, true, name, exact, &next, &f)) return err;
    auto at = d_->onPath.find(f.id);
    if ((at != d_->onPath.end() && at->second < keep_) || ids_.count(f.id)) return ELOOP;
    ids_.insert(f.id);
    cur_ = Share(std::move(next));
    f.fd = cur_;
    added_.push_back(std::move(f));
    return 0;
  }

  // "..": the parent on the path, checked by device and inode; fails at the root.
  int Up() {
    size_t depth = keep_ + added_.size();
    if (depth <= 1) return ENOENT;
    Frame& parent = depth - 2 < keep_ ? d_->frames[depth - 2] : added_[depth - 2 - keep_];
    // As for the walk: a ".." that cannot be looked at (EACCES, ENOENT) leads to the parent on
    // the drive's current path all the same, opened from the root when its descriptor is not
    // at hand.
    const bool onPath = depth - 2 < keep_;
    int err = 0;
    if (parent.fd) {
      // Its descriptor is at hand: only check that ".." still leads there.
      err = faults::Check(faults::Call::OpenDir);
      if (err == 0) err = CheckParent(cur_->fd, parent.id);
    } else {
      UniqueFd up;
      err = OpenParent(cur_->fd, parent.id, &up);
      if (err == 0) cur_ = Share(std::move(up));
    }
    if (err != 0 && (!onPath || (err != EACCES && err != ENOENT))) return err;
    if (parent.fd) {
      cur_ = parent.fd;
    } else if (err != 0) {
      UniqueFd up;
      if ((err = OpenChain(*d_, depth - 2, &up)) != 0) return err;
      cur_ = Share(std::move(up));
    }
    if (!added_.empty()) {
      ids_.erase(added_.back().id);
      added_.pop_back();
    } else {
      --keep_;
    }
    return 0;
  }

  // Makes the steps the drive's current path; descriptors stay with it when the drive is (or
  // becomes) the current one.
  void Commit(int drive, bool makeCurrent) {
    if (makeCurrent && drive != gCurrent) {
      if (ValidDrive(gCurrent)) ReleaseFds(gDrives[gCurrent]);
      gCurrent = drive;
      gCwdCheck = false;
    }
    size_t first = 0;
    if (keep_ == 0) {
      ResetPath(*d_, std::move(added_[0]));
      first = 1;
    } else {
      Truncate(*d_, keep_);
    }
    for (size_t i = first; i < added_.size(); ++i) Push(*d_, std::move(added_[i]));
    if (drive != gCurrent) {
      ReleaseFds(*d_);
      return;
    }
    Frame& here = d_->frames.back();
    if (!here.fd) Hold(*d_, d_->frames.size() - 1, cur_, nullptr);
    ReviveHere(*d_, d_->frames.size() - 1);
  }

 private:
  DriveState* d_;
  size_t keep_;
  std::vector<Frame> added_;
  std::unordered_set<DirId, DirIdHash> ids_;
  SharedFdPtr cur_;  // the directory reached so far
};

// The walker's step into the directory that the last search of the current directory listed
// under `name`. Returns false when that is not the case (the step is taken as any other).
// Reading ahead, the step opens nothing: it checks that the name still leads to the directory
// listed, whose listing is read on another thread; the directory is opened only if that has
// not happened. Otherwise it is opened now.
bool EnterListed(DriveState& d, std::string_view name, int* err, OpenedEntry* opened) {
  Frame& cur = d.frames.back();
  if (!cur.listing || gLast.listing != cur.listing.get() ||
      gLast.index >= cur.listing->entries.size())
    return false;
  const size_t index = gLast.index;
  const Entry& e = cur.listing->entries[index];
  if (!(e.attrib & FA_DIREC) || e.name != name) return false;
  *err = 0;
  // The directories listed before this one are not entered any more.
  if (!cur.listing->ahead.empty() && index >= cur.cursor) {
    detail::PassAhead(*cur.listing, cur.cursor, index);
    cur.cursor = index + 1;
  }
  if (d.onPath.count(IdOf(e))) {
    *err = ELOOP;
    return true;
  }
  if (opened->listing == cur.listing && opened->index == index && opened->fd.valid()) {
    // The search that listed it opened it already.
    Frame f = FrameOf(std::string(e.name), opened->status);
    f.fd = Share(std::move(opened->fd));
    f.entryIndex = index;
    Push(d, std::move(f));
    return true;
  }
  SharedFdPtr fd;
  if ((*err = FrameFd(d, d.frames.size() - 1, &fd)) != 0) return true;
  // A directory that no reader has begun is opened now: its opening is the check, and the
  // walker reads it through that descriptor.
  if (AheadHere(gCurrent) && detail::AheadUnderWay(*cur.listing, index)) {
    // Only checked: the directory under that name is still the one listed (its parent has not
    // changed since it was listed, or the name leads there), and its listing is taken from the
    // readers (and checked again) when it is searched.
    const Frame::NextStep step = cur.nextStep;
    cur.nextStep = Frame::NextStep::kLook;
    bool same =
        step == Frame::NextStep::kClean || (step == Frame::NextStep::kLook && !MayHaveChanged(cur));
    if (!same) {
      struct statx st {};
      if (statx(fd->fd, e.name.data(), detail::kIdentityStatFlags,
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0) {
        *err = errno;
        return true;
      }
      same = S_ISDIR(st.stx_mode) && !detail::IsMountRoot(st, cur.hasMnt, cur.mnt) &&
             DirId{detail::DevOf(st), st.stx_ino} == IdOf(e);
    }
    if (same) {
      Frame f;
      f.hostName = e.name;
      f.id = IdOf(e);
      f.hasMnt = cur.hasMnt;  // a directory listed is on its parent's mount
      f.mnt = cur.mnt;
      f.entryIndex = index;
      f.opened = false;
      Push(d, std::move(f));
      return true;
    }
    // Replaced since it was listed: entered as it is now.
  }
  UniqueFd next;
  Frame f;
  if ((*err = OpenChild(fd->fd, cur, std::string(e.name), &next, &f)) != 0) return true;
  if (d.onPath.count(f.id)) {
    *err = ELOOP;
    return true;
  }
  f.fd = Share(std::move(next));
  f.entryIndex = index;
  Push(d, std::move(f));
  return true;
}

// The walker's step back to the parent of the current directory: to the frame below on the
// path, checked by device and inode against what ".." is (or was when the directory was read
// ahead).
int LeaveToParent(DriveState& d) {
  const size_t n = d.frames.size();
  if (n <= 1) return ENOENT;
  Frame& child = d.frames[n - 1];
  Frame& parent = d.frames[n - 2];
  int err = faults::Check(faults::Call::OpenDir);
  if (err == 0 && child.fd && !parent.fd) {
    UniqueFd up;
    DirStatus st;
    if ((err = OpenParent(child.fd->fd, parent.id, &up, &st)) == 0) {
      parent.fd = Share(std::move(up));
      parent.status = st;
    }
  } else if (err == 0 && child.fd) {
    // An unchanged parent still holds the child: ".." leads there. Otherwise it is looked at,
    // and the next step into the parent's directories looks again at what it enters.
    if (MayHaveChanged(parent)) {
      err = CheckParent(child.fd->fd, parent.id);
      parent.nextStep = Frame::NextStep::kCheck;
    } else {
      parent.nextStep = Frame::NextStep::kClean;
    }
  } else if (err == 0 && child.listing && child.listing->parentRead) {
    if (!(IdOf(child.listing->parent) == parent.id)) err = ESTALE;
  }
  // ".." cannot be looked at from a directory without search permission, nor from one removed
  // meanwhile: the parent is where the walk left it, opened again from the drive's root if need
  // be, each step checked by device and inode. Any other failure (ESTALE: moved, ".." leads
  // elsewhere now) stands.
  if (err != 0 && err != EACCES && err != ENOENT) return err;
  if (err != 0 && !parent.fd) {
    UniqueFd up;
    DirStatus st;
    if ((err = OpenChain(d, n - 2, &up, nullptr, &st)) != 0) return err;
    parent.fd = Share(std::move(up));
    parent.status = st;
  }
  // Nothing more is entered below it: what is read ahead there is given up, and the rest is
  // let go of on a reader's thread.
  if (child.listing && !child.listing->ahead.empty())
    detail::PassAhead(*child.listing, child.cursor, child.listing->entries.size());
  if (AheadHere(gCurrent))
    detail::DiscardAhead(std::move(child.listing), std::move(child.fd), std::move(child.pos));
  else
    KeepForReuse(std::move(child.listing));
  Truncate(d, n - 1);
  ReviveHere(d, n - 2);
  return 0;
}

}  // namespace

int chdir(const char* path) {
  // What the last search opened serves the step right after it, and no later one: the
  // directory may have changed since.
  OpenedEntry opened = std::move(gOpened);
  gOpened = OpenedEntry{};
  if (!path) return Fail(EINVAL);
  std::string_view p(path);
  int drive = TakeDrive(&p);
  if (drive == -1) drive = gCurrent;
  if (!ValidDrive(drive)) return Fail(ENOENT);
  // Outside a walk, a path from the root starts from the drive's directory as it is now: one
  // removed since is noticed (and one made anew under its name entered), not read through a
  // descriptor kept from before.
  if (drive == gCurrent && !gWalking && !p.empty() && p[0] == '\\') gCwdCheck = true;
  if (drive == gCurrent)
    if (int err = EnsureCwd()) return Fail(err);
  DriveState& d = gDrives[drive];
  // The walker's steps, one level down into what it just found (".\NAME", or a bare name), or
  // back up.
  std::string_view step = p;
  if (step.size() > 2 && step[0] == '.' && step[1] == '\\') step.remove_prefix(2);
  if (gWalking && drive == gCurrent && !step.empty() && step != "." &&
      step.find('\\') == std::string_view::npos) {
    p = step;
    if (p == "..") {
      if (int err = LeaveToParent(d)) return Fail(err);
      return 0;
    }
    int err = 0;
    if (EnterListed(d, p, &err, &opened)) return err ? Fail(err) : 0;
  }
  bool absolute = !p.empty() && p[0] == '\\';
  std::vector<std::string_view> comps = SplitDos(p);
  if (!absolute && comps.empty()) return 0;

  PendingPath path_(d, absolute ? 1 : d.frames.size());
  if (int err = path_.Open(drive)) return Fail(err);
  for (std::string_view c : comps) {
    if (c == ".") continue;
    if (int err = c == ".." ? path_.Up() : path_.Enter(c, false)) return Fail(err);
  }
  path_.Commit(drive, false);
  return 0;
}

int chdir_host(const std::string& hostPath) {
  // The current drive when its directory holds the path (two letters may name one directory, or
  // one lie inside another: a drill-down stays on the letter it was made on); else the drive
  // whose directory holds the path most closely, a mapped letter winning a tie.
  int best = -1;
  if (ValidDrive(gCurrent) && IsPathPrefix(gDrives[gCurrent].hostDir, hostPath)) best = gCurrent;
  for (int i = 0; i < 26 && best != gCurrent; ++i) {
    const DriveState& d = gDrives[i];
    if (!d.present || !IsPathPrefix(d.hostDir, hostPath)) continue;
    const DriveState* b = best < 0 ? nullptr : &gDrives[best];
    if (!b || d.hostDir.size() > b->hostDir.size() ||
        (d.hostDir.size() == b->hostDir.size() && d.mapped && !b->mapped))
      best = i;
  }
  if (best < 0) return Fail(ENOENT);
  DriveState& d = gDrives[best];
  if (best == gCurrent)
    if (int err = EnsureCwd()) return Fail(err);

  // Keep the frames of the drive's current path that the path runs through.
  size_t keep = 1;
  for (size_t k = d.frames.size(); k > 1; --k) {
    size_t len = d.hostEnds[k - 1];
    if (hostPath.size() >= len && hostPath.compare(0, len, d.hostPath, 0, len) == 0 &&
        (hostPath.size() == len || hostPath[len] == '/')) {
      keep = k;
      break;
    }
  }
  PendingPath path_(d, keep);
  int err = path_.Open(best);
  if (err != 0 && keep > 1) {
    keep = 1;
    path_ = PendingPath(d, keep);
    err = path_.Open(best);
  }
  if (err == ESTALE) {
    // The drive's directory was replaced since the table was built: enter the new one.
    UniqueFd fd;
    Frame root;
    if ((err = OpenRoot(d, &fd, &root)) == 0) path_.StartAt(std::move(root), std::move(fd));
  }
  if (err) return Fail(err);

  std::string_view rest =
      std::string_view(hostPath).substr(std::min(hostPath.size(), d.hostEnds[keep - 1]));
  for (size_t i = 0; i <= rest.size();) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view c = rest.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") return Fail(ENOENT);  // not a path current_host_dir gives
    if ((err = path_.Enter(c, true)) != 0) return Fail(err);
  }
  path_.Commit(best, true);
  return 0;
}

std::string getcwd() {
  std::string out;
  out += static_cast<char>('A' + (gCurrent >= 0 && gCurrent < 26 ? gCurrent : 2));
  out += ':';
  if (!ValidDrive(gCurrent) || gDrives[gCurrent].dosPath.empty()) return out + '\\';
  return out + gDrives[gCurrent].dosPath;
}

std::string current_host_dir() {
  if (!ValidDrive(gCurrent)) return std::string();
  const DriveState& d = gDrives[gCurrent];
  return d.frames.size() == 1 ? d.hostDir : d.hostPath;
}

int getdisk() {
  return gCurrent;
}

int setdisk(int drive) {
  if (ValidDrive(drive) && drive != gCurrent) {
    if (ValidDrive(gCurrent)) ReleaseFds(gDrives[gCurrent]);
    gCurrent = drive;
    gCwdCheck = true;
    EnsureCwd();  // a directory that has gone is noticed here or at the next call
  }
  return 26;
}

// ---- drives

namespace {

// What building the drive table learnt of one drive's directory, on the drive's worker.
struct DriveProbe {
  bool isDir = false;  // it resolved to an existing directory
  std::string real;    // resolved, symbolic links followed
  RootOpening root;    // its root opened (root.err when it cannot be)
};

DriveProbe ProbeNow(const std::string& dir) {
  DriveProbe p;
  if (faults::Check(faults::Call::Resolve) != 0) return p;
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return p;
  p.real = real;
  std::free(real);
  struct stat st {};
  if (::stat(p.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return p;
  p.isDir = true;
  p.root = OpenRootNow(p.real, true);
  return p;
}

// A drive's directory being looked at on its worker.
struct Probing {
  std::string dir;  // as given
  bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  bounded::Pending<DriveProbe> pending;
};

Probing StartProbe(const std::string& dir) {
  Probing p;
  p.dir = dir;
  p.pending = bounded::Start<DriveProbe>([dir] { return ProbeNow(dir); }, p.lane);
  return p;
}

// Sets up drive `n` with its root as current directory, from its probe: `probe` is none when the
// probe did not answer (the drive is listed on its directory as given, to be resolved when its
// root answers). A directory that exists but cannot be opened is listed too: entering it fails
// as entering a directory that has gone does. Returns false when there is no directory there.
bool SetDrive(int n, const Probing& probing, std::optional<DriveProbe> probe, bool mapped) {
  if (probe && !probe->isDir) return false;
  if (!probe && (probing.dir.empty() || probing.dir[0] != '/')) return false;
  DriveState& d = gDrives[n];
  d = DriveState{};
  d.present = true;
  d.mapped = mapped;
  d.lane = probing.lane;
  d.resolved = probe.has_value();
  d.hostDir = probe ? probe->real : probing.dir;
  Frame root;
  if (probe && probe->root.err == 0) {
    root = FrameOf("", probe->root.st);
    if (n == gCurrent) {
      root.fd = Share(std::move(probe->root.fd));
      gCwdCheck = false;
    } else {
      root.status.reset();
    }
  }
  // Otherwise the root is known by no device and inode yet: its first opening starts the path
  // afresh from what is there.
  ResetPath(d, std::move(root));
  return true;
}

bool SetDrive(int n, const std::string& dir, bool mapped) {
  Probing probing = StartProbe(dir);
  std::optional<DriveProbe> probe = probing.pending.Wait();
  return SetDrive(n, probing, std::move(probe), mapped);
}

std::string ProcessCwd() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

void ClearDrives() {
  for (DriveState& d : gDrives) d = DriveState{};
  gCurrent = 2;
  gCwdCheck = true;
}

bool MapDrive(char letter, const std::string& hostDir) {
  char c = Upper(letter);
  if (c < 'A' || c > 'Z') return false;
  int n = c - 'A';
  bool hadCurrent = ValidDrive(gCurrent);
  if (!SetDrive(n, hostDir, true)) return false;
  if (!hadCurrent && n != gCurrent) setdisk(n);  // the first drive there is becomes current
  return true;
}

void BuildDriveTable(const std::vector<std::pair<char, std::string>>& mapped) {
  ClearDrives();
  gCurrent = -1;  // so that no drive takes the descriptor before the current one is chosen
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + faults::Bound();
  // Every directory is looked at on a worker of its own, all at once, and all are waited for
  // within one bound: a dead share among them holds the start-up for that bound once, and is
  // listed all the same.
  std::vector<std::pair<int, Probing>> mappedProbes;
  for (const auto& [letter, dir] : mapped) {
    char c = Upper(letter);
    if (c >= 'A' && c <= 'Z' && !dir.empty()) mappedProbes.emplace_back(c - 'A', StartProbe(dir));
  }
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<detail::MountEntry> mounts = detail::ParseMountInfo(text.str());
  // The file systems that get a letter when nothing is mapped are looked at meanwhile; the
  // mapped letters can only take some of them away.
  std::map<std::string, Probing> mountProbes;
  {
    const bool none[26] = {};
    for (const auto& [n, path] : detail::AssignDriveLetters(mounts, none, {}))
      mountProbes.emplace(path, StartProbe(path));
  }

  bool taken[26] = {};
  std::vector<std::string> mappedDirs;
  for (auto& [n, probing] : mappedProbes) {
    std::optional<DriveProbe> probe = probing.pending.WaitUntil(deadline);
    const std::string real = probe ? probe->real : probing.dir;
    if (SetDrive(n, probing, std::move(probe), true)) {
      taken[n] = true;
      mappedDirs.push_back(real);
    }
  }
  for (const auto& [n, path] : detail::AssignDriveLetters(mounts, taken, mappedDirs)) {
    auto it = mountProbes.find(path);
    if (it == mountProbes.end()) it = mountProbes.emplace(path, StartProbe(path)).first;
    // One started only now is given a moment of its own even when the bound has passed.
    std::optional<DriveProbe> probe = it->second.pending.WaitUntil(
        std::max(deadline, Clock::now() + std::chrono::milliseconds(50)));
    SetDrive(n, it->second, std::move(probe), false);
  }

  std::string cwd = ProcessCwd();
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const DriveState& d = gDrives[i];
    if (!d.present || !IsPathPrefix(d.hostDir, cwd)) continue;
    if (best < 0 || d.hostDir.size() > gDrives[best].hostDir.size() ||
        (d.hostDir.size() == gDrives[best].hostDir.size() && d.mapped && !gDrives[best].mapped))
      best = i;
  }
  if (best < 0)
    for (int i = 0; i < 26 && best < 0; ++i)
      if (gDrives[i].present) best = i;
  gCurrent = best < 0 ? 2 : best;
  gCwdCheck = true;
  EnsureCwd();
}

std::vector<Drive> Drives() {
  std::vector<Drive> out;
  for (int i = 0; i < 26; ++i)
    if (gDrives[i].present) out.push_back(Drive{i, gDrives[i].hostDir, gDrives[i].mapped});
  return out;
}

bool DriveExists(int drive) {
  return ValidDrive(drive);
}

namespace {

// Forgets what a walk kept: listings, and what is still being read ahead.
void ForgetWalk() {
  for (DriveState& d : gDrives)
    for (Frame& f : d.frames) {
      f.listing.reset();
      f.pos.reset();
      f.cursor = 0;
    }
  gLast = LastListed{};
  gOpened = OpenedEntry{};
  gSpareListings.clear();
  gSubtrees.reset();
  detail::ClearAhead();
}

}  // namespace

void BeginWalk() {
  ForgetWalk();
  gWalking = true;
  gWalkExcludes = Excludes();
  // A walk on several threads sums the subtrees below its start on them; the walker reads only
  // its start directory. While a fault of the test seam waits, the walker reads everything.
  const int readers = detail::AheadThreads();
  if (readers > 0 && !faults::Armed() && ValidDrive(gCurrent)) {
    gSubtrees = std::make_unique<detail::Subtrees>(readers + 1, gWalkExcludes);
    for (const Frame& f : gDrives[gCurrent].frames) gSubtrees->Seen(f.id);
  }
  gAheadOn = readers > 0 && !gSubtrees;
  gCountedLinks.clear();
  gNewLinks.clear();
}

void EndWalk() {
  gWalking = false;
  gWalkExcludes.reset();
  ForgetWalk();
  // Only the current directory keeps its descriptor outside a walk.
  if (ValidDrive(gCurrent)) {
    auto& frames = gDrives[gCurrent].frames;
    for (size_t k = 0; k + 1 < frames.size(); ++k) {
      frames[k].fd.reset();
      frames[k].status.reset();
    }
  }
  gAheadOn = false;
  gCountedLinks = {};
  gNewLinks = {};
}

void SetWaitPump(std::function<bool()> pump) {
  detail::SetPump(std::move(pump));
}

bool SubtreesOn() {
  return gWalking && gSubtrees && !faults::Armed();
}

std::uint64_t QueueSubtree(bool again) {
  if (!SubtreesOn() || !ValidDrive(gCurrent)) return 0;
  DriveState& d = gDrives[gCurrent];
  const size_t k = d.frames.size() - 1;
  const Frame& cur = d.frames[k];
  std::string_view name = ".";
  if (!again) {
    if (!cur.listing || gLast.listing != cur.listing.get() ||
        gLast.index >= cur.listing->entries.size())
      return 0;
    const Entry& e = cur.listing->entries[gLast.index];
    if (!(e.attrib & FA_DIREC)) return 0;
    name = e.name;
  }
  SharedFdPtr fd;
  if (FrameFd(d, k, &fd) != 0) return 0;
  std::string host;  // for the list of the directories excluded
  if (gWalkExcludes) host = again ? current_host_dir() : HostPathBelow(current_host_dir(), name);
  return gSubtrees->Queue(fd, name, cur.hasMnt, cur.mnt, cur.id.dev, again, std::move(host));
}

bool ExcludedHere(const std::string& dosName, std::string* hostPath) {
  if (!gWalking || !gWalkExcludes) return false;
  const std::string name = HostNameOf(dosName);
  auto path = [&name] { return HostPathBelow(current_host_dir(), name); };
  if (!gWalkExcludes->Matches(name.c_str(), path)) return false;
  if (hostPath) *hostPath = path();
  return true;
}

int TakeSubtree(std::uint64_t ticket, SubtreeTotals* out, const std::function<bool()>& pump) {
  if (!gSubtrees || ticket == 0) return ENOENT;
  return gSubtrees->Take(ticket, out, pump);
}

int SumFilesHere(SubtreeTotals* out) {
  *out = SubtreeTotals{};
  // A search of its directories reads the listing (or takes the one kept) and returns no file,
  // so it counts no link.
  ffblk blk;
  if (findfirst("*.*", &blk, FA_DIREC | FA_DIRONLY) != 0 && errno != ENOENT) return errno;
  std::shared_ptr<const Listing> listing;
  if (blk.state) {
    listing = blk.state->listing;
  } else {
    // No directory in it: the listing the search read is the current frame's.
    if (!ValidDrive(gCurrent)) return ENOENT;
    listing = gDrives[gCurrent].frames.back().listing;
    if (!listing) return ENOENT;
  }
  for (const Entry& e : listing->entries) {
    if (e.dropped || (e.attrib & FA_DIREC)) continue;
    ++out->files;
    if (e.regular && e.nlink > 1) {
      out->links.push_back(LinkedFile{e.dev, e.ino, e.size, e.alloc});
      continue;
    }
    out->bytes = AddSizes(out->bytes, e.size);
    out->alloc = AddSizes(out->alloc, e.alloc);
    AddSlack(static_cast<std::uint64_t>(e.size), out->overhang);
  }
  return 0;
}

bool CurrentDirIs(std::uint64_t dev, std::uint64_t ino) {
  return ValidDrive(gCurrent) && gDrives[gCurrent].frames.back().id == DirId{dev, ino};
}

bool CountLinkOnce(std::uint64_t dev, std::uint64_t ino) {
  return CountLink(dev, ino);
}

std::vector<FileId> TakeCountedLinks() {
  std::vector<FileId> taken;
  taken.swap(gNewLinks);
  return taken;
}

void CountLinksAsSeen(const std::vector<FileId>& files) {
  if (!gWalking) return;
  for (const FileId& f : files) gCountedLinks.insert(DirId{f.dev, f.ino});
}

void SetReadAheadThreads(int threads) {
  detail::SetAheadThreads(threads);
}

std::uint64_t ReadDirCount() {
  return detail::ReadCount();
}

std::string HostNameOf(std::string_view dosName) {
  return detail::ToHostName(dosName);
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

std::string ToLowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PrintableName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

namespace detail {

std::optional<std::string> DriveHostDir(int drive) {
  if (!ValidDrive(drive)) return std::nullopt;
  return gDrives[drive].hostDir;
}

}  // namespace detail

}  // namespace dos
