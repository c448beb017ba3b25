// The host's mount table as text: its entries, and the letters its file systems get. Kept apart
// from the drive figures and the file services, so that what reads outside text stands alone.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dosfs_detail.h"

namespace dos::detail {

namespace {

// Undoes the octal escapes mountinfo writes for space, tab, newline and backslash. The bytes
// between backslashes are copied a run at a time.
std::string Unescaped(std::string_view s) {
  const char* at = s.data();
  const char* const end = at + s.size();
  const char* slash = static_cast<const char*>(std::memchr(at, '\\', s.size()));
  if (!slash) return std::string(s);
  std::string out;
  out.reserve(s.size());
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  while (slash) {
    out.append(at, static_cast<size_t>(slash - at));
    if (end - slash > 3 && oct(slash[1]) && oct(slash[2]) && oct(slash[3])) {
      out +=
          static_cast<char>(((slash[1] - '0') << 6) | ((slash[2] - '0') << 3) | (slash[3] - '0'));
      at = slash + 4;
    } else {
      out += '\\';
      at = slash + 1;
    }
    slash = static_cast<const char*>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
  }
  out.append(at, static_cast<size_t>(end - at));
  return out;
}

// The fields of one line: its runs of bytes between blanks, one at a time.
class Fields {
 public:
  Fields(const char* at, const char* end) : at_(at), end_(end) {}
  // The next field; empty when none is left.
  std::string_view Next() {
    while (at_ != end_ && *at_ == ' ') ++at_;
    const char* start = at_;
    const char* blank =
        static_cast<const char*>(std::memchr(at_, ' ', static_cast<size_t>(end_ - at_)));
    if (!blank) {
      at_ = end_;
      return {start, static_cast<size_t>(end_ - start)};
    }
    at_ = blank + 1;  // past the blank that ends the field
    return {start, static_cast<size_t>(blank - start)};
  }

 private:
  const char* at_;
  const char* end_;
};

// A decimal number at the start of `s` (what follows it is ignored, as the kernel never writes
// any); false when there is none or it does not fit.
template <typename T>
bool Number(std::string_view s, T* out) {
  return std::from_chars(s.data(), s.data() + s.size(), *out).ec == std::errc{};
}

// The kinds of file system by type name: those that hold no disk of their own or must not be
// walked (kernel views, memory, network, images and containers' layers), and those of disks.
enum class FsKind { kNever, kDisk };

const FsKind* KindOf(std::string_view type) {
  static const std::unordered_map<std::string_view, FsKind> kinds = [] {
    std::unordered_map<std::string_view, FsKind> m;
    for (std::string_view t :
         {"proc",      "sysfs",    "cgroup",    "cgroup2",     "devpts",   "devtmpfs",   "tmpfs",
          "ramfs",     "tracefs",  "debugfs",   "securityfs",  "pstore",   "bpf",        "mqueue",
          "hugetlbfs", "configfs", "fusectl",   "binfmt_misc", "autofs",   "rpc_pipefs", "nfsd",
          "nfs",       "nfs4",     "cifs",      "smb3",        "smbfs",    "ncpfs",      "9p",
          "virtiofs",  "ceph",     "glusterfs", "afs",         "squashfs", "iso9660",    "cramfs",
          "erofs",     "overlay",  "aufs",      "fuse",        "efivarfs", "selinuxfs",  "nsfs",
          "zonefs",    "rootfs"})
      m.emplace(t, FsKind::kNever);
    for (std::string_view t : {"ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs",
                               "ntfs3", "f2fs", "jfs", "reiserfs", "zfs", "hfsplus"})
      m.emplace(t, FsKind::kDisk);
    return m;
  }();
  const auto it = kinds.find(type);
  return it == kinds.end() ? nullptr : &it->second;
}

bool Letterable(const MountEntry& m) {
  // A bind mount shows part of a file system lettered elsewhere.
  if (std::string_view(m.root) != "/") return false;
  const std::string_view path = m.mountPoint, type = m.fsType;
  const FsKind* kind = KindOf(type);
  if ((kind && *kind == FsKind::kNever) || type.starts_with("fuse.")) return false;
  if (path == "/snap" || path.starts_with("/snap/")) return false;
  return kind || std::string_view(m.source).starts_with("/dev/");
}

// The first eight bytes of a path as a number that orders as they do: paths whose numbers
// differ compare as their numbers (a shorter path is padded with zero bytes, which sort first).
std::uint64_t PathHead(std::string_view path) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, path.data(), std::min(path.size(), sizeof bytes));
  std::uint64_t head = 0;
  for (unsigned char b : bytes) head = head << 8 | b;
  return head;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  // Room for an entry a line, but no more than the text can hold: a line of the table has at
  // least ten fields, so a text of line feeds alone does not make room for thousands.
  size_t lines = 1;
  for (const char *at = text.data(), *end = at + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))); ++at)
    ++lines;
  out.reserve(std::min(lines, text.size() / 20 + 1));
  for (const char *at = text.data(), *end = at + text.size(); at != end;) {
    const char* eol =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    Fields line(at, eol ? eol : end);
    at = eol ? eol + 1 : end;
    // id parent major:minor root mount-point options [optional fields...] - type source super
    // The fields are read up to the first "-" and the two after it; what follows is not needed.
    auto dash = [](std::string_view field) { return field.size() == 1 && field[0] == '-'; };
    std::string_view f[6];
    size_t n = 0;
    while (n < 6 && !(f[n] = line.Next()).empty() && !dash(f[n])) ++n;
    if (n < 6) continue;  // fewer than six fields before the first "-"
    std::string_view field;
    do field = line.Next();
    while (!field.empty() && !dash(field));
    if (field.empty()) continue;  // no "-"
    const std::string_view type = line.Next();
    const std::string_view source = line.Next();
    if (source.empty()) continue;
    int id, parent;
    unsigned major, minor;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !Number(f[0], &id) || !Number(f[1], &parent) ||
        !Number(f[2].substr(0, colon), &major) || !Number(f[2].substr(colon + 1), &minor))
      continue;
    out.push_back({id, parent, major, minor, Unescaped(f[3]), Unescaped(f[4]), Unescaped(type),
                   Unescaped(source)});
  }
  return out;
}

