// Reading one directory from the host, and the conversions of names, dates and attributes.
// Nothing here touches the state of the file services, so a listing can be read on any thread.
#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bounded.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos::detail {

namespace {

// Blocks of 128 KiB and more are mapped on their own and given back when freed, whatever was
// freed before: the C library would otherwise raise that bound up to the largest block freed
// (a long directory's listing), and keep such blocks of every thread's heap once freed.
[[maybe_unused]] const bool gMappedBlocks = mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 0;
// Every thread that allocates would otherwise get a heap of its own (up to eight per core), and
// each keeps some of what was freed in it: the summing threads' heaps grew with the tree (130
// to 200 KB each at 3,000,000 files, a dozen of them, and more while the disk is read). Two
// heaps hold what they all need; the small blocks a thread frees and takes again most often
// stay in its own cache without a lock.
[[maybe_unused]] const bool gFewHeaps = mallopt(M_ARENA_MAX, 2) != 0;

// Directory listings read from the host, for the tests of the walk cache. Alone on its cache
// line: the walker counts every listing it takes, and the readers look at the credentials for
// every entry they read.
struct alignas(64) ReadCounter {
  std::atomic<std::uint64_t> n{0};
};
ReadCounter gReadCount;

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                STATX_MTIME | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID;

// The effective user and its groups, read once: the program never changes them.
struct Credentials {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

const Credentials& Self() {
  static const Credentials creds = [] {
    Credentials c{geteuid(), getegid(), {}};
    int n = getgroups(0, nullptr);
    if (n > 0) {
      c.groups.resize(static_cast<size_t>(n));
      n = getgroups(n, c.groups.data());
      c.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return c;
  }();
  return creds;
}

bool InGroup(const Credentials& c, gid_t gid) {
  if (gid == c.gid) return true;
  for (gid_t g : c.groups)
    if (g == gid) return true;
  return false;
}

void FillEntry(const struct statx& st, std::string_view name, Entry* e) {
  e->dev = DevOf(st);
  e->ino = st.stx_ino;
  e->linked = st.stx_nlink > 1;
  e->attrib = static_cast<std::uint8_t>(AttributesOf(st.stx_mode, st.stx_uid, st.stx_gid, name));
  e->regular = S_ISREG(st.stx_mode);
  e->size = S_ISDIR(st.stx_mode) ? 0 : static_cast<std::int64_t>(st.stx_size);
  e->alloc = AllocatedBytes(st);
  PackDosTime(st.stx_mtime.tv_sec, &e->date, &e->time);
}

// A directory's status with what the walk needs to stay on its file system, and its change
// time (asking for it also makes the file system give the next change a time of its own).
constexpr unsigned kDirMask = kStatxMask | STATX_CTIME;

// What the thread's long waits on the host call every few milliseconds (SetWaitPump).
thread_local std::function<bool()> tPump;

// Calls the thread's pump when it is due, looking at the clock every few hundred entries only.
// False when the pump asked to give the wait up.
class Pacer {
 public:
  bool Serve() {
    if (!tPump || (++count_ & 255) != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return true;
    const bool goOn = tPump();
    next_ = std::chrono::steady_clock::now() + kEvery;
    return goOn;
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{8};
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kEvery;
  unsigned count_ = 0;
};

}  // namespace

void SetPump(std::function<bool()> pump) {
  tPump = std::move(pump);
}

char* ReadBuffer(size_t* size) {
  constexpr size_t kSize = 64 * 1024;
  thread_local std::unique_ptr<char[]> buf(new char[kSize]);
  *size = kSize;
  return buf.get();
}

SharedFd::~SharedFd() {
  if (closer)
    closer->Close(fd);
  else
    bounded::CloseNow(fd);
}

HostName NameStore::Add(std::string_view name, std::size_t room) {
  constexpr std::size_t kBlock = 8192;
  constexpr std::size_t kSmall = 256;
  const std::size_t need = name.size() + 2;
  if (need > left_) {
    const std::size_t size =
        std::max(need, room ? std::min(std::bit_ceil(std::max(room, kSmall)), kBlock) : kBlock);
    if (blocks_.empty()) firstSize_ = size;
    blocks_.emplace_back(new char[size]);
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* at = free_;
  at[0] = static_cast<char>(std::min<std::size_t>(name.size(), 255));
  std::memcpy(at + 1, name.data(), name.size());
  at[need - 1] = '\0';
  free_ += need;
  left_ -= need;
  return HostName::Stored(at);
}

void NameStore::Clear() {
  if (blocks_.empty()) return;
  blocks_.resize(1);
  free_ = blocks_[0].get();
  left_ = firstSize_;
}

std::shared_ptr<Listing> ForReuse(std::shared_ptr<const Listing> listing) {
  if (!listing || listing.use_count() != 1) return nullptr;
  auto out = std::const_pointer_cast<Listing>(std::move(listing));
  out->byName.reset();
  out->entries.clear();
  out->names.Clear();
  return out;
}

std::uint64_t ReadCount() {
  return gReadCount.n.load();
}

std::uint64_t DevOf(const struct statx& st) {
  return makedev(st.stx_dev_major, st.stx_dev_minor);
}

std::int64_t AllocatedBytes(const struct statx& st) {
  if (S_ISDIR(st.stx_mode) || !(st.stx_mask & STATX_BLOCKS)) return 0;
  constexpr std::uint64_t kMostBlocks = std::numeric_limits<std::int64_t>::max() / 512;
  return st.stx_blocks > kMostBlocks ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(st.stx_blocks * 512);
}

bool IsMountRoot(const struct statx& st, bool parentHasMnt, std::uint64_t parentMnt) {
  if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (parentHasMnt && (st.stx_mask & STATX_MNT_ID)) return st.stx_mnt_id != parentMnt;
  return false;
}

int EntryStatFlags(unsigned char type) {
  return type == DT_DIR || type == DT_UNKNOWN ? kIdentityStatFlags
                                              : AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
}

int OpenDirAt(int dirFd, const char* name) {
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool OnOtherMount(int dirFd, const char* name, std::uint64_t dev, bool hasMnt, std::uint64_t mnt) {
  struct statx st {};
  if (statx(dirFd, name, kIdentityStatFlags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0)
    return false;  // the open that follows says what is wrong
  return S_ISDIR(st.stx_mode) && (DevOf(st) != dev || IsMountRoot(st, hasMnt, mnt));
}

int StatDir(int fd, DirStatus* out) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kDirMask, &st) != 0) return errno;
  if (!S_ISDIR(st.stx_mode)) return ENOTDIR;
  out->self = Entry{};
  out->self.name = HostName::Stored(kDotName);
  FillEntry(st, ".", &out->self);
  out->hasMnt = (st.stx_mask & STATX_MNT_ID) != 0;
  out->mnt = st.stx_mnt_id;
  out->rootKnown = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  out->mountRoot = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  out->changed =
      ChangeTime{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, (st.stx_mask & STATX_CTIME) != 0};
  out->bytes = st.stx_size;
  return 0;
}

namespace {

// The kind of file system of device `dev` (a directory of it open at `fd`): its statfs magic,
// 0 when unknown. Asked once per device and thread.
decltype(statfs::f_type) KindOf(std::uint64_t dev, int fd) {
  struct Known {
    std::uint64_t dev = 0;
    bool valid = false;
    decltype(statfs::f_type) type = 0;
  };
  thread_local Known known;
  if (!known.valid || known.dev != dev) {
    struct statfs fs {};
    known.valid = fstatfs(fd, &fs) == 0;
    known.dev = dev;
    known.type = known.valid ? fs.f_type : 0;
  }
  return known.type;
}

}  // namespace

bool FillsEveryRead(std::uint64_t dev, int fd) {
  const auto type = KindOf(dev, fd);
  return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC;
}

std::size_t MostEntries(const DirStatus& dir, int fd) {
  // An entry of tmpfs counts 20 bytes of its directory's size (and "." and ".." 20 each), a
  // record of ext2/3/4 at least 12; the index blocks and the room of entries removed since add
  // to it there. What other file systems give as a directory's size says nothing of its entries.
  constexpr std::size_t kMost = std::size_t{1} << 22;
  const auto type = KindOf(dir.self.dev, fd);
  const std::uint64_t fewest = type == TMPFS_MAGIC ? 20 : type == EXT4_SUPER_MAGIC ? 12 : 0;
  if (fewest == 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(dir.bytes / fewest + 1, kMost));
}

int ReadListing(int dirFd, Listing* out, const ReadOptions& options) {
  if (int err = faults::Check(faults::Call::ReadDir)) return err;
  gReadCount.n.fetch_add(1, std::memory_order_relaxed);
  out->entries.clear();
  out->names.Clear();
  out->dirs = 0;

  DirStatus own;
  const DirStatus* self = options.self;
  if (!self) {
    if (int err = StatDir(dirFd, &own)) return err;
    self = &own;
  }
  out->dev = self->self.dev;
  out->ino = self->self.ino;
  out->self = self->self;
  out->changed = self->changed;
  out->hasMnt = self->hasMnt;
  out->mnt = self->mnt;
  out->lazy = options.lazyDirs;

  if (options.parent) {
    out->parent = *options.parent;
    out->parentRead = false;
  } else {
    out->parent = Entry{};
    struct statx up {};
    if (statx(dirFd, "..", kIdentityStatFlags, kStatxMask, &up) == 0) {
      FillEntry(up, "..", &out->parent);
      out->parentRead = true;
    } else {
      out->parent.attrib = FA_DIREC;
      out->parentRead = false;
    }
  }
  out->parent.name = HostName::Stored(kDotDotName);

  if (options.rewind && lseek(dirFd, 0, SEEK_SET) < 0) return errno;
  // Completes entry `e` (d_type `type`) from its status; false when it does not belong in the
  // listing (gone since the directory was read, or a directory of another file system or mount).
  auto statOne = [&](Entry& e, unsigned char type, bool checkFault) {
    const char* name = e.name.data();
    if (options.lazyDirs && type == DT_DIR) {
      e.dev = out->dev;
      e.attrib = static_cast<std::uint8_t>(FA_DIREC | (name[0] == '.' ? FA_HIDDEN : 0));
      e.pending = true;
      return true;
    }
    struct statx st;  // filled by the call, and read only when it succeeded
    int err = checkFault ? faults::Check(faults::Call::Stat) : 0;
    if (err == 0 && statx(dirFd, name, EntryStatFlags(type), kStatxMask, &st) != 0) err = errno;
    if (err == ENOENT) return false;  // gone since the directory was read
    if (err != 0) {
      // Known to exist but its status is unreadable: shown by its type alone.
      e.dev = out->dev;
      int attrib = type == DT_DIR ? FA_DIREC : type == DT_REG ? FA_ARCH : 0;
      if (name[0] == '.') attrib |= FA_HIDDEN;
      e.attrib = static_cast<std::uint8_t>(attrib);
      return true;
    }
    // A walk stays on its file system and never enters another mount.
    if (S_ISDIR(st.stx_mode) && (DevOf(st) != out->dev || IsMountRoot(st, self->hasMnt, self->mnt)))
      return false;
    FillEntry(st, e.name, &e);
    e.looked = true;
    return true;
  };

  size_t size = 0;
  char* buf = ReadBuffer(&size);
  // On several threads every name is read first, and the status of a long directory's entries
  // is then read in blocks on all of them. Each entry's d_type waits beside it meanwhile.
  const bool shared = options.threads > 1 && !faults::Armed();
  std::vector<unsigned char> types;
  Pacer pacer;
  for (;;) {
    ssize_t n = getdents64(dirFd, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    // Each record holds its name and more: what is left of the batch bounds the names to come.
    // Sizes are rounded up to powers of two, so that the blocks of many listings fall into a
    // few sizes that memory freed by one is taken again by the next.
    if (out->entries.empty()) {
      // A directory longer than one read is given room for as many entries as its size can
      // hold, at once: growing by doubling would hold the old block and the new together,
      // three times the entries at the end of a long directory. Room not written to is never
      // given pages (a block this large is mapped on its own).
      const bool more = size - static_cast<size_t>(n) < kLongestRecord;
      const size_t most = more ? MostEntries(*self, dirFd) : 0;
      out->entries.reserve(
          std::max(most, std::bit_ceil(std::max<size_t>(4, static_cast<size_t>(n) / 40 + 1))));
    }
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      const size_t room = static_cast<size_t>(n - off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (!pacer.Serve()) return ECANCELED;
      Entry& e = out->entries.emplace_back();
      e.name = out->names.Add(name, room);
      e.plain = IsPlainName(e.name);
      e.ino = d->d_ino;
      if (shared) {
        types.push_back(d->d_type);
        continue;
      }
      if (!statOne(e, d->d_type, true)) out->entries.pop_back();
    }
    // A file system that fills the buffer as far as the directory goes has given all of it
    // when the next record would still have fitted: no call to be told the end.
    if (size - static_cast<size_t>(n) >= kLongestRecord && FillsEveryRead(out->dev, dirFd)) break;
  }
  if (shared) {
    // A status read takes a microsecond or two, starting a thread some tens: only a long
    // directory is shared out, a block of entries at a time. Each entry is written by one
    // thread only; those that do not belong are left out afterwards.
    auto& entries = out->entries;
    constexpr size_t kBlock = 1024;
    const size_t helpers =
        std::min(static_cast<size_t>(options.threads) - 1, entries.size() / (2 * kBlock));
    std::vector<unsigned char> keep(entries.size(), 1);
    std::atomic<size_t> next{0};
    std::atomic<bool> givenUp{false};
    // Only the reader's own thread has a pump to serve.
    auto work = [&] {
      Pacer own;
      for (size_t at; !givenUp.load(std::memory_order_relaxed) &&
                      (at = next.fetch_add(kBlock)) < entries.size();) {
        const size_t end = std::min(at + kBlock, entries.size());
        for (size_t i = at; i < end; ++i) {
          keep[i] = statOne(entries[i], types[i], false);
          if (!own.Serve()) givenUp.store(true);
        }
      }
    };
    std::vector<std::jthread> team;
    team.reserve(helpers);
    try {
      for (size_t i = 0; i < helpers; ++i) team.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: those started and this one do it all.
    }
    work();
    team.clear();
    if (givenUp.load()) return ECANCELED;
    size_t to = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (keep[i]) {
        if (to != i) entries[to] = entries[i];
        ++to;
      }
    entries.resize(to);
  }
  for (const Entry& e : out->entries)
    if (e.attrib & FA_DIREC) ++out->dirs;
  return 0;
}

bool CompleteDirEntry(int dirFd, const Listing& listing, Entry* e, bool open, int* fd,
                      DirStatus* status) {
  *fd = -1;
  e->pending = false;
  auto drop = [e] {
    e->dropped = true;
    return false;
  };
  if (open && OnOtherMount(dirFd, e->name.data(), listing.dev, listing.hasMnt, listing.mnt))
    return drop();
  const int opened = open ? OpenDirAt(dirFd, e->name.data()) : -1;
  if (opened >= 0) {
    if (StatDir(opened, status) == 0) {
      if (status->self.dev != listing.dev || status->OtherMount(listing.hasMnt, listing.mnt)) {
        ::close(opened);
        return drop();
      }
      e->dev = status->self.dev;
      e->ino = status->self.ino;
      e->linked = status->self.linked;
      e->date = status->self.date;
      e->time = status->self.time;
      // "." is hidden by its name; this entry by its own.
      e->attrib = static_cast<std::uint8_t>((status->self.attrib & ~FA_HIDDEN) |
                                            (e->name[0] == '.' ? FA_HIDDEN : 0));
      *fd = opened;
      return true;
    }
    ::close(opened);
  }
  // Not to be opened (no search permission, or no directory any more): its status by name.
  struct statx st {};
  if (statx(dirFd, e->name.data(), kIdentityStatFlags, kStatxMask, &st) != 0)
    return errno == ENOENT ? drop() : true;  // else shown by its type alone
  if (S_ISDIR(st.stx_mode) &&
      (DevOf(st) != listing.dev || IsMountRoot(st, listing.hasMnt, listing.mnt)))
    return drop();
  FillEntry(st, e->name, e);
  e->looked = true;
  return true;
}

void CompleteDirEntries(int dirFd, Listing* listing, int threads) {
  std::vector<Entry*> pending;
  for (Entry& e : listing->entries)
    if (e.pending) pending.push_back(&e);
  // A look-up by name takes a microsecond or two, starting a thread some tens: only a long list
  // is shared out, a block of entries at a time. Each entry is written by one thread only.
  constexpr std::size_t kBlock = 64;
  const std::size_t helpers = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(threads, 1)) - 1, pending.size() / (4 * kBlock));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at; (at = next.fetch_add(kBlock)) < pending.size();) {
      const std::size_t end = std::min(at + kBlock, pending.size());
      for (std::size_t i = at; i < end; ++i) {
        int unused = -1;
        DirStatus st;
        CompleteDirEntry(dirFd, *listing, pending[i], false, &unused, &st);
      }
    }
  };
  std::vector<std::jthread> team;
  team.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i) team.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: those started and this one do it all.
  }
  work();
}

