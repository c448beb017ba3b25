#include "shell/instance.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/profile.h"
#include "settings/winpos.h"

namespace {

// $XDG_RUNTIME_DIR when it is set, else the settings directory.
std::string Lock_Directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  std::string settings = ProfilePath(kSettingsFile);
  return settings.substr(0, settings.find_last_of('/'));
}

}  // namespace

bool Acquire_Instance_Lock() {
  const std::string dir = Lock_Directory();
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/bexlor.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without a lock file we cannot tell; running beats refusing.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // fd stays open: the lock is held for the life of the process
}
