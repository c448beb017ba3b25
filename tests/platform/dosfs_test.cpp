// The DOS-style file services over fixture trees mapped as drives.
#include "platform/dosfs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "tests/support/fstree.h"

namespace {

constexpr int X = 'X' - 'A';
constexpr int Y = 'Y' - 'A';
constexpr char kSlashStandIn[] = "\xEF\x81\x9C";  // U+F05C

struct Found {
  std::string name;
  int attrib;
  std::int64_t size;
};

std::vector<Found> Search(const std::string& path, int attrib) {
  std::vector<Found> out;
  dos::ffblk blk;
  for (int rc = dos::findfirst(path.c_str(), &blk, attrib); rc == 0; rc = dos::findnext(&blk))
    out.push_back({blk.ff_name, blk.ff_attrib, blk.ff_fsize});
  return out;
}

std::vector<std::string> Names(const std::string& path, int attrib) {
  std::vector<std::string> out;
  for (const Found& f : Search(path, attrib)) out.push_back(f.name);
  return out;
}

// The host's own order of a directory's names, without "." and "..".
std::vector<std::string> HostOrder(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr);
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

[[maybe_unused]] int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

class DosFs : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Clear();
    dos::ClearDrives();
  }
  void TearDown() override {
    faults::Clear();
    dos::EndWalk();
    dos::ClearDrives();
  }
  void MapX() { ASSERT_TRUE(dos::MapDrive('X', t.root())); }

  TempTree t;
};

TEST_F(DosFs, MappingAndCurrentDrive) {
  TempTree other;
  other.dir("sub");
  t.dir("a");
  EXPECT_FALSE(dos::MapDrive('Q', t.path("missing")));
  t.file("plain", 1);
  EXPECT_FALSE(dos::MapDrive('Q', t.path("plain")));
  EXPECT_FALSE(dos::DriveExists('Q' - 'A'));

  // Mapped through a symbolic link, the drive's directory is the resolved one.
  t.symlink(t.root(), "self");
  ASSERT_TRUE(dos::MapDrive('x', t.path("self")));
  ASSERT_TRUE(dos::MapDrive('Y', other.root()));
  std::vector<dos::Drive> drives = dos::Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].number, X);
  EXPECT_EQ(drives[0].hostDir, t.root());
  EXPECT_TRUE(drives[0].mapped);

  EXPECT_EQ(dos::getdisk(), X);  // the first drive there is
  EXPECT_EQ(dos::setdisk(Y), 26);
  EXPECT_EQ(dos::getdisk(), Y);
  EXPECT_EQ(dos::setdisk(5), 26);  // no such drive: ignored
  EXPECT_EQ(dos::getdisk(), Y);

  // A path naming another drive changes that drive's current directory only.
  ASSERT_EQ(dos::chdir("X:\\a"), 0);
  EXPECT_EQ(dos::getcwd(), "Y:\\");
  ASSERT_EQ(dos::chdir("sub"), 0);
  dos::setdisk(X);
  EXPECT_EQ(dos::getcwd(), "X:\\a");
  EXPECT_EQ(dos::current_host_dir(), t.path("a"));
  dos::setdisk(Y);
  EXPECT_EQ(dos::getcwd(), "Y:\\sub");
  EXPECT_EQ(dos::chdir("Q:\\"), -1);
  EXPECT_EQ(errno, ENOENT);

  // Remapping a letter starts it at its new root.
  ASSERT_TRUE(dos::MapDrive('Y', t.root()));
  EXPECT_EQ(dos::getcwd(), "Y:\\");
  EXPECT_EQ(dos::current_host_dir(), t.root());
}

TEST_F(DosFs, ChdirSpellingAndCaseInsensitiveLookup) {
  t.dir("Foo/Bar");
  t.dir("foo/inner");
  t.dir("Other/Deep");
  MapX();
  // Neither "FOO" nor "fOO" exists exactly: the first case-insensitive match in the host's order.
  std::string firstFoo;
  for (const std::string& n : HostOrder(t.root()))
    if (firstFoo.empty() && (n == "Foo" || n == "foo")) firstFoo = n;

  struct Case {
    const char* path;
    const char* cwd;
  } cases[] = {
      {"Foo", "X:\\Foo"},
      {"foo", "X:\\foo"},
      {"FOO", nullptr},
      {"x:\\Foo\\BAR", "X:\\Foo\\Bar"},
      {"\\other\\deep", "X:\\Other\\Deep"},
      {"Other\\.\\Deep\\..", "X:\\Other"},
      {"\\", "X:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(dos::chdir("\\"), 0);
    ASSERT_EQ(dos::chdir(c.path), 0) << std::strerror(errno);
    std::string want = c.cwd ? c.cwd : "X:\\" + firstFoo;
    EXPECT_EQ(dos::getcwd(), want);
  }

  // Failures leave the current directory as it was, a path with several components included.
  ASSERT_EQ(dos::chdir("\\Foo"), 0);
  struct Bad {
    const char* path;
    int err;
  } bad[] = {{"Bar\\missing", ENOENT}, {"..\\..", ENOENT}, {"nothing", ENOENT}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.path);
    EXPECT_EQ(dos::chdir(b.path), -1);
    EXPECT_EQ(errno, b.err);
    EXPECT_EQ(dos::getcwd(), "X:\\Foo");
  }
  ASSERT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(dos::chdir(".."), -1);  // at the root
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::getcwd(), "X:\\");

  // A search by name follows the same rule.
  EXPECT_EQ(Names("foo", 0x10), std::vector<std::string>{"foo"});
  EXPECT_EQ(Names("X:\\Foo", 0x10), std::vector<std::string>{"Foo"});
  EXPECT_EQ(Names("FOO", 0x10), std::vector<std::string>{firstFoo});
}

