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
#include <cstring>
#include <string>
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

std::vector<Found> Search(const std::string& spec, int attrib) {
  std::vector<Found> out;
  dos::ffblk blk;
  for (int rc = dos::findfirst(spec.c_str(), &blk, attrib); rc == 0; rc = dos::findnext(&blk))
    out.push_back({blk.ff_name, blk.ff_attrib, blk.ff_fsize});
  return out;
}

std::vector<std::string> Names(const std::string& spec, int attrib) {
  std::vector<std::string> out;
  for (const Found& f : Search(spec, attrib)) out.push_back(f.name);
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
  for (const char* spec : {"X:", "X:\\", "\\", "X:\\sub\\", "Q:\\*.*", "X:\\missing\\*.*"}) {
    SCOPED_TRACE(spec);
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst(spec, &blk, 0x37), -1);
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
    const char* spec;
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
    SCOPED_TRACE(c.spec);
    dos::ffblk blk;
    ASSERT_EQ(dos::findfirst(c.spec, &blk, 0x37), 0);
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
  MapX();
  std::vector<Found> files = Search("*.*", 0x27);
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  ASSERT_EQ(files.size(), 4u);
  struct Want {
    const char* name;
    std::int64_t size;  // the link's own: the length of its target
    int attrib;
  } want[] = {{"dangling", 14, 0}, {"ldir", 3, 0}, {"lfile", 5, 0}, {"plain", 3, dos::FA_ARCH}};
  for (size_t i = 0; i < 4; ++i) {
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