std::vector<std::pair<int, std::string>> AssignDriveLetters(
    const std::vector<MountEntry>& mounts, const bool taken[26],
    const std::vector<std::string>& mappedDirs) {
  // The mount seen at each path, in the bytewise order of paths (std::string compares as
  // unsigned char): of mounts on the same path, the later hides the earlier. Entries point into
  // `mounts`, so their order there is the table's order. Each carries its path's first bytes
  // as a number, which settles most comparisons without a look at the rest of the path.
  struct ByPath {
    std::uint64_t head;
    const MountEntry* m;
    bool apart = false;  // "/" or a mapped directory, whose letters are settled apart
  };
  std::vector<ByPath> visible;
  visible.reserve(mounts.size());
  for (const MountEntry& m : mounts) visible.push_back({PathHead(m.mountPoint), &m});
  std::sort(visible.begin(), visible.end(), [](const ByPath& a, const ByPath& b) {
    if (a.head != b.head) return a.head < b.head;
    const int c = a.m->mountPoint.compare(b.m->mountPoint);
    return c < 0 || (c == 0 && a.m < b.m);
  });
  size_t kept = 0;
  for (size_t i = 0; i < visible.size(); ++i) {
    if (i + 1 < visible.size() && visible[i + 1].head == visible[i].head &&
        visible[i + 1].m->mountPoint == visible[i].m->mountPoint)
      continue;
    visible[kept++] = visible[i];
  }
  visible.resize(kept);
  auto device = [](const MountEntry* m) { return std::pair(m->major, m->minor); };

  bool used[26];
  std::copy(taken, taken + 26, used);
  // The devices that have a letter (at most one for each letter, and those of mapped paths).
  std::vector<std::pair<unsigned, unsigned>> lettered;
  lettered.reserve(26 + mappedDirs.size());
  auto hasLetter = [&](std::pair<unsigned, unsigned> d) {
    return std::find(lettered.begin(), lettered.end(), d) != lettered.end();
  };
  auto isMapped = [&](std::string_view p) {
    return std::find(mappedDirs.begin(), mappedDirs.end(), p) != mappedDirs.end();
  };
  const MountEntry* root = nullptr;
  for (ByPath& v : visible) {
    const bool isRoot = std::string_view(v.m->mountPoint) == "/";
    const bool mapped = isMapped(v.m->mountPoint);
    if (isRoot) root = v.m;
    if (mapped && !hasLetter(device(v.m))) lettered.push_back(device(v.m));
    v.apart = isRoot || mapped;
  }

  std::vector<std::pair<int, std::string>> out;
  out.reserve(24);
  auto next = [&]() {
    for (int d = 3; d < 26; ++d)
      if (!used[d]) return d;
    return -1;
  };
  // "/" is C: whatever its type (an overlay or a bind of a subvolume included).
  if (!isMapped("/")) {
    int letter = !used[2] ? 2 : next();
    if (letter >= 0) {
      used[letter] = true;
      out.push_back({letter, "/"});
      if (root && !hasLetter(device(root))) lettered.push_back(device(root));
    }
  }
  // A file system mounted again (a bind mount of its root shows the same files) gets its letter
  // at the mount made first, which the table lists first, whichever path sorts first: of the
  // visible mounts that could have a letter, the first of each device in the table's order.
  std::erase_if(visible, [](const ByPath& v) { return !Letterable(*v.m); });
  std::vector<const MountEntry*> byDevice;
  byDevice.reserve(visible.size());
  for (const ByPath& v : visible) byDevice.push_back(v.m);
  std::sort(byDevice.begin(), byDevice.end(), [&](const MountEntry* a, const MountEntry* b) {
    return device(a) < device(b) || (device(a) == device(b) && a < b);
  });
  auto firstOfItsDevice = [&](const MountEntry* m) {
    return *std::lower_bound(byDevice.begin(), byDevice.end(), m,
                             [&](const MountEntry* a, const MountEntry* b) {
                               return device(a) < device(b);
                             }) == m;
  };
  for (const ByPath& v : visible) {
    const MountEntry* m = v.m;
    if (v.apart || hasLetter(device(m)) || !firstOfItsDevice(m)) continue;
    int letter = next();
    if (letter < 0) break;
    lettered.push_back(device(m));
    used[letter] = true;
    out.emplace_back(letter, m->mountPoint);
  }
  return out;
}

}  // namespace dos::detail
