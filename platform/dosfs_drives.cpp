// The drive table: a letter for each mapped directory and each local file system, each drive's
// directory resolved and its root opened on a worker within the bound, so that a dead share
// among them holds the start-up once and is listed all the same.
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dosfs_state.h"

namespace dos {

namespace fs {

DriveState gDrives[26];
int gCurrent = 2;
bool gCwdCheck = true;

namespace {

// Opens the directory at absolute host path `path` with no symbolic link anywhere on the way:
// a drive's directory, resolved once, that has since been replaced by a link is not followed
// (ELOOP). Returns the descriptor or -1 with errno set.
int OpenWithoutLinks(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM) return -1;
  // Kernels before 5.6 (or a filter that refuses the call): one component at a time.
  if (path.empty() || path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  UniqueFd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 1; cur.valid() && i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string name = path.substr(i, j - i);
    i = j + 1;
    if (name.empty() || name == ".") continue;
    cur.reset(detail::OpenDirAt(cur.get(), name.c_str()));
  }
  return cur.release();
}

// A drive's root as its worker opened it.
struct RootOpening {
  int err = 0;
  std::string real;  // the directory resolved, when it had to be
  UniqueFd fd;
  DirStatus st;
  bool local = false;  // its file system is on a local disk or in memory (OnLocalDisk)
};

// Whether the file system of the directory open at `fd` keeps its data on a local disk or in
// memory, so that no call on it waits on a server: the disk file systems and tmpfs. Any other
// (network, FUSE, overlays, images, kinds not known here) may.
bool OnLocalDisk(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs, ntfs3
    case 0xF2F52010:  // f2fs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x482B:      // hfsplus
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
      return true;
    default:
      return false;
  }
}

// Opens the drive directory `dir` (resolving it first unless `resolved`) and reads its status:
// the calls that wait on the drive's server when it is dead, run on a worker.
RootOpening OpenRootNow(std::string dir, bool resolved) {
  RootOpening r;
  if (!resolved) {
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real) {
      r.err = errno;
      return r;
    }
    dir = real;
    std::free(real);
    r.real = dir;
  }
  if ((r.err = faults::Check(faults::Call::OpenDir)) != 0) return r;
  r.fd.reset(OpenWithoutLinks(dir));
  if (!r.fd.valid()) {
    r.err = errno;
    return r;
  }
  if ((r.err = StatDirFd(r.fd.get(), &r.st)) != 0) r.fd.reset();
  r.local = r.err == 0 && OnLocalDisk(r.fd.get());
  return r;
}

}  // namespace

int OpenRoot(DriveState& d, UniqueFd* out, Frame* frame) {
  RootOpening r;
  if (int why = OnDrive(
          d, [dir = d.hostDir, resolved = d.resolved] { return OpenRootNow(dir, resolved); }, &r,
          "\\", true))
    return why;
  if (r.err) return r.err;
  d.local = r.local;
  if (StepsHere(d)) r.fd.CloseHere();  // as its steps run here
  if (!d.resolved && !r.real.empty()) {
    d.hostDir = r.real;
    d.resolved = true;
  }
  *frame = FrameOf("", r.st);
  *out = std::move(r.fd);
  return 0;
}

}  // namespace fs

using namespace fs;