TEST_F(DosFs, BackslashInHostNamesRoundTrips) {
  t.dir("a\\b");
  t.file("a\\b/c\\d", 7);
  MapX();
  std::string dir = std::string("a") + kSlashStandIn + "b";
  std::string file = std::string("c") + kSlashStandIn + "d";
  EXPECT_EQ(Names("*.*", dos::FA_DIREC), std::vector<std::string>{dir});
  ASSERT_EQ(dos::chdir(dir.c_str()), 0);
  EXPECT_EQ(dos::getcwd(), "X:\\" + dir);
  EXPECT_EQ(dos::current_host_dir(), t.root() + "/a\\b");
  std::vector<Found> files = Search("X:\\" + dir + "\\" + file, 0x27);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, file);
  EXPECT_EQ(files[0].size, 7);
  ASSERT_EQ(dos::chdir("\\"), 0);
  ASSERT_EQ(dos::chdir_host(t.root() + "/a\\b"), 0);
  EXPECT_EQ(dos::getcwd(), "X:\\" + dir);

  // Bytes that are no UTF-8 stay as they are, both ways.
  const std::string latin1 = "caf\xe9";
  t.file("a\\b/" + latin1 + "/\xff\xfe", 3);
  ASSERT_EQ(dos::chdir(latin1.c_str()), 0);
  EXPECT_EQ(dos::getcwd(), "X:\\" + dir + "\\" + latin1);
  EXPECT_EQ(Names("*.*", 0x27), std::vector<std::string>{"\xff\xfe"});
}

