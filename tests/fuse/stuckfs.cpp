// A small FUSE file system of the tests' own, standing in for a network share: it serves a
// fixed tree, and a test stops its server (SIGSTOP) to make every call on it wait, as on a share
// whose server stopped answering. Nothing is cached by the kernel, so each call reaches it.
//
//   /            directory
//   /d           directory
//   /d/f         file of 4096 bytes
//   /d/e         directory (empty)
//   /g           file of 100 bytes
//   /w0 ...      with EMPTY_DIRS, that many empty directories more
//
// Run as: stuckfs MOUNTPOINT [EMPTY_DIRS [STOP_AT]] (in the foreground, single-threaded); it
// unmounts on SIGTERM. With STOP_AT, the server stops itself (SIGSTOP) the first time it is asked
// for the status of that path, so that a test finds the call under way stuck on it.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Node {
  const char* path;
  bool dir;
  off_t size;
};
const Node kNodes[] = {
    {"/", true, 0}, {"/d", true, 0}, {"/d/f", false, 4096}, {"/d/e", true, 0}, {"/g", false, 100},
};

// The empty directories /w0 ... below the root (EMPTY_DIRS), and the path whose status stops
// the server (STOP_AT), until it has.
int gEmptyDirs = 0;
const char* gStopAt = nullptr;
const Node kEmptyDir = {"", true, 0};

// The number N of an empty directory "/wN", or -1.
int EmptyDirOf(const char* path) {
  if (path[0] != '/' || path[1] != 'w' || path[2] == '\0') return -1;
  int n = 0;
  for (const char* p = path + 2; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 1000000) return -1;
    n = n * 10 + (*p - '0');
  }
  return n < gEmptyDirs ? n : -1;
}

const Node* Find(const char* path) {
  for (const Node& n : kNodes)
    if (std::strcmp(n.path, path) == 0) return &n;
  return EmptyDirOf(path) >= 0 ? &kEmptyDir : nullptr;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  if (gStopAt && std::strcmp(path, gStopAt) == 0) {
    gStopAt = nullptr;
    std::raise(SIGSTOP);
  }
  const Node* n = Find(path);
  if (!n) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  st->st_mode = n->dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st->st_nlink = n->dir ? 2 : 1;
  st->st_size = n->size;
  st->st_mtime = 946684800;  // 2000-01-01
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  const Node* self = Find(path);
  if (!self || !self->dir) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  const std::string prefix = std::strcmp(path, "/") == 0 ? "/" : std::string(path) + "/";
  for (const Node& n : kNodes) {
    const std::string p = n.path;
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0) continue;
    if (p.find('/', prefix.size()) != std::string::npos) continue;
    // Each entry's type goes with its name, as the listings of real shares give it.
    struct stat type {};
    type.st_mode = n.dir ? S_IFDIR : S_IFREG;
    fill(buf, p.c_str() + prefix.size(), &type, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  if (std::strcmp(path, "/") == 0) {
    struct stat type {};
    type.st_mode = S_IFDIR;
    for (int i = 0; i < gEmptyDirs; ++i)
      fill(buf, ("w" + std::to_string(i)).c_str(), &type, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int Open(const char* path, fuse_file_info*) {
  const Node* n = Find(path);
  return !n ? -ENOENT : n->dir ? -EISDIR : 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  const Node* n = Find(path);
  if (!n || n->dir) return -ENOENT;
  if (offset >= n->size) return 0;
  const size_t left = static_cast<size_t>(n->size - offset);
  const size_t count = size < left ? size : left;
  std::memset(buf, 'x', count);
  return static_cast<int>(count);
}

int StatFs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_blocks = 1024;
  st->f_bfree = st->f_bavail = 512;
  st->f_namemax = 255;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  if (argc >= 3) gEmptyDirs = std::atoi(argv[2]);
  if (argc == 4 && argv[3][0] != '\0') gStopAt = argv[3];
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.statfs = StatFs;
  char* args[] = {argv[0],
                  const_cast<char*>("-f"),
                  const_cast<char*>("-s"),
                  const_cast<char*>("-o"),
                  const_cast<char*>("fsname=stuckfs,default_permissions"),
                  argv[1],
                  nullptr};
  return fuse_main(6, args, &ops, nullptr);
}
