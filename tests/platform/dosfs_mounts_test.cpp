// The drive table from the host's mounts, and the drive figures.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "platform/faults.h"
#include "tests/support/fstree.h"

namespace {

using dos::detail::AssignDriveLetters;
using dos::detail::MountEntry;
using dos::detail::ParseMountInfo;
using Letters = std::vector<std::pair<int, std::string>>;

constexpr int C = 2, D = 3, E = 4, F = 5, G = 6, H = 7, X = 23;

// A host with the usual kinds of mounts: kernel views, memory, network, FUSE, images, a
// container's layer, bind mounts, a second mount of one device and an over-mounted path.
constexpr const char kMountInfo[] =
    "22 28 0:21 / /proc rw,relatime shared:5 - proc proc rw\n"
    "23 28 0:22 / /sys rw,nosuid shared:6 - sysfs sysfs rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "40 28 8:17 / /media/my\\040disk rw,nosuid shared:30 master:2 - vfat /dev/sdb1 rw\n"
    "41 28 8:17 / /mnt/again rw - vfat /dev/sdb1 rw\n"
    "42 28 254:0 /home/user/data /srv/data rw - ext4 /dev/vda rw\n"
    "43 28 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro\n"
    "44 28 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "45 28 0:51 / /net/share rw - nfs4 server:/x rw\n"
    "46 28 0:52 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n"
    "47 28 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
    "48 28 259:3 / /data rw - xfs /dev/nvme0n1p3 rw\n"
    "49 28 0:60 / /zpool rw - zfs tank/root rw\n"
    "50 28 8:33 / /mnt/old rw - ext4 /dev/sdc1 rw\n"
    "51 50 0:61 / /mnt/old rw - tmpfs tmpfs rw\n"
    "52 28 0:62 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "53 28 7:2 / /media/cdrom ro - iso9660 /dev/loop2 ro\n"
    "54 28 8:49 / /mnt/back\\134slash rw - ext4 /dev/sdd1 rw\n"
    "garbage line without fields\n"
    "55 28 8:50 / /mnt/nodash rw ext4 /dev/sde1 rw\n";

TEST(MountInfo, ParsesFieldsAndEscapes) {
  std::vector<MountEntry> m = ParseMountInfo(kMountInfo);
  ASSERT_EQ(m.size(), 18u);  // the two malformed lines are skipped
  const MountEntry& usb = m[3];
  EXPECT_EQ(usb.id, 40);
  EXPECT_EQ(usb.parent, 28);
  EXPECT_EQ(usb.major, 8u);
  EXPECT_EQ(usb.minor, 17u);
  EXPECT_EQ(usb.root, "/");
  EXPECT_EQ(usb.mountPoint, "/media/my disk");
  EXPECT_EQ(usb.fsType, "vfat");  // past the optional fields
  EXPECT_EQ(usb.source, "/dev/sdb1");
  EXPECT_EQ(m[5].root, "/home/user/data");
  EXPECT_EQ(m[17].mountPoint, "/mnt/back\\slash");
}

// Where the separator stands decides whether a line is an entry: after the six fields before
// it, with two after it.
TEST(MountInfo, SeparatorOfTheOptionalFields) {
  struct Case {
    const char* line;
    bool entry;
  } cases[] = {
      {"1 0 8:1 / / rw - ext4 /dev/sda1 rw", true},
      {"1  0 8:1 /  / rw shared:1 master:2  -  ext4 /dev/sda1", true},
      {"1 0 8:1 / - rw - ext4 /dev/sda1 rw", false},  // the first "-" is among the six
      {"1 0 8:1 / / rw - ext4", false},
      {"1 0 8:1 / / rw ext4 /dev/sda1", false},
      {"1 0 8:1 / / - ext4 /dev/sda1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<MountEntry> m = ParseMountInfo(c.line);
    ASSERT_EQ(m.size(), c.entry ? 1u : 0u);
    if (c.entry) {
      EXPECT_EQ(m[0].fsType + " " + m[0].source, "ext4 /dev/sda1");
    }
  }
}

TEST(MountInfo, LettersForLocalDiskFileSystems) {
  std::vector<MountEntry> m = ParseMountInfo(kMountInfo);
  struct Case {
    const char* name;
    std::vector<int> taken;
    std::vector<std::string> mappedDirs;
    Letters want;
  } cases[] = {
      {"nothing mapped",
       {},
       {},
       {{C, "/"},
        {D, "/boot"},
        {E, "/data"},
        {F, "/media/my disk"},
        {G, "/mnt/back\\slash"},
        {H, "/zpool"}}},
      {"mapped letters are skipped; a mapped mount point gets none",
       {D, E},
       {"/srv/x", "/data"},
       {{C, "/"}, {F, "/boot"}, {G, "/media/my disk"}, {H, "/mnt/back\\slash"}, {8, "/zpool"}}},
      {"C: mapped: the root takes the first free letter",
       {C},
       {"/srv/x"},
       {{D, "/"},
        {E, "/boot"},
        {F, "/data"},
        {G, "/media/my disk"},
        {H, "/mnt/back\\slash"},
        {8, "/zpool"}}},
      {"the root mapped under another letter",
       {X},
       {"/"},
       {{D, "/boot"}, {E, "/data"}, {F, "/media/my disk"}, {G, "/mnt/back\\slash"}, {H, "/zpool"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool taken[26] = {};
    for (int n : c.taken) taken[n] = true;
    EXPECT_EQ(AssignDriveLetters(m, taken, c.mappedDirs), c.want);
  }
  // Letters run out at Z:.
  bool taken[26] = {};
  for (int n = D; n < 25; ++n) taken[n] = true;
  EXPECT_EQ(AssignDriveLetters(m, taken, {}), (Letters{{C, "/"}, {25, "/boot"}}));
}

class DriveTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    faults::Clear();
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_.c_str()), 0);
    faults::Clear();
    dos::ClearDrives();
  }
  std::string saved_;
  TempTree t;
};

TEST_F(DriveTable, BuiltFromMappedLettersAndTheHost) {
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  dos::BuildDriveTable({{'x', t.root()}, {'Q', t.path("missing")}});
  std::vector<dos::Drive> drives = dos::Drives();
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives[0].number, C);
  EXPECT_EQ(drives[0].hostDir, "/");
  EXPECT_FALSE(drives[0].mapped);
  EXPECT_FALSE(dos::DriveExists('Q' - 'A'));
  ASSERT_TRUE(dos::DriveExists(X));
  EXPECT_TRUE(drives.back().mapped);
  // The working directory lies on both C: and X:; X:'s directory is the closer one.
  EXPECT_EQ(dos::getdisk(), X);
  EXPECT_EQ(dos::getcwd(), "X:\\");
  EXPECT_EQ(dos::current_host_dir(), t.root());

