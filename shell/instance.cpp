#include "shell/instance.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "settings/files/winpos.h"

namespace {

// $XDG_RUNTIME_DIR when it is set, else the settings directory.
std::string Lock_Directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  std::string settings = ProfilePath(kSettingsFile);
  return settings.substr(0, settings.find_last_of('/'));
}

}  // namespace

// The runtime directory is in local memory; the settings directory, used without one, may be on
// a share that stops answering (a home on NFS), so the lock is taken on a worker within the
// bound. A lock that does not answer in time lets the program run, as having no lock file does.
bool Acquire_Instance_Lock() {
  enum class Lock { Held, Taken, Unknown };
  std::optional<Lock> lock = bounded::Run<Lock>([dir = Lock_Directory()] {
    ::mkdir(dir.c_str(), 0700);
    if (faults::Check(faults::Call::Create) != 0) return Lock::Unknown;
    const std::string path = dir + "/bexlor.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without a lock file we cannot tell; running beats refusing.
    if (fd < 0) return Lock::Unknown;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return Lock::Taken;
    }
    return Lock::Held;  // fd stays open: the lock is held for the life of the process
  });
  return lock != Lock::Taken;
}
