// One directory and a drive's current path: opening a directory (never through a link, never
// onto another mount), its listing as the walk keeps it, the frames of a drive's path and the
// descriptors the last of them hold, and DOS paths resolved against that path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include "platform/dosfs_state.h"

namespace dos::fs {

namespace {

// The mount id of a descriptor from /proc, for kernels whose statx does not report it.
bool MountIdFromProc(int fd, std::uint64_t* mnt) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (in >> key) {
    if (key == "mnt_id:") return static_cast<bool>(in >> *mnt);
  }
  return false;
}

// Listings of small directories that the walker read itself and let go of, to be read into
// again: a walk on one thread then allocates nothing per directory for its listings. A long
// listing is freed, so that no walk keeps its room; the spares go when the walk ends.
std::vector<std::shared_ptr<Listing>> gSpareListings;
constexpr size_t kSpareListings = 4;
constexpr size_t kSpareEntriesAtMost = 1024;

size_t Band() {
  return gWalking ? kHeldInWalk : 1;
}

// Whether frame `k` is among those that hold their descriptor.
bool InBand(const DriveState& d, size_t k) {
  return k + Band() >= d.frames.size();
}

std::string_view FrameDosName(const DriveState& d, size_t k) {
  return std::string_view(d.dosPath).substr(d.dosEnds[k - 1] + 1,
                                            d.dosEnds[k] - d.dosEnds[k - 1] - 1);
}

}  // namespace

// ---- steps on a drive's worker

thread_local std::shared_ptr<bounded::Closer> tStepCloser;

int RunOnDrive(DriveState& d, std::function<void()> step, std::string_view name, bool onWorker,
               bool note) {
  if (!onWorker && StepsHere(d)) {
    step();
    return 0;
  }
  if (!d.worker) d.worker = std::make_unique<bounded::Worker>(d.lane);
  auto job = [step = std::move(step), closer = d.closer] {
    // A long read on the worker ends early when the wait for it is given up.
    thread_local bool pumpSet = false;
    if (!pumpSet) {
      detail::SetPump([] { return !bounded::Worker::Stopping(); });
      pumpSet = true;
    }
    tStepCloser = closer;
    step();
  };
  // Outside a walk the window is still repainted while it waits.
  const bool idle = !gWaitPump && gIdleServe.serve;
  const std::function<bool()> serveIdle = [] {
    gIdleServe.serve();
    return true;
  };
  if (idle && gIdleServe.begin) gIdleServe.begin();
  const bounded::Worker::Outcome outcome = d.worker->Run(std::move(job), gWaitPump ? &gWaitPump
                                                                         : idle    ? &serveIdle
                                                                                   : nullptr);
  if (idle && gIdleServe.end) gIdleServe.end();
  switch (outcome) {
    case bounded::Worker::Outcome::kDone:
      return 0;
    case bounded::Worker::Outcome::kRefused:
      return EAGAIN;
    case bounded::Worker::Outcome::kStopped:
      return ECANCELED;
    case bounded::Worker::Outcome::kTimedOut:
      break;
  }
  if (note) NoteNotAnswering(d, name);
  return ETIMEDOUT;
}

void NoteNotAnswering(const DriveState& d, std::string_view name) {
  std::string path(1, static_cast<char>('A' + (&d - gDrives)));
  path += ':';
  if (name != "\\") path += d.dosPath;  // "\\": the drive's root itself
  if (!name.empty() && name != "\\") {
    path += '\\';
    path += detail::ToDosName(name);
  }
  if (path.size() == 2) path += '\\';
  if (std::find(gNotAnswering.begin(), gNotAnswering.end(), path) == gNotAnswering.end())
    gNotAnswering.push_back(std::move(path));
}

// ---- one directory

int StatDirFd(int fd, DirStatus* out) {
  if (int err = detail::StatDir(fd, out)) return err;
  if (!out->hasMnt) out->hasMnt = MountIdFromProc(fd, &out->mnt);
  return 0;
}

Frame FrameOf(const std::string& hostName, const DirStatus& st) {
  Frame f;
  f.hostName = hostName;
  f.id = IdOf(st.self);
  f.hasMnt = st.hasMnt;
  f.mnt = st.mnt;
  f.status = st;
  return f;
}

