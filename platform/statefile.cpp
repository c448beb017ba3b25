#include "platform/statefile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/safewrite.h"

namespace {

std::string StateHome() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as the XDG rules say
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::string(pw->pw_dir) + "/.local/state";
  }
  return "/tmp";
}

// Makes each missing directory of `dir`, private to the user.
void MakeDirs(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

std::string StateDir() {
  return StateHome() + "/bexlor";
}

StateRead ReadStateFile(const std::string& name, std::size_t maxBytes, std::string* content) {
  content->clear();
  if (int injected = faults::Check(faults::Call::Read)) {
    return injected == ENOENT ? StateRead::Missing : StateRead::Unreadable;
  }
  const std::string path = StateDir() + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? StateRead::Missing : StateRead::Unreadable;
  StateRead result = StateRead::Ok;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = StateRead::Unreadable;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    result = StateRead::TooLarge;
  } else {
    content->reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = StateRead::Unreadable;
        break;
      }
      if (n == 0) break;
      content->append(buf, static_cast<std::size_t>(n));
      // It may have grown since fstat.
      if (content->size() > maxBytes) {
        result = StateRead::TooLarge;
        break;
      }
    }
  }
  ::close(fd);
  if (result != StateRead::Ok) content->clear();
  return result;
}

bool WriteStateFile(const std::string& name, const std::string& content, std::string* error) {
  const std::string dir = StateDir();
  MakeDirs(dir);
  return SafeWriteFile(dir + "/" + name, content, error);
}
