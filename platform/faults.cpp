#include "platform/faults.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace faults {

namespace {

constexpr std::chrono::milliseconds kDefaultBound{2000};

struct Slot {
  int error = 0;
  int nth = 1;  // calls still to pass, counting the failing one
  bool repeat = false;
  int hangMs = 0;
  bool armed = false;
};

// One injection per kind of call; the mutex guards every slot and the release count.
std::mutex gMutex;
Slot gSlots[static_cast<int>(Call::Count)];
// How many slots are armed, so that the common case (nothing injected) takes no lock.
std::atomic<int> gArmed{0};
// Raised by every Release(): a hanging call goes on once it has changed since the call began.
std::uint64_t gReleases = 0;
std::condition_variable gReleased;
// How many calls hang in Check now.
std::atomic<int> gHanging{0};
// The bound of calls that may wait on a server, in milliseconds.
std::atomic<long long> gBoundMs{kDefaultBound.count()};

}  // namespace

void Inject(Call call, int error, int nth, bool repeat, int hangMs) {
  std::lock_guard<std::mutex> lock(gMutex);
  Slot& s = gSlots[static_cast<int>(call)];
  if (!s.armed) gArmed.fetch_add(1);
  s = Slot{error, nth < 1 ? 1 : nth, repeat, hangMs, true};
}

void Release() {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gReleases;
  gReleased.notify_all();
}

void Clear() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (Slot& s : gSlots) s = Slot{};
    gArmed.store(0);
  }
  gBoundMs.store(kDefaultBound.count());
  Release();
}

std::chrono::milliseconds Bound() {
  return std::chrono::milliseconds(gBoundMs.load(std::memory_order_relaxed));
}

void SetBound(std::chrono::milliseconds bound) {
  gBoundMs.store(bound.count() < 0 ? 0 : bound.count());
}

int Hanging() {
  return gHanging.load();
}

bool Armed() {
  return gArmed.load() != 0;
}

int Check(Call call) {
  if (gArmed.load(std::memory_order_relaxed) == 0) return 0;
  std::unique_lock<std::mutex> lock(gMutex);
  Slot& s = gSlots[static_cast<int>(call)];
  if (!s.armed) return 0;
  if (s.nth > 1) {
    --s.nth;
    return 0;
  }
  const int error = s.error;
  const int hangMs = s.hangMs;
  if (!s.repeat) {
    s = Slot{};
    gArmed.fetch_sub(1);
  }
  if (error == kHang || error == kStall) {
    const std::uint64_t seen = gReleases;
    gHanging.fetch_add(1);
    gReleased.wait_for(lock, std::chrono::milliseconds(hangMs), [&] { return gReleases != seen; });
    gHanging.fetch_sub(1);
    return error == kHang ? EIO : 0;
  }
  return error;
}

}  // namespace faults
