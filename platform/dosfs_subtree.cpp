// Summing whole subtrees on a pool of threads, for a walk that takes the sums of the
// directories below its start directory one after the other, in its own order.
//
// Each subtree is a ticket. Its directories are tasks: open below the parent's descriptor
// (never through a link), checked by device and inode against what the parent listed, read,
// and every entry's status read. A directory of many entries is read by one task and its
// entries' status shared out in blocks. The threads take the earliest ticket's tasks first, the
// last one queued first (depth first), so that the walk's next subtree is the one being summed
// and the descriptors held stay few. Nothing here changes the state of the file services; what
// the walk sees is decided on its own thread, which takes a subtree's sums only once it has
// checked that the directory summed (its device and inode) is the one it listed, still under
// that name, or has entered the directory itself.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"

namespace dos::detail {

namespace {

constexpr unsigned kMask =
    STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID;
// A directory of more entries than this has their status read in blocks on several threads.
constexpr std::size_t kBlock = 1024;

// A directory on the way from the drive's root down to one being read. A directory is never
// entered again from below itself (a loop), as the walk on one thread never does; the
// ancestors are looked at up to kLooked levels up, and the directories further down than that
// are also kept in a set of the walk's (Visited), so that a loop longer than that, made by a
// directory moved during the walk, is not gone round more than once.
struct PathNode;

// A shared hold of a PathNode, counted by hand: a chain as deep as the walk is let go of one
// node at a time, never by recursion.
class PathPtr {
 public:
  PathPtr() = default;
  PathPtr(const PathPtr& o);
  PathPtr(PathPtr&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  PathPtr& operator=(PathPtr o) noexcept {
    std::swap(n_, o.n_);
    return *this;
  }
  ~PathPtr() { Release(n_); }
  void reset() { Release(std::exchange(n_, nullptr)); }
  const PathNode* get() const { return n_; }
  const PathNode* operator->() const { return n_; }
  explicit operator bool() const { return n_ != nullptr; }
  static PathPtr Make(const DirId& id, PathPtr up, std::string name = {});

 private:
  static void Release(PathNode* n);
  PathNode* n_ = nullptr;
};

struct PathNode {
  DirId id;
  PathPtr up;
  std::uint32_t depth = 0;
  std::atomic<int> holds{1};
  std::string name;  // its host name (none above the walk's start)
};

PathPtr::PathPtr(const PathPtr& o) : n_(o.n_) {
  if (n_) n_->holds.fetch_add(1, std::memory_order_relaxed);
}

PathPtr PathPtr::Make(const DirId& id, PathPtr up, std::string name) {
  PathPtr p;
  const std::uint32_t depth = up ? up->depth + 1 : 0;
  p.n_ = new PathNode{id, std::move(up), depth, {1}, std::move(name)};
  return p;
}

// The DOS path of `name` below `above` from the walk's start ("A\B\C").
std::string PathBelowStart(const PathNode* above, std::string_view name) {
  std::vector<std::string_view> parts;
  if (!name.empty()) parts.push_back(name);
  for (; above && !above->name.empty(); above = above->up.get()) parts.push_back(above->name);
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '\\';
    out += ToDosName(*it);
  }
  return out;
}

void PathPtr::Release(PathNode* n) {
  while (n && n->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    PathNode* up = std::exchange(n->up.n_, nullptr);
    delete n;
    n = up;
  }
}

constexpr std::uint32_t kLooked = 1024;

bool OnPath(const PathNode* node, const DirId& id) {
  for (std::uint32_t n = 0; node && n < kLooked; node = node->up.get(), ++n)
    if (node->id == id) return true;
  return false;
}

// The directories below kLooked levels that a walk has counted.
class Visited {
 public:
  bool Insert(const DirId& id) {
    Shard& s = shards_[DirIdHash()(id) % kShards];
    std::lock_guard<std::mutex> lock(s.m);
    return s.ids.insert(id).second;
  }

