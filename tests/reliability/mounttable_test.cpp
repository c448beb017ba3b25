// The mount table the drive letters come from: as text, the entries the mount table tests leave
// out; for real, in the suite's mount namespace, a disk of its own mounted at a path the table
// writes with escapes, a bind mount of it and a memory file system beside it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/dosfs.h"
#include "platform/dosfs_detail.h"
#include "scan/scanstate.h"
#include "shell/bexlor.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

using Letters = std::vector<std::pair<int, std::string>>;

TEST(MountTable, EntriesTheParserMustGetRight) {
  struct Case {
    const char* what;
    const char* text;
    Letters want;
  } cases[] = {
      {"a disk mounted twice is lettered at its first mount, whichever path sorts first",
       "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
       "60 28 8:1 / /srv/zdisk rw - ext4 /dev/sdb1 rw\n"
       "61 28 8:1 / /home/a-bind rw - ext4 /dev/sdb1 rw\n",
       {{2, "/"}, {3, "/srv/zdisk"}}},
      {"tab, newline and backslash escapes; an escape cut short stays as it is",
       "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
       "62 28 8:2 / /media/new\\012line\\011tab rw - ext4 /dev/sdc1 rw\n"
       "63 28 8:3 / /media/cut\\04 rw - ext4 /dev/sdd1 rw\n",
       {{2, "/"}, {3, "/media/cut\\04"}, {4, "/media/new\nline\ttab"}}},
      {"a bind mount of part of a disk, a snap, a memory file system and a FUSE one: no letter",
       "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
       "64 28 8:4 /sub /mnt/part rw - ext4 /dev/sde1 rw\n"
       "65 28 7:9 / /snap/x/1 ro - squashfs /dev/loop9 ro\n"
       "66 28 0:70 / /mnt/mem rw - tmpfs tmpfs rw\n"
       "67 28 0:71 / /mnt/fuse rw - fuse.sshfs a@b:/ rw\n",
       {{2, "/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool taken[26] = {};
    EXPECT_EQ(dos::detail::AssignDriveLetters(dos::detail::ParseMountInfo(c.text), taken, {}),
              c.want);
  }
}

class RealMountTable : public ::testing::Test {
 protected:
  void SetUp() override { TestMainWindow(); }
  TempTree tree;
  hostile::Watchdog watchdog{60};
};

// A disk of its own (an ext4 image on a loop device) mounted at a path with a space, a tab and a
// backslash, which the mount table writes as octal escapes; a bind mount of it and a memory file
// system beside it. The disk gets one letter on its real path; the others none.
TEST_F(RealMountTable, EscapedPathBindAndMemory) {
  if (!hostile::PrivateMounts()) GTEST_SKIP() << hostile::NoMountsReason();
  const std::string image = tree.path("disk.img");
  const std::string mountPoint = tree.path("my disk\twith\\odd name");
  tree.dir("my disk\twith\\odd name");
  tree.dir("bound");
  tree.dir("memory");
  tree.file("disk.img", 16 << 20);
  const std::string mkfs = "mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is not there or failed";
  const std::string mount = "mount -o loop '" + image + "' '" + mountPoint + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no loop device to mount an image on";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  tree.file("my disk\twith\\odd name/dir/f", 12345, true);
  hostile::Mount bind(mountPoint, tree.path("bound"), nullptr, MS_BIND);
  ASSERT_TRUE(bind.ok()) << bind.reason();
  hostile::Mount memory("none", tree.path("memory"), "tmpfs", 0, "size=1m");
  ASSERT_TRUE(memory.ok()) << memory.reason();

  dos::BuildDriveTable({});
  int letter = -1;
  for (const dos::Drive& d : dos::Drives()) {
    EXPECT_NE(d.hostDir, tree.path("bound"));
    EXPECT_NE(d.hostDir, tree.path("memory"));
    if (d.hostDir == mountPoint) letter = d.number;
  }
  ASSERT_GE(letter, 3) << "the disk has a letter from D: on";
  szDrivebuf = std::string("[-") + static_cast<char>('a' + letter) + "-]";
  SendMessage(TestMainWindow(), WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  const hostile::Expected want = hostile::CountTree(mountPoint);
  EXPECT_EQ(want.total.bytes, 12345 + 0);
  const std::vector<Spreadsheet> rows = TableRows();
  ASSERT_GE(rows.size(), 3u) << StatusText();
  std::int64_t bytes = 0;
  for (size_t i = 1; i < rows.size(); ++i) bytes += rows[i].nColDirSize;
  EXPECT_EQ(bytes, want.total.bytes);
  EXPECT_EQ(nTotSubdirs, want.total.dirs);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &st), 0);
  EXPECT_EQ(lActualDiskSize, static_cast<std::int64_t>(st.f_blocks * st.f_frsize));
}

}  // namespace
