// A share that stops answering, for real: the tests' own FUSE file system (tests/fuse/stuckfs.cpp)
// mounted in the suite's private mount namespace, whose server a test stops with SIGSTOP. Every
// call that reaches the file system then waits, in the kernel, as on a network share whose server
// died (`vfs_statx -> fuse_do_getattr -> request_wait_answer`).
//
// Mount it as a drive of its own (map its directory), or inside a drive's tree to be met by a
// walk; Stop() it before the calls under test, and the end of the object lets the server go on,
// so that every call still waiting on it returns, then unmounts it and ends the server.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace hostile {

class DeadMount {
 public:
  // Mounts the file system on directory `mountPoint` (which must exist). ok() is false, with the
  // reason, where it cannot be mounted: no FUSE, not root, no private mount namespace.
  // With `emptyDirs`, its root holds that many empty directories more (w0, w1, ...). With
  // `stopAt` (a path below the mount, "/w5"), the server stops itself as if by Stop() the first
  // time it is asked for that path's status.
  explicit DeadMount(const std::string& mountPoint, int emptyDirs = 0,
                     const std::string& stopAt = "");
  ~DeadMount();
  DeadMount(const DeadMount&) = delete;
  DeadMount& operator=(const DeadMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

  // Stops the server (SIGSTOP): from now on every call on the file system waits. Cont() lets it
  // answer again.
  void Stop();
  void Cont();
  // Whether Stop() was the last of the two called.
  bool stopped() const { return stopped_; }

  // How many threads of this process wait in the kernel on a FUSE file system now.
  static int ThreadsWaiting();

  // What the tree it serves holds, counted as a walk of it counts: files, bytes and directories
  // below its root (d, d/e).
  static constexpr long long kFiles = 2;
  static constexpr long long kBytes = 4196;
  static constexpr long long kDirs = 2;

 private:
  std::string mountPoint_;
  pid_t server_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopped_{false};
  std::string reason_;
};

}  // namespace hostile