int OpenChild(DriveState& d, const SharedFdPtr& parentFd, const Frame& parent,
              const std::string& hostName, UniqueFd* out, Frame* frame, const ListingRead* read,
              std::shared_ptr<const Listing>* listed, bool looked) {
  if (hostName.empty() || hostName == "." || hostName == ".." ||
      hostName.find('/') != std::string::npos)
    return ENOENT;
  struct Opened {
    Opening o;
    std::shared_ptr<const Listing> listing;
  };
  std::optional<ListingRead> ahead;
  if (read) ahead = *read;
  auto open = [parentFd, hostName, dev = parent.id.dev, hasMnt = parent.hasMnt, mnt = parent.mnt,
               ahead = std::move(ahead), looked] {
    Opened r;
    Opening& o = r.o;
    if ((o.err = faults::Check(faults::Call::OpenDir)) != 0) return r;
    if (!looked && detail::OnOtherMount(parentFd->fd, hostName.c_str(), dev, hasMnt, mnt)) {
      o.err = EXDEV;
      return r;
    }
    o.fd.reset(detail::OpenDirAt(parentFd->fd, hostName.c_str()));
    if (!o.fd.valid())
      o.err = errno;
    else if ((o.err = StatDirFd(o.fd.get(), &o.st)) != 0)
      o.fd.reset();
    else if (o.st.self.dev != dev || o.st.OtherMount(hasMnt, mnt))
      o.err = EXDEV;  // never read: the root of a share that does not answer would hold the step
    else if (ahead && ahead->Run(o.fd.get(), &o.st) == 0)
      r.listing = ahead->listing;
    if (o.err) o.fd.reset();
    return r;
  };
  Opened r;
  if (int why = OnDrive(d, open, &r, hostName)) return why;
  if (r.o.err) return r.o.err;
  *frame = FrameOf(hostName, r.o.st);
  *out = std::move(r.o.fd);
  if (listed) *listed = std::move(r.listing);
  return 0;
}

int ParentIdOf(int fd, DirId* id) {
  struct statx st {};
  if (statx(fd, "..", detail::kIdentityStatFlags, STATX_INO, &st) != 0) return errno;
  *id = DirId{detail::DevOf(st), st.stx_ino};
  return 0;
}

int CheckParent(DriveState& d, const SharedFdPtr& fd, const DirId& expected, bool checkFault) {
  struct Look {
    int err = 0;
    DirId id;
  };
  auto look = [fd, checkFault] {
    Look l;
    if (checkFault && (l.err = faults::Check(faults::Call::OpenDir)) != 0) return l;
    l.err = ParentIdOf(fd->fd, &l.id);
    return l;
  };
  Look r;
  if (int why = OnDrive(d, look, &r)) return why;
  if (r.err) return r.err;
  if (!(r.id == expected)) return ESTALE;  // moved under us
  return 0;
}

Opening OpenParentNow(int fd) {
  Opening o;
  o.fd.reset(detail::OpenDirAt(fd, ".."));
  if (!o.fd.valid())
    o.err = errno;
  else if ((o.err = StatDirFd(o.fd.get(), &o.st)) != 0)
    o.fd.reset();
  return o;
}

int OpenParent(DriveState& d, const SharedFdPtr& fd, const DirId& expected, UniqueFd* out,
               DirStatus* status) {
  auto open = [fd] {
    if (int err = faults::Check(faults::Call::OpenDir)) return Opening{err, {}, {}};
    return OpenParentNow(fd->fd);
  };
  Opening r;
  if (int why = OnDrive(d, open, &r)) return why;
  if (r.err) return r.err;
  if (!(IdOf(r.st.self) == expected)) return ESTALE;  // moved under us
  if (status) *status = r.st;
  *out = std::move(r.fd);
  return 0;
}

detail::ChangeTime ChangeTimeOf(int fd) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &st) != 0 || !(st.stx_mask & STATX_CTIME))
    return detail::ChangeTime{};
  return detail::ChangeTime{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, true};
}

bool MayHaveChanged(DriveState& d, Frame& f) {
  if (!f.fd || !f.seen.known) return true;
  detail::ChangeTime now;
  if (OnDrive(
          d, [fd = f.fd] { return ChangeTimeOf(fd->fd); }, &now) != 0)
    return true;
  return MayHaveChanged(f, now);
}

