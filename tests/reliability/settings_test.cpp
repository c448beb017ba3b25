// The settings file and the report where the file system is against them, in the cases the
// settings and shell suites leave out: a settings file that is a symbolic link or read-only, the
// permission cases run for real as an unprivileged user, a disk that really fills during the
// write, and a report saved into the tree while it is being scanned.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/profile.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "settings/files/winpos.h"
#include "settings/report.h"
#include "tests/reliability/hostile.h"
#include "tests/settings/file_text.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

namespace fs = std::filesystem;

using hostile::SortedNames;

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = ProfilePath(kSettingsFile);
    fs::create_directories(fs::path(settings).parent_path());
    fs::remove(settings);
  }
  void TearDown() override { fs::remove(settings); }
  std::string settings;
  TempTree tree;
};

const std::string kOld = "; mine\r\n[COORDINATES]\r\nMain=1 2 3 4\r\n[STARTUP]\r\nScan=0\r\n";

// A settings file that is a symbolic link is written through it: the link stays, the file it
// names gets the new value and keeps its mode and every other line.
TEST_F(SettingsFile, SymbolicLinkIsWrittenThroughAndKept) {
  tree.dir("real");
  Spill(tree.path("real/settings.ini"), kOld);
  ::chmod(tree.path("real/settings.ini").c_str(), 0640);
  fs::create_symlink(tree.path("real/settings.ini"), settings);
  EXPECT_EQ(GetPrivateProfileInt("STARTUP", "Scan", 7, kSettingsFile), 0);
  ASSERT_EQ(WritePrivateProfileString("STARTUP", "Scan", "1", kSettingsFile), 1);
  EXPECT_TRUE(fs::is_symlink(settings));
  EXPECT_EQ(Slurp(tree.path("real/settings.ini")),
            "; mine\r\n[COORDINATES]\r\nMain=1 2 3 4\r\n[STARTUP]\r\nScan=1\r\n");
  EXPECT_EQ(Mode(tree.path("real/settings.ini")), 0640u);
  EXPECT_EQ(SortedNames(tree.path("real")), std::vector<std::string>{"settings.ini"});
}

// A settings file the user made read-only is left as it is: the write fails, nothing is lost.
TEST_F(SettingsFile, ReadOnlyFileIsLeftUntouched) {
  Spill(settings, kOld);
  ::chmod(settings.c_str(), 0444);
  struct stat before {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  EXPECT_EQ(WritePrivateProfileString("STARTUP", "Scan", "1", kSettingsFile), 0);
  EXPECT_EQ(WritePrivateProfileString("FONT", "lfHeight", "-12", kSettingsFile), 0);
  EXPECT_EQ(Slurp(settings), kOld);
  EXPECT_EQ(Mode(settings), 0444u);
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before.st_ino) << "not replaced by another file either";
  EXPECT_EQ(SortedNames(fs::path(settings).parent_path()), std::vector<std::string>{kSettingsFile});
  // What it holds is still read.
  EXPECT_EQ(GetPrivateProfileStdString("COORDINATES", "Main", "", kSettingsFile), "1 2 3 4");
  ::chmod(settings.c_str(), 0644);
}

