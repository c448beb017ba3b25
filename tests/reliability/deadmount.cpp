/*
 * Forks a child that becomes the FUSE server, then polls the mount table until the mount shows, so
 * a constructed object is either ready or holds the reason it is not. The pid in server_ ties the
 * methods together: Stop() and Cont() signal it, and the destructor resumes, ends and reaps it.
 * Counting waiting threads needs no object, as it reads this process's own entries in /proc.
 */
#include "tests/reliability/deadmount.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dosfs_detail.h"
#include "tests/reliability/hostile.h"

namespace hostile {

namespace {

// Whether the mount table shows a stuckfs mount at `path`.
bool Mounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  for (const dos::detail::MountEntry& m : dos::detail::ParseMountInfo(text.str()))
    if (m.mountPoint == path && m.source == "stuckfs") return true;
  return false;
}

}  // namespace

DeadMount::DeadMount(const std::string& mountPoint, int emptyDirs, const std::string& stopAt)
    : mountPoint_(mountPoint) {
#ifndef BEXLOR_STUCKFS
  (void)emptyDirs;
  (void)stopAt;
  reason_ = "the tests' FUSE file system was not built (libfuse3-dev missing)";
  return;
#else
  if (!PrivateMounts()) {
    reason_ = NoMountsReason();
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = std::string("no /dev/fuse: ") + std::strerror(errno);
    return;
  }
  const std::string extra =
      std::to_string(emptyDirs);  // made before the fork: no allocation after it
  server_ = ::fork();
  if (server_ < 0) {
    reason_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // If the exec fails, _exit ends the child without running the exit handlers copied from the
  // parent, and the waitpid below notices.
  if (server_ == 0) {
    ::execl(BEXLOR_STUCKFS, BEXLOR_STUCKFS, mountPoint.c_str(), extra.c_str(), stopAt.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The server mounts in its own time: the mount table says when.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Mounted(mountPoint) && std::chrono::steady_clock::now() < until) {
    if (::waitpid(server_, nullptr, WNOHANG) == server_) {
      // Already reaped, so the pid may be reused: -1 keeps the destructor from signalling it.
      server_ = -1;
      reason_ = "the FUSE server ended without mounting (FUSE cannot be mounted here)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ok_ = Mounted(mountPoint);
  if (!ok_) reason_ = "the FUSE file system did not appear in the mount table";
#endif
}

int DeadMount::ThreadsWaiting() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/wchan");
      std::string where;
      in >> where;
      // request_wait_answer lacks the word "fuse", so it is matched by its whole name.
      if (where.find("fuse") != std::string::npos || where == "request_wait_answer") ++n;
    }
    ::closedir(d);
  }
  return n;
}

void DeadMount::Stop() {
  // Without the guard, a pid of -1 would signal every process this one may signal.
  if (server_ > 0) ::kill(server_, SIGSTOP);
  stopped_ = true;
}

void DeadMount::Cont() {
  stopped_ = false;
  if (server_ > 0) ::kill(server_, SIGCONT);
}

DeadMount::~DeadMount() {
  // Cont() must come first: a stopped server leaves SIGTERM pending, and waitpid would block
  // forever.
  if (server_ <= 0) return;
  // Answered again, every call still waiting on it returns; then it goes.
  Cont();
  ::kill(server_, SIGTERM);  // it unmounts itself
  ::waitpid(server_, nullptr, 0);
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace hostile