 private:
  static constexpr std::size_t kShards = 32;
  struct Shard {
    std::mutex m;
    std::unordered_set<DirId, DirIdHash> ids;
  };
  Shard shards_[kShards];
};

// One subtree being summed.
struct Tree {
  std::uint64_t ticket = 0;
  std::shared_ptr<Visited> visited;  // deep down
  std::uint64_t dev = 0;             // the walk stays on it
  std::atomic<std::int64_t> pending{1};
  std::atomic<std::int64_t> files{0}, bytes{0}, dirs{0}, alloc{0};
  std::atomic<std::uint64_t> overhang[6] = {};
  std::mutex m;  // guards what follows
  std::condition_variable cv;
  bool done = false;
  std::vector<LinkedFile> links;
  std::vector<std::string> excluded;  // host paths
  DirId root;
  int err = 0;
  std::uint64_t looksBefore = 0;  // the looks begun when its root had been opened
  // Set when it is queued: the directories not to enter, the subtree's host path (when there
  // are any) and the depth of its root's PathNode.
  std::shared_ptr<const ExcludeRules> excludes;
  std::string host;
  std::uint32_t rootDepth = 0;
  // Its walk has ended (or stopped) without taking it: what is left of it is not read.
  std::atomic<bool> abandoned{false};
};
using TreePtr = std::shared_ptr<Tree>;

// The names of one directory, read ahead of their status.
struct Names {
  std::vector<char> text;          // NUL-terminated names
  std::vector<std::uint32_t> at;   // where each begins
  std::vector<std::uint8_t> type;  // its d_type
  void Clear() {
    text.clear();
    at.clear();
    type.clear();
  }
};

struct Task {
  TreePtr tree;
  // The directories above the one to read, or the one whose entries are read.
  PathPtr path;
  // A directory: `name` below `parent`, expected to be `id` (unless it is the subtree's root).
  SharedFdPtr parent;
  std::string name;
  DirId id;
  bool root = false;
  bool parentHasMnt = false;
  std::uint64_t parentMnt = 0;
  // A block of a long directory's entries: [from, to) of `names`, open at `dir`; `queued`
  // counts the blocks of that directory waiting or running.
  std::shared_ptr<const Names> names;
  SharedFdPtr dir;
  std::size_t from = 0, to = 0;
  std::shared_ptr<std::atomic<int>> queued;
  bool hasMnt = false;
  std::uint64_t mnt = 0;
};

// What one summing thread is doing, so that the walk can see a step that does not answer.
struct Doing {
  std::mutex m;
  const void* tree = nullptr;  // the subtree of its task; none while it waits for work
  std::chrono::steady_clock::time_point since;
  PathPtr above;  // its directory is `name` below `above`, or `above` itself
  std::string name;
  bool givenUp = false;  // left behind: what it finds is not counted, and it goes
  // Roots of subtrees it has taken and not begun yet: given back to the pool when it is given
  // up, so that none waits behind a step that does not answer.
  std::deque<Task> held;
};

struct Pool {
  std::mutex m;
  std::condition_variable work;
  std::map<std::uint64_t, std::vector<Task>> queues;  // by ticket, but for the roots
  // The roots of the subtrees, in the order of their tickets, each the only task of its ticket
  // until it has run: kept apart, so that queuing and taking one costs no entry of `queues`.
  std::deque<Task> roots;
  // Taken without the lock: the walk's thread queues a subtree for every directory below its
  // start, and the summing threads hold the lock often.
  std::atomic<std::uint64_t> nextTicket{1};
  // Changed under the lock; read without it where a stale figure does no harm.
  std::atomic<int> running{0};
  std::atomic<int> wanted{0};
  // While the disk is being read (a cold cache) the threads wait on it, not on the processors:
  // kWaitingThreads times `wanted` run then, so that many reads are outstanding at once, until
  // kReadingSpell after the last read of the disk seen (steady_clock ticks). A few reads (the
  // blocks a warm tree has lost to other work) are not worth it: they are counted, and the
  // spell begins at kReadsForSpell of them, each within kReadingSpell of the one before.
  std::atomic<std::int64_t> readingUntil{0};
  std::atomic<std::int64_t> lastRead{0};
  std::atomic<int> reads{0};
  std::vector<Doing*> doing;  // of the threads running
};

constexpr int kWaitingThreads = 4;
constexpr int kMostThreads = 64;
constexpr std::chrono::milliseconds kReadingSpell{50};
constexpr int kReadsForSpell = 128;
// A directory read that takes longer than this may have waited on the disk.
constexpr std::chrono::microseconds kSlowRead{50};

std::atomic<void (*)(const char* name)> gStepHook{nullptr};

// The looks of the walk's thread at the directory it queues subtrees from (BeginLook).
std::atomic<std::uint64_t> gLooks{0};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: a thread stuck in the kernel keeps it
  return *pool;
}

std::int64_t Ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// The threads that may run now.
int Allowed(const Pool& p) {
  const int wanted = p.wanted.load(std::memory_order_relaxed);
  if (Ticks() >= p.readingUntil.load(std::memory_order_relaxed)) return wanted;
  return std::max(wanted, std::min(wanted * kWaitingThreads, kMostThreads));
}

bool StartWorker(Pool& p);

// Whether this thread has read from a disk since it last looked: its count of blocks read in
// has grown, and not by faulting in pages of the program (a binary just built or pushed out of
// the caches is read so on a warm tree too).
bool ReadFromDisk() {
  thread_local long seenIn = 0, seenFaults = 0;
  struct rusage use {};
  if (getrusage(RUSAGE_THREAD, &use) != 0 || use.ru_inblock == seenIn) return false;
  const bool faulted = use.ru_majflt != seenFaults;
  seenIn = use.ru_inblock;
  seenFaults = use.ru_majflt;
  return !faulted;
}

std::atomic<bool (*)()> gDiskReadProbe{ReadFromDisk};

// When this thread has read from a disk since it last looked, the pool runs more threads for
// a while.
void NoteDiskReads() {
  if (!gDiskReadProbe.load(std::memory_order_relaxed)()) return;
  Pool& p = ThePool();
  const std::int64_t now = Ticks();
  const std::int64_t spell = std::chrono::steady_clock::duration(kReadingSpell).count();
  const bool lately = now - p.lastRead.exchange(now, std::memory_order_relaxed) < spell;
  if (!lately) p.reads.store(0, std::memory_order_relaxed);
  if (p.reads.fetch_add(1, std::memory_order_relaxed) + 1 < kReadsForSpell) return;
  p.readingUntil.store(now + spell, std::memory_order_relaxed);
  if (p.running.load(std::memory_order_relaxed) >= Allowed(p)) return;
  std::lock_guard<std::mutex> lock(p.m);
  const int allowed = Allowed(p);
  while (p.running < allowed && StartWorker(p)) {
  }
}

// Wakes one thread, after the lock is let go: a thread that takes a task and leaves more
// behind wakes the next (Worker), so that the walk's own thread, which queues batches of
// subtrees, pays for one wake-up per batch rather than one per thread.
void Queue(Pool& p, std::vector<Task>* tasks) {
  if (tasks->empty()) return;
  {
    std::lock_guard<std::mutex> lock(p.m);
    std::vector<Task>* q = nullptr;
    std::uint64_t ticket = 0;
    for (Task& t : *tasks) {
      if (t.root) {
        p.roots.push_back(std::move(t));
        continue;
      }
      if (!q || t.tree->ticket != ticket) {
        ticket = t.tree->ticket;
        q = &p.queues[ticket];
      }
      q->push_back(std::move(t));
    }
  }
  tasks->clear();
  p.work.notify_one();
}

// What one task adds to its subtree.
struct Sums {
  std::int64_t files = 0, bytes = 0, dirs = 0, alloc = 0;
  std::uint64_t overhang[6] = {};
  std::vector<LinkedFile> links;
  std::vector<std::string> excluded;
};

// The host path of the directory `name` in the directory `above` of subtree `tree`.
std::string HostPathIn(const Tree& tree, const PathNode* above, std::string_view name) {
  std::vector<std::string_view> parts{name};
  for (; above && above->depth > tree.rootDepth; above = above->up.get())
    parts.push_back(above->name);
  std::string out = tree.host;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out = HostPathBelow(out, *it);
  return out;
}

// Reads the status of entries [from, to) of `names` in the directory open at `fd`.
void StatEntries(const Task& t, int fd, const Names& names, std::size_t from, std::size_t to,
                 bool hasMnt, std::uint64_t mnt, const SharedFdPtr& self, const PathPtr& here,
                 Sums* sums, std::vector<Task>* below) {
  Tree& tree = *t.tree;
  for (std::size_t i = from; i < to; ++i) {
    if ((i - from) % 128 == 127) NoteDiskReads();
    const char* name = names.text.data() + names.at[i];
    struct statx st;
    if (statx(fd, name, EntryStatFlags(names.type[i]), kMask, &st) != 0) {
      if (errno == ENOENT) continue;  // gone since the directory was read
      // Known to exist, its status unreadable: counted by its type alone.
      if (names.type[i] == DT_DIR)
        ++sums->dirs;
      else
        ++sums->files;
      continue;
    }
    if (S_ISDIR(st.stx_mode)) {
      const DirId id{DevOf(st), st.stx_ino};
      // The walk stays on its file system, enters no other mount and never loops.
      if (id.dev != tree.dev || IsMountRoot(st, hasMnt, mnt) || OnPath(here.get(), id) ||
          (here->depth >= kLooked && !tree.visited->Insert(id)))
        continue;
      ++sums->dirs;
      // Excluded: a directory that is not entered.
      if (tree.excludes &&
          tree.excludes->Matches(name, [&] { return HostPathIn(tree, here.get(), name); })) {
        sums->excluded.push_back(HostPathIn(tree, here.get(), name));
        continue;
      }
      Task child;
      child.tree = t.tree;
      child.path = here;
      child.parent = self;
      child.name = name;
      child.id = id;
      child.parentHasMnt = hasMnt;
      child.parentMnt = mnt;
      below->push_back(std::move(child));
      continue;
    }
    ++sums->files;
    const auto size = static_cast<std::int64_t>(st.stx_size);
    if (S_ISREG(st.stx_mode) && st.stx_nlink > 1) {
      sums->links.push_back(LinkedFile{DevOf(st), st.stx_ino, size, AllocatedBytes(st)});
      continue;
    }
    sums->bytes = AddSizes(sums->bytes, size);
    sums->alloc = AddSizes(sums->alloc, AllocatedBytes(st));
    AddSlack(static_cast<std::uint64_t>(size), sums->overhang);
  }
}

// Reads names of the directory open at `fd` (on device `dev`) into *out, a whole read at a
// time, until it holds at least `least` of them or the directory ends (*end). Returns 0 or the
// errno.
int ReadNames(int fd, std::uint64_t dev, std::size_t least, Names* out, bool* end) {
  out->Clear();
  *end = false;
  std::size_t size = 0;
  char* const buf = ReadBuffer(&size);
  while (out->at.size() < least) {
    const auto start = std::chrono::steady_clock::now();
    const ssize_t n = getdents64(fd, buf, size);
    if (std::chrono::steady_clock::now() - start > kSlowRead) NoteDiskReads();
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      *end = true;
      return 0;
    }
    // The names of a read take less room than its records: one allocation per read, none of
    // the room a doubling leaves unused.
    out->text.reserve(out->text.size() + static_cast<std::size_t>(n));
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      out->at.push_back(static_cast<std::uint32_t>(out->text.size()));
      out->type.push_back(d->d_type);
      out->text.insert(out->text.end(), name, name + std::strlen(name) + 1);
    }
    if (size - static_cast<std::size_t>(n) >= kLongestRecord && FillsEveryRead(dev, fd)) {
      *end = true;  // no call to be told the end
      return 0;
    }
  }
  return 0;
}