TEST_F(DosFs, PatternsAndDotEntries) {
  t.file("README.TXT", 10);
  t.file("noext", 20);
  t.dir("sub");
  t.dir("sub.d");
  t.file("sub/inner", 1);
  MapX();

  // At the root there is no "." or "..", and every entry comes in the host's order.
  std::vector<std::string> all = HostOrder(t.root());
  EXPECT_EQ(Names("*.*", 0x37), all);
  EXPECT_EQ(Names("X:\\*", 0x37), all);
  std::vector<std::string> noDot;
  for (const std::string& n : all)
    if (n.find('.') == std::string::npos) noDot.push_back(n);
  EXPECT_EQ(Names("*.", 0x37), noDot);

  ASSERT_EQ(dos::chdir("sub"), 0);
  EXPECT_EQ(Names("*.*", 0x10), (std::vector<std::string>{".", "..", "inner"}));
  EXPECT_EQ(Names("*.", 0x10), (std::vector<std::string>{".", "..", "inner"}));
  EXPECT_EQ(Names("*.*", 0x27), (std::vector<std::string>{"inner"}));
  EXPECT_EQ(Names("X:\\*.txt", 0x27), (std::vector<std::string>{"README.TXT"}));
  EXPECT_EQ(Names("..\\readme.txt", 0x27), (std::vector<std::string>{"README.TXT"}));

  // A path naming a directory finds its entry in its parent; a drive's root has none.
  EXPECT_EQ(Names("X:\\SUB", 0x10), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(Names("X:\\SUB", 0x27), std::vector<std::string>{});
  for (const char* path : {"X:", "X:\\", "\\", "X:\\sub\\", "Q:\\*.*", "X:\\missing\\*.*"}) {
    SCOPED_TRACE(path);
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst(path, &blk, 0x37), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  dos::ffblk done;
  EXPECT_EQ(dos::findnext(&done), -1);
}

TEST_F(DosFs, AttributeMasks) {
  t.file(".hidden", 5);
  t.file("plain", 6);
  t.file("readonly", 7);
  t.chmod("readonly", 0444);
  t.dir(".git");
  t.dir("dir");
  MapX();

  struct Case {
    int mask;
    std::vector<std::string> want;
  } cases[] = {
      {0x27, {".hidden", "plain", "readonly"}},
      {0x10, {".git", "dir", "plain", "readonly"}},
      {0x00, {"plain", "readonly"}},
      {0x02, {".hidden", "plain", "readonly"}},
      // The walk's search for directories to enter: no file, hidden or not.
      {0x12 | dos::FA_DIRONLY, {".git", "dir"}},
      {dos::FA_DIRONLY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> got = Names("*.*", c.mask);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
  int readonly = geteuid() == 0 ? 0 : dos::FA_RDONLY;  // root can write anything
  for (const Found& f : Search("*.*", 0x37)) {
    SCOPED_TRACE(f.name);
    int want = f.name == ".hidden"    ? dos::FA_HIDDEN | dos::FA_ARCH
               : f.name == ".git"     ? dos::FA_HIDDEN | dos::FA_DIREC
               : f.name == "dir"      ? dos::FA_DIREC
               : f.name == "readonly" ? dos::FA_ARCH | readonly
                                      : dos::FA_ARCH;
    EXPECT_EQ(f.attrib, want);
  }
}

TEST_F(DosFs, DatesAndSizes) {
  t.file("big", std::int64_t{5} << 32);  // sparse: takes no room
  t.file("old", 1);
  t.file("new", 1);
  t.file("y2001", 1);
  t.date("old", 1975, 6, 1);
  t.date("new", 2110, 1, 1);
  t.date("y2001", 2001, 2, 3);
  t.dir("d");
  t.date("d", 1999, 12, 31);
  MapX();
  struct Case {
    const char* path;
    std::int64_t size;
    std::uint16_t date;
    std::uint16_t time;
  } cases[] = {
      {"big", std::int64_t{5} << 32, 0xFFFF, 0xFFFF},
      {"old", 1, 0, 0},
      {"new", 1, 0, 0},
      {"y2001", 1, (21 << 9) | (2 << 5) | 3, 12 << 11},
      {"X:\\D", 0, (19 << 9) | (12 << 5) | 31, 12 << 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dos::ffblk blk;
    ASSERT_EQ(dos::findfirst(c.path, &blk, 0x37), 0);
    EXPECT_EQ(blk.ff_fsize, c.size);
    if (c.date != 0xFFFF) {
      EXPECT_EQ(blk.ff_fdate, c.date);
      EXPECT_EQ(blk.ff_ftime, c.time);
    }
  }
}

TEST_F(DosFs, SymbolicLinksAreFilesNeverEntered) {
  t.dir("dir/inside");
  t.file("plain", 3);
  t.symlink("dir", "ldir");
  t.symlink("plain", "lfile");
  t.symlink("nowhere-at-all", "dangling");
  t.symlink("..", "dir/up");  // would loop
  // Opening a pipe would block: nothing is ever opened but directories.
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  MapX();
  std::vector<Found> files = Search("*.*", 0x27);
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  ASSERT_EQ(files.size(), 5u);
  struct Want {
    const char* name;
    std::int64_t size;  // the link's own: the length of its target
    int attrib;
  } want[] = {{"dangling", 14, 0},
              {"ldir", 3, 0},
              {"lfile", 5, 0},
              {"pipe", 0, 0},
              {"plain", 3, dos::FA_ARCH}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(files[i].name, want[i].name);
    EXPECT_EQ(files[i].size, want[i].size);
    EXPECT_EQ(files[i].attrib, want[i].attrib);
  }
  for (const Found& f : Search("*.*", 0x10)) {
    if (f.attrib & dos::FA_DIREC) {
      EXPECT_EQ(f.name, "dir");
    }
  }
  for (const char* path : {"ldir", "ldir\\inside", "dir\\up", "lfile"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dos::chdir(path), -1);
    EXPECT_EQ(dos::getcwd(), "X:\\");
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst((std::string(path) + "\\*.*").c_str(), &blk, 0x37), -1);
  }
}

}  // namespace

namespace {

// A mount for the duration of a test; tests that need one skip where the host refuses it.
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* data = nullptr)
      : target_(target) {
    ok_ = ::mount(source.c_str(), target.c_str(), type, flags, data) == 0;
  }
  ~Mount() {
    if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string target_;
  bool ok_ = false;
};

TEST_F(DosFs, OtherMountsAndLoopsAreNeitherListedNorEntered) {
  t.dir("a/loop");
  t.dir("a/tmp");
  t.dir("a/plain");
  Mount bind(t.root(), t.path("a/loop"), nullptr, MS_BIND);  // the same file system, looping
  if (!bind.ok()) GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  Mount tmp("none", t.path("a/tmp"), "tmpfs", 0, "size=1m");  // another device
  ASSERT_TRUE(tmp.ok()) << std::strerror(errno);
  MapX();
  ASSERT_EQ(dos::chdir("a"), 0);
  EXPECT_EQ(Names("*.*", 0x10), (std::vector<std::string>{".", "..", "plain"}));
  for (const char* path : {"loop", "tmp", "loop\\a"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dos::chdir(path), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(dos::getcwd(), "X:\\a");
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst((std::string(path) + "\\*.*").c_str(), &blk, 0x37), -1);
  }
  // A mapped drive may itself be a mount root; its own directories are entered as usual.
  ASSERT_TRUE(dos::MapDrive('Y', t.path("a/loop")));
  dos::setdisk(Y);
  EXPECT_EQ(dos::chdir("a\\plain"), 0);
}

// A walk that reads nothing ahead lists directories by their type alone and looks at each when
// a search returns it: what it is shown is what a search outside a walk shows, less what went
// or was never to be entered.
TEST_F(DosFs, WalkOnOneThreadShowsDirectoriesAsOutsideAWalk) {
  t.file("a/f", 5);
  t.dir("a/plain/below");
  t.dir("a/.hidden");
  t.dir("a/gone");
  t.dir("a/tmp");
  t.dir("a/loop");
  t.date("a/plain", 1999, 12, 31);
  t.date("a/.hidden", 2001, 2, 3);
  Mount tmp("none", t.path("a/tmp"), "tmpfs", 0, "size=1m");  // another device
  Mount bind(t.root(), t.path("a/loop"), nullptr, MS_BIND);   // the same one, looping
  MapX();
  ASSERT_EQ(dos::chdir("a"), 0);
  struct Shown {
    std::string name;
    int attrib;
    std::uint16_t date;
    bool operator==(const Shown& o) const {
      return name == o.name && attrib == o.attrib && date == o.date;
    }
  };
  auto dirs = [] {
    std::vector<Shown> out;
    dos::ffblk blk;
    for (int rc = dos::findfirst("*.*", &blk, 0x10); rc == 0; rc = dos::findnext(&blk))
      if (blk.ff_name != "." && blk.ff_name != "..")
        out.push_back({blk.ff_name, blk.ff_attrib, blk.ff_fdate});
    std::sort(out.begin(), out.end(),
              [](const Shown& x, const Shown& y) { return x.name < y.name; });
    return out;
  };
  std::vector<Shown> outside = dirs();
  outside.erase(std::remove_if(outside.begin(), outside.end(),
                               [](const Shown& d) { return d.name == "gone"; }),
                outside.end());
  ASSERT_EQ(outside.size(), tmp.ok() && bind.ok() ? 3u : 5u);  // f, plain, .hidden (and mounts)

  dos::SetWalkThreads(1);
  dos::BeginWalk();
  EXPECT_EQ(Names("*.*", 0x27), std::vector<std::string>{"f"});  // lists the directory
  ASSERT_EQ(::rmdir(t.path("a/gone").c_str()), 0);
  EXPECT_EQ(dirs(), outside);
  // Each is entered as the walker enters it, right after its search returned it.
  dos::ffblk blk;
  int entered = 0;
  for (int rc = dos::findfirst("*.*", &blk, 0x10); rc == 0; rc = dos::findnext(&blk)) {
    if (!(blk.ff_attrib & dos::FA_DIREC) || blk.ff_name == "." || blk.ff_name == "..") continue;
    ASSERT_EQ(dos::chdir((".\\" + blk.ff_name).c_str()), 0) << blk.ff_name;
    EXPECT_EQ(dos::getcwd(), "X:\\a\\" + blk.ff_name);
    if (blk.ff_name == "plain") {
      EXPECT_EQ(Names("*.*", 0x10).size(), 3u);  // ".", ".." and below
    }
    ASSERT_EQ(dos::chdir(".."), 0);
    ++entered;
  }
  EXPECT_EQ(entered, static_cast<int>(outside.size()) - 1);
  // The dates of the directories, looked up by name as the rows do.
  dos::ffblk own;
  ASSERT_EQ(dos::findfirst("X:\\a\\plain", &own, 0x10), 0);
  EXPECT_EQ(own.ff_fdate, (19 << 9) | (12 << 5) | 31);
  dos::EndWalk();
  dos::SetWalkThreads(0);
}

TEST_F(DosFs, HardLinksCountOncePerWalkInWalkOrder) {
  t.file("first", 1000);
  t.file("single", 10);
  t.hardlink("first", "sub/second");
  t.hardlink("first", "sub/third");
  MapX();
  auto walk = [] {
    std::vector<Found> seen;
    dos::BeginWalk();
    for (const Found& f : Search("X:\\*.*", 0x27)) seen.push_back(f);
    EXPECT_EQ(dos::chdir("sub"), 0);
    for (const Found& f : Search("X:\\sub\\*.*", 0x27)) seen.push_back(f);
    EXPECT_EQ(dos::chdir(".."), 0);
    dos::EndWalk();
    std::sort(seen.begin(), seen.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    return seen;
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<Found> seen = walk();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, "first");
    EXPECT_EQ(seen[0].size, 1000);
    EXPECT_EQ(seen[1].size, 0);   // second
    EXPECT_EQ(seen[2].size, 10);  // single
    EXPECT_EQ(seen[3].size, 0);   // third
  }
  // A directory search is no file search, and outside a walk every link has its size.
  dos::BeginWalk();
  EXPECT_EQ(Search("sub\\second", 0x10)[0].size, 1000);
  EXPECT_EQ(Search("sub\\second", 0x27)[0].size, 1000);
  EXPECT_EQ(Search("sub\\third", 0x27)[0].size, 0);
  dos::EndWalk();
  EXPECT_EQ(Search("sub\\third", 0x27)[0].size, 1000);
}

// Nested directories far past the host's path length, made and removed one level at a time.
void MakeChain(const std::string& root, const std::string& name, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << std::strerror(errno);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
}

void RemoveChain(const std::string& root, const std::string& name, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth - 1 && fd >= 0; ++i) {
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  for (int i = 0; i < depth && fd >= 0; ++i) {
    EXPECT_EQ(::unlinkat(fd, name.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
  }
  if (fd >= 0) ::close(fd);
}

// A long read of a directory on a local disk, which runs on the calling thread, serves the
// walk's pump as it goes, and a pump that asks to stop ends the read: a Stop is served inside
// one huge directory.
TEST_F(DosFs, ALongReadServesThePumpAndStopsWhenAsked) {
  constexpr int kFiles = 40000;
  for (int i = 0; i < kFiles; ++i) t.file("f" + std::to_string(i), 1);
  MapX();
  dos::setdisk(X);
  ASSERT_EQ(dos::chdir("X:\\"), 0);
  int served = 0;
  dos::SetWaitPump([&served] {
    ++served;
    return false;
  });
  dos::BeginWalk();
  const size_t found = Search("*.*", 0).size();
  dos::EndWalk();
  dos::SetWaitPump(nullptr);
  EXPECT_GE(served, 1);
  EXPECT_LT(found, static_cast<size_t>(kFiles));
}

TEST_F(DosFs, LongNamesPastThePathLimit) {
  const std::string name(200, 'n');
  const int depth = 60;
  MakeChain(t.root(), name, depth);
  MapX();
  int fds = OpenFds();
  for (int i = 0; i < depth; ++i)
    ASSERT_EQ(dos::chdir(name.c_str()), 0) << i << std::strerror(errno);
  std::string cwd = dos::getcwd();
  EXPECT_EQ(cwd.size(), 2 + depth * (name.size() + 1));
  EXPECT_GT(cwd.size(), 12000u);
  EXPECT_EQ(dos::current_host_dir().size(), t.root().size() + depth * (name.size() + 1));
  EXPECT_EQ(OpenFds(), fds);
  // The walker's searches at the bottom: its files by full path, its own entry in its parent.
  dos::ffblk blk;
  EXPECT_EQ(dos::findfirst((cwd + "\\*.*").c_str(), &blk, 0x10), 0);
  EXPECT_EQ(blk.ff_name, ".");
  EXPECT_EQ(dos::findfirst(cwd.c_str(), &blk, 0x10), 0);
  EXPECT_EQ(blk.ff_name, name);
  // Entering the same place again from the host path.
  ASSERT_EQ(dos::chdir("\\"), 0);
  ASSERT_EQ(dos::chdir_host(t.root() + std::string("/") + name + "/" + name), 0);
  EXPECT_EQ(dos::getcwd().size(), 2 + 2 * (name.size() + 1));
  ASSERT_EQ(dos::chdir(cwd.c_str()), 0);
  for (int i = 0; i < depth; ++i) ASSERT_EQ(dos::chdir(".."), 0) << i;
  EXPECT_EQ(dos::getcwd(), "X:\\");
  blk.state.reset();
  EXPECT_EQ(OpenFds(), fds);
  RemoveChain(t.root(), name, depth);
}

TEST_F(DosFs, DeepChainWithoutADescriptorPerLevel) {
  const int depth = 20000;
  MakeChain(t.root(), "d", depth);
  MapX();
  // The walk keeps the descriptors of the last few directories of its path, however deep it is
  // and on any number of threads.
  for (int threads : {1, 2, 0}) {
    SCOPED_TRACE(threads);
    dos::SetWalkThreads(threads);
    int fds = OpenFds();
    dos::BeginWalk();
    // As the walker does: find the subdirectory, enter it, and keep each level's search open
    // until the walk comes back up.
    std::vector<dos::ffblk> searches(depth);
    for (int i = 0; i < depth; ++i) {
      dos::ffblk& blk = searches[i];
      int rc = dos::findfirst("*.*", &blk, 0x10);
      while (rc == 0 && (blk.ff_name == "." || blk.ff_name == "..")) rc = dos::findnext(&blk);
      ASSERT_EQ(rc, 0) << i;
      ASSERT_EQ(dos::chdir((".\\" + blk.ff_name).c_str()), 0) << i << std::strerror(errno);
    }
    EXPECT_EQ(dos::getcwd().size(), 2u + 2u * depth);
    EXPECT_LE(OpenFds(), fds + 16);
    for (int i = depth - 1; i >= 0; --i) {
      EXPECT_NE(dos::findnext(&searches[i]), 0);
      ASSERT_EQ(dos::chdir(".."), 0) << i;
    }
    searches.clear();
    dos::EndWalk();
    EXPECT_EQ(dos::getcwd(), "X:\\");
    EXPECT_EQ(OpenFds(), fds);
  }
  dos::SetWalkThreads(0);
  RemoveChain(t.root(), "d", depth);
}

TEST_F(DosFs, DirectoryMovedWhileInsideIt) {
  t.dir("a/b/c");
  MapX();
  ASSERT_EQ(dos::chdir("a\\b"), 0);
  ASSERT_EQ(::rename(t.path("a/b").c_str(), t.path("b").c_str()), 0);
  EXPECT_EQ(dos::chdir(".."), -1);
  EXPECT_EQ(errno, ESTALE);
  // Still where it was: the directory itself is as good as before.
  EXPECT_EQ(dos::getcwd(), "X:\\a\\b");
  EXPECT_EQ(Names("*.*", 0x10), (std::vector<std::string>{".", "..", "c"}));
  EXPECT_EQ(dos::chdir("c"), 0);
  EXPECT_EQ(dos::chdir("\\a"), 0);
}

TEST_F(DosFs, UnreadableDirectoryWithPermissions) {
  t.dir("locked/inner");
  t.chmod("locked", 0);
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  MapX();
  EXPECT_EQ(Names("*.*", 0x10), (std::vector<std::string>{"locked"}));
  EXPECT_EQ(dos::chdir("locked"), -1);
  EXPECT_EQ(errno, EACCES);
  dos::ffblk blk;
  EXPECT_EQ(dos::findfirst("locked\\*.*", &blk, 0x37), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(DosFs, InjectedFailures) {
  t.dir("locked/inner");
  t.dir("a");
  t.file("f1", 1);
  t.file("f2", 2);
  t.file("f3", 3);
  MapX();

  faults::Inject(faults::Call::OpenDir, EACCES);
  EXPECT_EQ(dos::chdir("locked"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::getcwd(), "X:\\");
  faults::Inject(faults::Call::OpenDir, EACCES);
  dos::ffblk blk;
  EXPECT_EQ(dos::findfirst("locked\\*.*", &blk, 0x37), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::chdir("locked"), 0);  // the fault was for one call

  // The second call fails: here the "..".
  faults::Inject(faults::Call::OpenDir, EIO, 2);
  EXPECT_EQ(dos::chdir("inner"), 0);
  EXPECT_EQ(dos::chdir(".."), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(dos::getcwd(), "X:\\locked\\inner");
  EXPECT_EQ(dos::chdir("\\"), 0);

  faults::Inject(faults::Call::ReadDir, EIO);
  EXPECT_EQ(dos::findfirst("*.*", &blk, 0x37), -1);
  EXPECT_EQ(errno, EIO);

  // A file that vanishes between the listing and its status is left out; one whose status
  // cannot be read is shown without size.
  faults::Inject(faults::Call::Stat, ENOENT, 2);
  EXPECT_EQ(Names("f*", 0x27).size(), 2u);
  faults::Inject(faults::Call::Stat, EIO, 1, true);
  std::vector<Found> files = Search("f*", 0x27);
  EXPECT_EQ(files.size(), 3u);
  for (const Found& f : files) EXPECT_EQ(f.size, 0);
  faults::Clear();
  EXPECT_EQ(Search("f3", 0x27)[0].size, 3);

  // Searches of the current directory need no lookup, whatever case the path is in.
  ASSERT_EQ(dos::chdir("locked\\inner"), 0);
  faults::Inject(faults::Call::OpenDir, EACCES, 1, true);
  EXPECT_EQ(Names("X:\\LOCKED\\INNER\\*.*", 0x10), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(Names("x:\\locked\\inner\\*.*", 0x10), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(Names("*.", 0x10), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(dos::chdir("\\"), -1);
  faults::Clear();
}

// The walker's searches, depth first from the current directory (as the scan engine makes
// them): the files by full path, the subdirectories by "*.*" in the current directory, and at
// each directory entered the lookup of its own entry in its parent, for its date.
void WalkAsTheScanDoes(std::int64_t* bytes, int* dirs) {
  std::string cwd = dos::getcwd();
  std::string files = cwd + (cwd.back() == '\\' ? "*.*" : "\\*.*");
  for (const Found& f : Search(files, 0x27)) *bytes += f.size;
  dos::ffblk blk;
  for (int rc = dos::findfirst("*.*", &blk, 0x10); rc == 0; rc = dos::findnext(&blk)) {
    if (!(blk.ff_attrib & dos::FA_DIREC) || blk.ff_name == "." || blk.ff_name == "..") continue;
    ASSERT_EQ(dos::chdir(blk.ff_name.c_str()), 0);
    ++*dirs;
    EXPECT_EQ(Names(dos::getcwd(), 0x10).size(), 1u);
    WalkAsTheScanDoes(bytes, dirs);
    ASSERT_EQ(dos::chdir(".."), 0);
  }
}

TEST_F(DosFs, EachDirectoryReadOncePerWalk) {
  t.file("root.txt", 1);
  t.file("A/X/x1", 10);
  t.file("A/X/x2", 20);
  t.dir("A/Y");
  t.file("B/b", 100);
  t.dir("C.EXT/deeper");
  MapX();
  for (int threads : {1, 0}) {  // on the walk's thread alone, and with subtrees summed
    SCOPED_TRACE(threads);
    dos::SetWalkThreads(threads);
    std::uint64_t before = dos::ReadDirCount();
    dos::BeginWalk();
    EXPECT_EQ(Names("*.", 0x10).size(), 2u);  // A and B: C.EXT has an extension
    std::int64_t bytes = 0;
    int dirs = 0;
    WalkAsTheScanDoes(&bytes, &dirs);
    dos::EndWalk();
    EXPECT_EQ(bytes, 131);
    EXPECT_EQ(dirs, 6);
    EXPECT_EQ(dos::ReadDirCount() - before, 7u);  // the root and its six directories
  }
  dos::SetWalkThreads(0);
  // Outside a walk each search reads afresh.
  std::uint64_t before = dos::ReadDirCount();
  Names("*.*", 0x10);
  Names("*.*", 0x27);
  EXPECT_EQ(dos::ReadDirCount() - before, 2u);
}

// A start directory of many directories is completed on several threads at once: each entry
// gets its own directory's date, whatever thread looked it up.
TEST_F(DosFs, ManyDirectoriesCompletedTogetherKeepTheirOwnDates) {
  constexpr int kDirs = 1500;
  auto name = [](int i) { return "d" + std::to_string(i); };
  auto day = [](int i) { return 1 + i % 28; };
  auto month = [](int i) { return 1 + i / 28 % 12; };
  for (int i = 0; i < kDirs; ++i) {
    t.dir(name(i));
    t.date(name(i), 1990 + i % 20, month(i), day(i));
  }
  MapX();
  dos::SetWalkThreads(8);
  dos::BeginWalk();
  int seen = 0;
  dos::ffblk blk;
  for (int rc = dos::findfirst("*.*", &blk, 0x10); rc == 0; rc = dos::findnext(&blk)) {
    if (blk.ff_name == "." || blk.ff_name == "..") continue;
    const int i = std::stoi(blk.ff_name.substr(1));
    ASSERT_TRUE(blk.ff_attrib & dos::FA_DIREC) << blk.ff_name;
    EXPECT_EQ(blk.ff_fdate, ((10 + i % 20) << 9) | (month(i) << 5) | day(i)) << blk.ff_name;
    ++seen;
  }
  dos::EndWalk();
  dos::SetWalkThreads(0);
  EXPECT_EQ(seen, kDirs);
}

TEST_F(DosFs, DirectoryReplacedBeforeTheWalkArrivesIsReadAsItIsNow) {
  t.file("A/old", 1);
  t.file("B/b", 2);
  t.file("C/c", 4);
  MapX();
  dos::BeginWalk();
  ASSERT_EQ(Names("*.*", 0x10).size(), 3u);  // the walker lists the root: A, B and C
  // A is replaced by another directory of that name before the walk gets there.
  ASSERT_EQ(::rename(t.path("A").c_str(), t.path("A.gone").c_str()), 0);
  t.file("A/new", 8);
  ASSERT_EQ(dos::chdir("A"), 0);
  EXPECT_EQ(Names("*.*", 0x27), std::vector<std::string>{"new"});
  ASSERT_EQ(dos::chdir("..\\B"), 0);
  EXPECT_EQ(Names("*.*", 0x27), std::vector<std::string>{"b"});
  dos::EndWalk();

  // While a fault waits, the walker reads each directory itself, in its own order: here the
  // second read of the walk is the first directory it enters.
  std::vector<std::string> order = HostOrder(t.root());
  order.erase(std::remove(order.begin(), order.end(), "A.gone"), order.end());
  dos::BeginWalk();
  faults::Inject(faults::Call::ReadDir, EIO, 2);
  ASSERT_EQ(dos::chdir("\\"), 0);
  ASSERT_EQ(Names("*.*", 0x10).size(), 4u);
  for (const std::string& dir : order) {
    ASSERT_EQ(dos::chdir(dir.c_str()), 0);
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst("*.*", &blk, 0x27), dir == order[0] ? -1 : 0) << dir;
    ASSERT_EQ(dos::chdir(".."), 0);
  }
  dos::EndWalk();
}

// Waits until the change times of `dir` and every directory below it lie further back than the
// tenth of a second within which the walk does not trust a change time.
void WaitUntilChangeTimesSettle(const std::string& dir) {
  std::int64_t latestNs = 0;
  std::vector<std::string> todo{dir};
  while (!todo.empty()) {
    const std::string d = todo.back();
    todo.pop_back();
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) continue;
    latestNs =
        std::max<std::int64_t>(latestNs, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
    if (DIR* h = ::opendir(d.c_str())) {
      while (const dirent* e = ::readdir(h)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && e->d_type == DT_DIR) todo.push_back(d + "/" + name);
      }
      ::closedir(h);
    }
  }
  const std::chrono::system_clock::time_point settled{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(latestNs) + std::chrono::milliseconds(101))};
  while (std::chrono::system_clock::now() <= settled) std::this_thread::sleep_until(settled);
}

// The walker's steps look at the host through the parent's change time when it is old enough
// to tell: a directory moved while the walk is inside it, or removed before the walk gets
// there, is noticed all the same.
TEST_F(DosFs, ChangesUnderAWalkAreNoticed) {
  for (const char* d : {"A/d1/inner", "A/d2/inner", "A/d3/inner", "A/d4/inner", "C"}) t.dir(d);
  MapX();
  dos::SetWalkThreads(0);
  auto enter = [](const std::string& name) {
    // As the walker does: the search returns the directory, then the step goes into it.
    dos::ffblk blk;
    for (int rc = dos::findfirst("*.*", &blk, 0x10); rc == 0; rc = dos::findnext(&blk))
      if (blk.ff_name == name) return dos::chdir((".\\" + name).c_str());
    return -2;
  };
  // Into A: the second and third of its directories in the walk's order are the ones changed.
  auto intoA = [&](std::string* moved, std::string* removed) {
    WaitUntilChangeTimesSettle(t.root());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::BeginWalk();
    ASSERT_EQ(enter("A"), 0);
    std::vector<std::string> dirs = Names("*.*", 0x10);  // ".", "..", then the four
    ASSERT_EQ(dirs.size(), 6u);
    *moved = dirs[3];
    *removed = dirs[4];
    ASSERT_EQ(enter(*moved), 0);
    ASSERT_EQ(Names("*.*", 0x10), (std::vector<std::string>{".", "..", "inner"}));
  };
  std::string moved, removed;
  intoA(&moved, &removed);
  ASSERT_EQ(::rename(t.path("A/" + moved).c_str(), t.path("C/" + moved).c_str()), 0);
  EXPECT_EQ(dos::chdir(".."), -1);
  EXPECT_EQ(errno, ESTALE);
  dos::EndWalk();
  ASSERT_EQ(::rename(t.path("C/" + moved).c_str(), t.path("A/" + moved).c_str()), 0);

  intoA(&moved, &removed);
  ASSERT_EQ(::rmdir(t.path("A/" + removed + "/inner").c_str()), 0);
  ASSERT_EQ(::rmdir(t.path("A/" + removed).c_str()), 0);
  EXPECT_EQ(dos::chdir(".."), 0);  // it is still in A
  EXPECT_EQ(enter(removed), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::getcwd(), "X:\\A");
  dos::EndWalk();
}

TEST_F(DosFs, ChdirHostEntersTheExactDirectory) {
  t.dir("Case/sub");
  t.dir("case/sub");
  t.symlink("case", "link");
  MapX();
  TempTree other;
  ASSERT_TRUE(dos::MapDrive('Y', other.root()));
  dos::setdisk(Y);
  ASSERT_EQ(dos::chdir_host(t.path("case/sub")), 0);
  EXPECT_EQ(dos::getdisk(), X);
  EXPECT_EQ(dos::getcwd(), "X:\\case\\sub");
  EXPECT_EQ(dos::current_host_dir(), t.path("case/sub"));
  ASSERT_EQ(dos::chdir_host(t.path("Case")), 0);
  EXPECT_EQ(dos::getcwd(), "X:\\Case");
  ASSERT_EQ(dos::chdir_host(t.root()), 0);
  EXPECT_EQ(dos::getcwd(), "X:\\");
  ASSERT_EQ(dos::chdir_host(other.root()), 0);
  EXPECT_EQ(dos::getdisk(), Y);
  for (std::string bad :
       {t.path("CASE"), t.path("link/sub"), std::string("/proc"), t.path("case/sub/..")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(dos::chdir_host(bad), -1);
    EXPECT_EQ(dos::getdisk(), Y);
    EXPECT_EQ(dos::getcwd(), "Y:\\");
  }
}

}  // namespace
