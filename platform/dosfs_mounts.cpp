// The drive figures of the host's file systems (the mount table itself: dosfs_mounttable.cpp).
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos {

namespace {

// One statvfs on a helper thread, waited for within the bound of calls that may wait on a
// server (faults::Bound). A query that outlives its wait is left to finish alone; the
// next query of the same drive does not start another while it still hangs.
struct FsQuery {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  struct statvfs st {};
};

// The query of each drive that may still run.
std::shared_ptr<FsQuery> gQueries[26];

bool QueryFs(int drive, struct statvfs* out) {
  if (drive < 0 || drive >= 26) return false;
  std::optional<std::string> dir = detail::DriveHostDir(drive);
  if (!dir) return false;
  std::shared_ptr<FsQuery>& slot = gQueries[drive];
  if (slot) {
    std::lock_guard<std::mutex> lock(slot->m);
    if (!slot->done) return false;  // the last one still hangs
  }
  auto q = std::make_shared<FsQuery>();
  slot = q;
  try {
    std::thread([q, path = *dir] {
      struct statvfs st {};
      bool ok = false;
      if (faults::Check(faults::Call::StatFs) == 0) ok = statvfs(path.c_str(), &st) == 0;
      std::lock_guard<std::mutex> lock(q->m);
      q->done = true;
      q->ok = ok;
      q->st = st;
      q->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    slot.reset();
    return false;
  }
  std::unique_lock<std::mutex> lock(q->m);
  if (!q->cv.wait_for(lock, faults::Bound(), [&] { return q->done; })) return false;
  if (!q->ok) return false;
  *out = q->st;
  return true;
}

}  // namespace

bool GetDiskCapacity(int drive, std::int64_t* bytes) {
  *bytes = 0;
  struct statvfs st {};
  if (!QueryFs(drive, &st)) return false;
  *bytes = detail::FiguresOf(st.f_blocks, st.f_bavail, st.f_frsize, st.f_bsize).capacity;
  return true;
}

bool GetDiskFree(int drive, std::int64_t* bytes) {
  *bytes = 0;
  struct statvfs st {};
  if (!QueryFs(drive, &st)) return false;
  *bytes = detail::FiguresOf(st.f_blocks, st.f_bavail, st.f_frsize, st.f_bsize).free;
  return true;
}

bool GetClusterShift(int drive, int* shift) {
  *shift = 0;
  struct statvfs st {};
  if (!QueryFs(drive, &st)) return false;
  *shift = detail::FiguresOf(st.f_blocks, st.f_bavail, st.f_frsize, st.f_bsize).clusterShift;
  return true;
}

bool GetFileSystemId(int drive, std::uint64_t* id) {
  *id = 0;
  struct statvfs st {};
  if (!QueryFs(drive, &st)) return false;
  *id = static_cast<std::uint64_t>(st.f_fsid);
  return true;
}

namespace detail {

FsFigures FiguresOf(std::uint64_t blocks, std::uint64_t available, std::uint64_t fragment,
                    std::uint64_t blockSize) {
  const std::uint64_t frag = fragment ? fragment : blockSize;
  // Counts of a file system that makes them up (some network and FUSE ones say "unlimited")
  // would overflow a 64-bit figure: such a figure is the largest there is.
  auto bytes = [frag](std::uint64_t count) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(count, frag, &product) ||
        product > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(product);
  };
  FsFigures f;
  f.capacity = bytes(blocks);
  f.free = std::min(bytes(available), f.capacity);  // never more free than there is
  for (std::uint64_t sectors = std::max<std::uint64_t>(frag, 512) / 512; sectors > 1; sectors >>= 1)
    ++f.clusterShift;
  return f;
}

}  // namespace detail

}  // namespace dos