// The blocks of one long directory that may wait or run at once, per thread: beyond that its
// reader reads their status itself, so that the names held stay a few blocks whatever its
// length. A block takes some milliseconds to look at and a fraction of one to read, so one
// per thread keeps them all busy.
constexpr int kQueuedBlocks = 1;

// Opens, checks and reads one directory; its entries' status is read here, or, when there are
// many, a block at a time by whichever thread takes it, while this one reads on.
void RunDirectory(Task& t, Doing& doing, Sums* sums, std::vector<Task>* below) {
  Tree& tree = *t.tree;
  if (auto hook = gStepHook.load(std::memory_order_relaxed)) hook(t.name.c_str());
  const int fd = OpenDirAt(t.parent->fd, t.name.c_str());
  // A look begun after this load comes after the opening (both are sequentially consistent).
  const std::uint64_t looks = t.root ? gLooks.load() : 0;
  t.parent.reset();
  int err = fd < 0 ? errno : 0;
  DirStatus st;
  if (err == 0) err = StatDir(fd, &st);
  if (err == 0) {
    const DirId id{st.self.dev, st.self.ino};
    if (t.root) {
      if (id.dev != tree.dev || st.OtherMount(t.parentHasMnt, t.parentMnt))
        err = EXDEV;
      else if (OnPath(t.path.get(), id))
        err = ELOOP;
      std::lock_guard<std::mutex> lock(tree.m);
      tree.root = id;
      tree.looksBefore = looks;
    } else if (!(id == t.id) || st.OtherMount(t.parentHasMnt, t.parentMnt)) {
      err = ESTALE;  // not the directory listed under that name any more
    }
  }
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    if (t.root) {
      std::lock_guard<std::mutex> lock(tree.m);
      tree.err = err;
    }
    return;
  }
  auto self = std::make_shared<SharedFd>(fd);
  const PathPtr here = PathPtr::Make(DirId{st.self.dev, st.self.ino}, t.path,
                                     t.name == "." ? std::string() : t.name);
  t.path.reset();
  const std::uint64_t dev = st.self.dev;
  thread_local Names scratch;
  bool end = false;
  if (ReadNames(fd, dev, 2 * kBlock + 1, &scratch, &end) != 0) return;
  if (end) {
    StatEntries(t, fd, scratch, 0, scratch.at.size(), st.hasMnt, st.mnt, self, here, sums, below);
    return;
  }
  // Tasks for other threads count in the subtree before they are queued, and only while this
  // one has not been given up (it is still counted in the subtree then); a task that makes
  // progress is not taken for one that waits on a step.
  auto handOff = [&](std::vector<Task>* tasks) {
    {
      std::lock_guard<std::mutex> lock(doing.m);
      if (doing.givenUp || tree.abandoned.load(std::memory_order_relaxed)) return false;
      doing.since = std::chrono::steady_clock::now();
      tree.pending.fetch_add(static_cast<std::int64_t>(tasks->size()));
    }
    Queue(ThePool(), tasks);
    return true;
  };
  auto queued = std::make_shared<std::atomic<int>>(0);
  auto block = std::make_shared<Names>(std::move(scratch));
  scratch = Names{};
  for (;;) {
    auto more = std::make_shared<Names>();
    const bool last = ReadNames(fd, dev, kBlock, more.get(), &end) != 0 || more->at.empty();
    const std::size_t n = block->at.size();
    std::vector<Task> tasks;
    const int most = kQueuedBlocks * std::max(Allowed(ThePool()), 1);
    if (last || queued->load(std::memory_order_relaxed) >= most) {
      StatEntries(t, fd, *block, 0, n, st.hasMnt, st.mnt, self, here, sums, below);
      if (last) return;
      tasks = std::move(*below);
      below->clear();
    } else {
      Task b;
      b.tree = t.tree;
      b.names = std::move(block);
      b.dir = self;
      b.path = here;
      b.to = n;
      b.hasMnt = st.hasMnt;
      b.mnt = st.mnt;
      b.queued = queued;
      queued->fetch_add(1, std::memory_order_relaxed);
      tasks.push_back(std::move(b));
    }
    if (!handOff(&tasks)) return;
    block = std::move(more);
    if (end) {
      StatEntries(t, fd, *block, 0, block->at.size(), st.hasMnt, st.mnt, self, here, sums, below);
      return;
    }
  }
}

