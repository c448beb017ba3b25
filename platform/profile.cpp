// Profile files (the settings file): found, read and written whole, on a worker that may wait for a
// share, and edited in batches. What their text says is read and set in profiletext.cpp.
#include "platform/profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/bounded.h"
#include "platform/faults.h"
#include "platform/home.h"
#include "platform/safewrite.h"

namespace {

// A settings file larger than this is not ours (a settings file of this program holds a few
// hundred bytes): it is not read, and never replaced.
constexpr off_t kMaxProfileBytes = 1024 * 1024;

enum class ReadStatus { Ok, Missing, Unreadable, TooLarge, NotAnswering };

// Reads the whole file. Opened non-blocking and checked on the descriptor, so a FIFO or device
// put in its place neither blocks nor is read.
ReadStatus ReadWhole(const std::string& path, std::string* content) {
  content->clear();
  if (int injected = faults::Check(faults::Call::Read)) {
    return injected == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::Unreadable;
  }
  if (st.st_size > kMaxProfileBytes) {
    ::close(fd);
    return ReadStatus::TooLarge;
  }
  content->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      content->clear();
      return ReadStatus::Unreadable;
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
    if (content->size() > static_cast<size_t>(kMaxProfileBytes)) {
      ::close(fd);
      content->clear();
      return ReadStatus::TooLarge;
    }
  }
  ::close(fd);
  return ReadStatus::Ok;
}

// Creates the missing directories of the settings path, private to the user as the XDG
// directories are meant to be.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

// The settings file may live on a network share (a home directory on NFS) that stops answering:
// it is read and written on a worker, waited for within the bound. While a call still hangs the
// next ones give up at once, reads giving their defaults and writes refused.
bounded::LanePtr SettingsLane() {
  static const bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  return lane;
}

ReadStatus ReadBounded(const std::string& path, std::string* content) {
  struct Read {
    ReadStatus status = ReadStatus::Unreadable;
    std::string content;
  };
  std::optional<Read> r = bounded::Run<Read>(
      [path] {
        Read got;
        got.status = ReadWhole(path, &got.content);
        return got;
      },
      SettingsLane());
  if (!r) {
    content->clear();
    return ReadStatus::NotAnswering;
  }
  *content = std::move(r->content);
  return r->status;
}

bool WriteBounded(const std::string& path, const std::string& content) {
  std::optional<bool> ok = bounded::Run<bool>(
      [path, content] {
        MakeParents(path);
        std::string error;
        return SafeWriteFile(path, content, &error);
      },
      SettingsLane());
  return ok && *ok;
}

// A batch: the file read once, and the writes made to that copy, replaced in one write at the
// end. Batches belong to the thread that opened them.
struct Batch {
  std::string path;
  int depth = 0;
  ReadStatus status = ReadStatus::Missing;
  std::string read;     // the file as read
  std::string content;  // with the batch's writes
};
thread_local Batch* gBatch = nullptr;

// The file's text, from the open batch of that file or read now.
ReadStatus Contents(const std::string& path, std::string* content) {
  if (gBatch && gBatch->path == path) {
    *content = gBatch->content;
    return gBatch->status;
  }
  return ReadBounded(path, content);
}

bool Lookup(const char* section, const char* key, const char* file, std::string* value) {
  if (!section || !key) return false;
  std::string content;
  if (Contents(ProfilePath(file), &content) != ReadStatus::Ok) return false;
  return GetProfileStringFromText(content, section, key, value);
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as the XDG rules say
  const std::string home = platform::UserHome();
  return home.empty() ? "/tmp" : home + "/.config";
}

}  // namespace

std::string ProfilePath(const char* file) {
  std::string name = (file && *file) ? file : "BEXLOR.INI";
  if (name[0] == '/') return name;
  return ConfigHome() + "/bexlor/" + name;
}

std::string GetPrivateProfileStdString(const char* section, const char* key, const char* def,
                                       const char* file) {
  std::string value;
  if (Lookup(section, key, file, &value)) return value;
  return def ? def : "";
}

std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const char* section,
                                                                          const char* file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string content;
  if (!section || Contents(ProfilePath(file), &content) != ReadStatus::Ok) return out;
  for (const auto& [name, value] : GetProfileSectionFromText(content, section)) {
    bool again = false;
    for (const auto& seen : out) again = again || ascii::EqualNoCase(seen.first, name);
    if (!again) out.emplace_back(name, value);
  }
  return out;
}

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                            int size, const char* file) {
  if (!buf || size <= 0) return 0;
  std::string value = GetPrivateProfileStdString(section, key, def, file);
  size_t n =
      value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  std::string content;
  if (Contents(ProfilePath(file), &content) != ReadStatus::Ok) return def;
  return GetProfileIntFromText(content, section, key, def);
}

int EditPrivateProfileText(const char* file, const std::function<bool(std::string*)>& edit) {
  std::string path = ProfilePath(file);
  const bool batched = gBatch && gBatch->path == path;
  std::string content;
  ReadStatus status = Contents(path, &content);
  // A file that could not be read (or is too large to be ours, or did not answer) is never
  // replaced by one made from defaults.
  if (status != ReadStatus::Ok && status != ReadStatus::Missing) return 0;
  std::string updated = content;
  if (!edit(&updated)) return 0;
  if (batched) {
    gBatch->content = std::move(updated);
    gBatch->status = ReadStatus::Ok;  // a missing file now has what was written
    return 1;
  }
  if (status == ReadStatus::Ok && updated == content) return 1;
  if (status == ReadStatus::Missing && updated.empty()) return 1;
  return WriteBounded(path, updated) ? 1 : 0;
}

int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* file) {
  return EditPrivateProfileText(
      file, [&](std::string* text) { return SetProfileStringInText(text, section, key, value); });
}

ProfileBatch::ProfileBatch(const char* file) {
  const std::string path = ProfilePath(file);
  if (gBatch) {
    // A batch inside one of the same file joins it; one of another file is no batch.
    if (gBatch->path == path) {
      ++gBatch->depth;
      joined_ = true;
    }
    return;
  }
  auto* b = new Batch;
  b->path = path;
  b->depth = 1;
  b->status = ReadBounded(path, &b->read);
  b->content = b->read;
  gBatch = b;
  owner_ = true;
}

ProfileBatch::~ProfileBatch() {
  if (joined_) {
    --gBatch->depth;
    return;
  }
  if (!owner_) return;
  Batch* b = gBatch;
  gBatch = nullptr;
  if (b->status == ReadStatus::Ok && b->content != b->read) WriteBounded(b->path, b->content);
  delete b;
}

bool ProfileTooLarge(const char* file) {
  std::string content;
  return Contents(ProfilePath(file), &content) == ReadStatus::TooLarge;
}
