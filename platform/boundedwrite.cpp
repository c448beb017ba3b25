#include "platform/boundedwrite.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/safewrite.h"
#include "platform/window_impl.h"

const char kNotAnswering[] = "The file system is not answering";

namespace {

// Where a write is, as its worker and its waiter see it: the write may make the new text the
// file's only while it is still waited for, and a waiter that gives up stops that for good.
enum Commit : int { kRunning, kCommitting, kCommitted, kGivenUp };

struct Shared {
  std::atomic<std::uint64_t> steps{0};
  std::atomic<int> commit{kRunning};
};

}  // namespace

bounded::LanePtr DirectoryLane(const std::string& dir) {
  static std::mutex m;
  static std::map<std::string, bounded::LanePtr> lanes;
  std::lock_guard<std::mutex> lock(m);
  bounded::LanePtr& lane = lanes[dir];
  if (!lane) lane = std::make_shared<bounded::Lane>();
  return lane;
}

bool SafeWriteFileBounded(const std::string& path, const std::string& content, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  auto shared = std::make_shared<Shared>();
  struct Outcome {
    bool ok = false;
    std::string error;
  };
  bounded::Pending<Outcome> pending = bounded::Start<Outcome>(
      [path, content, shared] {
        WriteSteps steps;
        steps.step = [&] { shared->steps.fetch_add(1, std::memory_order_relaxed); };
        steps.mayCommit = [&] {
          int running = kRunning;
          return shared->commit.compare_exchange_strong(running, kCommitting);
        };
        steps.committed = [&] { shared->commit.store(kCommitted); };
        Outcome o;
        o.ok = SafeWriteFile(path, content, &o.error, &steps);
        return o;
      },
      DirectoryLane(DirName(path)));
  std::optional<Outcome> outcome;
  {
    platform::impl::ServingWait wait;
    outcome = pending.WaitMoving(shared->steps, [&] { wait.Serve(); });
  }
  if (outcome) {
    if (!outcome->ok) *error = outcome->error;
    return outcome->ok;
  }
  // Given up (or not started: the directory still hangs). A write that already holds its new
  // text counts as done; one that had not come so far never will.
  int running = kRunning;
  if (!shared->commit.compare_exchange_strong(running, kGivenUp) && running == kCommitted)
    return true;
  *error = kNotAnswering;
  return false;
}
