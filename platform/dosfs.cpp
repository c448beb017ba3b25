// A walk over the current drive, from BeginWalk to EndWalk: what it keeps meanwhile (listings,
// the files with several links it has counted), the subtrees it sums on other threads, and the
// conversions of names between the host and DOS.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dosfs_state.h"

namespace dos {

namespace fs {

bool gWalking = false;
std::shared_ptr<const ExcludeRules> gWalkExcludes;
std::unique_ptr<detail::Subtrees> gSubtrees;
std::function<bool()> gWaitPump;
constinit IdleServe gIdleServe;
std::vector<std::string> gNotAnswering;

namespace {

// The threads of a walk, its own included, as set (0: the default).
std::atomic<int> gWalkThreads{0};

// The directory this walk queues subtrees from, as it was before the first was queued: its
// change time, whether that time tells every later change (SettledNow), whether it has been
// seen to change since, and the last look at it that found it unchanged (StillListed).
struct QueuedFrom {
  DirId dir;
  bool known = false;
  detail::ChangeTime changed;
  bool settled = false;
  bool moved = false;
  bool looked = false;
  std::uint64_t look = 0;
};
QueuedFrom gQueuedFrom;

// Files with several links whose size this walk has counted.
std::unordered_set<DirId, DirIdHash> gCountedLinks;
// Those of them counted since the program last took them (TakeCountedLinks).
std::vector<FileId> gNewLinks;

}  // namespace

bool CountLink(std::uint64_t dev, std::uint64_t ino) {
  if (!gCountedLinks.insert(DirId{dev, ino}).second) return false;
  gNewLinks.push_back(FileId{dev, ino});
  return true;
}

// By default one per core, less one core in six: the kernel's own work for the walk (finishing
// reads of the disk, freeing what the walk let go of) and the toolkit's threads need
// processors too. On 15 cores, 13 threads scan the benchmark's wide tree 10 to 15 per cent
// faster than 15.
int HelperThreads() {
  int n = gWalkThreads.load();
  if (n <= 0) {
    static const int cores = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    n = cores - cores / 6;
  }
  return std::clamp(n - 1, 0, 64);
}

}  // namespace fs

using namespace fs;
using detail::HostPathBelow;

namespace {

// Forgets what a walk kept: listings, and the subtrees still being summed.
void ForgetWalk() {
  for (DriveState& d : gDrives)
    for (Frame& f : d.frames) f.listing.reset();
  gLast = LastListed{};
  gOpened = OpenedEntry{};
  ClearSpareListings();
  gSubtrees.reset();
  gQueuedFrom = QueuedFrom{};
}

}  // namespace

void BeginWalk() {
  ForgetWalk();
  gNotAnswering.clear();
  gWalking = true;
  gWalkExcludes = Excludes();
  // A walk on several threads sums the subtrees below its start on them; the walker reads only
  // its start directory. While a fault of the test seam waits, the walker reads everything.
  const int helpers = HelperThreads();
  if (helpers > 0 && !faults::Armed() && ValidDrive(gCurrent)) {
    gSubtrees = std::make_unique<detail::Subtrees>(helpers + 1, gWalkExcludes);
    for (const Frame& f : gDrives[gCurrent].frames) gSubtrees->Seen(f.id);
  }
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
  gCountedLinks = {};
  gNewLinks = {};
}

void SetWaitPump(std::function<bool()> pump) {
  // A step run on this thread (a local disk's) serves the pump from inside its long reads; a
  // step on a drive's worker from the wait for it.
  detail::SetPump(pump);
  gWaitPump = std::move(pump);
}

void SetIdleServe(IdleServe idle) {
  gIdleServe = idle;
}

std::vector<std::string> TakeNotAnswering() {
  std::vector<std::string> taken;
  taken.swap(gNotAnswering);
  return taken;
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
  if (!again && !gQueuedFrom.known) {
    // Read before any subtree of the walk is opened: what a summing thread finds under a name
    // afterwards is still there while this time stays the same.
    gQueuedFrom = QueuedFrom{cur.id, true};
    if (StepsHere(d)) {
      gQueuedFrom.changed = ChangeTimeOf(fd->fd);
      gQueuedFrom.settled = SettledNow(gQueuedFrom.changed);
    }
  }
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

bool CurrentDirIs(std::uint64_t dev, std::uint64_t ino) {
  return ValidDrive(gCurrent) && gDrives[gCurrent].frames.back().id == DirId{dev, ino};
}

bool LastListedDir(ListedDir* out) {
  if (!ValidDrive(gCurrent)) return false;
  const Frame& cur = gDrives[gCurrent].frames.back();
  if (!cur.listing || gLast.listing != cur.listing.get() ||
      gLast.index >= cur.listing->entries.size())
    return false;
  const Entry& e = cur.listing->entries[gLast.index];
  if (!(e.attrib & FA_DIREC)) return false;
  *out = ListedDir{e.name, e.dev, e.ino};
  return true;
}

bool MergesWithoutEntering() {
  return SubtreesOn() && ValidDrive(gCurrent) && StepsHere(gDrives[gCurrent]);
}

bool StillListed(const ListedDir& listed, const SubtreeTotals& sums) {
  if (listed.dev != sums.dev || listed.ino != sums.ino || sums.ino == 0 || !MergesWithoutEntering())
    return false;
  DriveState& d = gDrives[gCurrent];
  const size_t k = d.frames.size() - 1;
  SharedFdPtr fd;
  if (FrameFd(d, k, &fd) != 0) return false;
  QueuedFrom& from = gQueuedFrom;
  if (from.known && from.dir == d.frames[k].id && from.settled && !from.moved) {
    if (!from.looked || sums.looksBefore >= from.look) {
      from.look = detail::BeginLook();
      from.looked = true;
      if (!(ChangeTimeOf(fd->fd) == from.changed)) from.moved = true;  // each name looked at now
    }
    if (!from.moved) return true;
  }
  struct statx st {};
  if (statx(fd->fd, listed.hostName.data(), detail::kIdentityStatFlags, STATX_TYPE | STATX_INO,
            &st) != 0)
    return false;
  return S_ISDIR(st.stx_mode) && detail::DevOf(st) == sums.dev && st.stx_ino == sums.ino;
}

void TreeMayHaveChanged() {
  gQueuedFrom.looked = false;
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

void SetWalkThreads(int threads) {
  gWalkThreads.store(threads < 0 ? 0 : threads);
}

std::uint64_t ReadDirCount() {
  return detail::ReadCount();
}

std::string HostNameOf(std::string_view dosName) {
  return detail::ToHostName(dosName);
}

std::string PrintableName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace dos
