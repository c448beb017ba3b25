// The floor of a scan: a bare parallel walk that reads every directory with getdents64 and stats
// every entry with fstatat on N threads, one directory per task, and adds up the files' apparent
// sizes. No rows, no order, no checks beyond staying on the start's device: what the hardware and
// the kernel allow, for the benchmark to hold Bexlor against. Prints one JSON line.
//   bexlor-barewalk [--threads N] DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peak.h"

namespace {

struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
  int fd;
};

struct Task {
  std::shared_ptr<Fd> parent;
  std::string name;
};

std::mutex g_m;
std::condition_variable g_cv;
std::deque<Task> g_tasks;
int g_busy = 0;
dev_t g_dev = 0;
std::atomic<long long> g_files{0}, g_dirs{0}, g_bytes{0};
std::atomic<long long> g_unread{0};  // directories not read for want of a descriptor

void Walk(const Task& t) {
  const int fd = openat(t.parent ? t.parent->fd : AT_FDCWD, t.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE) g_unread.fetch_add(1);
    return;
  }
  auto self = std::make_shared<Fd>(fd);
  long long files = 0, bytes = 0;
  std::vector<Task> below;
  alignas(8) char buf[64 * 1024];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (st.st_dev == g_dev) below.push_back(Task{self, name});
      } else {
        ++files;
        bytes += st.st_size;
      }
    }
  }
  g_files += files;
  g_bytes += bytes;
  g_dirs += static_cast<long long>(below.size());
  if (below.empty()) return;
  std::lock_guard<std::mutex> lock(g_m);
  for (Task& b : below) g_tasks.push_back(std::move(b));
  g_cv.notify_all();
}

void Worker() {
  std::unique_lock<std::mutex> lock(g_m);
  for (;;) {
    g_cv.wait(lock, [] { return !g_tasks.empty() || g_busy == 0; });
    if (g_tasks.empty()) return;
    // The last directory found first (depth first): the descriptors held stay few.
    Task t = std::move(g_tasks.back());
    g_tasks.pop_back();
    ++g_busy;
    lock.unlock();
    Walk(t);
    t = Task{};
    lock.lock();
    if (--g_busy == 0 && g_tasks.empty()) g_cv.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else
      dir = argv[i];
  }
  struct stat st;
  if (!dir || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "usage: bexlor-barewalk [--threads N] DIR\n");
    return 2;
  }
  g_dev = st.st_dev;
  // Each directory waiting to be read holds its parent open: as many descriptors as allowed.
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const auto start = std::chrono::steady_clock::now();
  g_tasks.push_back(Task{nullptr, dir});
  std::vector<std::thread> team;
  for (int i = 0; i < std::max(threads, 1); ++i) team.emplace_back(Worker);
  for (auto& t : team) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"files\": %lld, \"dirs\": %lld, \"bytes\": %lld, \"seconds\": %.4f, "
      "\"max_rss_kb\": %ld}\n",
      g_files.load(), g_dirs.load(), g_bytes.load(), seconds, PeakKb());
  if (g_unread.load() > 0) {
    std::fprintf(stderr, "bexlor-barewalk: %lld directories not read (no descriptor left)\n",
                 g_unread.load());
    return 1;
  }
  return 0;
}
