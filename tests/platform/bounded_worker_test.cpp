// The bounded worker of a lane: a call's result comes back; a call that outlives the bound is
// left behind, and the lane's next calls give up at once until it has ended; a stop from the
// serving function gives the wait up soon after; each call runs on the worker's thread.
#include "platform/bounded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Outcome = bounded::Worker::Outcome;

// A call that blocks until the test lets it go, as one on a dead server does.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(BoundedWorker, RunsEachCallOnItsOwnThreadAndReturnsIt) {
  bounded::Worker worker(nullptr);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id first, second;
  int sum = 0;
  ASSERT_EQ(worker.Run([&] { first = std::this_thread::get_id(); }), Outcome::kDone);
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(worker.Run([&sum, i] { sum += i; }), Outcome::kDone);
  ASSERT_EQ(worker.Run([&] { second = std::this_thread::get_id(); }), Outcome::kDone);
  EXPECT_EQ(sum, 500500);
  EXPECT_NE(first, caller);
  EXPECT_EQ(first, second) << "a call started a thread of its own";
}

TEST(BoundedWorker, ACallThatOutlivesTheBoundIsLeftBehind) {
  faults::SetBound(std::chrono::milliseconds(50));
  auto lane = std::make_shared<bounded::Lane>();
  bounded::Worker worker(lane);
  auto gate = std::make_shared<Gate>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(worker.Run([gate, ended] {
    gate->Wait();
    ended->store(true);
  }),
            Outcome::kTimedOut);
  EXPECT_EQ(lane->hanging.load(), 1);
  bool ran = false;
  EXPECT_EQ(worker.Run([&ran] { ran = true; }), Outcome::kRefused);
  EXPECT_FALSE(ran);
  gate->Open();
  while (lane->hanging.load() != 0) std::this_thread::yield();
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(worker.Run([&ran] { ran = true; }), Outcome::kDone);
  EXPECT_TRUE(ran);
  faults::Clear();
}

// Serving returns false: a call that looks at Stopping() ends early and its wait is done; one
// that cannot is given up with kStopped, long before the bound.
TEST(BoundedWorker, AStopGivesTheWaitUp) {
  faults::SetBound(std::chrono::seconds(600));
  auto lane = std::make_shared<bounded::Lane>();
  bounded::Worker worker(lane);
  int served = 0;
  const std::function<bool()> serve = [&served] { return ++served < 3; };
  EXPECT_EQ(worker.Run(
                [] {
                  while (!bounded::Worker::Stopping()) std::this_thread::yield();
                },
                &serve),
            Outcome::kDone);
  EXPECT_EQ(served, 3);
  EXPECT_EQ(lane->hanging.load(), 0);

  auto gate = std::make_shared<Gate>();
  served = 0;
  EXPECT_EQ(worker.Run([gate] { gate->Wait(); }, &serve), Outcome::kStopped);
  EXPECT_EQ(served, 3) << "served after the stop";
  EXPECT_EQ(lane->hanging.load(), 1);
  gate->Open();
  while (lane->hanging.load() != 0) std::this_thread::yield();
  faults::Clear();
}

}  // namespace