namespace {

// What building the drive table learnt of one drive's directory, on the drive's worker.
struct DriveProbe {
  bool isDir = false;  // it resolved to an existing directory
  std::string real;    // resolved, symbolic links followed
  RootOpening root;    // its root opened (root.err when it cannot be)
};

DriveProbe ProbeNow(const std::string& dir) {
  DriveProbe p;
  if (faults::Check(faults::Call::Resolve) != 0) return p;
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return p;
  p.real = real;
  std::free(real);
  struct stat st {};
  if (::stat(p.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return p;
  p.isDir = true;
  p.root = OpenRootNow(p.real, true);
  return p;
}

// A drive's directory being looked at on its worker.
struct Probing {
  std::string dir;  // as given
  bounded::LanePtr lane = std::make_shared<bounded::Lane>();
  bounded::Pending<DriveProbe> pending;
};

Probing StartProbe(const std::string& dir) {
  Probing p;
  p.dir = dir;
  p.pending = bounded::Start<DriveProbe>([dir] { return ProbeNow(dir); }, p.lane);
  return p;
}

// Sets up drive `n` with its root as current directory, from its probe: `probe` is none when the
// probe did not answer (the drive is listed on its directory as given, to be resolved when its
// root answers). A directory that exists but cannot be opened is listed too: entering it fails
// as entering a directory that has gone does. Returns false when there is no directory there.
bool SetDrive(int n, const Probing& probing, std::optional<DriveProbe> probe, bool mapped) {
  if (probe && !probe->isDir) return false;
  if (!probe && (probing.dir.empty() || probing.dir[0] != '/')) return false;
  DriveState& d = gDrives[n];
  d = DriveState{};
  d.present = true;
  d.mapped = mapped;
  d.lane = probing.lane;
  d.resolved = probe.has_value();
  d.local = probe && probe->root.err == 0 && probe->root.local;
  d.hostDir = probe ? probe->real : probing.dir;
  Frame root;
  if (probe && probe->root.err == 0) {
    root = FrameOf("", probe->root.st);
    if (n == gCurrent) {
      root.fd = Share(std::move(probe->root.fd));
      gCwdCheck = false;
    } else {
      root.status.reset();
    }
  }
  // Otherwise the root is known by no device and inode yet: its first opening starts the path
  // afresh from what is there.
  ResetPath(d, std::move(root));
  return true;
}

bool SetDrive(int n, const std::string& dir, bool mapped) {
  Probing probing = StartProbe(dir);
  std::optional<DriveProbe> probe = probing.pending.Wait();
  return SetDrive(n, probing, std::move(probe), mapped);
}

std::string ProcessCwd() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

void ClearDrives() {
  for (DriveState& d : gDrives) d = DriveState{};
  gCurrent = 2;
  gCwdCheck = true;
}

bool MapDrive(char letter, const std::string& hostDir) {
  char c = Upper(letter);
  if (c < 'A' || c > 'Z') return false;
  int n = c - 'A';
  bool hadCurrent = ValidDrive(gCurrent);
  if (!SetDrive(n, hostDir, true)) return false;
  if (!hadCurrent && n != gCurrent) setdisk(n);  // the first drive there is becomes current
  return true;
}

void BuildDriveTable(const std::vector<std::pair<char, std::string>>& mapped) {
  ClearDrives();
  gCurrent = -1;  // so that no drive takes the descriptor before the current one is chosen
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + faults::Bound();
  // Every directory is looked at on a worker of its own, all at once, and all are waited for
  // within one bound: a dead share among them holds the start-up for that bound once, and is
  // listed all the same.
  std::vector<std::pair<int, Probing>> mappedProbes;
  for (const auto& [letter, dir] : mapped) {
    char c = Upper(letter);
    if (c >= 'A' && c <= 'Z' && !dir.empty()) mappedProbes.emplace_back(c - 'A', StartProbe(dir));
  }
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<detail::MountEntry> mounts = detail::ParseMountInfo(text.str());
  // The file systems that get a letter when nothing is mapped are looked at meanwhile; the
  // mapped letters can only take some of them away.
  std::map<std::string, Probing> mountProbes;
  {
    const bool none[26] = {};
    for (const auto& [n, path] : detail::AssignDriveLetters(mounts, none, {}))
      mountProbes.emplace(path, StartProbe(path));
  }

  bool taken[26] = {};
  std::vector<std::string> mappedDirs;
  for (auto& [n, probing] : mappedProbes) {
    std::optional<DriveProbe> probe = probing.pending.WaitUntil(deadline);
    const std::string real = probe ? probe->real : probing.dir;
    if (SetDrive(n, probing, std::move(probe), true)) {
      taken[n] = true;
      mappedDirs.push_back(real);
    }
  }
  for (const auto& [n, path] : detail::AssignDriveLetters(mounts, taken, mappedDirs)) {
    auto it = mountProbes.find(path);
    if (it == mountProbes.end()) it = mountProbes.emplace(path, StartProbe(path)).first;
    // One started only now is given a moment of its own even when the bound has passed.
    std::optional<DriveProbe> probe = it->second.pending.WaitUntil(
        std::max(deadline, Clock::now() + std::chrono::milliseconds(50)));
    SetDrive(n, it->second, std::move(probe), false);
  }

  std::string cwd = ProcessCwd();
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const DriveState& d = gDrives[i];
    if (!d.present || !IsPathPrefix(d.hostDir, cwd)) continue;
    if (best < 0 || d.hostDir.size() > gDrives[best].hostDir.size() ||
        (d.hostDir.size() == gDrives[best].hostDir.size() && d.mapped && !gDrives[best].mapped))
      best = i;
  }
  if (best < 0)
    for (int i = 0; i < 26 && best < 0; ++i)
      if (gDrives[i].present) best = i;
  gCurrent = best < 0 ? 2 : best;
  gCwdCheck = true;
  EnsureCwd();
}

std::vector<Drive> Drives() {
  std::vector<Drive> out;
  for (int i = 0; i < 26; ++i)
    if (gDrives[i].present) out.push_back(Drive{i, gDrives[i].hostDir, gDrives[i].mapped});
  return out;
}

bool DriveExists(int drive) {
  return ValidDrive(drive);
}

namespace detail {

std::optional<std::string> DriveHostDir(int drive) {
  if (!ValidDrive(drive)) return std::nullopt;
  return gDrives[drive].hostDir;
}

}  // namespace detail

}  // namespace dos