namespace {

// Days since 1970-01-01 -> civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

void PackDosTimeSlow(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return;
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
  *time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

// The local zone's offset from UTC over one hour of UTC, when it is the same all through it;
// and, when the hour lies within one local day, that day's packed date and the local time of
// day the hour starts at.
struct HourOffset {
  std::int64_t hour = INT64_MIN;
  long offset = 0;
  bool uniform = false;
  bool oneDay = false;
  std::uint16_t date = 0;
  std::int64_t startOfDay = 0;  // seconds into the local day at the start of the hour
};

}  // namespace

void PackDosTime(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time) {
  *date = 0;
  *time = 0;
  // localtime_r takes a lock and looks the zone up for every call; files of one tree share
  // few hours, so each thread keeps the offsets of the hours it has met. The zone is the one
  // in force when an hour is first met: the program never changes it.
  constexpr int kHours = 256;
  thread_local HourOffset cache[kHours];
  const std::int64_t hour = FloorDiv(seconds, 3600);
  HourOffset& h = cache[static_cast<std::uint64_t>(hour) % kHours];
  if (h.hour != hour) {
    h.hour = hour;
    h.uniform = false;
    std::time_t first = static_cast<std::time_t>(hour * 3600);
    std::time_t last = first + 3599;
    std::tm a{}, b{};
    if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff &&
        a.tm_sec == 0 && b.tm_sec == 59) {
      h.offset = a.tm_gmtoff;
      h.uniform = true;
      const std::int64_t local = hour * 3600 + h.offset;
      const std::int64_t day = FloorDiv(local, 86400);
      h.oneDay = FloorDiv(local + 3599, 86400) == day;
      if (h.oneDay) {
        int year, month, mday;
        CivilFromDays(day, &year, &month, &mday);
        h.date = year < 1980 || year > 2107
                     ? 0
                     : static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | mday);
        h.startOfDay = local - day * 86400;
      }
    }
  }
  if (!h.uniform) {
    PackDosTimeSlow(seconds, date, time);
    return;
  }
  if (h.oneDay) {
    if (h.date == 0) return;  // outside 1980-2107
    // Seconds into the local day, less than a day and an hour: unsigned division is cheaper.
    const auto secs = static_cast<std::uint32_t>(h.startOfDay + (seconds - hour * 3600));
    *date = h.date;
    *time =
        static_cast<std::uint16_t>((secs / 3600 << 11) | (secs / 60 % 60 << 5) | (secs % 60 / 2));
    return;
  }
  const std::int64_t local = seconds + h.offset;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t secs = local - days * 86400;
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  if (year < 1980 || year > 2107) return;
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  const int hh = static_cast<int>(secs / 3600), mm = static_cast<int>(secs / 60 % 60),
            ss = static_cast<int>(secs % 60);
  *time = static_cast<std::uint16_t>((hh << 11) | (mm << 5) | (ss / 2));
}

