// Waiting for a call on its worker by its steps: a call that keeps moving is waited for past the
// bound, one that stops moving is given up once it has not moved for the bound.
#include "platform/bounded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/faults.h"

namespace {

// Lets a worker take one step per token the waiter gives it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int tokens = 0;
  bool open = false;  // every step may go on
  void Give(int n = 1) {
    std::lock_guard<std::mutex> lock(m);
    tokens += n;
    cv.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void Take() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open || tokens > 0; });
    if (!open) --tokens;
  }
};

TEST(BoundedTest, AStepRestartsTheBoundAndAStopGivesUp) {
  faults::SetBound(std::chrono::milliseconds(300));
  auto gate = std::make_shared<Gate>();
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto lane = std::make_shared<bounded::Lane>();

  // One step per serving of the waiter, 16 ms apart: 60 steps take far longer than the bound.
  constexpr int kSteps = 60;
  auto moving = bounded::Start<int>(
      [gate, progress] {
        for (int i = 0; i < kSteps; ++i) {
          gate->Take();
          progress->fetch_add(1);
        }
        return kSteps;
      },
      lane);
  int served = 0;
  std::optional<int> r = moving.WaitMoving(*progress, [&] {
    ++served;
    gate->Give();
  });
  ASSERT_TRUE(r.has_value()) << "given up after " << served << " servings";
  EXPECT_EQ(*r, kSteps);
  EXPECT_GE(served, kSteps);
  EXPECT_EQ(lane->hanging.load(), 0);

  // Two steps, then none: given up, and the lane counts it until it ends.
  auto stuck = bounded::Start<int>(
      [gate, progress] {
        for (int i = 0; i < 3; ++i) {
          gate->Take();
          progress->fetch_add(1);
        }
        return 3;
      },
      lane);
  gate->Give(2);
  EXPECT_FALSE(stuck.WaitMoving(*progress, [] {}).has_value());
  EXPECT_EQ(lane->hanging.load(), 1);
  EXPECT_FALSE(bounded::Start<int>([] { return 1; }, lane).started());
  gate->Open();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lane->hanging.load() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_EQ(lane->hanging.load(), 0);
  faults::Clear();
}

// A pool runs short calls one after another on the threads it keeps, and a call that never
// returns holds only its own thread: the calls after it still run at once.
TEST(BoundedTest, APoolKeepsAFewThreadsAndAStuckCallHoldsNone) {
  bounded::Pool pool(2);
  const std::uint64_t before = bounded::ThreadsStarted();
  for (int i = 0; i < 50; ++i) {
    auto call = bounded::Start<int>([i] { return i; }, nullptr, &pool);
    ASSERT_TRUE(call.started());
    EXPECT_EQ(call.Wait(), i);
  }
  // A call ends before its thread is back waiting, so a call right after may now and then find
  // none waiting and start one; a thread each would be 50.
  EXPECT_LE(bounded::ThreadsStarted() - before, 10u);

  auto gate = std::make_shared<Gate>();
  std::vector<bounded::Pending<int>> stuck;
  for (int i = 0; i < 3; ++i)
    stuck.push_back(bounded::Start<int>(
        [gate] {
          gate->Take();
          return -1;
        },
        nullptr, &pool));
  for (int i = 0; i < 5; ++i) {
    auto call = bounded::Start<int>([i] { return i; }, nullptr, &pool);
    EXPECT_EQ(call.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)), i)
        << "a call waited behind the stuck ones";
  }
  gate->Open();
  for (auto& call : stuck) EXPECT_EQ(call.Wait(), -1);
}

}  // namespace