// As a user who may not read the file (the settings suite can only make this through the seam
// when it runs as root): defaults, and a write does not replace it with them.
TEST_F(SettingsFile, UnreadableFileAsAnUnprivilegedUser) {
  const std::string file = tree.path("unreadable.ini");
  Spill(file, kOld);
  hostile::ChownTree(tree.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  ::chmod(file.c_str(), 0200);
  {
    hostile::Unprivileged user;
    if (!user.ok()) GTEST_SKIP() << user.reason();
    EXPECT_EQ(GetPrivateProfileInt("STARTUP", "Scan", 7, file.c_str()), 7);
    EXPECT_EQ(GetPrivateProfileStdString("COORDINATES", "Main", "none", file.c_str()), "none");
    EXPECT_EQ(WritePrivateProfileString("STARTUP", "Scan", "1", file.c_str()), 0);
  }
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(Slurp(file), kOld);
  EXPECT_EQ(SortedNames(tree.root()), std::vector<std::string>{"unreadable.ini"});
}

// A disk that really fills: the settings file and the report on a small memory file system
// filled to its last block. The old files stay whole and no temporary is left.
TEST_F(SettingsFile, DiskFillsDuringTheWrite) {
  hostile::Mount small("none", tree.root(), "tmpfs", 0, "size=256k");
  if (!small.ok())
    GTEST_SKIP() << small.reason() << "; the seam cases of the settings suite cover this";
  const std::string ini = tree.path("settings.ini");
  const std::string report = tree.path("report.txt");
  Spill(ini, kOld);
  Spill(report, "the old report\r\n");
  // Fill every block that is left.
  {
    std::FILE* f = std::fopen(tree.path("filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  EXPECT_EQ(
      WritePrivateProfileString("COORDINATES", "Main", std::string(5000, '9').c_str(), ini.c_str()),
      0);
  EXPECT_EQ(Slurp(ini), kOld);

  TakeMessageBoxes();  // the test window answers every box, and keeps its text
  szFilePath = report;
  EXPECT_FALSE(Save_To_Disk(VWGETVIEW(TestMainWindow())));
  const std::vector<std::string> boxes = TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Unable to write " + report + ": " + std::strerror(ENOSPC));
  EXPECT_EQ(Slurp(report), "the old report\r\n");
  EXPECT_EQ(SortedNames(tree.root()),
            (std::vector<std::string>{"filler", "report.txt", "settings.ini"}));
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
  }
  void TearDown() override { Walk_Enter_Hook = nullptr; }
  TempTree tree;
  hostile::Watchdog watchdog{60};
};

// Into a directory the user may not write (the settings suite can make this only through the
// seam when it runs as root): refused with the system's reason, nothing made.
TEST_F(Report, ReadOnlyDirectoryAsAnUnprivilegedUser) {
  tree.dir("ro");
  hostile::ChownTree(tree.root(), hostile::Unprivileged::kUid, hostile::Unprivileged::kGid);
  tree.chmod("ro", 0555);
  szFilePath = tree.path("ro/report.txt");
  {
    hostile::Unprivileged user;
    if (!user.ok()) GTEST_SKIP() << user.reason();
    EXPECT_FALSE(Save_To_Disk(VWGETVIEW(TestMainWindow())));
  }
  tree.chmod("ro", 0755);
  const std::vector<std::string> boxes = TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Unable to write " + szFilePath + ": " + std::strerror(EACCES));
  EXPECT_TRUE(SortedNames(tree.path("ro")).empty());
}

// Saved while the scan walks the very directory it goes into: the report holds the rows of that
// moment, whole; no temporary file is left in the tree; the scan still adds up.
std::string g_reportPath;
std::string g_reportText;
void SaveWhileInside(const std::string& name) {
  if (name != "B") return;
  szFilePath = g_reportPath;
  Save_To_Disk(VWGETVIEW(TestMainWindow()));
  g_reportText = Format_Report();
}

TEST_F(Report, SavedIntoTheTreeDuringItsScan) {
  tree.file("A/a", 10);
  tree.file("B/b", 20);
  tree.file("C/c", 40);
  g_reportPath = tree.path("B/report.txt");
  Walk_Enter_Hook = SaveWhileInside;
  ScanDrive(tree.root());
  Walk_Enter_Hook = nullptr;
  hostile::ExpectSoundTable(tree.root());
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Table written successfully"});
  EXPECT_EQ(Slurp(g_reportPath), g_reportText);
  EXPECT_EQ(SortedNames(tree.path("B")), (std::vector<std::string>{"b", "report.txt"}));
  // The next scan counts the report as the file it now is.
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(g_reportPath));
  const hostile::Expected want = hostile::CountTree(tree.root());
  ScanDrive(tree.root());
  hostile::ExpectScanMatches(tree.root(), want);
  EXPECT_EQ(lTotSize - lDiskFree, 70 + size);
}

}  // namespace

namespace {

// Inputs the fuzz targets found (fuzz/), kept as cases.
TEST(FuzzFindings, ValueOnALastLineWhoseLineFeedIsMissing) {
  // The file ends in a carriage return without its line feed. The value is read without it, and
  // stays the same when a write elsewhere completes the line's ending.
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF file" : "LF file");
    std::string text = std::string("\xe9") + eol + "[FONT]" + eol + "lfFaceName=Arial\r";
    std::string value;
    ASSERT_TRUE(GetProfileStringFromText(text, "FONT", "lfFaceName", &value));
    EXPECT_EQ(value, "Arial");
    ASSERT_TRUE(SetProfileStringInText(&text, "STARTUP", "Scan", "1"));
    EXPECT_EQ(text.rfind(std::string("\xe9") + eol + "[FONT]" + eol + "lfFaceName=Arial\r", 0), 0u)
        << "the lines that were there are kept byte for byte";
    ASSERT_TRUE(GetProfileStringFromText(text, "FONT", "lfFaceName", &value));
    EXPECT_EQ(value, "Arial");
    EXPECT_EQ(GetProfileIntFromText(text, "STARTUP", "Scan", 0), 1);
  }
}

}  // namespace
