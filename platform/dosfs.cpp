// A walk over the current drive, from BeginWalk to EndWalk: what it keeps meanwhile (listings,
// the files with several links it has counted), the subtrees it sums on other threads, and the
// conversions of names between the host and DOS.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dosfs_state.h"

namespace dos {

namespace fs {

bool gWalking = false;
std::shared_ptr<const ExcludeRules> gWalkExcludes;
bool gAheadOn = false;
std::unique_ptr<detail::Subtrees> gSubtrees;

namespace {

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

}  // namespace fs

using namespace fs;
using detail::HostPathBelow;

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
  ClearSpareListings();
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

}  // namespace dos
