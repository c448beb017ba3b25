// The kept last scan of a drive: written and read back whole whatever the names hold, and never
// trusted when anything in it was changed, cut or made up.
#include "settings/files/lastscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The rows carry what the text format must get round: a tab and a newline, which are its own
// separators, the '%' that starts an escape, a byte that is not valid UTF-8, and the largest
// signed 64-bit size. Both empty and filled dates occur.
LastScan Sample() {
  LastScan scan;
  scan.hostDir = "/srv/disk one";
  scan.fsId = 0x0123456789abcdefull;
  scan.time = 1766673572;
  scan.capacity = 270553174016;
  scan.free = 81308266496;
  scan.rows = {
      {"X:\\*.*", "/srv/disk one", 7, 1, 0, ""},
      {"X:\\TAB\tAND\nLINE\\*.*", "/srv/disk one/tab\tand\nline", 1000, 2, 3, "2026-12-25"},
      {"X:\\100%\\*.*", "/srv/disk one/100%", 0, 0, 0, "1980-01-01"},
      {"X:\\CAF\xe9\\*.*", "/srv/disk one/caf\xe9", 9223372036854775807, 5, 1, ""},
  };
  return scan;
}

void Expect_Same(const LastScan& a, const LastScan& b) {
  EXPECT_EQ(a.hostDir, b.hostDir);
  EXPECT_EQ(a.fsId, b.fsId);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.capacity, b.capacity);
  EXPECT_EQ(a.free, b.free);
  // ASSERT leaves this function on a size mismatch, so the loop cannot index past the end of the
  // shorter list.
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.rows[i].name, b.rows[i].name);
    EXPECT_EQ(a.rows[i].hostDir, b.rows[i].hostDir);
    EXPECT_EQ(a.rows[i].size, b.rows[i].size);
    EXPECT_EQ(a.rows[i].files, b.rows[i].files);
    EXPECT_EQ(a.rows[i].subdirs, b.rows[i].subdirs);
    EXPECT_EQ(a.rows[i].date, b.rows[i].date);
  }
}

TEST(LastScanTest, ReadsBackWhatItWroteWhateverTheNamesHold) {
  const LastScan scan = Sample();
  const std::string text = Format_Last_Scan(scan);
  // One line per row: a tab or newline of a name never splits it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 4 + 1);
  LastScan back;
  ASSERT_TRUE(Parse_Last_Scan(text, &back));
  Expect_Same(scan, back);

  // A scan without rows is read into the same object, which still holds the four rows from above;
  // they must be gone for the sizes to match.
  LastScan empty;
  empty.hostDir = "/";
  ASSERT_TRUE(Parse_Last_Scan(Format_Last_Scan(empty), &back));
  Expect_Same(empty, back);
}

TEST(LastScanTest, AnyCutOrChangedByteIsRefused) {
  const std::string text = Format_Last_Scan(Sample());
  LastScan back;
  // Starts at the empty text and stops one short of the whole, so the last cut drops just the
  // final newline.
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    ASSERT_FALSE(Parse_Last_Scan(text.substr(0, n), &back));
    EXPECT_TRUE(back.rows.empty());
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    // 0x01 turns '0' into '1'; 0x20 swaps the case of a letter, so a checksum digit 'a' becomes
    // 'A' and must be refused although its value is the same.
    for (char flip : {'\x01', '\x20'}) {
      std::string damaged = text;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      SCOPED_TRACE("byte " + std::to_string(at));
      ASSERT_FALSE(Parse_Last_Scan(damaged, &back));
    }
  }
  EXPECT_FALSE(Parse_Last_Scan(text + "\n", &back));
  EXPECT_FALSE(Parse_Last_Scan(text + text, &back));
}

// A file made up by hand, with a checksum that matches: its content is still checked.
std::string Sealed(const std::string& body, std::size_t rows) {
  const std::string& text = body;
  // FNV-1a 64 of everything before the last line, as the writer seals a file.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // The bytes are taken as unsigned char: a signed one above 0x7f would be sign-extended and flip
  // the upper bits of the hash as well.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // The row count is the caller's, not counted from the body, so a case can seal a wrong one.
  return text + "end\t" + std::to_string(rows) + "\t" + hex + "\n";
}

