// Reading directories ahead of the walker on a pool of threads, in the walk's own order. The
// threads only open a directory below a descriptor they share and read it; what the walk sees
// is decided on the walker's thread, which checks each listing by device and inode when it
// arrives.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"

namespace dos::detail {

WalkPos::~WalkPos() {
  std::shared_ptr<const WalkPos> up = std::move(parent);
  // Holding the last reference, detach its own parent before it goes.
  while (up && up.use_count() == 1) up = std::move(up->parent);
}

WalkPosPtr StartPos() {
  // Walks that begin anew (in another directory) come after the earlier ones.
  static std::atomic<std::uint32_t> walks{0};
  auto pos = std::make_shared<WalkPos>();
  pos->index = walks.fetch_add(1);
  return pos;
}

WalkPosPtr ChildPos(const WalkPosPtr& parent, std::uint32_t index) {
  auto pos = std::make_shared<WalkPos>();
  pos->parent = parent;
  pos->index = index;
  pos->depth = parent->depth + 1;
  return pos;
}

bool Before(const WalkPos* a, const WalkPos* b) {
  if (a == b) return false;
  const WalkPos* x = a;
  const WalkPos* y = b;
  while (x->depth > y->depth) x = x->parent.get();
  if (x == y) return false;  // a lies below b
  while (y->depth > x->depth) y = y->parent.get();
  if (x == y) return true;  // b lies below a
  while (x->parent != y->parent) {
    x = x->parent.get();
    y = y->parent.get();
  }
  return x->index < y->index;
}

namespace {

using Key = std::pair<std::uint64_t, std::uint64_t>;

struct KeyHash {
  size_t operator()(const Key& k) const {
    return std::hash<std::uint64_t>()(k.second * 0x9E3779B97F4A7C15ull ^ k.first);
  }
};

// A directory descriptor shared by the reads below it; closed with the last.
struct SharedFd {
  explicit SharedFd(int f) : fd(f) {}
  ~SharedFd() { ::close(fd); }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int fd;
};

// One directory being read ahead. All but `done` is guarded by the pool's lock; `done` is set
// last.
struct Slot {
  Key key;
  WalkPosPtr pos;
  bool cancelled = false;  // nobody will take it: not worth reading
  bool started = false;    // a reader has begun it
  bool taken = false;      // the walker has it
  std::atomic<bool> done{false};
  int err = 0;
  std::shared_ptr<Listing> listing;
};

struct Job {
  std::shared_ptr<SharedFd> parent;
  std::string name;
  std::shared_ptr<Slot> slot;
};

// A directory that has been read, with directories still to queue: the next one's entry
// index and place.
struct Expansion {
  Key key;  // the directory's own
  std::shared_ptr<SharedFd> fd;
  std::shared_ptr<const Listing> listing;
  WalkPosPtr pos;
  size_t next = 0;
  WalkPosPtr nextPos;
};

// The pool. Never destroyed: a reader stuck in the kernel must not hold up the program's exit.
struct Pool {
  std::mutex m;
  std::condition_variable work;  // a job was queued, or the thread count fell
  std::condition_variable idle;  // the last busy reader put its job down
  // Heaps with the earliest in the walk's order on top.
  std::vector<Job> jobs;
  std::vector<std::shared_ptr<Expansion>> expansions;
  // Expansions that gave their descriptor up, until the walk is back in their directory.
  std::unordered_map<Key, std::shared_ptr<Expansion>, KeyHash> dormant;
  std::vector<std::shared_ptr<Slot>> read;  // read and not taken (or given up since)
  std::unordered_map<Key, std::shared_ptr<Slot>, KeyHash> slots;  // queued, being read or read
  int wanted = -1;  // readers asked for; -1 until set: one per core
  int running = 0;  // reader threads alive
  int waiting = 0;  // readers waiting for work
  int busy = 0;     // readers holding a job
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// By default one reader per core, but no more than four: the walker takes one listing at a
// time, and beyond a few readers handing listings over costs more than reading them.
constexpr int kDefaultReaders = 4;

int Cores() {
  static const int cores = static_cast<int>(std::thread::hardware_concurrency());  // reads /sys
  return cores;
}

int Wanted(const Pool& p) {
  int n = p.wanted;
  if (n <= 0) n = std::min(Cores(), kDefaultReaders);
  if (n <= 1) return 0;  // one thread is the walker's own
  return std::min(n, 64);
}

// Listings held ahead of the walk, and directories kept open to queue their children: these
// bound the memory and the descriptors that reading ahead takes, whatever the tree's shape.
size_t Window(const Pool& p) {
  return static_cast<size_t>(Wanted(p)) * 8;
}
constexpr size_t kMaxExpansions = 32;

// Heap orders: the earliest in the walk's order on top.
bool LaterJob(const Job& a, const Job& b) {
  return Before(b.slot->pos.get(), a.slot->pos.get());
}
bool LaterExpansion(const std::shared_ptr<Expansion>& a, const std::shared_ptr<Expansion>& b) {
  return Before(b->nextPos.get(), a->nextPos.get());
}
bool LaterSlot(const std::shared_ptr<Slot>& a, const std::shared_ptr<Slot>& b) {
  return Before(b->pos.get(), a->pos.get());
}

void Finish(Slot& slot, int err) {
  slot.err = err;
  slot.done.store(true, std::memory_order_release);
  slot.done.notify_all();
}

size_t NextDirectory(const Listing& listing, size_t from) {
  while (from < listing.entries.size() && !(listing.entries[from].attrib & FA_DIREC)) ++from;
  return from;
}

// Adds a directory whose own directories are to be queued; the caller holds the lock. When too
// many are kept open, the one the walk reaches last closes its descriptor and waits until the
// walk is back in its directory (the walker's ancestors, as a rule).
void PushExpansion(Pool& p, std::shared_ptr<Expansion> e) {
  p.expansions.push_back(std::move(e));
  std::push_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
  if (p.expansions.size() > kMaxExpansions) {
    // Ordered by "later", the smallest element is the one the walk reaches last.
    auto last = std::min_element(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    std::shared_ptr<Expansion> sleeper = std::move(*last);
    p.expansions.erase(last);
    std::make_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    sleeper->fd.reset();
    p.dormant[sleeper->key] = std::move(sleeper);
  }
}

void AddExpansion(Pool& p, std::shared_ptr<SharedFd> fd, std::shared_ptr<const Listing> listing,
                  const WalkPosPtr& pos) {
  size_t next = NextDirectory(*listing, 0);
  if (next >= listing->entries.size()) return;
  auto e = std::make_shared<Expansion>();
  e->key = Key{listing->dev, listing->ino};
  e->fd = std::move(fd);
  e->listing = std::move(listing);
  e->pos = pos;
  e->next = next;
  e->nextPos = ChildPos(pos, static_cast<std::uint32_t>(next));
  PushExpansion(p, std::move(e));
}

// Queues reads, earliest first, while the window has room; the caller holds the lock.
// A reader that queues reads goes on with the first of them itself (`byReader`): handing each
// one to another thread would cost a wake-up per directory where the tree is a chain.
void Refill(Pool& p, bool byReader = false) {
  const size_t window = Window(p);
  int queued = 0;
  // Waking a reader for every listing taken costs more than the read where the tree gives
  // nothing to do side by side (a chain): top up by a quarter of the window at a time, unless
  // the readers have run dry.
  if (p.slots.size() + window / 4 > window && (!p.jobs.empty() || p.busy > 0)) return;
  while (p.slots.size() < window && !p.expansions.empty() && p.running > 0) {
    std::pop_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    std::shared_ptr<Expansion> e = std::move(p.expansions.back());
    p.expansions.pop_back();
    const Entry& child = e->listing->entries[e->next];
    Key key{child.dev, child.ino};
    if (!p.slots.count(key)) {
      auto slot = std::make_shared<Slot>();
      slot->key = key;
      slot->pos = e->nextPos;
      p.slots.emplace(key, slot);
      p.jobs.push_back(Job{e->fd, child.name, std::move(slot)});
      std::push_heap(p.jobs.begin(), p.jobs.end(), LaterJob);
      if (++queued > (byReader ? 1 : 0) && p.waiting > 0) p.work.notify_one();
    }
    e->next = NextDirectory(*e->listing, e->next + 1);
    if (e->next < e->listing->entries.size()) {
      e->nextPos = ChildPos(e->pos, static_cast<std::uint32_t>(e->next));
      p.expansions.push_back(std::move(e));
      std::push_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    }
  }
}

void Drop(Pool& p, Slot& slot) {
  auto it = p.slots.find(slot.key);
  if (it != p.slots.end() && it->second.get() == &slot) p.slots.erase(it);
  slot.cancelled = true;
}

// The walker is at `pos`: what comes before it in the walk's order is of no use any more;
// the caller holds the lock.
void Advance(Pool& p, const WalkPos* pos) {
  while (!p.jobs.empty() && !Before(pos, p.jobs.front().slot->pos.get())) {
    std::pop_heap(p.jobs.begin(), p.jobs.end(), LaterJob);
    Job job = std::move(p.jobs.back());
    p.jobs.pop_back();
    Drop(p, *job.slot);
    Finish(*job.slot, ECANCELED);
  }
  while (!p.read.empty() && (p.read.front()->taken || !Before(pos, p.read.front()->pos.get()))) {
    std::pop_heap(p.read.begin(), p.read.end(), LaterSlot);
    std::shared_ptr<Slot> slot = std::move(p.read.back());
    p.read.pop_back();
    if (!slot->taken) Drop(p, *slot);
  }
  while (!p.expansions.empty() && !Before(pos, p.expansions.front()->nextPos.get())) {
    std::pop_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    std::shared_ptr<Expansion> e = std::move(p.expansions.back());
    p.expansions.pop_back();
    // Skip the directories the walk has passed; keep the rest.
    do {
      e->next = NextDirectory(*e->listing, e->next + 1);
      if (e->next >= e->listing->entries.size()) break;
      e->nextPos = ChildPos(e->pos, static_cast<std::uint32_t>(e->next));
    } while (!Before(pos, e->nextPos.get()));
    if (e->next < e->listing->entries.size()) {
      p.expansions.push_back(std::move(e));
      std::push_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    }
  }
  Refill(p);
}

// Opens and reads one directory, without the lock. The descriptor is kept (in *fd) when the
// directory has directories of its own.
int ReadOne(const Job& job, std::shared_ptr<Listing>* listing, int* fdOut) {
  *fdOut = -1;
  int fd =
      openat(job.parent->fd, job.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0)
    err = errno;
  else if (Key{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino} != job.slot->key)
    err = ESTALE;  // not the directory listed under that name any more
  if (err == 0) {
    *listing = std::make_shared<Listing>();
    err = ReadListing(fd, listing->get(), true);
  }
  if (err == 0 && (*listing)->dirs > 0)
    *fdOut = fd;
  else
    ::close(fd);
  return err;
}

void Reader(int index) {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> lock(p.m);
  for (;;) {
    if (p.jobs.empty() && index < Wanted(p)) {
      ++p.waiting;
      p.work.wait(lock, [&] { return !p.jobs.empty() || index >= Wanted(p); });
      --p.waiting;
    }
    if (index >= Wanted(p)) break;
    std::pop_heap(p.jobs.begin(), p.jobs.end(), LaterJob);
    Job job = std::move(p.jobs.back());
    p.jobs.pop_back();
    if (job.slot->cancelled) {
      Finish(*job.slot, ECANCELED);
      continue;
    }
    job.slot->started = true;
    ++p.busy;
    lock.unlock();
    std::shared_ptr<Listing> listing;
    int fd = -1;
    int err = ReadOne(job, &listing, &fd);
    lock.lock();
    Slot& slot = *job.slot;
    if (err == 0) {
      slot.listing = listing;
      if (!slot.cancelled) {
        if (fd >= 0) AddExpansion(p, std::make_shared<SharedFd>(fd), listing, slot.pos);
        fd = -1;
        if (!slot.taken) {
          p.read.push_back(job.slot);
          std::push_heap(p.read.begin(), p.read.end(), LaterSlot);
        }
      }
    }
    if (fd >= 0) ::close(fd);
    Finish(slot, err);
    Refill(p, true);
    job = Job{};
    if (--p.busy == 0) p.idle.notify_all();
  }
  if (--p.running == 0) {
    // Nobody is left to read what is still queued: give it back to the walker.
    for (Job& job : p.jobs) Finish(*job.slot, ECANCELED);
    p.jobs.clear();
  }
  p.idle.notify_all();
}

void StartReaders(Pool& p) {
  while (p.running < Wanted(p)) {
    try {
      std::thread(Reader, p.running).detach();
      ++p.running;
    } catch (const std::system_error&) {
      break;  // the others, or the walker, read what it would have
    }
  }
}

}  // namespace

void SetAheadThreads(int threads) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  p.wanted = threads < 0 ? 0 : threads;
  p.work.notify_all();
}

int AheadThreads() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  return Wanted(p);
}

void SeedAhead(int dirFd, std::shared_ptr<const Listing> listing, const WalkPosPtr& pos) {
  Pool& p = ThePool();
  int fd = -1;
  if (listing->dirs > 0) fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  std::lock_guard<std::mutex> lock(p.m);
  StartReaders(p);
  if (fd >= 0) {
    if (p.running > 0)
      AddExpansion(p, std::make_shared<SharedFd>(fd), std::move(listing), pos);
    else
      ::close(fd);
  }
  Advance(p, pos.get());
}

bool TakeAhead(std::uint64_t dev, std::uint64_t ino, WalkPosPtr* pos, AheadListing* out) {
  Pool& p = ThePool();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(p.m);
    auto it = p.slots.find(Key{dev, ino});
    if (it == p.slots.end()) return false;
    slot = std::move(it->second);
    p.slots.erase(it);
    slot->taken = true;
    if (!slot->started) slot->cancelled = true;
    *pos = slot->pos;
    Advance(p, slot->pos.get());
    if (slot->cancelled) {
      out->err = ECANCELED;
      return true;
    }
  }
  // A read under way ends within microseconds as a rule, sooner than a sleeping thread wakes:
  // look for a moment before sleeping.
  for (int spins = 0; !slot->done.load(std::memory_order_acquire) && spins < 1000; ++spins)
    std::this_thread::yield();
  slot->done.wait(false, std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(p.m);
  out->err = slot->err;
  out->listing = std::move(slot->listing);
  return true;
}

void ReviveAhead(std::uint64_t dev, std::uint64_t ino, int dirFd) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  auto it = p.dormant.find(Key{dev, ino});
  if (it == p.dormant.end()) return;
  std::shared_ptr<Expansion> e = std::move(it->second);
  p.dormant.erase(it);
  int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  e->fd = std::make_shared<SharedFd>(fd);
  PushExpansion(p, std::move(e));
  Refill(p);
}

void PassAhead(const WalkPosPtr& pos) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  Advance(p, pos.get());
}

void ClearAhead() {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> lock(p.m);
  for (auto& [key, slot] : p.slots) slot->cancelled = true;
  p.slots.clear();
  for (Job& job : p.jobs) Finish(*job.slot, ECANCELED);
  p.jobs.clear();
  p.expansions.clear();
  p.dormant.clear();
  p.read.clear();
  p.idle.wait(lock, [&] { return p.busy == 0; });
}

}  // namespace dos::detail
