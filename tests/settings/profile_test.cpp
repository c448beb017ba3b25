/*
 * Checks the INI routines by comparing bytes: a test typically spills a text to a file in a
 * temporary tree, calls a read or a write, and slurps the file to see what is left. Reads fall
 * back to the caller's default when the key or the file cannot be had, and writes return 1 or 0.
 * Failing and hanging disks are played by injected faults, which must be cleared or released
 * before the file works again. A ProfileBatch gathers the calls made during its lifetime and
 * replaces the file when the outermost one ends.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"
#include "tests/settings/file_text.h"
#include "tests/support/fstree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string Read(const std::string& file, const char* section, const char* key,
                 const char* def = "<none>") {
  char buf[256];
  GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
  return buf;
}

// tree has to stay declared before ini, whose initializer calls it: members are initialized in the
// order of their declaration.
class ProfileTest : public ::testing::Test {
 protected:
  void TearDown() override { faults::Clear(); }
  TempTree tree;
  std::string ini = tree.path("test.ini");
};

TEST_F(ProfileTest, ReadsTheFormsAFileComesIn) {
  const std::string mb(1 << 19, 'x');  // half of the largest file read
  struct Case {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    std::string want;
  } cases[] = {
      {"LF", "[A]\nk=v\n", "A", "k", "v"},
      {"CRLF", "[A]\r\nk=v\r\n", "A", "k", "v"},
      {"byte order mark", "\xEF\xBB\xBF[A]\r\nk=v\r\n", "A", "k", "v"},
      {"no final newline", "[A]\nk=v", "A", "k", "v"},
      {"comments and blank lines", "; c\n\n# d\n[A]\n;k=no\n\nk=v\n", "A", "k", "v"},
      {"commented key only", "[A]\n;k=v\n#k=w\n", "A", "k", "<none>"},
      {"section and key in any case", "[coordinates]\nMAIN=1 2 3 4\n", "COORDINATES", "Main",
       "1 2 3 4"},
      {"'=' in the value", "[A]\nk=a=b==c\n", "A", "k", "a=b==c"},
      {"surrounding blanks", "  [ A ]  \n\t k \t=  v w \t\n", "A", "k", "v w"},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"key given twice: the first", "[A]\nk=first\nk=second\n", "A", "k", "first"},
      {"section given twice: the first with the key", "[A]\nx=1\n[B]\nk=b\n[A]\nk=second\n", "A",
       "k", "second"},
      {"key of another section", "[B]\nk=v\n", "A", "k", "<none>"},
      {"key before any section", "k=v\n[A]\n", "A", "k", "<none>"},
      {"a '[' within a line opens no section", "x=[A]\n;[A]\n\r[A]\nk=v\n", "A", "k", "<none>"},
      {"empty file", "", "A", "k", "<none>"},
      {"binary", "\0\xff\xfe[A\0]\n\x01k=\x02\n\0"s, "A", "k", "<none>"},
      {"binary noise around good lines", "\x7f\0\x80garbage\n[A]\nk=v\n\xff"s, "A", "k", "v"},
      {"line of half a megabyte", "[A]\n" + mb + "\nk=v\n", "A", "k", "v"},
      {"key of half a megabyte", "[A]\n" + mb + "=1\nk=v\n", "A", "k", "v"},
  };
  // The search does not stop at the first section of the right name: where [A] comes twice, the
  // first has just x and k is found in the second. A CR in front of '[' is not skipped as a blank,
  // so "\r[A]" opens nothing. The s suffix keeps the NUL bytes of the binary texts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spill(ini, c.content);
    EXPECT_EQ(Read(ini, c.section, c.key), c.want);
    EXPECT_EQ(Slurp(ini), c.content) << "a read never changes the file";
  }
}

// A whole section in the file's order, every section of its name, each key once (the first,
// in any case), as the single reads find them.
TEST_F(ProfileTest, ReadsAWholeSection) {
  Spill(ini,
        "[EXCLUDE]\r\n1=node_modules\r\n; 2=commented\r\n2=\r\n[OTHER]\r\n9=x\r\n"
        "[exclude]\r\n3=/a/b=c\r\n1=again\r\nK=k\r\nk=second\r\n");
  using Keys = std::vector<std::pair<std::string, std::string>>;
  // "1=again" and "k=second" are dropped because 1 and K were met earlier, K in another case; the
  // empty value of 2 is kept, and 9 belongs to OTHER.
  const Keys want{{"1", "node_modules"}, {"2", ""}, {"3", "/a/b=c"}, {"K", "k"}};
  EXPECT_EQ(GetPrivateProfileSection("EXCLUDE", ini.c_str()), want);
  for (const auto& [key, value] : want) EXPECT_EQ(Read(ini, "EXCLUDE", key.c_str()), value);
  EXPECT_EQ(GetPrivateProfileSection("NONE", ini.c_str()), Keys{});
  EXPECT_EQ(GetPrivateProfileSection("EXCLUDE", tree.path("missing.ini").c_str()), Keys{});
}

TEST_F(ProfileTest, CopiesAtMostTheBufferAndCountsWhatItCopied) {
  Spill(ini, "[A]\nk=" + std::string(1 << 19, 'y') + "\n");
  char buf[80];
  // 80 bytes hold 79 characters and the terminating NUL, which the returned count leaves out. A
  // default is cut the same way: size 3 leaves "df".
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", buf, sizeof buf, ini.c_str()), 79);
  EXPECT_EQ(std::string(buf), std::string(79, 'y'));
  EXPECT_EQ(GetPrivateProfileString("A", "missing", "dflt", buf, 3, ini.c_str()), 2);
  EXPECT_STREQ(buf, "df");
  EXPECT_EQ(GetPrivateProfileStdString("A", "k", "", ini.c_str()).size(), 1u << 19);
}

// Setting many keys on one reading of the text leaves what setting them one by one leaves, byte
// for byte, whatever the text's line endings, its last line, or sections given twice.
TEST_F(ProfileTest, ManyKeysAtOnceAsOneByOne) {
  const std::string texts[] = {
      "",
      "\xEF\xBB\xBF[FONT]\r\nlfHeight=1\r\n",
      "k=v\r",
      "; only a comment",
      "[FONT]\nlfWidth=3\n[OTHER]\nx=1\n[font]\nlfHeight=9\n",
      "[FONT]\r\n; trailing\r\n\r\n[NEXT]\nlfHeight=2",
      "[A]\r\nk=1\n[FONT]\rlfHeight=\r",
      "\xEF\xBB\xBF",
      "[FONT]\r",
      "x=1\n \t\n",
      "[FONT]\nlfHeight=1\n; c\n\n[X]\n[FONT]\nlfFaceName=A\n",
  };
  // lfHeight comes twice so that order matters: the -13 set first must end up as 7, as it does
  // when the calls are made one by one.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"lfHeight", "-13"}, {"lfWidth", "0"}, {"lfFaceName", "Liberation Sans"}, {"lfHeight", "7"}};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string oneByOne = text;
    for (const auto& [key, value] : keys)
      ASSERT_TRUE(SetProfileStringInText(&oneByOne, "FONT", key.c_str(), value.c_str()));
    std::string atOnce = text;
    ASSERT_TRUE(SetProfileStringsInText(&atOnce, "FONT", keys));
    EXPECT_EQ(atOnce, oneByOne);
  }
}

// A file larger than a settings file can be (1 MB) is not read and never replaced.
TEST_F(ProfileTest, FileLargerThanAMegabyteIsRefusedAndKept) {
  // 8 + 1048577 + 1 bytes, just past the limit of 1048576. The key sits at the front, so a reader
  // that took just the beginning would find v instead of giving "none".
  const std::string big = "[A]\nk=v\n" + std::string((1 << 20) + 1, ';') + "\n";
  Spill(ini, big);
  EXPECT_TRUE(ProfileTooLarge(ini.c_str()));
  EXPECT_EQ(GetPrivateProfileStdString("A", "k", "none", ini.c_str()), "none");
  EXPECT_EQ(WritePrivateProfileString("A", "k", "w", ini.c_str()), 0);
  {
    ProfileBatch batch(ini.c_str());
    EXPECT_EQ(WritePrivateProfileString("A", "j", "w", ini.c_str()), 0);
  }
  EXPECT_EQ(Slurp(ini), big);
  Spill(ini, "[A]\nk=v\n");
  EXPECT_FALSE(ProfileTooLarge(ini.c_str()));
}

// In a batch the file is read once and replaced once, with every write in its order, as the
// writes one by one would have left it; outside one, an edit made between two calls counts.
TEST_F(ProfileTest, BatchReadsOnceAndReplacesOnce) {
  Spill(ini, "; mine\r\n[A]\r\nk=1\r\n");
  {
    // Any second reading or replacement of the file would fail.
    faults::Inject(faults::Call::Read, EIO, 2, true);
    faults::Inject(faults::Call::Rename, EIO, 2, true);
    ProfileBatch batch(ini.c_str());
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 0, ini.c_str()), 1);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ini.c_str()), 1);
    EXPECT_EQ(WritePrivateProfileString("B", "x", "y", ini.c_str()), 1);
    EXPECT_EQ(WritePrivateProfileString("A", "m", "3", ini.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 0, ini.c_str()), 2) << "a read sees the writes";
    {
      // Ending the inner batch must not write: the Slurp after it still expects the old bytes, and
      // a replacement here would use up the one rename that the fault lets through.
      ProfileBatch inner(ini.c_str());  // joins
      EXPECT_EQ(WritePrivateProfileString("B", "z", "4", ini.c_str()), 1);
    }
    EXPECT_EQ(Slurp(ini), "; mine\r\n[A]\r\nk=1\r\n") << "written before the batch ended";
  }
  // m was written after [B] existed but goes after the last key of [A], and z joins x. New lines
  // take the file's CRLF, and a blank line comes before the new section.
  EXPECT_EQ(Slurp(ini), "; mine\r\n[A]\r\nk=2\r\nm=3\r\n\r\n[B]\r\nx=y\r\nz=4\r\n");
  // Without this the armed rename fault would hit the replacement of fresh.ini, which would be the
  // second one.
  faults::Clear();

  // A missing file: the batch's writes create it, and its reads see them meanwhile.
  const std::string fresh = tree.path("fresh.ini");
  {
    ProfileBatch batch(fresh.c_str());
    EXPECT_EQ(WritePrivateProfileString("S", "k", "1", fresh.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 0, fresh.c_str()), 1);
  }
  EXPECT_EQ(Slurp(fresh), "[S]\nk=1\n");

  // Between two batches the file is read again.
  {
    // The Spill after this batch changes the file from outside, so a text kept from here would
    // give 2 in the next batch instead of 7.
    ProfileBatch batch(ini.c_str());
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 0, ini.c_str()), 2);
  }
  Spill(ini, "[A]\nk=7\n");
  {
    ProfileBatch batch(ini.c_str());
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 0, ini.c_str()), 7);
  }
}

// A settings file on a share that does not answer: a read gives its default after the bound,
// the next ones at once while it still hangs, and no write replaces the file meanwhile.
TEST_F(ProfileTest, FileThatDoesNotAnswerGivesDefaults) {
  Spill(ini, "[A]\nk=5\n");
  using Clock = std::chrono::steady_clock;
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Read, faults::kHang, 1, false, 60000);
  EXPECT_EQ(GetPrivateProfileInt("A", "k", 9, ini.c_str()), 9);
  // The first read waited out the 200 ms bound, so the clock starts after it: the next read and
  // the write together must take less than 150 ms, which they could not if either waited for the
  // bound again.
  const auto start = Clock::now();
  EXPECT_EQ(GetPrivateProfileInt("A", "k", 9, ini.c_str()), 9);
  EXPECT_EQ(WritePrivateProfileString("A", "k", "6", ini.c_str()), 0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.15);
  EXPECT_EQ(Slurp(ini), "[A]\nk=5\n");
  faults::Release();
  int k = 9;
  // The released read finishes in its own time, so the value is polled: 9 is the default given
  // while the file still counts as hung, and the loop gives up after ten seconds.
  for (auto until = Clock::now() + std::chrono::seconds(10); k == 9 && Clock::now() < until;)
    if ((k = GetPrivateProfileInt("A", "k", 9, ini.c_str())) == 9) std::this_thread::yield();
  EXPECT_EQ(k, 5);
}

TEST_F(ProfileTest, ReadsIntegersAsSignedDecimalPrefixes) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {
      {"12", 12},
      {"-4", -4},
      {"+7", 7},
      {"9x", 9},
      {"abc", 55},
      {"", 55},
      {"-", 55},
      {"4294967297", 1},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -2147483647 - 1},
  };
  // Digits are read up to the first other character, and a value without a digit gives the default
  // 55. Larger numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1, 2147483648 is 2^31 and
  // gives the lowest int, spelled -2147483647 - 1 because 2147483648 does not fit an int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Spill(ini, std::string("[A]\nk=") + c.value + "\n");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 55, ini.c_str()), c.want);
  }
  EXPECT_EQ(GetPrivateProfileInt("A", "missing", 32000, ini.c_str()), 32000);
}

TEST_F(ProfileTest, WritesKeepEveryOtherLineByteForByte) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"new key goes after the section's last key, CRLF kept",
       "; top\r\n[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2\r\n", "A", "k", "3",
       "; top\r\n[A]\r\nx=1\r\nk=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\n"},
      {"existing key replaced in place, its spelling kept", "[a]\n  X = 1 \n; c\nz=2\n", "A", "x",
       "42", "[a]\nX=42\n; c\nz=2\n"},
      {"only the first of a doubled key changes", "[A]\nk=1\nk=2\n", "A", "k", "3",
       "[A]\nk=3\nk=2\n"},
      {"new section after a last line without newline", "[A]\nx=1", "B", "y", "2",
       "[A]\nx=1\n\n[B]\ny=2\n"},
      {"new section in a CRLF file", "[A]\r\nx=1\r\n", "B", "y", "2",
       "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "A", "x", "2",
       "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
      {"value trimmed", "[A]\n", "A", "k", "  v w  ", "[A]\nk=v w\n"},
      {"removing a key removes each copy", "[A]\nk=1\nx=2\n[A]\nk=3\n", "A", "k", nullptr,
       "[A]\nx=2\n[A]\n"},
      {"binary lines of the file stay as they were", "\x01\0\xff\n[A]\nk=1\n"s, "A", "k", "2",
       std::string("\x01\0\xff\n[A]\nk=2\n", 12)},
      {"empty file", "", "STARTUP", "Scan", "1", "[STARTUP]\nScan=1\n"},
  };
  // The changed line loses its old blanks, so "  X = 1 " becomes "X=42". A new key goes directly
  // after x=1, ahead of the comment about B. A null value removes k from both [A] sections and
  // leaves their headers. The binary result is given its length, 12, because its NUL would
  // otherwise end the string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spill(ini, c.before);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, ini.c_str()), 1);
    EXPECT_EQ(Slurp(ini), c.after);
  }
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack) {
  Spill(ini, "[A]\nk=1\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "1\nk=2"}, {"A", "k", "1\r2"},  {"A", "a=b", "1"}, {"A]", "k", "1"},
      {"A", "", "1"},       {"", "k", "1"},      {"A", "[B]", "1"}, {"A", ";k", "1"},
      {nullptr, "k", "1"},  {"A", nullptr, "1"},
  };
  // A line break in a value would start a new line, key "a=b" would read back as a with the value
  // "b=1", "[B]" as a section and ";k" as a comment. Empty and null names are refused as well.
  for (const Case& c : cases) {
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, ini.c_str()), 0);
  }
  EXPECT_EQ(Slurp(ini), "[A]\nk=1\n");
}

TEST_F(ProfileTest, FirstWriteCreatesTheSettingsDirectory) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  std::string keep = saved ? saved : "";
  std::string home = tree.path("fresh/config");
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  EXPECT_EQ(ProfilePath("BEXLOR.INI"), home + "/bexlor/BEXLOR.INI");
  EXPECT_EQ(Read("BEXLOR.INI", "STARTUP", "Scan", "0"), "0");
  EXPECT_FALSE(fs::exists(home)) << "a read creates nothing";
  EXPECT_EQ(WritePrivateProfileString("STARTUP", "Scan", "1", "BEXLOR.INI"), 1);
  EXPECT_EQ(Slurp(home + "/bexlor/BEXLOR.INI"), "[STARTUP]\nScan=1\n");
  EXPECT_EQ(GetPrivateProfileInt("startup", "SCAN", 0, "BEXLOR.INI"), 1);
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(ProfilePath("BEXLOR.INI").rfind('/', 0), 0u);
  EXPECT_EQ(ProfilePath("BEXLOR.INI").find("relative"), std::string::npos);
  setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST_F(ProfileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "; mine\n[A]\nk=1\n";
  // A replacement creates a file, writes it and renames it over the old one. A failure at each of
  // these steps must leave the old bytes, since the settings file itself is not touched before the
  // rename.
  for (faults::Call call : {faults::Call::Create, faults::Call::Write, faults::Call::Rename}) {
    SCOPED_TRACE(static_cast<int>(call));
    Spill(ini, before);
    faults::Inject(call, ENOSPC);
    EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ini.c_str()), 0);
    faults::Clear();
    EXPECT_EQ(Slurp(ini), before);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(tree.root())) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
  }
}

// A file that exists but cannot be read yields defaults and is never rewritten from them.
TEST_F(ProfileTest, UnreadableFileGivesDefaultsAndIsNotClobbered) {
  const std::string before = "[A]\nk=1\n[B]\nkeep=me\n";
  Spill(ini, before);
  faults::Inject(faults::Call::Read, EACCES, 1, true);
  EXPECT_EQ(Read(ini, "A", "k"), "<none>");
  EXPECT_EQ(GetPrivateProfileInt("A", "k", 7, ini.c_str()), 7);
  // The write needs the old text first. Taking the failed read for an empty file would leave just
  // [A] and lose keep=me.
  EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ini.c_str()), 0);
  faults::Clear();
  EXPECT_EQ(Slurp(ini), before);

  faults::Inject(faults::Call::Read, EIO);
  EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ini.c_str()), 0);
  EXPECT_EQ(Slurp(ini), before);
}

TEST_F(ProfileTest, UnreadableByPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file; the seam case covers this";
  const std::string before = "[A]\nk=1\n";
  Spill(ini, before);
  ::chmod(ini.c_str(), 0200);
  // Mode 0200 still permits writing, so the refusal must come from the file being unreadable, not
  // from a missing write permission.
  EXPECT_EQ(Read(ini, "A", "k"), "<none>");
  EXPECT_EQ(WritePrivateProfileString("A", "k", "2", ini.c_str()), 0);
  ::chmod(ini.c_str(), 0600);
  EXPECT_EQ(Slurp(ini), before);
}

TEST_F(ProfileTest, SomethingElseInPlaceOfTheFile) {
  tree.dir("test.ini");
  EXPECT_EQ(Read(ini, "A", "k"), "<none>");
  EXPECT_EQ(WritePrivateProfileString("A", "k", "1", ini.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(ini));

  std::string fifo = tree.path("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  EXPECT_EQ(Read(fifo, "A", "k"), "<none>") << "read without blocking on the FIFO";
  EXPECT_EQ(WritePrivateProfileString("A", "k", "1", fifo.c_str()), 0);
  // A replacement by rename would have left a regular file in its place.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