bool SettledNow(const detail::ChangeTime& t) {
  if (!t.known) return false;
  // Change times older than a clock reading less the margin are old enough now too: the clock
  // is read again only for a change time later than that.
  static std::pair<std::int64_t, std::int64_t> settledBefore{INT64_MIN, 0};  // seconds, ns
  const std::pair<std::int64_t, std::int64_t> changed{t.sec, t.nsec};
  if (changed < settledBefore) return true;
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
  return changed < settledBefore;
}

// Whether the directory of frame `f` may have changed since the walk last looked at it: its
// change time differs from the one last seen, or is too recent for a later change within the
// same tick of the file system's clock to show. One look through the frame's descriptor,
// which is much cheaper than looking a name up; an unchanged directory still holds the entries
// it was listed with, under the same names.
bool MayHaveChanged(Frame& f, const detail::ChangeTime& now) {
  if (!f.seen.known || !now.known) return true;
  const bool same = now == f.seen;
  f.seen = now;
  return !same || !SettledNow(now);
}

void ClearSpareListings() {
  gSpareListings.clear();
}

void KeepForReuse(std::shared_ptr<const Listing> listing) {
  if (gSpareListings.size() >= kSpareListings || !listing ||
      listing->entries.capacity() > kSpareEntriesAtMost)
    return;
  if (auto spare = detail::ForReuse(std::move(listing))) gSpareListings.push_back(std::move(spare));
}

namespace {

// What a read needs to know, copied: it may outlive the step that asked for it.
ListingRead PlanRead(bool lazyDirs, std::shared_ptr<const Listing> above) {
  ListingRead r;
  if (!gSpareListings.empty()) {
    r.listing = std::move(gSpareListings.back());
    gSpareListings.pop_back();
  } else {
    r.listing = std::make_shared<Listing>();
  }
  if (gWalking) r.above = std::move(above);
  // The walker enters every directory it lists: each is looked at when it is opened
  // (CompleteDirEntry), not once more when listed. While a fault waits, everything is read as
  // outside a walk, so that the n-th call is the same call on every run.
  r.lazyDirs = lazyDirs && gWalking && !faults::Armed();
  // A walk on several threads reads a long directory's status on all of them.
  r.shared = gWalking && gSubtrees;
  r.threads = r.shared ? HelperThreads() + 1 : 1;
  return r;
}

}  // namespace

int ListingRead::Run(int fd, const DirStatus* self) const {
  detail::ReadOptions options;
  if (self) {
    options.self = self;
    options.rewind = false;
  }
  if (above) options.parent = &above->self;
  options.lazyDirs = lazyDirs;
  options.threads = threads;
  if (int err = detail::ReadListing(fd, listing.get(), options)) return err;
  // A listing of several directories is completed now, each directory looked up by name on
  // the walk's threads, rather than one at a time on this one as the searches return them.
  if (listing->lazy && shared && listing->dirs >= 2) {
    detail::CompleteDirEntries(fd, listing.get(), threads);
    listing->lazy = false;
  }
  return 0;
}

bool ReadsWithOpening(const DriveState& d) {
  return gWalking && !SubtreesOn() && !StepsHere(d);
}

ListingRead ReadBelow(std::shared_ptr<const Listing> above) {
  return PlanRead(true, std::move(above));
}

void KeepRead(Frame& f, SharedFd& fd, std::shared_ptr<const Listing> read) {
  fd.fresh = false;
  f.status.reset();
  f.seen = read->changed;
  f.listing = std::move(read);
}

int GetListing(DriveState& d, Frame* frame, bool keep, const SharedFdPtr& fd,
               std::shared_ptr<const Listing> above, std::shared_ptr<const Listing>* out) {
  if (gWalking && keep && frame && frame->listing) {
    *out = frame->listing;
    return 0;
  }
  if (!fd) return EBADF;
  ListingRead plan = PlanRead(keep && frame, std::move(above));
  std::optional<DirStatus> self;
  if (fd->fresh && frame && frame->status) self = *frame->status;
  fd->fresh = false;
  if (frame) frame->status.reset();
  auto read = [fd, plan, self] { return plan.Run(fd->fd, self ? &*self : nullptr); };
  int err = 0;
  if (int why = OnDrive(d, read, &err)) return why;
  if (err) return err;
  if (gWalking && keep && frame) {
    frame->listing = plan.listing;
    frame->seen = plan.listing->changed;
  }
  *out = std::move(plan.listing);
  return 0;
}

