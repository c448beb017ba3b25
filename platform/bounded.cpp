#include "platform/bounded.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace bounded {

namespace {

using Clock = std::chrono::steady_clock;

// How long each side looks for the other before it sleeps: a walk's steps follow each other by
// a few microseconds, and a wake-up from sleep costs tens of them.
constexpr auto kWorkerSpin = std::chrono::microseconds(20);
constexpr auto kCallerSpin = std::chrono::microseconds(20);
// How often a wait serves the window, and how long a job asked to end early is waited for.
constexpr auto kServeEvery = std::chrono::milliseconds(8);
constexpr auto kStopGrace = std::chrono::milliseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps while *word is `value`, for `timeout` at most (none: without end).
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t value, const timespec* timeout) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, timeout,
            nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// Looks at `ready` until it holds or `spin` has passed.
template <typename F>
bool SpinFor(std::chrono::microseconds spin, F ready) {
  const Clock::time_point until = Clock::now() + spin;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    CpuRelax();
    if ((i & 63) == 63 && Clock::now() >= until) return false;
  }
}

thread_local const std::atomic<bool>* tStopping = nullptr;
std::atomic<std::uint64_t> gHanded{0};
std::atomic<std::size_t> gToClose{0};
std::atomic<std::uint64_t> gThreads{0};