TEST(LastScanTest, ContentThatTheWriterNeverWritesIsRefusedEvenWhenSealed) {
  const std::string head =
      "Bexlor last scan 1\ndrive\t/srv\t0000000000000001\ntime\t5\nfigures\t100\t50\n";
  LastScan back;
  // A row's fields are size, files, subdirs, date, name and host path. This plain text has to pass
  // first; otherwise the refusals below could come from the hand-made seal rather than from what
  // each case changes.
  ASSERT_TRUE(Parse_Last_Scan(Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\t/srv/A\n", 1), &back));
  EXPECT_EQ(back.rows.at(0).hostDir, "/srv/A");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"another format", Sealed("Bexlor last scan 2\n" + head.substr(19), 0)},
      {"negative size", Sealed(head + "row\t-1\t1\t0\t\tX:\\A\\*.*\t/srv/A\n", 1)},
      {"leading zero", Sealed(head + "row\t01\t1\t0\t\tX:\\A\\*.*\t/srv/A\n", 1)},
      {"size past 63 bits",
       Sealed(head + "row\t9223372036854775808\t1\t0\t\tX:\\A\\*.*\t/srv/A\n", 1)},
      {"a field too many", Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\t/srv/A\tx\n", 1)},
      {"a field missing", Sealed(head + "row\t1\t1\t0\tX:\\A\\*.*\t/srv/A\n", 1)},
      {"date of another form", Sealed(head + "row\t1\t1\t0\t25.12.2026\tX:\\A\\*.*\t/srv/A\n", 1)},
      {"relative path", Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\tsrv/A\n", 1)},
      {"empty name", Sealed(head + "row\t1\t1\t0\t\t\t/srv/A\n", 1)},
      {"a row twice",
       Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\t/srv/A\nrow\t2\t1\t0\t\tX:\\B\\*.*\t/srv/A\n",
              2)},
      {"escape of a plain byte", Sealed(head + "row\t1\t1\t0\t\tX:\\%41\\*.*\t/srv/A\n", 1)},
      {"cut escape", Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\t/srv/A%0\n", 1)},
      {"raw control byte", Sealed(head + "row\t1\t1\t0\t\tX:\\A\x01\\*.*\t/srv/A\n", 1)},
      {"wrong row count", Sealed(head + "row\t1\t1\t0\t\tX:\\A\\*.*\t/srv/A\n", 2)},
      {"upper-case identity",
       Sealed("Bexlor last scan 1\ndrive\t/srv\t000000000000000A\ntime\t5\nfigures\t100\t50\n", 0)},
      {"lines out of order",
       Sealed("Bexlor last scan 1\ntime\t5\ndrive\t/srv\t0000000000000001\nfigures\t100\t50\n", 0)},
      {"CR LF",
       Sealed(
           "Bexlor last scan 1\r\ndrive\t/srv\t0000000000000001\r\ntime\t5\r\nfigures\t100\t50\r\n",
           0)},
  };
  // The size past 63 bits is 2^63, one more than the largest size in Sample(). The doubled row
  // repeats the host path under another name, so it is the path that must be unique.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Parse_Last_Scan(c.text, &back));
    // The accepted text above filled back, so this shows that a refusal empties it.
    EXPECT_TRUE(back.hostDir.empty());
  }
}

TEST(LastScanTest, EachDriveAndFileSystemHasAFileOfItsOwn) {
  const std::string a = Last_Scan_File_Name("/srv/a", 1);
  EXPECT_NE(a, Last_Scan_File_Name("/srv/a", 2));
  EXPECT_NE(a, Last_Scan_File_Name("/srv/b", 1));
  // A trailing slash makes a different name: the two spellings are not treated as one path.
  EXPECT_NE(a, Last_Scan_File_Name("/srv/a/", 1));
  EXPECT_EQ(a, Last_Scan_File_Name("/srv/a", 1));
  EXPECT_EQ(a.size(), 16u + 5u);
  EXPECT_EQ(a.substr(16), ".scan");
  EXPECT_EQ(a.find('/'), std::string::npos);
}

}  // namespace