int LookupChild(DriveState& d, const SharedFdPtr& parentFd, Frame* parent, bool keepListing,
                std::string_view dosName, bool exactOnly, UniqueFd* out, Frame* frame) {
  if (dosName.find('/') != std::string_view::npos) return ENOENT;
  std::string host = exactOnly ? std::string(dosName) : detail::ToHostName(dosName);
  int err = OpenChild(d, parentFd, *parent, host, out, frame);
  if (err != ENOENT || exactOnly) return err;
  std::shared_ptr<const Listing> listing;
  if (int lerr = GetListing(d, parent, keepListing, parentFd, nullptr, &listing)) return lerr;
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
  return OpenChild(d, parentFd, *parent, std::string(found->name), out, frame);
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

void ReleaseFds(DriveState& d) {
  for (Frame& f : d.frames) {
    f.fd.reset();
    f.status.reset();
  }
}

void Hold(DriveState& d, size_t k, const SharedFdPtr& fd, const DirStatus* st) {
  if (!InBand(d, k)) return;
  Frame& f = d.frames[k];
  f.fd = fd;
  if (st)
    f.status = *st;
  else
    f.status.reset();
}

int OpenChain(DriveState& d, size_t to, SharedFdPtr* out, size_t* reached, DirStatus* status) {
  if (reached) *reached = 0;
  UniqueFd rootFd;
  Frame root;
  if (int err = OpenRoot(d, &rootFd, &root)) return err;
  if (!(root.id == d.frames[0].id)) return ESTALE;
  if (reached) *reached = 1;
  SharedFdPtr fd = Share(std::move(rootFd));
  DirStatus st = *root.status;
  for (size_t k = 1; k <= to; ++k) {
    UniqueFd next;
    Frame f;
    if (int err = OpenChild(d, fd, d.frames[k - 1], d.frames[k].hostName, &next, &f)) return err;
    if (!(f.id == d.frames[k].id)) return ESTALE;
    fd = Share(std::move(next));
    st = *f.status;
    if (reached) *reached = k + 1;
  }
  if (status) *status = st;
  *out = std::move(fd);
  return 0;
}

int EnsureCwd() {
  if (!gCwdCheck) return 0;
  if (!ValidDrive(gCurrent)) return ENOENT;
  DriveState& d = gDrives[gCurrent];
  SharedFdPtr fd;
  DirStatus st;
  size_t reached = 0;
  int err = OpenChain(d, d.frames.size() - 1, &fd, &reached, &st);
  if (err == ESTALE || err == ENOENT || err == ENOTDIR) {
    if (reached == 0) {
      // The root has gone or was replaced: start again from whatever is there now.
      UniqueFd rootFd;
      Frame root;
      if ((err = OpenRoot(d, &rootFd, &root)) != 0) return err;
      fd = Share(std::move(rootFd));
      st = *root.status;
      ResetPath(d, std::move(root));
    } else {
      Truncate(d, reached);
      if ((err = OpenChain(d, reached - 1, &fd, nullptr, &st)) != 0) return err;
    }
  } else if (err != 0) {
    return err;
  }
  Hold(d, d.frames.size() - 1, fd, &st);
  gCwdCheck = false;
  return 0;
}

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
      if (int err = OpenParent(d, cur, d.frames[i - 1].id, &up, &st)) return err;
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
      if (int err = OpenChild(d, cur, d.frames[i - 1], d.frames[i].hostName, &next, &f)) return err;
      if (!(f.id == d.frames[i].id)) return ESTALE;
      cur = Share(std::move(next));
      Hold(d, i, cur, &*f.status);
    }
  }
  *out = std::move(cur);
  return 0;
}

int OpenFrame(int drive, size_t k, SharedFdPtr* fd) {
  DriveState& d = gDrives[drive];
  if (drive == gCurrent) {
    if (int err = EnsureCwd()) return err;
    return FrameFd(d, k, fd);
  }
  return OpenChain(d, k, fd);
}

// ---- DOS paths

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

}  // namespace dos::fs