// Adds to a sum shared by the threads of a subtree, stopping at the largest figure as AddSizes
// and AddCounts do.
template <typename T>
void AddAtomic(std::atomic<T>& sum, T value) {
  T seen = sum.load(std::memory_order_relaxed);
  T next;
  do {
    if constexpr (std::is_signed_v<T>)
      next = AddSizes(seen, value);
    else
      next = AddCounts(seen, value);
  } while (!sum.compare_exchange_weak(seen, next, std::memory_order_relaxed));
}

void Finish(Tree& tree, Sums& sums) {
  if (sums.files) tree.files.fetch_add(sums.files, std::memory_order_relaxed);
  if (sums.bytes) AddAtomic(tree.bytes, sums.bytes);
  if (sums.alloc) AddAtomic(tree.alloc, sums.alloc);
  if (sums.dirs) tree.dirs.fetch_add(sums.dirs, std::memory_order_relaxed);
  for (int i = 0; i < 6; ++i)
    if (sums.overhang[i]) AddAtomic(tree.overhang[i], sums.overhang[i]);
  if (!sums.links.empty() || !sums.excluded.empty()) {
    std::lock_guard<std::mutex> lock(tree.m);
    tree.links.insert(tree.links.end(), sums.links.begin(), sums.links.end());
    for (std::string& path : sums.excluded) tree.excluded.push_back(std::move(path));
  }
  if (tree.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard<std::mutex> lock(tree.m);
    tree.done = true;
    tree.cv.notify_all();
  }
}

