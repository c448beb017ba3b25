// Find first/next: a search of a directory named by a DOS path, over the listing the walk keeps
// or reads, its entries filtered by pattern and attributes; a directory
// listed by its type alone is completed when the search returns it.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dosfs_state.h"

namespace dos {

namespace fs {

LastListed gLast;
OpenedEntry gOpened;

}  // namespace fs

using namespace fs;

namespace {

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
  if (gWalking && e.regular && e.linked && !(s.attrib & FA_DIREC)) {
    if (!CountLink(e.dev, e.ino)) blk->ff_fsize = blk->ff_falloc = 0;
  }
}

// Completes by name, in one step on drive `d`'s worker, entry `index` of the search's listing
// (listed by its type alone) and the entries after it listed so, as many as the step completes
// within a slice of the bound: a search that goes on past the directory it opened (counting the
// directories of a start directory, say) costs a step for many directories, not one each.
// Returns what Complete returns for entry `index`.
bool CompleteByName(const SearchState& s, size_t index, DriveState& d, const SharedFdPtr& dirFd) {
  // A listing of types alone is made and seen by the walker's thread only; the step completes
  // copies, written back once it has ended.
  auto& entries = const_cast<std::vector<Entry>&>(s.listing->entries);
  constexpr size_t kBatch = 1024;
  std::vector<size_t> at;
  std::vector<Entry> copies;
  for (size_t i = index; i < entries.size() && at.size() < kBatch; ++i) {
    if (!entries[i].pending || entries[i].dropped) continue;
    at.push_back(i);
    copies.push_back(entries[i]);
  }
  struct Done {
    std::vector<Entry> entries;
    std::vector<bool> belongs;
  };
  auto reached = std::make_shared<std::atomic<size_t>>(0);  // the entry the step is at
  auto complete = [dirFd, listing = s.listing, copies, reached,
                   slice = faults::Bound() / 4]() mutable {
    Done r;
    const auto until = std::chrono::steady_clock::now() + slice;
    for (size_t k = 0; k < copies.size(); ++k) {
      // A stop ends the step at the next entry, so that the drive's next step need not wait.
      if (k > 0 && (std::chrono::steady_clock::now() >= until || bounded::Worker::Stopping()))
        break;
      reached->store(k, std::memory_order_relaxed);
      int unused = -1;
      DirStatus st;
      r.belongs.push_back(
          detail::CompleteDirEntry(dirFd->fd, *listing, &copies[k], false, &unused, &st));
    }
    copies.resize(r.belongs.size());
    r.entries = std::move(copies);
    return r;
  };
  Done r;
  if (int why = OnDrive(d, complete, &r, {}, false, false)) {
    if (why == ETIMEDOUT)
      NoteNotAnswering(d, entries[at[std::min(reached->load(), at.size() - 1)]].name);
    entries[index].pending = false;  // shown by its type alone
    return true;
  }
  for (size_t k = 0; k < r.entries.size(); ++k) entries[at[k]] = r.entries[k];
  return r.belongs[0];
}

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
  DriveState* d = nullptr;
  const size_t k = s.loopLimit - 1;
  if (s.onPath && s.drive == gCurrent && ValidDrive(s.drive)) {
    d = &gDrives[s.drive];
    if (k < d->frames.size() && d->frames[k].listing == s.listing) FrameFd(*d, k, &dirFd);
  }
  // The walk steps into each directory its search returns, through the descriptor opened here;
  // a search that goes on past one it opened (counting them, say) looks the others up by name.
  // On the drive's worker, the entry completed is a copy, written back once the step has ended.
  struct Completed {
    bool belongs = false;
    Entry entry;
    UniqueFd fd;
    DirStatus st;
    std::shared_ptr<const Listing> read;
  };
  const bool open = !(gOpened.fd.valid() && gOpened.listing == s.listing);
  if (!open && dirFd && !StepsHere(*d)) return CompleteByName(s, index, *d, dirFd);
  // A search of the walk's current directory on a drive's worker: the directory the walk enters
  // next is read in the same step as it is opened (one it will not enter, being excluded, not).
  std::optional<ListingRead> ahead;
  if (open && dirFd && k + 1 == d->frames.size() && ReadsWithOpening(*d) &&
      !ExcludedHere(detail::ToDosName(e.name), nullptr))
    ahead = ReadBelow(s.listing);
  auto complete = [dirFd, listing = s.listing, entry, open, ahead = std::move(ahead)] {
    Completed c;
    c.entry = entry;
    int fd = -1;
    c.belongs = detail::CompleteDirEntry(dirFd->fd, *listing, &c.entry, open, &fd, &c.st);
    c.fd.reset(fd);
    if (ahead && c.fd.valid() && ahead->Run(c.fd.get(), &c.st) == 0) c.read = ahead->listing;
    return c;
  };
  Completed c;
  if (!dirFd || OnDrive(*d, complete, &c, entry.name) != 0) {
    entry.pending = false;  // shown by its type alone
    return true;
  }
  entry = c.entry;
  if (!c.belongs) return false;
  if (c.fd.valid()) {
    gOpened.listing = s.listing;
    gOpened.index = index;
    gOpened.fd = std::move(c.fd);
    gOpened.status = c.st;
    gOpened.read = std::move(c.read);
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

// The listing of frame `k` of drive `d`'s current path: the one the walk keeps, or read now.
int ListFrame(DriveState& d, int drive, size_t k, std::shared_ptr<const Listing>* out) {
  Frame& f = d.frames[k];
  if (gWalking && f.listing) {
    *out = f.listing;
    return 0;
  }
  SharedFdPtr fd;
  if (int err = OpenFrame(drive, k, &fd)) return err;
  std::shared_ptr<const Listing> above = k >= 1 ? d.frames[k - 1].listing : nullptr;
  return GetListing(d, &f, true, fd, std::move(above), out);
}

// The listing of a directory below drive `d`'s current path (`t.extra` looked up in turn below
// its frame `t.keep - 1`), read now and kept by nobody. A name that leads back onto the path,
// or round onto itself, names nothing.
int ListBelow(DriveState& d, int drive, const Target& t, std::shared_ptr<const Listing>* out) {
  SharedFdPtr fd;
  if (int err = OpenFrame(drive, t.keep - 1, &fd)) return err;
  Frame* frame = &d.frames[t.keep - 1];
  bool onPath = true;
  Frame temp;
  std::unordered_set<DirId, DirIdHash> seen;
  for (std::string_view c : t.extra) {
    UniqueFd next;
    Frame f;
    if (int err = LookupChild(d, fd, frame, onPath, c, false, &next, &f))
      return err == ENOTDIR || err == ELOOP || err == EXDEV ? ENOENT : err;
    auto at = d.onPath.find(f.id);
    if ((at != d.onPath.end() && at->second < t.keep) || !seen.insert(f.id).second)
      return ENOENT;  // a loop
    temp = std::move(f);
    frame = &temp;
    onPath = false;
    fd = Share(std::move(next));
  }
  return GetListing(d, frame, false, fd, nullptr, out);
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
  if (int err = t.extra.empty() ? ListFrame(d, drive, t.keep - 1, &listing)
                                : ListBelow(d, drive, t, &listing))
    return Fail(err);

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
    if (e.regular && e.linked) {
      out->links.push_back(LinkedFile{e.dev, e.ino, e.size, e.alloc});
      continue;
    }
    out->bytes = AddSizes(out->bytes, e.size);
    out->alloc = AddSizes(out->alloc, e.alloc);
    AddSlack(static_cast<std::uint64_t>(e.size), out->overhang);
  }
  return 0;
}

}  // namespace dos