  ASSERT_EQ(::chdir("/"), 0);
  dos::BuildDriveTable({});
  EXPECT_EQ(dos::getdisk(), C);
  EXPECT_FALSE(dos::DriveExists(X));

  // A mapped letter naming "/" takes it: no C: then.
  dos::BuildDriveTable({{'X', "/"}});
  EXPECT_FALSE(dos::DriveExists(C));
  EXPECT_EQ(dos::getdisk(), X);
}

TEST_F(DriveTable, FiguresOfAMappedDrive) {
  ASSERT_TRUE(dos::MapDrive('X', t.root()));
  struct statvfs before {};
  ASSERT_EQ(statvfs(t.root().c_str(), &before), 0);
  std::int64_t capacity = -1, free = -1;
  int shift = -1;
  ASSERT_TRUE(dos::GetDiskCapacity(X, &capacity));
  ASSERT_TRUE(dos::GetDiskFree(X, &free));
  ASSERT_TRUE(dos::GetClusterShift(X, &shift));
  struct statvfs after {};
  ASSERT_EQ(statvfs(t.root().c_str(), &after), 0);
  const std::int64_t frag = static_cast<std::int64_t>(before.f_frsize);
  EXPECT_EQ(capacity, static_cast<std::int64_t>(before.f_blocks) * frag);
  // Others may write and delete meanwhile, so free space need not move one way between the two
  // readings: the figure lies near them.
  const std::int64_t slack = std::int64_t{256} << 20;
  std::int64_t lo =
      static_cast<std::int64_t>(std::min(before.f_bavail, after.f_bavail)) * frag - slack;
  std::int64_t hi =
      static_cast<std::int64_t>(std::max(before.f_bavail, after.f_bavail)) * frag + slack;
  EXPECT_GE(free, lo);
  EXPECT_LE(free, hi);
  int k = 0;
  for (std::int64_t s = std::max<std::int64_t>(frag, 512) / 512; s > 1; s >>= 1) ++k;
  EXPECT_EQ(shift, k);

  // Exact figures of a file system of a known size.
  t.dir("small");
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  };
  if (::mount("none", t.path("small").c_str(), "tmpfs", 0, "size=8m") == 0) {
    Unmount guard{t.path("small")};
    ASSERT_TRUE(dos::MapDrive('Y', t.path("small")));
    t.file("small/used", 1 << 20, true);
    ASSERT_TRUE(dos::GetDiskCapacity('Y' - 'A', &capacity));
    ASSERT_TRUE(dos::GetDiskFree('Y' - 'A', &free));
    ASSERT_TRUE(dos::GetClusterShift('Y' - 'A', &shift));
    EXPECT_EQ(capacity, 8 << 20);
    EXPECT_EQ(free, 7 << 20);
    EXPECT_EQ(shift, 3);  // 4096-byte pages
  }

  // No such drive, or its directory gone: false and 0.
  capacity = free = shift = 7;
  EXPECT_FALSE(dos::GetDiskCapacity('Q' - 'A', &capacity));
  EXPECT_EQ(capacity, 0);
  t.dir("gone");
  ASSERT_TRUE(dos::MapDrive('Z', t.path("gone")));
  ASSERT_EQ(::rmdir(t.path("gone").c_str()), 0);
  EXPECT_FALSE(dos::GetDiskFree('Z' - 'A', &free));
  EXPECT_EQ(free, 0);
  EXPECT_FALSE(dos::GetClusterShift('Z' - 'A', &shift));
  EXPECT_EQ(shift, 0);
}

TEST_F(DriveTable, HangingQueryGivesUpAtTheBound) {
  ASSERT_TRUE(dos::MapDrive('X', t.root()));
  using Clock = std::chrono::steady_clock;
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::StatFs, faults::kHang, 1, false, 60000);
  auto start = Clock::now();
  std::int64_t bytes = -1;
  EXPECT_FALSE(dos::GetDiskCapacity(X, &bytes));
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(bytes, 0);
  EXPECT_GE(waited, 0.19);
  EXPECT_LT(waited, 10.0) << "the query was waited for to its end";
  // While it still hangs, the next query of that drive does not wait again: under a bound far
  // longer than the test's limit, a query that waited would still be waiting at the limit.
  faults::SetBound(std::chrono::seconds(60));
  start = Clock::now();
  EXPECT_FALSE(dos::GetDiskFree(X, &bytes));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
  // Once it has returned, the figures are there again.
  faults::Release();
  bool back = false;
  for (auto until = Clock::now() + std::chrono::seconds(10); !back && Clock::now() < until;)
    if (!(back = dos::GetDiskFree(X, &bytes))) std::this_thread::yield();
  EXPECT_TRUE(back);
  EXPECT_GT(bytes, 0);
}

}  // namespace
