#include "platform/faults.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace faults {

namespace {

struct Slot {
  int error = 0;
  int nth = 1;  // calls still to pass, counting the failing one
  bool repeat = false;
  int hangMs = 0;
  bool armed = false;
};

// One injection per kind of call; the mutex guards every slot.
std::mutex gMutex;
Slot gSlots[static_cast<int>(Call::Count)];
// How many slots are armed, so that the common case (nothing injected) takes no lock.
std::atomic<int> gArmed{0};

}  // namespace

void Inject(Call call, int error, int nth, bool repeat, int hangMs) {
  std::lock_guard<std::mutex> lock(gMutex);
  Slot& s = gSlots[static_cast<int>(call)];
  if (!s.armed) gArmed.fetch_add(1);
  s = Slot{error, nth < 1 ? 1 : nth, repeat, hangMs, true};
}

void Clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (Slot& s : gSlots) s = Slot{};
  gArmed.store(0);
}

bool Armed() {
  return gArmed.load() != 0;
}

int Check(Call call) {
  if (gArmed.load(std::memory_order_relaxed) == 0) return 0;
  int error = 0;
  int hangMs = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Slot& s = gSlots[static_cast<int>(call)];
    if (!s.armed) return 0;
    if (s.nth > 1) {
      --s.nth;
      return 0;
    }
    error = s.error;
    hangMs = s.hangMs;
    if (!s.repeat) {
      s = Slot{};
      gArmed.fetch_sub(1);
    }
  }
  if (error == kHang) {
    std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));
    return EIO;
  }
  return error;
}

}  // namespace faults
