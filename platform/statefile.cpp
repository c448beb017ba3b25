#include "platform/statefile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/boundedwrite.h"
#include "platform/faults.h"
#include "platform/home.h"

namespace {

std::string StateHome() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as the XDG rules say
  const std::string home = platform::UserHome();
  return home.empty() ? "/tmp" : home + "/.local/state";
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

namespace {

StateRead ReadNow(const std::string& path, std::size_t maxBytes, std::string* content) {
  if (int injected = faults::Check(faults::Call::Read)) {
    return injected == ENOENT ? StateRead::Missing : StateRead::Unreadable;
  }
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

}  // namespace

// The state directory is in the home, which may be on a share that stops answering: it is read
// and written on a worker within the bound, on the lane of its directory.
StateRead ReadStateFile(const std::string& name, std::size_t maxBytes, std::string* content) {
  content->clear();
  struct Read {
    StateRead status = StateRead::Unreadable;
    std::string content;
  };
  const std::string dir = StateDir();
  std::optional<Read> r = bounded::Run<Read>(
      [path = dir + "/" + name, maxBytes] {
        Read got;
        got.status = ReadNow(path, maxBytes, &got.content);
        if (got.status != StateRead::Ok) got.content.clear();
        return got;
      },
      DirectoryLane(dir));
  if (!r) return StateRead::NotAnswering;
  *content = std::move(r->content);
  return r->status;
}

bool WriteStateFile(const std::string& name, const std::string& content, std::string* error) {
  const std::string dir = StateDir();
  // Making the directory reaches its file system too: it belongs to the bounded write's wait.
  if (!bounded::Run<bool>(
          [dir] {
            MakeDirs(dir);
            return true;
          },
          DirectoryLane(dir))) {
    if (error) *error = kNotAnswering;
    return false;
  }
  return SafeWriteFileBounded(dir + "/" + name, content, error);
}