// Runs `t` as `doing` says. The last directory it found is handed back in *next, to be read by
// the same thread at once: a chain of single directories then costs no trip through the queue
// per directory. False when the walk gave the task up meanwhile (it did not answer in time).
bool Run(Task& t, Task* next, Doing& doing) {
  if (t.tree->abandoned.load(std::memory_order_relaxed)) return true;
  {
    std::lock_guard<std::mutex> lock(doing.m);
    doing.tree = t.tree.get();
    doing.since = std::chrono::steady_clock::now();
    doing.above = t.path;
    doing.name = t.names ? std::string() : t.name;
  }
  Sums sums;
  std::vector<Task> below;
  if (t.names) {
    StatEntries(t, t.dir->fd, *t.names, t.from, t.to, t.hasMnt, t.mnt, t.dir, t.path, &sums,
                &below);
    if (t.queued) t.queued->fetch_sub(1, std::memory_order_relaxed);
  } else {
    RunDirectory(t, doing, &sums, &below);
  }
  TreePtr tree = std::move(t.tree);
  t = Task{};  // lets the descriptors go before the subtree can be taken
  {
    std::lock_guard<std::mutex> lock(doing.m);
    doing.tree = nullptr;
    doing.above.reset();
    if (doing.givenUp) return false;
  }
  if (!below.empty() && !tree->abandoned.load(std::memory_order_relaxed)) {
    tree->pending.fetch_add(static_cast<std::int64_t>(below.size()));
    *next = std::move(below.back());
    below.pop_back();
    Queue(ThePool(), &below);
  }
  Finish(*tree, sums);
  return true;
}

