// Calls that may wait on a file system's server (a dead network share, a stopped FUSE server, an
// automount that never completes) run on a worker thread of their own, and the caller waits for
// them at most for the bound (faults::Bound(), 2 s). A call that does not answer in time is left
// to finish alone: it owns what it captured, and what it returns is destroyed on its own thread
// when it ends (a descriptor it opened is closed there), so that nobody waits for it, at exit
// neither.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/faults.h"

namespace bounded {

// The calls of one file system (a drive): while one of them still hangs, the next ones give up
// at once instead of waiting again, and no second worker is left stuck on the same server.
struct Lane {
  std::atomic<int> hanging{0};  // calls of this lane that outlived their wait and still run
};
using LanePtr = std::shared_ptr<Lane>;

class Pool;

// A call under way on its worker.
template <typename T>
class Pending {
 public:
  Pending() = default;
  // Whether a worker was started (false: the lane still hangs, or no thread could be made).
  bool started() const { return state_ != nullptr; }
  // Whether the call has ended, without waiting: a wait then returns its result at once.
  bool Ready() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->done;
  }

  // Waits for the call until `deadline`. Its result, or nothing when it did not end by then (it
  // is then given up: the lane counts it as hanging until it ends).
  std::optional<T> WaitUntil(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::nullopt;
    std::shared_ptr<State> s = std::move(state_);
    std::unique_lock<std::mutex> lock(s->m);
    if (!s->cv.wait_until(lock, deadline, [&] { return s->done; })) {
      s->abandoned = true;
      if (s->lane) s->lane->hanging.fetch_add(1);
      return std::nullopt;
    }
    return std::move(s->result);
  }
  std::optional<T> Wait() { return WaitUntil(std::chrono::steady_clock::now() + faults::Bound()); }

  // Waits for a call that tells its steps through `progress`: it is given up once it has taken
  // no step for the bound, so a long write that still moves is waited for and one whose server
  // stopped is not. `serve` is called every `slice` meanwhile, without the call's lock held (the
  // window's thread repaints there).
  template <typename Serve>
  std::optional<T> WaitMoving(const std::atomic<std::uint64_t>& progress, Serve serve,
                              std::chrono::milliseconds slice = std::chrono::milliseconds(16)) {
    if (!state_) return std::nullopt;
    std::shared_ptr<State> s = std::move(state_);
    std::uint64_t seen = progress.load();
    auto moved = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(s->m);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const auto giveUp = moved + faults::Bound();
      if (s->cv.wait_until(lock, std::min(giveUp, now + slice), [&] { return s->done; }))
        return std::move(s->result);
      if (const std::uint64_t steps = progress.load(); steps != seen) {
        seen = steps;
        moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() >= giveUp) {
        s->abandoned = true;
        if (s->lane) s->lane->hanging.fetch_add(1);
        return std::nullopt;
      }
      lock.unlock();
      serve();
      lock.lock();
    }
  }

  template <typename U, typename F>
  friend Pending<U> Start(F job, const LanePtr& lane, Pool* pool);

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> result;
    bool done = false;
    bool abandoned = false;
    LanePtr lane;
  };
  std::shared_ptr<State> state_;
};