// Starts `body` on a detached thread of its own, counted; false when no thread could be made.
template <typename F>
bool Detach(F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  gThreads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

// What a worker's thread shares with its caller. The caller writes `job`, then counts it in
// `posted`; the thread runs it and moves `state` from kRunning to kDone, or finds that the caller
// moved it to kAbandoned first and ends.
struct Worker::Core {
  enum : std::uint32_t { kIdle, kRunning, kDone, kAbandoned };
  LanePtr lane;
  std::atomic<std::uint32_t> posted{0};
  std::atomic<std::uint32_t> state{kIdle};
  std::atomic<bool> workerSleeps{false};
  std::atomic<bool> callerSleeps{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> quit{false};
  std::function<void()> job;

  void Serve() {
    tStopping = &stopping;
    std::uint32_t seen = 0;
    for (;;) {
      if (!SpinFor(kWorkerSpin, [&] { return posted.load(std::memory_order_acquire) != seen; })) {
        workerSleeps.store(true);
        while (posted.load() == seen) FutexWait(&posted, seen, nullptr);
        workerSleeps.store(false, std::memory_order_relaxed);
      }
      seen = posted.load(std::memory_order_acquire);
      if (quit.load(std::memory_order_acquire)) return;
      {
        std::function<void()> run = std::move(job);
        run();
      }  // what the job held goes here, on this thread
      std::uint32_t expected = kRunning;
      if (!state.compare_exchange_strong(expected, kDone)) {
        lane->hanging.fetch_sub(1);  // left behind: the lane no longer waits for it
        return;
      }
      if (callerSleeps.load()) FutexWake(&state);
    }
  }
};

Worker::Worker(LanePtr lane) : lane_(lane ? std::move(lane) : std::make_shared<Lane>()) {}

Worker::~Worker() {
  if (!core_) return;
  core_->quit.store(true, std::memory_order_release);
  core_->posted.fetch_add(1);
  if (core_->workerSleeps.load()) FutexWake(&core_->posted);
}

bool Worker::Stopping() {
  return tStopping && tStopping->load(std::memory_order_relaxed);
}

std::uint64_t Worker::Handed() {
  return gHanded.load(std::memory_order_relaxed);
}

Worker::Outcome Worker::Run(std::function<void()> job, const std::function<bool()>* serve) {
  if (running_ || lane_->hanging.load() > 0) return Outcome::kRefused;
  if (!core_) {
    auto core = std::make_shared<Core>();
    core->lane = lane_;
    if (!Detach([core] { core->Serve(); })) return Outcome::kRefused;
    core_ = std::move(core);
  }
  Core& c = *core_;
  gHanded.fetch_add(1, std::memory_order_relaxed);
  running_ = true;
  c.job = std::move(job);
  c.stopping.store(false, std::memory_order_relaxed);
  c.state.store(Core::kRunning, std::memory_order_relaxed);
  c.posted.fetch_add(1);
  if (c.workerSleeps.load()) FutexWake(&c.posted);

  auto done = [&c] { return c.state.load(std::memory_order_acquire) == Core::kDone; };
  Outcome outcome = Outcome::kDone;
  if (!SpinFor(kCallerSpin, done)) {
    const Clock::time_point deadline = Clock::now() + faults::Bound();
    Clock::time_point nextServe = Clock::now() + kServeEvery;
    Clock::time_point giveUp = Clock::time_point::max();
    for (;;) {
      if (done()) break;
      Clock::time_point now = Clock::now();
      if (serve && *serve && now >= nextServe) {
        if (giveUp == Clock::time_point::max() && !(*serve)()) {
          c.stopping.store(true, std::memory_order_relaxed);
          giveUp = Clock::now() + kStopGrace;
        }
        now = Clock::now();
        nextServe = now + kServeEvery;
      }
      if (done()) break;
      if (now >= deadline || now >= giveUp) {
        // Given up: counted as hanging before the job can see it, so that the count never
        // drops below what hangs.
        lane_->hanging.fetch_add(1);
        std::uint32_t expected = Core::kRunning;
        if (c.state.compare_exchange_strong(expected, Core::kAbandoned)) {
          outcome = now >= giveUp ? Outcome::kStopped : Outcome::kTimedOut;
          core_.reset();
          running_ = false;
          return outcome;
        }
        lane_->hanging.fetch_sub(1);  // it ended just then
        break;
      }
      Clock::time_point until = std::min(deadline, giveUp);
      if (serve && *serve) until = std::min(until, nextServe);
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
      const timespec timeout{static_cast<time_t>(left / 1000000000),
                             static_cast<long>(left % 1000000000)};
      c.callerSleeps.store(true);
      if (c.state.load() == Core::kRunning) FutexWait(&c.state, Core::kRunning, &timeout);
      c.callerSleeps.store(false, std::memory_order_relaxed);
    }
  }
  c.state.store(Core::kIdle, std::memory_order_relaxed);
  running_ = false;
  return outcome;
}

void CloseNow(int fd) {
  faults::Check(faults::Call::Close);  // a close that fails still lets go of the descriptor
  ::close(fd);
}

// What a closer shares with its thread, which holds it until it ends.
struct Closer::Queue {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> fds;
  bool started = false;
  bool sleeping = false;
  bool quit = false;

  void Serve() {
    std::vector<int> taken;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      while (fds.empty() && !quit) {
        sleeping = true;
        cv.wait(lock);
        sleeping = false;
      }
      if (fds.empty()) return;
      taken.swap(fds);
      lock.unlock();
      for (int fd : taken) {
        CloseNow(fd);
        gToClose.fetch_sub(1);
      }
      taken.clear();
      lock.lock();
    }
  }
};

Closer::Closer() : queue_(std::make_shared<Queue>()) {}

Closer::~Closer() {
  std::lock_guard<std::mutex> lock(queue_->m);
  queue_->quit = true;
  queue_->cv.notify_one();
}

void Closer::Close(int fd) {
  if (fd < 0) return;
  Queue& q = *queue_;
  std::unique_lock<std::mutex> lock(q.m);
  if (!q.started) {
    if (!Detach([queue = queue_] { queue->Serve(); })) {
      lock.unlock();
      CloseNow(fd);
      return;
    }
    q.started = true;
  }
  q.fds.push_back(fd);
  gToClose.fetch_add(1);
  if (q.sleeping) q.cv.notify_one();
}

std::size_t Closer::Pending() {
  return gToClose.load();
}

std::uint64_t ThreadsStarted() {
  return gThreads.load(std::memory_order_relaxed);
}

// What a pool shares with its threads. A job posted is taken by a thread that waits, or by one
// started for it: there are always at least as many of those as jobs queued.
struct Pool::Core {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  int keep = 0;
  int waiting = 0;   // threads waiting for a job
  int starting = 0;  // threads started that have not looked at the jobs yet
  bool quit = false;

  void Serve() {
    std::unique_lock<std::mutex> lock(m);
    --starting;
    for (;;) {
      if (jobs.empty()) {
        if (quit || waiting >= keep) return;
        ++waiting;
        cv.wait(lock, [this] { return !jobs.empty() || quit; });
        --waiting;
        continue;
      }
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job held goes here, on this thread
      lock.lock();
    }
  }
};

Pool::Pool(int keep) : core_(std::make_shared<Core>()) {
  core_->keep = std::max(keep, 0);
}

Pool::~Pool() {
  std::lock_guard<std::mutex> lock(core_->m);
  core_->quit = true;
  core_->cv.notify_all();
}

bool Pool::Post(std::function<void()> job) {
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.m);
  c.jobs.push_back(std::move(job));
  if (static_cast<int>(c.jobs.size()) <= c.waiting + c.starting) {
    c.cv.notify_one();
    return true;
  }
  ++c.starting;
  if (!Detach([core = core_] { core->Serve(); })) {
    --c.starting;
    c.jobs.pop_back();
    return false;
  }
  return true;
}

namespace detail {

bool Launch(std::function<void()> body, Pool* pool) {
  if (pool) return pool->Post(std::move(body));
  return Detach(std::move(body));
}

}  // namespace detail

}  // namespace bounded