int AttributesOf(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::string_view name) {
  int attrib = 0;
  if (S_ISDIR(mode))
    attrib |= FA_DIREC;
  else if (S_ISREG(mode))
    attrib |= FA_ARCH;
  if (!name.empty() && name[0] == '.') attrib |= FA_HIDDEN;
  if (!S_ISLNK(mode)) {
    const Credentials& c = Self();
    bool writable;
    if (c.uid == 0)
      writable = true;
    else if (uid == c.uid)
      writable = (mode & S_IWUSR) != 0;
    else if (InGroup(c, gid))
      writable = (mode & S_IWGRP) != 0;
    else
      writable = (mode & S_IWOTH) != 0;
    if (!writable) attrib |= FA_RDONLY;
  }
  return attrib;
}

// U+F05C in UTF-8: a private-use character that no DOS path separator can be confused with.
// A host name may hold that character itself, and U+F05D, the mark that says so: each is then
// written with U+F05D before it, so that no two host names share a DOS name.
constexpr std::string_view kBackslashStandIn = "\xEF\x81\x9C";
constexpr std::string_view kLiteralMark = "\xEF\x81\x9D";

bool IsPlainName(std::string_view host) {
  // Most names hold neither a backslash nor 0xEF, the first byte of both stand-ins: two scans
  // of the library's, many bytes at a time, tell those apart.
  if (host.empty()) return true;
  if (!std::memchr(host.data(), '\\', host.size()) && !std::memchr(host.data(), 0xEF, host.size()))
    return true;
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '\\') return false;
    if (c == '\xEF' &&
        (host.compare(i, 3, kBackslashStandIn) == 0 || host.compare(i, 3, kLiteralMark) == 0))
      return false;
  }
  return true;
}

