// Reading directories ahead of the walker on a pool of threads, in the walk's own order. The
// threads only open a directory below a descriptor they share and read it; what the walk sees
// is decided on the walker's thread, which checks each listing by device and inode when it
// arrives.
//
// Each listing read ahead carries one slot per directory entry. The readers claim the slots in
// the walk's order, at most a window of them ahead of the walker, and publish each listing in
// its slot; the walker takes it from the slot of the entry it enters, without taking the pool's
// lock, and gives up the slots of the entries it does not enter.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

// A directory to be read ahead: an entry of a listing. Its state moves on by compare and swap,
// so the walker and the readers agree on who has it without a lock.
struct AheadSlot {
  enum State : int {
    kQueued,     // nobody has it yet
    kReading,    // a reader has claimed it
    kDone,       // read: `listing`, `fd` and `err` are set (released with the state)
    kTaken,      // the walker has what was read
    kCancelled,  // given up before a reader claimed it
    kAbandoned,  // given up while it was being read: its reader drops what it read
  };
  std::atomic<int> state{kQueued};
  WalkPosPtr pos;
  int err = 0;
  std::shared_ptr<Listing> listing;
  SharedFdPtr fd;
};

namespace {

// A listing whose directories are still to be claimed: the next entry to look at, and its
// place in the walk's order.
struct Expansion {
  DirId key;  // the directory's own
  SharedFdPtr fd;
  std::shared_ptr<const Listing> listing;
  size_t next = 0;
  const WalkPos* nextPos = nullptr;  // the slot's own place (the slot lives as long as listing)
};
using ExpansionPtr = std::shared_ptr<Expansion>;

// What a reader holds while it reads, and what the walker no longer needs.
struct Job {
  std::shared_ptr<AheadSlot> slot;
  SharedFdPtr parent;
  std::shared_ptr<const Listing> above;  // the parent's listing: the child's name, and its ".."
  size_t index = 0;
  std::uint64_t walk = 0;             // the pool's generation it was claimed in
  std::shared_ptr<Listing> recycled;  // to read into, when one was spare
};
struct Discarded {
  std::shared_ptr<const Listing> listing;
  SharedFdPtr fd;
  WalkPosPtr pos;
};

// The pool's lock. Its holders only move a few pointers, and a dozen readers take it for every
// directory: a thread that finds it taken spins a moment before it sleeps, which spares both it
// and the holder a trip through the kernel.
class PoolMutex {
 public:
  PoolMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  PoolMutex(const PoolMutex&) = delete;
  PoolMutex& operator=(const PoolMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

// The pool. Never destroyed: a reader stuck in the kernel must not hold up the program's exit.
struct Pool {
  PoolMutex m;
  std::condition_variable_any work;  // work was queued, room was made, or the thread count fell
  std::condition_variable_any idle;  // the last busy reader put its job down
  // A heap with the earliest in the walk's order on top.
  std::vector<ExpansionPtr> expansions;
  // Expansions that gave their descriptor up, until the walk is back in their directory.
  std::unordered_map<DirId, ExpansionPtr, DirIdHash> dormant;
  std::atomic<size_t> dormantCount{0};  // dormant.size(), read without the lock
  // Slots claimed and not yet taken or given up by the walker: the window's fill.
  std::atomic<int> ahead{0};
  std::atomic<bool> roomWanted{false};  // readers wait because the window is full
  std::vector<Discarded> discarded;     // let go of by a reader
  // Listings let go of, to be read into again: a reader allocates nothing for a listing it
  // reads into one, and what the readers hold does not creep up in a long walk.
  std::vector<std::shared_ptr<Listing>> spare;
  // Moves on when everything read ahead is given up; changed under the lock, and read without
  // it by a reader that goes on with the only directory of what it read.
  std::atomic<std::uint64_t> generation{0};
  int wanted = -1;  // threads of a walk asked for, the walker's included (Wanted)
  int running = 0;  // reader threads alive
  int waiting = 0;  // readers waiting for work
  int busy = 0;     // readers holding a job
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

int Cores() {
  static const int cores = static_cast<int>(std::thread::hardware_concurrency());  // reads /sys
  return cores;
}

// Threads of a walk by default, the walker's own included: one per core, less one core in six.
// The kernel's own work for the walk (finishing reads of the disk, freeing what the walk let
// go of) and the toolkit's threads need processors too; a reader that loses its processor in
// the middle of a directory leaves the walker to read that directory itself. On 15 cores, 13
// threads scan the benchmark's wide tree 10 to 15 per cent faster than 15.
int DefaultThreads() {
  const int cores = std::max(Cores(), 1);
  return cores - cores / 6;
}

// Readers: the threads of a walk less the walker's own, which reads what no reader has begun.
int Wanted(const Pool& p) {
  int n = p.wanted;
  if (n <= 0) n = DefaultThreads();
  return std::clamp(n - 1, 0, 64);
}

// Listings held ahead of the walk: this bounds the memory and the descriptors that reading
// ahead takes, whatever the tree's shape. A few per reader keep every reader busy while the
// walker takes them one at a time; the walker wakes sleeping readers a quarter of it at a time.
// Each listing read ahead keeps its directory open until the walker takes it: the window also
// bounds the descriptors, well below the usual limit of 1024 however many cores there are.
int Window(const Pool& p) {
  return std::clamp(16 * Wanted(p), 64, 256);
}
constexpr size_t kMaxExpansions = 32;

bool LaterExpansion(const ExpansionPtr& a, const ExpansionPtr& b) {
  return Before(b->nextPos, a->nextPos);
}

// Moves expansion `e` to its next slot still queued; false when it has none left.
bool NextQueued(Expansion& e) {
  const auto& slots = e.listing->ahead;
  while (e.next < slots.size()) {
    const AheadSlot* s = slots[e.next].get();
    if (s && s->state.load(std::memory_order_relaxed) == AheadSlot::kQueued) {
      e.nextPos = s->pos.get();
      return true;
    }
    ++e.next;
  }
  return false;
}

// Adds a listing whose directories are to be claimed; the caller holds the lock. When too many
// are kept open, the one the walk reaches last among those whose descriptor nobody else holds
// (neither the walk's path nor a reader) closes it and waits until the walk is back in its
// directory (the walker's ancestors deep above it, as a rule).
void PushExpansion(Pool& p, ExpansionPtr e) {
  p.expansions.push_back(std::move(e));
  std::push_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
  if (p.expansions.size() <= kMaxExpansions) return;
  auto last = p.expansions.end();
  for (auto it = p.expansions.begin(); it != p.expansions.end(); ++it) {
    if ((*it)->fd.use_count() != 1) continue;
    // Ordered by "later", the smallest element is the one the walk reaches last.
    if (last == p.expansions.end() || LaterExpansion(*it, *last)) last = it;
  }
  if (last == p.expansions.end()) return;
  ExpansionPtr sleeper = std::move(*last);
  p.expansions.erase(last);
  std::make_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
  sleeper->fd.reset();
  p.dormant[sleeper->key] = std::move(sleeper);
  p.dormantCount.store(p.dormant.size(), std::memory_order_relaxed);
}

void AddExpansion(Pool& p, const SharedFdPtr& fd, const std::shared_ptr<const Listing>& listing) {
  auto e = std::make_shared<Expansion>();
  e->key = DirId{listing->dev, listing->ino};
  e->fd = fd;
  e->listing = listing;
  if (!NextQueued(*e)) return;
  PushExpansion(p, std::move(e));
  if (p.waiting > 0) p.work.notify_one();
}

// Gives `listing` one slot per directory entry, placed below `pos`.
void MakeSlots(const Listing& listing, const WalkPosPtr& pos) {
  listing.ahead.assign(listing.entries.size(), nullptr);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (!(listing.entries[i].attrib & FA_DIREC) || listing.entries[i].dropped) continue;
    auto slot = std::make_shared<AheadSlot>();
    slot->pos = ChildPos(pos, static_cast<std::uint32_t>(i));
    listing.ahead[i] = std::move(slot);
  }
}

// Claims the next slot in the walk's order, when the window has room; the caller holds the lock.
bool Claim(Pool& p, Job* job) {
  while (!p.expansions.empty()) {
    if (p.ahead.load() >= Window(p)) {
      // The walker looks at the flag after it makes room (Release): one of the two sees the
      // other's change.
      p.roomWanted.store(true);
      if (p.ahead.load() >= Window(p)) return false;
    }
    std::pop_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    ExpansionPtr e = std::move(p.expansions.back());
    p.expansions.pop_back();
    if (!NextQueued(*e)) continue;
    const size_t index = e->next++;
    std::shared_ptr<AheadSlot> slot = e->listing->ahead[index];
    int queued = AheadSlot::kQueued;
    const bool mine = slot->state.compare_exchange_strong(queued, AheadSlot::kReading);
    if (mine) {
      p.ahead.fetch_add(1, std::memory_order_relaxed);
      *job = Job{std::move(slot), e->fd, e->listing, index, p.generation.load(), nullptr};
      if (!p.spare.empty()) {
        job->recycled = std::move(p.spare.back());
        p.spare.pop_back();
      }
    }
    if (NextQueued(*e)) {
      p.expansions.push_back(std::move(e));
      std::push_heap(p.expansions.begin(), p.expansions.end(), LaterExpansion);
    }
    if (mine) return true;
  }
  return false;
}

// Opens and reads one directory, without the lock. The descriptor is kept (in *fd): the walker
// checks the directory's ".." through it when it leaves, and its own directories are opened
// below it.
int ReadOne(const Job& job, std::shared_ptr<Listing>* listing, int* fdOut) {
  *fdOut = -1;
  const Entry& entry = job.above->entries[job.index];
  int fd = OpenDirAt(job.parent->fd, entry.name.data());
  if (fd < 0) return errno;
  DirStatus st;
  int err = StatDir(fd, &st);
  if (err == 0 && (st.self.dev != entry.dev || st.self.ino != entry.ino || st.mountRoot))
    err = ESTALE;  // not the directory listed under that name any more
  if (err == 0) {
    *listing = job.recycled ? std::move(job.recycled) : std::make_shared<Listing>();
    ReadOptions options;
    options.self = &st;
    options.parent = &job.above->self;
    options.rewind = false;
    options.ahead = true;
    err = ReadListing(fd, listing->get(), options);
  }
  if (err == 0) {
    *fdOut = fd;
    MakeSlots(**listing, job.slot->pos);
  } else {
    ::close(fd);
  }
  return err;
}

// Lets go of what the walker discarded, keeping the listings nobody else holds to be read into
// again (cleared of everything they held).
std::vector<std::shared_ptr<Listing>> Recycle(std::vector<Discarded>* gone) {
  std::vector<std::shared_ptr<Listing>> out;
  for (Discarded& d : *gone) {
    d.fd.reset();
    d.pos.reset();
    if (auto listing = ForReuse(std::move(d.listing))) out.push_back(std::move(listing));
  }
  gone->clear();
  return out;
}

// Claims the first directory of `listing`, just read and not yet published, for the reader that
// read it: the walker, arriving there next as a rule, finds it being read. None when the window
// is full.
Job KeepFirst(Pool& p, const Job& done, const std::shared_ptr<Listing>& listing,
              const SharedFdPtr& fd) {
  if (p.ahead.load(std::memory_order_relaxed) >= Window(p)) return Job{};
  for (size_t i = 0; i < listing->ahead.size(); ++i) {
    const std::shared_ptr<AheadSlot>& slot = listing->ahead[i];
    if (!slot) continue;
    slot->state.store(AheadSlot::kReading, std::memory_order_relaxed);  // nobody else sees it yet
    p.ahead.fetch_add(1, std::memory_order_relaxed);
    return Job{slot, fd, listing, i, done.walk, nullptr};
  }
  return Job{};
}

// One reader: claims, reads and publishes, earliest first. A reader goes on with the first
// directory of what it read itself: handing each one to another thread would cost a wake-up per
// directory where the tree is a chain. Otherwise it claims its next directory under the same
// hold of the pool's lock as it publishes the last one: the readers queue for that lock.
void Reader(int index) {
  Pool& p = ThePool();
  std::unique_lock<PoolMutex> lock(p.m);
  // Claims the next directory to read for a reader that has none; the caller holds the lock.
  auto claim = [&p, index](Job* job) {
    if (index >= Wanted(p) || !p.discarded.empty() || !Claim(p, job)) return false;
    // More work than hands: one more reader joins in, and wakes the next in its turn.
    if (!p.expansions.empty() && p.waiting > 0 &&
        p.ahead.load(std::memory_order_relaxed) < Window(p))
      p.work.notify_one();
    return true;
  };
  Job job;
  // What the last directory read holds, let go of once the lock is put down.
  Job done;
  std::shared_ptr<Listing> listing;
  SharedFdPtr kept;
  auto letGo = [&] {
    done = Job{};
    listing.reset();
    kept.reset();
  };
  for (;;) {
    if (!job.slot) {
      if (index >= Wanted(p)) break;
      if (!p.discarded.empty()) {
        std::vector<Discarded> gone = std::move(p.discarded);
        p.discarded.clear();
        const std::uint64_t walk = p.generation.load();
        lock.unlock();
        std::vector<std::shared_ptr<Listing>> reusable = Recycle(&gone);
        lock.lock();
        const size_t room = 4 * static_cast<size_t>(Wanted(p));
        if (walk == p.generation)
          for (auto& l : reusable)
            if (p.spare.size() < room) p.spare.push_back(std::move(l));
        continue;
      }
      if (!claim(&job)) {
        ++p.waiting;
        p.work.wait(lock);
        --p.waiting;
        continue;
      }
      ++p.busy;
    }
    if (lock.owns_lock()) lock.unlock();
    letGo();

    int fd = -1;
    const int err = ReadOne(job, &listing, &fd);
    AheadSlot& slot = *job.slot;
    slot.err = err;
    slot.listing = listing;
    if (fd >= 0) {
      slot.fd = std::make_shared<SharedFd>(fd);
      slot.fd->fresh = false;
    }
    kept = slot.fd;
    Job next;
    if (err == 0 && listing->dirs > 0) next = KeepFirst(p, job, listing, kept);
    int reading = AheadSlot::kReading;
    const bool published =
        slot.state.compare_exchange_strong(reading, AheadSlot::kDone, std::memory_order_acq_rel);
    if (!published) {
      // Given up meanwhile: nobody takes it, nor anything below it.
      slot.listing.reset();
      slot.fd.reset();
      p.ahead.fetch_sub(next.slot ? 2 : 1, std::memory_order_relaxed);
      next = Job{};
    }

    if (published && next.slot && listing->dirs == 1 && job.walk == p.generation.load()) {
      // Nothing more to hand out from it: the reader goes on without the lock (a walk given
      // up meanwhile is noticed at the next directory).
      done = std::move(job);
      job = std::move(next);
      continue;
    }
    lock.lock();
    if (job.walk != p.generation.load()) {
      // Everything was given up meanwhile (ClearAhead).
      if (next.slot) p.ahead.fetch_sub(1, std::memory_order_relaxed);
      next = Job{};
    } else if (published && err == 0 && listing->dirs > 0) {
      AddExpansion(p, kept, listing);  // its other directories
    }
    done = std::move(job);
    job = std::move(next);
    if (job.slot || claim(&job)) continue;
    // What the directory read holds is let go of without the lock, and before the reader
    // counts as idle: a walk given up has nothing of it left once every reader is idle.
    lock.unlock();
    letGo();
    lock.lock();
    if (--p.busy == 0) p.idle.notify_all();
  }
  --p.running;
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

// The walker has given up or taken a slot that a reader had claimed.
void Release(Pool& p) {
  const int left = p.ahead.fetch_sub(1) - 1;
  if (p.roomWanted.load() && left <= Window(p) * 3 / 4) {
    // One reader is woken; each reader that finds more work than hands wakes the next. The
    // walker never waits for the lock: while a reader holds it, the flag stays up and the
    // walker's next release tries again, a few microseconds later. A wake missed at the last
    // release only delays the readers until the walker hands them its next directory, and it
    // never waits for a read that has not begun.
    std::unique_lock<PoolMutex> lock(p.m, std::try_to_lock);
    if (!lock.owns_lock()) return;
    p.roomWanted.store(false, std::memory_order_relaxed);
    p.work.notify_one();
  }
}

// Gives a slot up on the walker's side.
void GiveUp(Pool& p, AheadSlot& slot) {
  int state = slot.state.load(std::memory_order_acquire);
  for (;;) {
    int next;
    switch (state) {
      case AheadSlot::kQueued:
        next = AheadSlot::kCancelled;
        break;
      case AheadSlot::kReading:
        next = AheadSlot::kAbandoned;
        break;
      case AheadSlot::kDone:
        next = AheadSlot::kTaken;
        break;
      default:
        return;
    }
    if (slot.state.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
      if (next == AheadSlot::kTaken) {
        DiscardAhead(std::move(slot.listing), std::move(slot.fd), nullptr);
        Release(p);
      }
      return;
    }
  }
}

}  // namespace

void SetAheadThreads(int threads) {
  Pool& p = ThePool();
  std::lock_guard<PoolMutex> lock(p.m);
  p.wanted = threads < 0 ? 0 : threads;
  p.work.notify_all();
}

int AheadThreads() {
  Pool& p = ThePool();
  std::lock_guard<PoolMutex> lock(p.m);
  return Wanted(p);
}

void SeedAhead(const SharedFdPtr& dirFd, const std::shared_ptr<const Listing>& listing,
               const WalkPosPtr& pos) {
  // The walker goes on with the first directory itself, as a reader would: it gets there
  // sooner than a reader would wake. The others are read ahead.
  if (listing->dirs < 2) return;
  MakeSlots(*listing, pos);
  for (const std::shared_ptr<AheadSlot>& slot : listing->ahead) {
    if (!slot) continue;
    slot->state.store(AheadSlot::kCancelled, std::memory_order_relaxed);
    break;
  }
  Pool& p = ThePool();
  std::lock_guard<PoolMutex> lock(p.m);
  StartReaders(p);
  if (p.running > 0) AddExpansion(p, dirFd, listing);
}

bool TakeAhead(const Listing& parent, std::size_t index, WalkPosPtr* pos, AheadListing* out) {
  if (index >= parent.ahead.size() || !parent.ahead[index]) return false;
  AheadSlot& slot = *parent.ahead[index];
  *pos = slot.pos;
  int state = slot.state.load(std::memory_order_acquire);
  if (state == AheadSlot::kQueued &&
      slot.state.compare_exchange_strong(state, AheadSlot::kCancelled)) {
    out->err = ECANCELED;  // not begun: the walker reads it sooner itself
    return true;
  }
  if (state == AheadSlot::kReading) {
    // A read under way ends within a few microseconds as a rule: look for a moment. A reader
    // that takes longer has lost its processor, and the walker reads sooner itself than it
    // would wait for it (the reader drops what it read).
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (int spins = 0; state == AheadSlot::kReading; ++spins) {
      if ((spins & 31) == 31 && std::chrono::steady_clock::now() > until) {
        if (slot.state.compare_exchange_strong(state, AheadSlot::kAbandoned,
                                               std::memory_order_acq_rel)) {
          out->err = ECANCELED;
          return true;
        }
        break;  // it was published meanwhile
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      state = slot.state.load(std::memory_order_acquire);
    }
  }
  if (state != AheadSlot::kDone ||
      !slot.state.compare_exchange_strong(state, AheadSlot::kTaken, std::memory_order_acq_rel)) {
    out->err = ECANCELED;  // given up before
    return true;
  }
  out->err = slot.err;
  out->listing = std::move(slot.listing);
  out->fd = std::move(slot.fd);
  if (out->listing) CountRead();
  Release(ThePool());
  return true;
}

bool AheadUnderWay(const Listing& parent, std::size_t index) {
  if (index >= parent.ahead.size() || !parent.ahead[index]) return false;
  const int state = parent.ahead[index]->state.load(std::memory_order_acquire);
  return state == AheadSlot::kReading || state == AheadSlot::kDone;
}

void PassAhead(const Listing& parent, std::size_t from, std::size_t to) {
  Pool& p = ThePool();
  to = std::min(to, parent.ahead.size());
  for (size_t i = from; i < to; ++i)
    if (AheadSlot* slot = parent.ahead[i].get()) GiveUp(p, *slot);
}

bool AnyDormant() {
  return ThePool().dormantCount.load(std::memory_order_relaxed) > 0;
}

void ReviveAhead(std::uint64_t dev, std::uint64_t ino, const SharedFdPtr& dirFd) {
  Pool& p = ThePool();
  std::lock_guard<PoolMutex> lock(p.m);
  auto it = p.dormant.find(DirId{dev, ino});
  if (it == p.dormant.end()) return;
  ExpansionPtr e = std::move(it->second);
  p.dormant.erase(it);
  p.dormantCount.store(p.dormant.size(), std::memory_order_relaxed);
  if (!NextQueued(*e)) return;
  e->fd = dirFd;
  PushExpansion(p, std::move(e));
  if (p.waiting > 0) p.work.notify_one();
}

namespace {
// What the walker let go of, handed to the readers a batch at a time.
thread_local std::vector<Discarded> tDiscardBatch;
}  // namespace

void DiscardAhead(std::shared_ptr<const Listing> listing, SharedFdPtr fd, WalkPosPtr pos) {
  // Freeing a listing and closing a directory cost the walker more than handing them over;
  // a reader does it when it next looks for work.
  std::vector<Discarded>& batch = tDiscardBatch;
  if (listing || fd || pos)
    batch.push_back(Discarded{std::move(listing), std::move(fd), std::move(pos)});
  if (batch.size() < 64) return;
  Pool& p = ThePool();
  // The walker does not wait for the lock: the batch grows until the lock is free.
  std::unique_lock<PoolMutex> lock(p.m, std::try_to_lock);
  if (!lock.owns_lock() && batch.size() < 1024) return;
  if (!lock.owns_lock()) lock.lock();
  if (p.running == 0) {
    batch.clear();
    return;
  }
  for (Discarded& d : batch) p.discarded.push_back(std::move(d));
  batch.clear();
  if (p.waiting > 0) p.work.notify_one();
}

void ClearAhead() {
  tDiscardBatch.clear();
  Pool& p = ThePool();
  std::unique_lock<PoolMutex> lock(p.m);
  p.generation.fetch_add(1);
  p.expansions.clear();
  p.dormant.clear();
  p.dormantCount.store(0);
  p.idle.wait(lock, [&] { return p.busy == 0; });
  p.ahead.store(0);
  p.roomWanted.store(false);
  std::vector<Discarded> gone = std::move(p.discarded);
  p.discarded.clear();
  std::vector<std::shared_ptr<Listing>> spare = std::move(p.spare);
  p.spare.clear();
  lock.unlock();
  gone.clear();
}

}  // namespace dos::detail
