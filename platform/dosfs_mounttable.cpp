// The host's mount table as text: its entries, and the letters its file systems get. Kept apart
// from the drive figures and the file services, so that what reads outside text stands alone.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dosfs_detail.h"

namespace dos::detail {

namespace {

// Undoes the octal escapes mountinfo writes for space, tab, newline and backslash.
std::string Unescape(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = [](char c) { return c >= '0' && c <= '7'; };
      if (oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
        out +=
            static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The next field of a line (its bytes up to a blank), taken off it; empty when none is left.
std::string_view NextField(std::string_view* line) {
  size_t i = 0;
  while (i < line->size() && (*line)[i] == ' ') ++i;
  const size_t end = std::min(line->find(' ', i), line->size());
  const std::string_view field = line->substr(i, end - i);
  line->remove_prefix(end);
  return field;
}

// A decimal number at the start of `s` (what follows it is ignored, as the kernel never writes
// any); false when there is none or it does not fit.
template <typename T>
bool Number(std::string_view s, T* out) {
  return std::from_chars(s.data(), s.data() + s.size(), *out).ec == std::errc{};
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// File systems that hold no disk of their own, or that must not be walked: kernel views,
// memory, network, images and containers' layers.
const std::set<std::string, std::less<>> kNeverLettered = {
    "proc",      "sysfs",    "cgroup",    "cgroup2",     "devpts",   "devtmpfs",   "tmpfs",
    "ramfs",     "tracefs",  "debugfs",   "securityfs",  "pstore",   "bpf",        "mqueue",
    "hugetlbfs", "configfs", "fusectl",   "binfmt_misc", "autofs",   "rpc_pipefs", "nfsd",
    "nfs",       "nfs4",     "cifs",      "smb3",        "smbfs",    "ncpfs",      "9p",
    "virtiofs",  "ceph",     "glusterfs", "afs",         "squashfs", "iso9660",    "cramfs",
    "erofs",     "overlay",  "aufs",      "fuse",        "efivarfs", "selinuxfs",  "nsfs",
    "zonefs",    "rootfs"};

const std::set<std::string, std::less<>> kDiskTypes = {
    "ext2", "ext3",  "ext4", "xfs", "btrfs",    "vfat", "exfat",
    "ntfs", "ntfs3", "f2fs", "jfs", "reiserfs", "zfs",  "hfsplus"};

bool Letterable(const MountEntry& m) {
  if (m.mountPoint == "/snap" || StartsWith(m.mountPoint, "/snap/")) return false;
  if (kNeverLettered.count(m.fsType) || StartsWith(m.fsType, "fuse.")) return false;
  if (m.root != "/") return false;  // a bind mount shows part of a file system lettered elsewhere
  return kDiskTypes.count(m.fsType) || StartsWith(m.source, "/dev/");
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
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super
    // The fields are read up to the first "-" and the two after it; what follows is not needed.
    std::string_view f[6];
    size_t before = 0;  // fields before the first "-"
    bool dash = false;
    for (std::string_view field; !(field = NextField(&line)).empty(); ++before) {
      if (field == "-") {
        dash = true;
        break;
      }
      if (before < 6) f[before] = field;
    }
    if (!dash || before < 6) continue;
    const std::string_view type = NextField(&line);
    const std::string_view source = NextField(&line);
    if (source.empty()) continue;
    MountEntry m;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !Number(f[0], &m.id) || !Number(f[1], &m.parent) ||
        !Number(f[2].substr(0, colon), &m.major) || !Number(f[2].substr(colon + 1), &m.minor))
      continue;
    m.root = Unescape(f[3]);
    m.mountPoint = Unescape(f[4]);
    m.fsType = Unescape(type);
    m.source = Unescape(source);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::pair<int, std::string>> AssignDriveLetters(
    const std::vector<MountEntry>& mounts, const bool taken[26],
    const std::vector<std::string>& mappedDirs) {
  // The mount seen at each path, in the bytewise order of paths (std::string compares as
  // unsigned char): of mounts on the same path, the later hides the earlier. Entries are
  // pointers into `mounts`, so their order there is the table's order.
  std::vector<const MountEntry*> visible;
  visible.reserve(mounts.size());
  for (const MountEntry& m : mounts) visible.push_back(&m);
  std::sort(visible.begin(), visible.end(), [](const MountEntry* a, const MountEntry* b) {
    const int c = a->mountPoint.compare(b->mountPoint);
    return c < 0 || (c == 0 && a < b);
  });
  size_t kept = 0;
  for (size_t i = 0; i < visible.size(); ++i) {
    if (i + 1 < visible.size() && visible[i + 1]->mountPoint == visible[i]->mountPoint) continue;
    visible[kept++] = visible[i];
  }
  visible.resize(kept);
  auto device = [](const MountEntry* m) { return std::pair(m->major, m->minor); };

  bool used[26];
  std::copy(taken, taken + 26, used);
  // The devices that have a letter (at most one for each letter, and those of mapped paths).
  std::vector<std::pair<unsigned, unsigned>> lettered;
  auto hasLetter = [&](std::pair<unsigned, unsigned> d) {
    return std::find(lettered.begin(), lettered.end(), d) != lettered.end();
  };
  auto isMapped = [&](std::string_view p) {
    return std::find(mappedDirs.begin(), mappedDirs.end(), p) != mappedDirs.end();
  };
  const MountEntry* root = nullptr;
  for (const MountEntry* m : visible) {
    if (m->mountPoint == "/") root = m;
    if (isMapped(m->mountPoint) && !hasLetter(device(m))) lettered.push_back(device(m));
  }

  std::vector<std::pair<int, std::string>> out;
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
  std::vector<const MountEntry*> candidates;
  for (const MountEntry* m : visible)
    if (Letterable(*m)) candidates.push_back(m);
  std::vector<const MountEntry*> byDevice = candidates;
  std::sort(byDevice.begin(), byDevice.end(), [&](const MountEntry* a, const MountEntry* b) {
    return device(a) < device(b) || (device(a) == device(b) && a < b);
  });
  std::vector<bool> first(mounts.size(), false);
  for (size_t i = 0; i < byDevice.size(); ++i)
    if (i == 0 || device(byDevice[i - 1]) != device(byDevice[i]))
      first[static_cast<size_t>(byDevice[i] - mounts.data())] = true;
  for (const MountEntry* m : candidates) {
    if (m->mountPoint == "/" || isMapped(m->mountPoint)) continue;
    if (!first[static_cast<size_t>(m - mounts.data())] || hasLetter(device(m))) continue;
    int letter = next();
    if (letter < 0) break;
    lettered.push_back(device(m));
    used[letter] = true;
    out.emplace_back(letter, m->mountPoint);
  }
  return out;
}

}  // namespace dos::detail
