// Drives, current directories and find first/next over the host file system.
//
// Each drive's current directory is a stack of frames from the drive's root, so depth is not
// bound by the host's path length; the current directory of the current drive also has one
// open descriptor, and every step (into a child, or "..") is taken relative to it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos {

using detail::Entry;
using detail::Listing;

namespace {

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

// One directory of a current path.
struct Frame {
  std::string hostName;  // empty for the drive's root
  DirId id;
  bool hasMnt = false;  // the mount id is known
  std::uint64_t mnt = 0;
  std::shared_ptr<const Listing> listing;  // kept while a walk runs
  // In a walk that reads ahead: its place in the walk's order, and where to look in its
  // listing for the next child entered.
  detail::WalkPosPtr pos;
  size_t cursor = 0;
};

struct DriveState {
  bool present = false;
  bool mapped = false;
  std::string hostDir;                                  // resolved once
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
// The open current directory of the current drive, or -1 until it is needed.
int gCwdFd = -1;
// Between BeginWalk and EndWalk.
bool gWalking = false;
// Files with several links whose size this walk has counted.
std::unordered_set<DirId, DirIdHash> gCountedLinks;
// Whether this walk reads ahead.
bool gAheadOn = false;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

struct DirStat {
  DirId id;
  bool hasMnt = false;
  std::uint64_t mnt = 0;
  bool rootKnown = false;  // the kernel reports whether it is a mount root
  bool mountRoot = false;
};

int StatDirFd(int fd, DirStat* out) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0) return errno;
  if (!S_ISDIR(st.stx_mode)) return ENOTDIR;
  out->id = DirId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  out->hasMnt = (st.stx_mask & STATX_MNT_ID) != 0;
  out->mnt = st.stx_mnt_id;
  if (!out->hasMnt) out->hasMnt = MountIdFromProc(fd, &out->mnt);
  out->rootKnown = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  out->mountRoot = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return 0;
}

// Opens the child directory `hostName` of `parent` (open at `parentFd`): never through a link,
// never onto another device or another mount. The caller checks for loops.
int OpenChild(int parentFd, const Frame& parent, const std::string& hostName, UniqueFd* out,
              Frame* frame) {
  if (hostName.empty() || hostName == "." || hostName == ".." ||
      hostName.find('/') != std::string::npos)
    return ENOENT;
  if (int err = faults::Check(faults::Call::OpenDir)) return err;
  UniqueFd fd(openat(parentFd, hostName.c_str(), kDirFlags));
  if (!fd.valid()) return errno;
  DirStat st;
  if (int err = StatDirFd(fd.get(), &st)) return err;
  if (st.id.dev != parent.id.dev) return EXDEV;
  bool mountRoot =
      st.rootKnown ? st.mountRoot : (st.hasMnt && parent.hasMnt && st.mnt != parent.mnt);
  if (mountRoot) return EXDEV;
  *frame = Frame{hostName, st.id, st.hasMnt, st.mnt, nullptr};
  *out = std::move(fd);
  return 0;
}

// Opens the parent of the directory open at `fd` and checks that it is `expected`.
int OpenParent(int fd, const DirId& expected, UniqueFd* out) {
  if (int err = faults::Check(faults::Call::OpenDir)) return err;
  UniqueFd up(openat(fd, "..", kDirFlags));
  if (!up.valid()) return errno;
  DirStat st;
  if (int err = StatDirFd(up.get(), &st)) return err;
  if (!(st.id == expected)) return ESTALE;  // moved under us
  *out = std::move(up);
  return 0;
}