// A few threads kept for calls that come often and end soon (a dialog's looks at a folder), so
// that each costs a wake-up and not the start of a thread. A call that finds no thread waiting
// gets a new one, so a call that never returns holds its own thread and never the next call;
// a thread that ends its call stays while fewer than `keep` wait, and ends otherwise.
// Thread-safe; meant to live for the run (its threads hold what they share with it).
class Pool {
 public:
  explicit Pool(int keep);
  ~Pool();  // the waiting threads end; a call under way still ends alone
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `job` on a thread of the pool; false when no thread could be had.
  bool Post(std::function<void()> job);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// How many threads the bounded calls have started so far (Start, Pool, Worker, Closer): what a
// caller of many short calls pays beyond the calls themselves.
std::uint64_t ThreadsStarted();

namespace detail {
// Runs `body` on a thread of `pool`, or on one of its own without; false when none could be had.
bool Launch(std::function<void()> body, Pool* pool);
}  // namespace detail

// Starts `job` (a callable returning T) on a worker: a thread of `pool`, or one of its own
// without; with `lane`, only while no earlier call of that lane still hangs.
template <typename T, typename F>
Pending<T> Start(F job, const LanePtr& lane, Pool* pool) {
  Pending<T> p;
  if (lane && lane->hanging.load() > 0) return p;
  auto s = std::make_shared<typename Pending<T>::State>();
  s->lane = lane;
  auto call = std::make_shared<F>(std::move(job));
  const bool launched = detail::Launch(
      [s, call]() mutable {
        std::optional<T> r((*call)());
        call.reset();  // what the job captured goes here, on its own thread
        std::unique_lock<std::mutex> lock(s->m);
        s->done = true;
        if (s->abandoned) {
          if (s->lane) s->lane->hanging.fetch_sub(1);
          lock.unlock();
          return;  // r, and what it holds, goes here
        }
        s->result = std::move(r);
        s->cv.notify_all();
      },
      pool);
  if (!launched) return p;
  p.state_ = std::move(s);
  return p;
}
template <typename T, typename F>
Pending<T> Start(F job, const LanePtr& lane = nullptr) {
  return Start<T>(std::move(job), lane, nullptr);
}

// Runs `job` on a worker and waits for it within the bound: its result, or nothing when it did
// not answer in time (or the lane still hangs).
template <typename T, typename F>
std::optional<T> Run(F job, const LanePtr& lane = nullptr) {
  return Start<T>(std::move(job), lane).Wait();
}

}  // namespace bounded

namespace bounded {

// A lane's own worker: one thread that waits for the lane's calls and runs them one at a time,
// so that a call costs a wake-up, not the start of a thread. A call that outlives its wait keeps
// that thread, which ends once the call returns, and the lane counts it as hanging meanwhile;
// the next call after that starts a new thread. Used from one thread only (the window's).
class Worker {
 public:
  explicit Worker(LanePtr lane);
  ~Worker();  // the thread ends once it has nothing to run
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  enum class Outcome {
    kDone,      // the job ran to its end
    kTimedOut,  // it did not end within the bound, and is left to end alone
    kRefused,   // not run: an earlier call of the lane still hangs, or this one is under way
    kStopped,   // `serve` gave the wait up, and the job did not end soon after
  };
  // Runs `job` on the worker and waits for it within the bound (faults::Bound()). With `serve`,
  // the wait calls it every 8 ms; once it returns false the job is asked to end (Stopping()), and
  // the wait is given up when the job has not ended 50 ms later. What `job` captured is let go
  // of on the worker's thread, so a job left behind owns all it uses.
  Outcome Run(std::function<void()> job, const std::function<bool()>* serve = nullptr);

  // For a job: whether its caller asked it to end early.
  static bool Stopping();
  // How many jobs the workers of this process were handed (each a wake-up of a thread and a
  // wait for it): what a walk on a network drive costs beyond its calls.
  static std::uint64_t Handed();

 private:
  struct Core;
  LanePtr lane_;
  std::shared_ptr<Core> core_;  // none until the first call, and after a call left behind
  bool running_ = false;
};

}  // namespace bounded

namespace bounded {

// Closes descriptors on a thread of its own, for a file system whose close() may wait on its
// server (CIFS and fuseblk close synchronously): the caller hands a descriptor over and goes on.
// A close that never returns holds that thread and the descriptors handed over after it, and
// nothing else; it is left behind at exit. Thread-safe.
class Closer {
 public:
  Closer();
  ~Closer();  // its thread ends once it has closed everything it was handed
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // Closes `fd` soon, on the closer's thread (here, when no thread can be made).
  void Close(int fd);

  // How many descriptors handed to any closer are not closed yet.
  static std::size_t Pending();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// Closes `fd` here, through the seam's Close (a test holds it as a server that does not answer
// would).
void CloseNow(int fd);

}  // namespace bounded