// The roots of subtrees one thread takes at once, at most.
constexpr std::size_t kRootsAtOnce = 8;

void Worker(Doing* doing) {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> lock(p.m);
  bool left = false;  // given up while stuck: the walk has started another thread instead
  while (!left && (p.running <= p.wanted || p.running <= Allowed(p))) {
    if (p.queues.empty() && p.roots.empty()) {
      // One of those run while the disk was read leaves once that is over.
      if (p.running > p.wanted)
        p.work.wait_for(lock, kReadingSpell);
      else
        p.work.wait(lock);
      continue;
    }
    // The task of the earliest ticket; when that is the root of a subtree, the roots after it
    // too, a few for each thread: on a tree of many small subtrees every thread would otherwise
    // wait on this lock for each one.
    auto rootFirst = [&p] {
      return !p.roots.empty() &&
             (p.queues.empty() || p.roots.front().tree->ticket < p.queues.begin()->first);
    };
    {
      std::lock_guard<std::mutex> hold(doing->m);
      if (rootFirst()) {
        const std::size_t most = std::clamp<std::size_t>(
            p.roots.size() / static_cast<std::size_t>(std::max(p.running.load(), 1)), 1,
            kRootsAtOnce);
        for (std::size_t n = 0; n < most && rootFirst(); ++n) {
          doing->held.push_back(std::move(p.roots.front()));
          p.roots.pop_front();
        }
      } else {
        auto first = p.queues.begin();
        doing->held.push_back(std::move(first->second.back()));
        first->second.pop_back();
        if (first->second.empty()) p.queues.erase(first);
      }
    }
    const bool more = !p.queues.empty() || !p.roots.empty();
    lock.unlock();
    if (more) p.work.notify_one();
    while (!left) {
      Task t;
      {
        std::lock_guard<std::mutex> hold(doing->m);
        if (doing->held.empty()) break;
        t = std::move(doing->held.front());
        doing->held.pop_front();
      }
      for (Task next; t.tree && !left; t = std::move(next)) {
        next = Task{};
        left = !Run(t, &next, *doing);
      }
    }
    lock.lock();
  }
  if (!left) --p.running;
  p.doing.erase(std::find(p.doing.begin(), p.doing.end(), doing));
  // A wake-up meant for work is passed on by a thread that leaves instead.
  const bool work = !p.queues.empty() || !p.roots.empty();
  lock.unlock();
  if (work) p.work.notify_one();
  delete doing;
}