std::string ToDosName(std::string_view host) {
  if (IsPlainName(host)) return std::string(host);
  std::string out;
  out.reserve(host.size() + 8);
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '\\') {
      out += kBackslashStandIn;
    } else if (host.compare(i, 3, kBackslashStandIn) == 0 ||
               host.compare(i, 3, kLiteralMark) == 0) {
      out += kLiteralMark;
      out += host.substr(i, 3);
      i += 2;
    } else {
      out += host[i];
    }
  }
  return out;
}

std::string ToHostName(std::string_view dosName) {
  std::string out;
  out.reserve(dosName.size());
  for (size_t i = 0; i < dosName.size();) {
    if (dosName.compare(i, 3, kLiteralMark) == 0 &&
        (dosName.compare(i + 3, 3, kBackslashStandIn) == 0 ||
         dosName.compare(i + 3, 3, kLiteralMark) == 0)) {
      out += dosName.substr(i + 3, 3);
      i += 6;
    } else if (dosName.compare(i, 3, kBackslashStandIn) == 0) {
      out += '\\';
      i += 3;
    } else {
      out += dosName[i++];
    }
  }
  return out;
}

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern == "*.")
    return name == "." || name == ".." || name.find('.') == std::string_view::npos;
  if (!HasWildcard(pattern)) return EqualNoCase(pattern, name);
  // '*' any run, '?' any one byte; backtracks to the last '*' on a mismatch.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || ascii::Lower(pattern[p]) == ascii::Lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace dos::detail
