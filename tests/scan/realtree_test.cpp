// A scan of a real tree of this machine agrees with an independent count over the same tree:
// every file below each root directory once, a hard-linked file's bytes with its first link in
// the walk's order, never leaving the file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/dosfs.h"
#include "scan/scanstate.h"
#include "tests/support/mainwindow.h"

namespace {

struct Sum {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
};

class IndependentCount {
 public:
  explicit IndependentCount(dev_t dev) : dev_(dev) {}

  // The walk's order: a directory's files first, then its subdirectories, each in readdir order.
  void walk(const std::string& dir, Sum& sum) {
    for (const std::string& s : files(dir, sum)) {
      if (isMountRoot(dir + "/" + s)) continue;
      walk(dir + "/" + s, sum);
    }
  }

  // Adds the files of one directory; returns its subdirectories on the same device.
  std::vector<std::string> files(const std::string& dir, Sum& sum) {
    std::vector<std::string> subdirs;
    DIR* d = opendir(dir.c_str());
    if (!d) return subdirs;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (st.st_dev == dev_) subdirs.push_back(name);
        continue;
      }
      ++sum.files;
      if (st.st_nlink > 1 && !seen_.insert({st.st_dev, st.st_ino}).second) continue;
      sum.bytes += st.st_size;
    }
    closedir(d);
    return subdirs;
  }

  // A directory where another mount starts (same device, as a bind mount) is not walked.
  static bool isMountRoot(const std::string& path) {
    static const std::set<std::string> mounts = [] {
      std::set<std::string> m;
      if (FILE* f = fopen("/proc/self/mountinfo", "r")) {
        char line[4096];
        while (fgets(line, sizeof line, f)) {
          char mountPoint[4096];
          if (sscanf(line, "%*s %*s %*s %*s %4095s", mountPoint) == 1) m.insert(mountPoint);
        }
        fclose(f);
      }
      return m;
    }();
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) && mounts.count(resolved);
  }

 private:
  dev_t dev_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

TEST(RealTree, ScanOfUsrMatchesAnIndependentCount) {
  const char* env = std::getenv("BEXLOR_REAL_TREE");
  const std::string root = env && *env ? env : "/usr";
  struct stat rootStat;
  if (stat(root.c_str(), &rootStat) != 0) GTEST_SKIP() << root << " is not there";
  ScanDrive(root, 'Y');
  ASSERT_EQ(NotCompleteScan, 0);

  std::map<std::string, Sum> fromScan;
  std::int64_t scanBytes = 0, scanFiles = 0;
  for (const Spreadsheet& r : TableRows()) {
    if (r.szColDirName == "free space") continue;
    fromScan[r.hostDir] = {r.nColDirSize, r.nColDirTotalFiles};
    scanBytes += r.nColDirSize;
    scanFiles += r.nColDirTotalFiles;
  }

  IndependentCount count(rootStat.st_dev);
  std::string top = dos::Drives().back().hostDir;
  for (const dos::Drive& d : dos::Drives()) {
    if (d.number == 'Y' - 'A') top = d.hostDir;
  }
  // The root's own files, then each root directory in readdir order, sharing one link set.
  Sum own;
  const std::vector<std::string> rootDirs = count.files(top, own);
  EXPECT_EQ(fromScan[top].bytes, own.bytes);
  EXPECT_EQ(fromScan[top].files, own.files);
  std::int64_t bytes = own.bytes, files = own.files;
  int compared = 0;
  for (const std::string& name : rootDirs) {
    if (IndependentCount::isMountRoot(top + "/" + name)) continue;
    Sum sum;
    count.walk(top + "/" + name, sum);
    bytes += sum.bytes;
    files += sum.files;
    const auto it = fromScan.find(top + "/" + name);
    if (it == fromScan.end()) continue;  // a mount root: neither side walks it
    SCOPED_TRACE(name);
    EXPECT_EQ(it->second.bytes, sum.bytes);
    EXPECT_EQ(it->second.files, sum.files);
    ++compared;
  }
  EXPECT_EQ(scanBytes, bytes);
  EXPECT_EQ(scanFiles, files);
  std::printf(
      "[ real tree ] %s: %d root directories, %lld files, %lld bytes, scan and count agree\n",
      top.c_str(), compared, static_cast<long long>(files), static_cast<long long>(bytes));
}

}  // namespace