// Starts one more summing thread; the caller holds the pool's lock.
bool StartWorker(Pool& p) {
  auto* doing = new Doing;
  try {
    std::thread(Worker, doing).detach();
  } catch (const std::system_error&) {
    delete doing;
    return false;
  }
  p.doing.push_back(doing);
  ++p.running;
  return true;
}

// Gives up every task of `tree` that has run longer than `bound`: it counts as a directory
// that could not be entered, and another thread takes its thread's place. Returns the paths
// of their directories below the walk's start.
std::vector<std::string> GiveUpStuck(Tree& tree, std::chrono::milliseconds bound) {
  std::vector<std::string> stuck;
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  const auto now = std::chrono::steady_clock::now();
  int left = 0;
  for (Doing* d : p.doing) {
    std::lock_guard<std::mutex> hold(d->m);
    if (d->tree != &tree || d->givenUp || now - d->since < bound) continue;
    d->givenUp = true;
    stuck.push_back(PathBelowStart(d->above.get(), d->name));
    ++left;
    // The roots it took after this one are the earliest queued.
    p.roots.insert(p.roots.begin(), std::make_move_iterator(d->held.begin()),
                   std::make_move_iterator(d->held.end()));
    d->held.clear();
  }
  for (int i = 0; i < left; ++i) {
    --p.running;  // the one left behind no longer counts
    StartWorker(p);
  }
  for (int i = 0; i < left; ++i) {
    if (tree.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> hold(tree.m);
      tree.done = true;
    }
  }
  return stuck;
}

}  // namespace

struct Subtrees::Shared {
  std::shared_ptr<Visited> visited = std::make_shared<Visited>();
  std::vector<Task> unqueued;  // queued by the walk, not yet handed to the threads
  PathPtr base;                // the drive's root down to the walk's start
  // The subtrees queued and not yet taken, by ticket from `first` on (taken ones are null).
  std::deque<TreePtr> trees;
  std::uint64_t first = 0;
  // Subtrees taken that nothing else held any more, to be queued again as new ones: a walk of
  // many small subtrees then allocates none for each.
  std::vector<TreePtr> spare;
  std::shared_ptr<const ExcludeRules> excludes;

  TreePtr* Find(std::uint64_t ticket) {
    if (ticket < first || ticket - first >= trees.size()) return nullptr;
    TreePtr* tree = &trees[ticket - first];
    return *tree ? tree : nullptr;
  }
};

namespace {

// The subtrees a walk keeps to queue again, at most.
constexpr std::size_t kSpareTrees = 1024;

}  // namespace

Subtrees::Subtrees(int threads, std::shared_ptr<const ExcludeRules> excludes)
    : shared_(std::make_unique<Shared>()) {
  shared_->excludes = std::move(excludes);
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  p.wanted = std::max(threads, 1);
  while (p.running < p.wanted && StartWorker(p)) {
  }
  p.work.notify_all();
}

Subtrees::~Subtrees() {
  // What is still queued is given up; what runs finishes its own directory (or block of one)
  // and queues nothing more, so that the next walk's subtrees do not wait behind this one's.
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  for (const TreePtr& tree : shared_->trees) {
    if (!tree) continue;
    tree->abandoned.store(true, std::memory_order_relaxed);
    p.queues.erase(tree->ticket);
  }
  std::erase_if(p.roots,
                [](const Task& t) { return t.tree->abandoned.load(std::memory_order_relaxed); });
}

