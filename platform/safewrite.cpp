#include "platform/safewrite.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Symbolic links followed before giving up, as the kernel's own limit (ELOOP).
constexpr int kMaxLinks = 40;

// The text goes out in pieces of this size, each a step of its own for a caller that waits.
constexpr size_t kWritePiece = size_t{1} << 20;

// The steps of the write under way on this thread, when its caller follows them.
thread_local const WriteSteps* tSteps = nullptr;

void Step() {
  if (tSteps && tSteps->step) tSteps->step();
}

bool MayCommit() {
  return !tSteps || !tSteps->mayCommit || tSteps->mayCommit();
}

void Committed() {
  if (tSteps && tSteps->committed) tSteps->committed();
}

std::string Reason(int error) {
  return std::strerror(error);
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of the path until a name that is not a link (or does not
// exist: a dangling link is written through too, creating its target). Directories along the
// way are left to the kernel. Returns 0 or the errno.
int ResolveLinks(const std::string& path, std::string* target) {
  std::string p = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    const int rc = ::lstat(p.c_str(), &st);
    Step();
    if (rc != 0) {
      if (errno != ENOENT) return errno;
      *target = p;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = p;
      return 0;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
      if (n < 0) return errno;
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    p = (!link.empty() && link[0] == '/') ? link : DirName(p) + "/" + link;
  }
  return ELOOP;
}

// Writes the whole buffer, every write checked (a short write is continued, not taken as done).
int WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    if (int injected = faults::Check(faults::Call::Write)) return injected;
    ssize_t n = ::write(fd, content.data() + done, std::min(content.size() - done, kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
    Step();
  }
  return 0;
}

// A temporary file is named ".NAME.PID-XXXXXXXXXXXXXXXX.tmp": the target's name, the process id
// of its writer and 16 hex digits of chance. Whatever process wrote it can so be told from its
// name alone, and one left behind by a writer that was killed is removed by the next write.
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempRandom = 16;

// The process id of a temporary file of ours, from its name; 0 when the name is not one.
pid_t TempWriter(std::string_view name) {
  if (name.size() < 1 + kTempEnd.size() || name[0] != '.' ||
      name.substr(name.size() - kTempEnd.size()) != kTempEnd)
    return 0;
  name.remove_suffix(kTempEnd.size());
  if (name.size() < kTempRandom + 1) return 0;
  for (char c : name.substr(name.size() - kTempRandom))
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return 0;
  name.remove_suffix(kTempRandom);
  if (name.empty() || name.back() != '-') return 0;
  name.remove_suffix(1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return 0;
  long long pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
    if (pid > std::numeric_limits<pid_t>::max()) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Removes from directory `dir` the temporary files of ours whose writer is gone (killed between
// its write and its rename). One whose process still runs (another instance writing now, a
// report beside the window) is left alone, and so is anything that is not a regular file. A
// process id taken again by another process keeps its file: it is removed once that one ends.
void RemoveOrphanTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  Step();
  if (!d) return;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    Step();
    const pid_t pid = TempWriter(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

// Opens a new temporary file beside the target. The mode 0644 is narrowed by the umask as for
// any new file. Returns the descriptor or -1 with errno set.
int CreateTemp(const std::string& target, std::string* tempPath) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string dir = DirName(target);
  std::string base = BaseName(target);
  RemoveOrphanTemps(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (int injected = faults::Check(faults::Call::Create)) {
      errno = injected;
      return -1;
    }
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%lld-%016llx", static_cast<long long>(::getpid()),
                  static_cast<unsigned long long>(rng()));
    *tempPath = dir + "/." + base + "." + suffix + std::string(kTempEnd);
    int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    Step();
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The fallback where the directory refuses a new file: the target itself is rewritten. It is
// opened without truncation and non-blocking, checked to be a regular file on the descriptor
// (so nothing that was swapped in since the first check is truncated or blocks us), and only
// then emptied.
bool RewriteInPlace(const std::string& target, const std::string& content, std::string* error) {
  if (int injected = faults::Check(faults::Call::Create)) {
    *error = Reason(injected);
    return false;
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  Step();
  if (fd < 0) {
    *error = Reason(errno);
    return false;
  }
  struct stat st;
  int rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "Not a regular file";
    return false;
  } else if (!MayCommit()) {
    rc = ETIMEDOUT;
  } else if (::ftruncate(fd, 0) != 0) {
    rc = errno;
  }
  if (rc == 0) rc = WriteAll(fd, content);
  if (rc == 0 && ::fsync(fd) != 0 && errno != EINVAL) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) {
    *error = Reason(rc);
    return false;
  }
  Committed();
  return true;
}

}  // namespace

bool SafeWriteFile(const std::string& path, const std::string& content, std::string* error,
                   const WriteSteps* steps) {
  std::string ignored;
  if (!error) error = &ignored;
  struct Following {
    explicit Following(const WriteSteps* s) : before(tSteps) { tSteps = s; }
    ~Following() { tSteps = before; }
    const WriteSteps* before;
  } following(steps);
  if (path.empty()) {
    *error = Reason(ENOENT);
    return false;
  }

  std::string target;
  if (int rc = ResolveLinks(path, &target)) {
    *error = Reason(rc);
    return false;
  }

  // lstat on the resolved name: it is not a link, and nothing is opened, so a FIFO never blocks.
  struct stat st;
  bool exists = false;
  const int found = ::lstat(target.c_str(), &st);
  Step();
  if (found == 0) {
    exists = true;
    if (S_ISDIR(st.st_mode)) {
      *error = Reason(EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "Not a regular file";
      return false;
    }
    // A file made read-only is left as it is, even where its directory would let a new file
    // be renamed over it: no write bit at all is a refusal that holds for root too.
    if ((st.st_mode & 0222) == 0 ||
        (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)) {
      *error = Reason(EACCES);
      return false;
    }
  } else if (errno != ENOENT) {
    *error = Reason(errno);
    return false;
  }

  std::string temp;
  int fd = CreateTemp(target, &temp);
  if (fd < 0) {
    int rc = errno;
    if (exists && (rc == EACCES || rc == EPERM || rc == EROFS)) {
      return RewriteInPlace(target, content, error);
    }
    *error = Reason(rc);
    return false;
  }

  int rc = 0;
  if (exists) {
    // Keep the old file's permission bits, and its owner where we may (writing as another user).
    if (::fchmod(fd, st.st_mode & 07777) != 0) rc = errno;
    if (rc == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: still keep the mode.
      }
    }
  }
  if (rc == 0) rc = WriteAll(fd, content);
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  Step();
  if (rc == 0 && !MayCommit()) rc = ETIMEDOUT;
  if (rc == 0) {
    if (int injected = faults::Check(faults::Call::Rename)) {
      rc = injected;
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
      rc = errno;
    }
  }
  if (rc != 0) {
    ::unlink(temp.c_str());
    *error = Reason(rc);
    return false;
  }

  Committed();
  // Make the rename itself durable; a directory that cannot be synced changes nothing above.
  int dirfd = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
  return true;
}
