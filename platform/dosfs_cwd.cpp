// The current directory of each drive: chdir by DOS path or by host path, and the walker's own
// steps, one level down into the directory its last search listed and back up to the parent,
// each checked by device and inode against the path it keeps.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dosfs_state.h"

namespace dos {

using namespace fs;

namespace {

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
    if (int err = LookupChild(*d_, cur_, &cur, true, name, exact, &next, &f)) return err;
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
      err = CheckParent(*d_, cur_, parent.id, true);
    } else {
      UniqueFd up;
      err = OpenParent(*d_, cur_, parent.id, &up);
      if (err == 0) cur_ = Share(std::move(up));
    }
    if (err != 0 && (!onPath || (err != EACCES && err != ENOENT))) return err;
    if (parent.fd) {
      cur_ = parent.fd;
    } else if (err != 0) {
      if ((err = OpenChain(*d_, depth - 2, &cur_)) != 0) return err;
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
bool EnterListed(DriveState& d, std::string_view name, int* err, OpenedEntry* opened) {
  Frame& cur = d.frames.back();
  if (!cur.listing || gLast.listing != cur.listing.get() ||
      gLast.index >= cur.listing->entries.size())
    return false;
  const size_t index = gLast.index;
  const Entry& e = cur.listing->entries[index];
  if (!(e.attrib & FA_DIREC) || e.name != name) return false;
  *err = 0;
  if (d.onPath.count(IdOf(e))) {
    *err = ELOOP;
    return true;
  }
  if (opened->listing == cur.listing && opened->index == index && opened->fd.valid()) {
    // The search that listed it opened it already (and read it too, on a drive's worker).
    Frame f = FrameOf(std::string(e.name), opened->status);
    f.fd = Share(std::move(opened->fd));
    if (opened->read) KeepRead(f, *f.fd, std::move(opened->read));
    Push(d, std::move(f));
    return true;
  }
  SharedFdPtr fd;
  if ((*err = FrameFd(d, d.frames.size() - 1, &fd)) != 0) return true;
  UniqueFd next;
  Frame f;
  std::optional<ListingRead> read;
  if (ReadsWithOpening(d)) read = ReadBelow(cur.listing);
  std::shared_ptr<const Listing> listed;
  // A directory whose status the listing read by name (a count of the start directory's
  // directories reads them all) passed the look at its device and mount then.
  const bool looked = e.looked && !e.pending && e.dev == cur.id.dev;
  if ((*err = OpenChild(d, fd, cur, std::string(e.name), &next, &f, read ? &*read : nullptr,
                        &listed, looked)) != 0)
    return true;
  if (d.onPath.count(f.id)) {
    *err = ELOOP;
    return true;
  }
  f.fd = Share(std::move(next));
  if (listed) KeepRead(f, *f.fd, std::move(listed));
  Push(d, std::move(f));
  return true;
}

// The walker's step back to the parent of the current directory: to the frame below on the
// path, checked by device and inode against what ".." is (or was when the directory was read).
int LeaveToParent(DriveState& d) {
  const size_t n = d.frames.size();
  if (n <= 1) return ENOENT;
  Frame& child = d.frames[n - 1];
  Frame& parent = d.frames[n - 2];
  // One step on the drive's worker: the parent opened through "..", or, when it is held, its
  // change time read and, if that is not the one last seen, ".." looked at. On the worker, ".."
  // is looked at whatever the change time: an unchanged one may still be too recent to tell
  // (MayHaveChanged), and a look costs less than a second step.
  struct Leave {
    int err = 0;
    Opening up;
    detail::ChangeTime now;
    bool looked = false;
    int lookErr = 0;
    DirId dotdot;
  };
  const bool openUp = child.fd && !parent.fd;
  auto leave = [childFd = child.fd, parentFd = parent.fd, openUp, seen = parent.seen,
                lookAlways = !StepsHere(d)] {
    Leave l;
    if ((l.err = faults::Check(faults::Call::OpenDir)) != 0) return l;
    if (openUp) {
      l.up = OpenParentNow(childFd->fd);
    } else if (childFd) {
      l.now = ChangeTimeOf(parentFd->fd);
      if (lookAlways || !(l.now == seen)) {
        l.looked = true;
        l.lookErr = ParentIdOf(childFd->fd, &l.dotdot);
      }
    }
    return l;
  };
  Leave l;
  int err = OnDrive(d, leave, &l);
  if (err == 0) err = l.err;
  if (err == 0 && openUp) {
    if ((err = l.up.err) == 0 && !(IdOf(l.up.st.self) == parent.id)) err = ESTALE;
    if (err == 0) {
      parent.fd = Share(std::move(l.up.fd));
      parent.status = l.up.st;
    }
  } else if (err == 0 && child.fd) {
    // An unchanged parent still holds the child: ".." leads there. Otherwise it is looked at.
    if (MayHaveChanged(parent, l.now)) {
      if (!l.looked)
        err = CheckParent(d, child.fd, parent.id);
      else if ((err = l.lookErr) == 0 && !(l.dotdot == parent.id))
        err = ESTALE;  // moved under us
    }
  } else if (err == 0 && child.listing && child.listing->parentRead) {
    if (!(IdOf(child.listing->parent) == parent.id)) err = ESTALE;
  }
  // A step that did not answer, or was given up by a stop, leaves the walk where it is: the
  // parent is the one on its path.
  if (err == ETIMEDOUT || err == EAGAIN || err == ECANCELED) err = EACCES;
  // ".." cannot be looked at from a directory without search permission, nor from one removed
  // meanwhile: the parent is where the walk left it, opened again from the drive's root if need
  // be, each step checked by device and inode. Any other failure (ESTALE: moved, ".." leads
  // elsewhere now) stands.
  if (err != 0 && err != EACCES && err != ENOENT) return err;
  if (err != 0 && !parent.fd) {
    DirStatus st;
    if ((err = OpenChain(d, n - 2, &parent.fd, nullptr, &st)) != 0) return err;
    parent.status = st;
  }
  KeepForReuse(std::move(child.listing));
  Truncate(d, n - 1);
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

}  // namespace dos