std::uint64_t Subtrees::Queue(const SharedFdPtr& parent, std::string_view name, bool hasMnt,
                              std::uint64_t mnt, std::uint64_t dev, bool again, std::string host) {
  Pool& p = ThePool();
  TreePtr tree;
  if (shared_->spare.empty()) {
    tree = std::make_shared<Tree>();
  } else {
    tree = std::move(shared_->spare.back());
    shared_->spare.pop_back();
  }
  tree->excludes = shared_->excludes;
  tree->host = std::move(host);
  tree->rootDepth = shared_->base ? shared_->base->depth + 1 : 0;
  // A directory summed again (the one summed first was not the one the walk entered) is
  // summed whole: its directories may be among those counted for nothing.
  tree->visited = again ? std::make_shared<Visited>() : shared_->visited;
  tree->dev = dev;
  Task t;
  t.tree = tree;
  t.path = shared_->base;
  t.parent = parent;
  t.name = std::string(name);
  t.root = true;
  t.parentHasMnt = hasMnt;
  t.parentMnt = mnt;
  const std::uint64_t ticket = tree->ticket = p.nextTicket.fetch_add(1, std::memory_order_relaxed);
  auto& trees = shared_->trees;
  if (trees.empty()) shared_->first = tree->ticket;
  while (shared_->first + trees.size() < ticket) trees.emplace_back();
  trees.push_back(std::move(tree));
  shared_->unqueued.push_back(std::move(t));
  return ticket;
}

int Subtrees::Take(std::uint64_t ticket, SubtreeTotals* out, const std::function<bool()>& pump) {
  TreePtr* held = shared_->Find(ticket);
  if (!held) return ENOENT;
  TreePtr tree = *held;
  dos::detail::Queue(ThePool(), &shared_->unqueued);
  {
    std::unique_lock<std::mutex> lock(tree->m);
    while (!tree->done) {
      if (tree->cv.wait_for(lock, std::chrono::milliseconds(8), [&] { return tree->done; })) break;
      lock.unlock();
      const bool goOn = pump();
      std::vector<std::string> stuck;
      if (goOn) stuck = GiveUpStuck(*tree, faults::Bound());
      lock.lock();
      for (std::string& path : stuck) out->stuck.push_back(std::move(path));
      if (!goOn && !tree->done) return ECANCELED;
    }
    out->dev = tree->root.dev;
    out->ino = tree->root.ino;
    out->err = tree->err;
    out->looksBefore = tree->looksBefore;
    out->links = std::move(tree->links);
    out->excluded = std::move(tree->excluded);
  }
  // Found in the threads' order: put in one of their own.
  std::sort(out->excluded.begin(), out->excluded.end());
  out->files = tree->files.load();
  out->bytes = tree->bytes.load();
  out->alloc = tree->alloc.load();
  out->dirs = tree->dirs.load();
  for (int i = 0; i < 6; ++i) out->overhang[i] = tree->overhang[i].load();
  held->reset();
  auto& trees = shared_->trees;
  while (!trees.empty() && !trees.front()) {
    trees.pop_front();
    ++shared_->first;
  }
  // Held by nothing else any more: the tasks that held it were done with it when they let go
  // (the last of them marked it done under its lock, taken here since). It is made anew in its
  // place.
  if (tree.use_count() == 1 && shared_->spare.size() < kSpareTrees) {
    std::destroy_at(tree.get());
    std::construct_at(tree.get());
    shared_->spare.push_back(std::move(tree));
  }
  return 0;
}

std::uint64_t BeginLook() {
  return gLooks.fetch_add(1) + 1;
}

void SetStepHook(void (*hook)(const char* name)) {
  gStepHook.store(hook);
}

void SetDiskReadProbe(bool (*probe)()) {
  gDiskReadProbe.store(probe ? probe : ReadFromDisk);
}

int SummingThreads() {
  return ThePool().running.load();
}

bool SummingIdle() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.m);
  if (!p.queues.empty() || !p.roots.empty()) return false;
  for (Doing* d : p.doing) {
    std::lock_guard<std::mutex> busy(d->m);
    if (d->tree || !d->held.empty()) return false;
  }
  return true;
}

void Subtrees::Seen(const DirId& id) {
  shared_->base = PathPtr::Make(id, std::move(shared_->base));
}

}  // namespace dos::detail