int OpenRoot(const DriveState& d, UniqueFd* out, Frame* frame) {
  if (int err = faults::Check(faults::Call::OpenDir)) return err;
  UniqueFd fd(open(d.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  DirStat st;
  if (int err = StatDirFd(fd.get(), &st)) return err;
  *frame = Frame{"", st.id, st.hasMnt, st.mnt, nullptr};
  *out = std::move(fd);
  return 0;
}

// The listing of a directory: the one kept in its frame during a walk, else read afresh (and
// kept when `frame` is one of the current path's).
int GetListing(Frame* frame, bool keep, int fd, std::shared_ptr<const Listing>* out) {
  if (gWalking && keep && frame && frame->listing) {
    *out = frame->listing;
    return 0;
  }
  if (fd < 0) return EBADF;
  auto listing = std::make_shared<Listing>();
  if (int err = detail::ReadListing(fd, listing.get())) return err;
  if (gWalking && keep && frame) frame->listing = listing;
  *out = std::move(listing);
  return 0;
}

// Looks up the child directory named `dosName` in `parent`: the exact host name first, else the
// first directory whose name matches without regard to ASCII case, in directory order.
int LookupChild(int parentFd, Frame* parent, bool keepListing, std::string_view dosName,
                bool exactOnly, UniqueFd* out, Frame* frame) {
  if (dosName.find('/') != std::string_view::npos) return ENOENT;
  std::string host = exactOnly ? std::string(dosName) : detail::ToHostName(dosName);
  int err = OpenChild(parentFd, *parent, host, out, frame);
  if (err != ENOENT || exactOnly) return err;
  std::shared_ptr<const Listing> listing;
  if (int lerr = GetListing(parent, keepListing, parentFd, &listing)) return lerr;
  const Entry* found = nullptr;
  for (const Entry& e : listing->entries) {
    if (!(e.attrib & FA_DIREC)) continue;
    std::string dos = detail::ToDosName(e.name);
    if (dos == dosName) {
      found = &e;
      break;
    }
    if (!found && detail::EqualNoCase(dos, dosName)) found = &e;
  }
  if (!found || found->name == host) return ENOENT;
  return OpenChild(parentFd, *parent, found->name, out, frame);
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

void Push(DriveState& d, Frame f) {
  d.dosPath += '\\';
  d.dosPath += detail::ToDosName(f.hostName);
  d.hostPath += '/';
  d.hostPath += f.hostName;
  d.dosEnds.push_back(d.dosPath.size());
  d.hostEnds.push_back(d.hostPath.size());
  d.onPath.emplace(f.id, d.frames.size());
  d.frames.push_back(std::move(f));
}

std::string_view FrameDosName(const DriveState& d, size_t k) {
  return std::string_view(d.dosPath).substr(d.dosEnds[k - 1] + 1,
                                            d.dosEnds[k] - d.dosEnds[k - 1] - 1);
}

// Opens frame `to` of drive `d` from its root, each step checked against the recorded device
// and inode. On a mismatch returns ESTALE and sets *reached to the frames still valid.
int OpenChain(DriveState& d, size_t to, UniqueFd* out, size_t* reached = nullptr) {
  if (reached) *reached = 0;
  UniqueFd fd;
  Frame root;
  if (int err = OpenRoot(d, &fd, &root)) return err;
  if (!(root.id == d.frames[0].id)) return ESTALE;
  if (reached) *reached = 1;
  for (size_t k = 1; k <= to; ++k) {
    UniqueFd next;
    Frame f;
    if (int err = OpenChild(fd.get(), d.frames[k - 1], d.frames[k].hostName, &next, &f)) return err;
    if (!(f.id == d.frames[k].id)) return ESTALE;
    fd = std::move(next);
    if (reached) *reached = k + 1;
  }
  *out = std::move(fd);
  return 0;
}

// Makes sure the current drive's current directory is open. When part of its path has gone,
// the current directory becomes the deepest directory of it that is still there.
int EnsureCwd() {
  if (gCwdFd >= 0) return 0;
  if (!ValidDrive(gCurrent)) return ENOENT;
  DriveState& d = gDrives[gCurrent];
  UniqueFd fd;
  size_t reached = 0;
  int err = OpenChain(d, d.frames.size() - 1, &fd, &reached);
  if (err == ESTALE || err == ENOENT || err == ENOTDIR) {
    if (reached == 0) {
      // The root has gone or was replaced: start again from whatever is there now.
      Frame root;
      if ((err = OpenRoot(d, &fd, &root)) != 0) return err;
      ResetPath(d, std::move(root));
    } else {
      Truncate(d, reached);
      if ((err = OpenChain(d, reached - 1, &fd)) != 0) return err;
    }
  } else if (err != 0) {
    return err;
  }
  gCwdFd = fd.release();
  return 0;
}

// Opens frame `k` of drive `drive`: the current descriptor, or climbing from it with "..", or
// from the root, whichever is shorter.
int OpenFrame(int drive, size_t k, UniqueFd* own, int* fd) {
  DriveState& d = gDrives[drive];
  size_t last = d.frames.size() - 1;
  if (drive == gCurrent) {
    if (int err = EnsureCwd()) return err;
    if (k == last) {
      *fd = gCwdFd;
      return 0;
    }
    if (last - k <= k) {
      int from = gCwdFd;
      UniqueFd cur;
      int err = 0;
      for (size_t i = last; i > k; --i) {
        UniqueFd up;
        if ((err = OpenParent(from, d.frames[i - 1].id, &up)) != 0) break;
        cur = std::move(up);
        from = cur.get();
      }
      if (err == 0) {
        *own = std::move(cur);
        *fd = own->get();
        return 0;
      }
      if (err != ESTALE) return err;
    }
  }
  if (int err = OpenChain(d, k, own)) return err;
  *fd = own->get();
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
};

namespace {

bool Wanted(const SearchState& s, const Entry& e) {
  if (e.attrib & FA_DIREC) return (s.attrib & FA_DIREC) != 0;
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
  if (e.name.find('\\') == std::string::npos)
    blk->ff_name.assign(e.name);  // the common case: keeps the record's buffer
  else
    blk->ff_name = detail::ToDosName(e.name);
  // In a walk, the file search counts a file with several links at its first link only.
  if (gWalking && e.regular && e.nlink > 1 && !(s.attrib & FA_DIREC)) {
    if (!gCountedLinks.insert(DirId{e.dev, e.ino}).second) blk->ff_fsize = 0;
  }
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
    const Entry& e = entries[s.next++];
    if (!Wanted(s, e)) continue;
    if ((e.attrib & FA_DIREC) && Loops(s, e)) continue;
    if (s.kind != Pattern::All && !detail::MatchPattern(s.pattern, detail::ToDosName(e.name)))
      continue;
    Fill(s, e, blk);
    return true;
  }
  return false;
}

// The place in the walk's order of frame `k`, a directory the walker has arrived in without
// anything read ahead: below its parent's, at its entry there.
detail::WalkPosPtr PosOf(DriveState& d, size_t k) {
  if (k == 0 || !d.frames[k - 1].pos || !d.frames[k - 1].listing) return detail::StartPos();
  Frame& parent = d.frames[k - 1];
  const auto& entries = parent.listing->entries;
  const DirId& id = d.frames[k].id;
  // The walker enters the entries in order: look on from the last one found.
  for (size_t n = 0; n < entries.size(); ++n) {
    size_t i = (parent.cursor + n) % entries.size();
    if (entries[i].dev == id.dev && entries[i].ino == id.ino) {
      parent.cursor = i + 1;
      return detail::ChildPos(parent.pos, static_cast<std::uint32_t>(i));
    }
  }
  return detail::StartPos();
}

// Takes frame `k`'s listing from what was read ahead, when it was.
bool TakeFromAhead(DriveState& d, size_t k, std::shared_ptr<const Listing>* out) {
  Frame& f = d.frames[k];
  detail::WalkPosPtr pos;
  detail::AheadListing got;
  if (!detail::TakeAhead(f.id.dev, f.id.ino, &pos, &got)) return false;
  f.pos = std::move(pos);
  const Listing* l = got.listing.get();
  if (got.err != 0 || !l || l->dev != f.id.dev || l->ino != f.id.ino) return false;
  f.listing = std::move(got.listing);
  *out = f.listing;
  return true;
}

// The walker has read frame `k` itself (open at `fd`): the directories below it are read ahead.
void SeedFromHere(DriveState& d, size_t k, int fd) {
  Frame& f = d.frames[k];
  if (!f.listing) return;
  if (!f.pos) f.pos = PosOf(d, k);
  if (fd >= 0)
    detail::SeedAhead(fd, f.listing, f.pos);
  else
    detail::PassAhead(f.pos);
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
  UniqueFd own;
  int fd = -1;
  if (t.extra.empty() && cached) {
    listing = frame->listing;
  } else if (t.extra.empty() && AheadHere(drive) &&
             (took = TakeFromAhead(d, t.keep - 1, &listing))) {
    // read ahead
  } else {
    if (int err = OpenFrame(drive, t.keep - 1, &own, &fd)) return Fail(err);
    Frame temp;
    bool onPath = true;
    std::unordered_set<DirId, DirIdHash> seen;
    for (std::string_view c : t.extra) {
      UniqueFd next;
      Frame f;
      if (int err = LookupChild(fd, frame, onPath, c, false, &next, &f))
        return Fail(err == ENOTDIR || err == ELOOP || err == EXDEV ? ENOENT : err);
      auto at = d.onPath.find(f.id);
      if ((at != d.onPath.end() && at->second < t.keep) || !seen.insert(f.id).second)
        return Fail(ENOENT);  // a loop
      temp = std::move(f);
      frame = &temp;
      onPath = false;
      own = std::move(next);
      fd = own.get();
    }
    if (int err = GetListing(frame, onPath, fd, &listing)) return Fail(err);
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
  if (pattern == "*.*" || pattern == "*")
    s->kind = Pattern::All;
  else if (pattern == "*.")
    s->kind = Pattern::NoDot;
  else if (detail::HasWildcard(pattern))
    s->kind = Pattern::Glob;
  else
    s->kind = Pattern::Literal;

  if (s->kind == Pattern::Literal) {
    if (pattern == "." || pattern == "..") {
      s->literalDot = !s->isRoot && (attrib & FA_DIREC);
    } else {
      // The exact name wins; else the first entry that matches without regard to case.
      for (const Entry& e : s->listing->entries) {
        if (!Wanted(*s, e) || ((e.attrib & FA_DIREC) && Loops(*s, e))) continue;
        std::string dos = detail::ToDosName(e.name);
        if (dos == pattern) {
          s->literal = &e;
          break;
        }
        if (!s->literal && detail::EqualNoCase(dos, pattern)) s->literal = &e;
      }
    }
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

// A change of directory in progress: steps taken on top of the first `keep` frames of a drive's
// current path (or from a new root, `keep` 0), made the drive's path only when all succeeded.
class PendingPath {
 public:
  PendingPath(DriveState& d, size_t keep) : d_(&d), keep_(keep) {}

  // Starts at frame keep - 1 of the current path.
  int Open(int drive) { return OpenFrame(drive, keep_ - 1, &own_, &fd_); }
  // Starts at the drive's root as it is now, replacing the recorded one.
  void StartAt(Frame root, UniqueFd fd) {
    keep_ = 0;
    ids_.insert(root.id);
    added_.push_back(std::move(root));
    Take(std::move(fd));
  }

  int Enter(std::string_view name, bool exact) {
    Frame& cur = added_.empty() ? d_->frames[keep_ - 1] : added_.back();
    UniqueFd next;
    Frame f;
    if (int err = LookupChild(fd_, &cur, true, name, exact, &next, &f)) return err;
    auto at = d_->onPath.find(f.id);
    if ((at != d_->onPath.end() && at->second < keep_) || ids_.count(f.id)) return ELOOP;
    ids_.insert(f.id);
    added_.push_back(std::move(f));
    Take(std::move(next));
    return 0;
  }

  // "..": the parent on the path, checked by device and inode; fails at the root.
  int Up() {
    size_t depth = keep_ + added_.size();
    if (depth <= 1) return ENOENT;
    const Frame& parent = depth - 2 < keep_ ? d_->frames[depth - 2] : added_[depth - 2 - keep_];
    UniqueFd up;
    if (int err = OpenParent(fd_, parent.id, &up)) return err;
    Take(std::move(up));
    if (!added_.empty()) {
      ids_.erase(added_.back().id);
      added_.pop_back();
    } else {
      --keep_;
    }
    return 0;
  }

  // Makes the steps the drive's current path; the descriptor goes to the current directory
  // when the drive is (or becomes) the current one.
  void Commit(int drive, bool makeCurrent) {
    size_t first = 0;
    if (keep_ == 0) {
      ResetPath(*d_, std::move(added_[0]));
      first = 1;
    } else {
      Truncate(*d_, keep_);
    }
    for (size_t i = first; i < added_.size(); ++i) Push(*d_, std::move(added_[i]));
    if (makeCurrent && drive != gCurrent) {
      if (gCwdFd >= 0) ::close(gCwdFd);
      gCwdFd = -1;
      gCurrent = drive;
    }
    if (drive == gCurrent && own_.valid()) {
      if (gCwdFd >= 0) ::close(gCwdFd);
      gCwdFd = own_.release();
    }
    if (drive == gCurrent && EnsureCwd() == 0 && AheadHere(drive)) {
      const Frame& here = d_->frames.back();
      detail::ReviveAhead(here.id.dev, here.id.ino, gCwdFd);
    }
  }

 private:
  void Take(UniqueFd fd) {
    own_ = std::move(fd);
    fd_ = own_.get();
  }

  DriveState* d_;
  size_t keep_;
  std::vector<Frame> added_;
  std::unordered_set<DirId, DirIdHash> ids_;
  UniqueFd own_;
  int fd_ = -1;
};

}  // namespace

int chdir(const char* path) {
  if (!path) return Fail(EINVAL);
  std::string_view p(path);
  int drive = TakeDrive(&p);
  if (drive == -1) drive = gCurrent;
  if (!ValidDrive(drive)) return Fail(ENOENT);
  if (drive == gCurrent)
    if (int err = EnsureCwd()) return Fail(err);
  DriveState& d = gDrives[drive];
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
  // The drive whose directory holds the path most closely; a mapped letter wins a tie.
  int best = -1;
  for (int i = 0; i < 26; ++i) {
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
    if (gCwdFd >= 0) ::close(gCwdFd);
    gCwdFd = -1;
    gCurrent = drive;
    EnsureCwd();  // a directory that has gone is noticed here or at the next call
  }
  return 26;
}

// ---- drives

namespace {

bool Resolve(const std::string& dir, std::string* out) {
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return false;
  std::string r(real);
  std::free(real);
  struct stat st {};
  if (::stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *out = r;
  return true;
}

// Sets up drive `n` on `dir` (resolved) with its root as current directory.
bool SetDrive(int n, const std::string& dir, bool mapped) {
  DriveState& d = gDrives[n];
  DriveState fresh;
  fresh.hostDir = dir;
  UniqueFd fd;
  Frame root;
  if (OpenRoot(fresh, &fd, &root) != 0) return false;
  d = DriveState{};
  d.present = true;
  d.mapped = mapped;
  d.hostDir = dir;
  ResetPath(d, std::move(root));
  if (n == gCurrent) {
    if (gCwdFd >= 0) ::close(gCwdFd);
    gCwdFd = fd.release();
  }
  return true;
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
  if (gCwdFd >= 0) ::close(gCwdFd);
  gCwdFd = -1;
  for (DriveState& d : gDrives) d = DriveState{};
  gCurrent = 2;
}

bool MapDrive(char letter, const std::string& hostDir) {
  char c = Upper(letter);
  if (c < 'A' || c > 'Z') return false;
  std::string dir;
  if (!Resolve(hostDir, &dir)) return false;
  int n = c - 'A';
  bool hadCurrent = ValidDrive(gCurrent);
  if (!SetDrive(n, dir, true)) return false;
  if (!hadCurrent && n != gCurrent) setdisk(n);  // the first drive there is becomes current
  return true;
}

void BuildDriveTable(const std::vector<std::pair<char, std::string>>& mapped) {
  ClearDrives();
  gCurrent = -1;  // so that no drive takes the descriptor before the current one is chosen
  bool taken[26] = {};
  std::vector<std::string> mappedDirs;
  for (const auto& [letter, dir] : mapped) {
    char c = Upper(letter);
    std::string real;
    if (c < 'A' || c > 'Z' || !Resolve(dir, &real)) continue;
    if (SetDrive(c - 'A', real, true)) {
      taken[c - 'A'] = true;
      mappedDirs.push_back(real);
    }
  }
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& [n, path] :
       detail::AssignDriveLetters(detail::ParseMountInfo(text.str()), taken, mappedDirs)) {
    std::string real;
    if (Resolve(path, &real)) SetDrive(n, real, false);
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
  detail::ClearAhead();
}

}  // namespace

void BeginWalk() {
  ForgetWalk();
  gWalking = true;
  gAheadOn = detail::AheadThreads() > 0;
  gCountedLinks.clear();
}

void EndWalk() {
  gWalking = false;
  ForgetWalk();
  gAheadOn = false;
  gCountedLinks = {};
}

void SetReadAheadThreads(int threads) {
  detail::SetAheadThreads(threads);
}

std::uint64_t ReadDirCount() {
  return detail::ReadCount();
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

namespace detail {

std::optional<std::string> DriveHostDir(int drive) {
  if (!ValidDrive(drive)) return std::nullopt;
  return gDrives[drive].hostDir;
}

}  // namespace detail

}  // namespace dos
