/*
 * Checks that the results table becomes a report of exact text, and that saving it either replaces
 * the chosen file or leaves the old one as it was. The fixture creates a grid and puts it in the
 * global hDataTbl; tests append rows and set the scan totals, Format_Report builds the text from
 * both, and Save_To_Disk and Save_Table_Command write that text to the path in szFilePath. Hooks
 * take the place of message boxes, beeps and the file dialog, so nothing waits for a user. As the
 * grid and totals are globals, the fixture puts them back around each test.
 */
#include "settings/report.h"
#include "disk/figures/diskfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/boundedwrite.h"
#include "platform/datatable.h"
#include "platform/dialogs.h"
#include "platform/faults.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "shell/datatbl.h"
#include "tests/settings/file_text.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

namespace fs = std::filesystem;

std::string Spaces(size_t n) {
  return std::string(n, ' ');
}

// The header as the report's readers know it: 75 characters, then an empty line.
const std::string kHeader = "Path" + Spaces(36) + " " + "  DirSize" + " " + "Perc" + " " + "Files" +
                            " " + "Subd" + " " + "    Date" + "\r\n\r\n";

// The same id goes into the template and into VWGETFIELDWINDOW, which is how SetUp finds the
// grid's window again.
constexpr int kGridField = 101;

LRESULT GridViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

// One message box as the hook received it. Tests compare the text, caption and flags after the
// call under test has returned.
struct Box {
  std::string text;
  std::string caption;
  UINT flags;
};

// A window holding a grid with the results table's configuration, standing in for the main view.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register_DataTable_Config();
    ViewTemplate t;
    t.number = 9210;
    t.caption = "report probe";
    t.cx = 300;
    t.cy = 150;
    FieldTemplate grid;
    grid.id = kGridField;
    grid.kind = FieldKind::Control;
    grid.text = "DataTable";
    grid.x = 5;
    grid.y = 5;
    grid.cx = 290;
    grid.cy = 140;
    grid.className = "DataTbl";
    t.fields = {grid};
    VWREGISTERVIEW(t);
    view = VWCREATEVIEW(1, 9210, 0, GridViewProc, 0);
    ASSERT_NE(view, 0u);
    // Kept so that TearDown can put back the grid the program had before; the code under test
    // reaches its table through this global.
    savedGrid = hDataTbl;
    hDataTbl = VWGETFIELDWINDOW(view, kGridField);
    ASSERT_NE(hDataTbl, 0u);
    // EmptyTable sets no totals of its own and expects zeros, so figures from an earlier test must
    // not remain.
    Reset_Scan_State();
    // Answers IDOK at once, so a save that reports its result returns instead of waiting for a
    // click.
    testseam::SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, UINT flags) {
          boxes.push_back({text, caption, flags});
          return IDOK;
        });
    testseam::SetBeepHook([this](UINT type) { beeps.push_back(type); });
  }
  // The hooks capture this fixture, so they are removed before it is destroyed; otherwise a later
  // message box would write into a dead object.
  void TearDown() override {
    testseam::ResetAll();
    faults::Clear();
    hDataTbl = savedGrid;
    if (HWND w = VWGETVIEWWINDOW(view)) DestroyWindow(w);
    Reset_Scan_State();
  }

  void Append(const std::string& name, std::int64_t size, int percent, std::int64_t files,
              std::int64_t subdirs, const std::string& date) {
    AppendTableRow(name, size, percent, files, subdirs, date);
  }

  HVIEW view = 0;
  HWND savedGrid = 0;
  std::vector<Box> boxes;
  std::vector<UINT> beeps;
  TempTree tree;
};

// With no rows, the header is followed directly by the blank line and the totals. The totals line
// uses the column widths of a row: 40 for the directory count, 9 for the size, 3 blanks where the
// percentage stands, 5 for files and 4 for subdirectories, then one space and no date.
TEST_F(ReportTest, EmptyTable) {
  EXPECT_EQ(Format_Report(), kHeader + "\r\n" + "0" + Spaces(39) + " " + Spaces(8) + "0" + " " +
                                 "   " + " " + Spaces(4) + "0" + " " + Spaces(3) + "0" +
                                 " \r\n\r\n" + "Drive size: 0, Free space: 0\r\n");
}

// Widths are minimums: a value too long for its column is written in full and pushes the rest of
// the line to the right, as 1234567890 does in the 9 wide size column and the 45 letters do in the
// 40 wide path. Control characters, here a newline, a tab and 0x7F, each become one question mark,
// so a name cannot break its row in two.
TEST_F(ReportTest, RowsTotalsAndDriveFiguresByteForByte) {
  Append("free space", 5000, 12, 0, 0, "");
  Append("[..]", 0, 0, 0, 0, "");
  Append("ABCDEF", 2345678, 1, 120, 0, "1995-03-10");
  Append("BIG", 1234567890, 77, 99999, 1234, "2024-12-31");
  Append("HUGE", 5000000000000LL, 100, 1234567, 77777, "2001-01-01");
  Append("line\nbreak\x7f\t!", 3, 0, 1, 0, "1980-01-01");
  Append(std::string(45, 'L'), 7, 0, 1, 0, "1999-09-09");
  // The totals deliberately differ from the sums of the rows: the subdirectories above add up to
  // 79011, not 89011. A report that added up its rows instead of reading the globals would fail.
  nTotDir = 7;
  lTotSize = 5001234567890LL;
  lTotFiles = 40000;
  nTotSubdirs = 89011;
  lActualDiskSize = 8000000000000LL;
  lDiskFree = 5000;

  // One element per line; the fields of a row are separated by single spaces.
  const std::vector<std::string> lines = {
      kHeader,
      "free space" + Spaces(30) + " " + "     5000" + " " + " 12" + " " + "    0" + " " + "   0" +
          " " + Spaces(10) + "\r\n",
      "[..]" + Spaces(36) + " " + "        0" + " " + "  0" + " " + "    0" + " " + "   0" + " " +
          Spaces(10) + "\r\n",
      "ABCDEF" + Spaces(34) + " " + "  2345678" + " " + "  1" + " " + "  120" + " " + "   0" + " " +
          "1995-03-10\r\n",
      "BIG" + Spaces(37) + " " + "1234567890" + " " + " 77" + " " + "99999" + " " + "1234" + " " +
          "2024-12-31\r\n",
      "HUGE" + Spaces(36) + " " + "5000000000000" + " " + "100" + " " + "1234567" + " " + "77777" +
          " " + "2001-01-01\r\n",
      "line?break\?\?!" + Spaces(27) + " " + "        3" + " " + "  0" + " " + "    1" + " " +
          "   0" + " " + "1980-01-01\r\n",
      std::string(45, 'L') + " " + "        7" + " " + "  0" + " " + "    1" + " " + "   0" + " " +
          "1999-09-09\r\n",
      "\r\n",
      "7" + Spaces(39) + " " + "5001234567890" + " " + "   " + " " + "40000" + " " + "89011" +
          " \r\n\r\n",
      "Drive size: 8000000000000, Free space: 5000\r\n",
  };
  // Element 3 is the ABCDEF row: 40 + 9 + 3 + 5 + 4 + 10 characters of fields and 5 separators
  // make 76, and the line end adds 2.
  ASSERT_EQ(lines[3].size(), 76u + 2u) << "a row that fits its fields is 76 characters";
  std::string want;
  for (const std::string& l : lines) want += l;
  EXPECT_EQ(Format_Report(), want);
}

TEST_F(ReportTest, SaveReplacesAnExistingLongerFile) {
  Append("ABCDEF", 2345678, 1, 120, 0, "1995-03-10");
  szFilePath = tree.path("report.txt");
  // Far longer than the report, so a save that wrote over the start without dropping the rest
  // would leave a tail of x characters for the comparison to find.
  Spill(szFilePath, std::string(20000, 'x'));
  EXPECT_TRUE(Save_To_Disk(view));
  EXPECT_EQ(Slurp(szFilePath), Format_Report());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Table written successfully");
  EXPECT_EQ(boxes[0].caption, szFilePath);
  EXPECT_EQ(boxes[0].flags, MB_OK | MB_TASKMODAL);
  EXPECT_EQ(beeps, std::vector<UINT>{0xFFFFFFFFu});
}

// Every failure tells the user why, never claims success, and loses no old file.
TEST_F(ReportTest, FailuresShowTheReasonAndNoSuccess) {
  tree.dir("dir");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  Spill(tree.path("old.txt"), "old report");
  // Call::Count stands for no injected fault: those paths fail by what they are. The other cases
  // make one file operation fail with the given error.
  struct Case {
    std::string path;
    faults::Call call;
    int injected;
    std::string reason;
  } cases[] = {
      {"/dev/full", faults::Call::Count, 0, "Not a regular file"},
      {tree.path("dir"), faults::Call::Count, 0, std::strerror(EISDIR)},
      {tree.path("fifo"), faults::Call::Count, 0, "Not a regular file"},
      {tree.path("nodir/r.txt"), faults::Call::Count, 0, std::strerror(ENOENT)},
      // A directory that refuses new files (read-only, as root cannot make it by permissions).
      {tree.path("new.txt"), faults::Call::Create, EACCES, std::strerror(EACCES)},
      {tree.path("old.txt"), faults::Call::Write, ENOSPC, std::strerror(ENOSPC)},
      {tree.path("old.txt"), faults::Call::Rename, EIO, std::strerror(EIO)},
      // A folder on a share that stopped answering.
      {tree.path("old.txt"), faults::Call::Create, faults::kHang, kNotAnswering},
  };
  Append("ABCDEF", 2345678, 1, 120, 0, "1995-03-10");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    boxes.clear();
    beeps.clear();
    // Keeps the case that hangs short: the save gives up after this bound instead of waiting for
    // the operation to finish.
    faults::SetBound(std::chrono::milliseconds(200));
    if (c.call != faults::Call::Count) faults::Inject(c.call, c.injected, 1, true, 60000);
    szFilePath = c.path;
    EXPECT_FALSE(Save_To_Disk(view));
    faults::Clear();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to write " + c.path + ": " + c.reason);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].flags, MB_ICONSTOP | MB_TASKMODAL);
    EXPECT_TRUE(beeps.empty());
  }
  // Three cases aimed at this file, failing in write, rename and create, and its text has to
  // survive them all.
  EXPECT_EQ(Slurp(tree.path("old.txt")), "old report");
  EXPECT_FALSE(fs::exists(tree.path("new.txt")));
  EXPECT_TRUE(fs::is_fifo(tree.path("fifo")));
}

// Runs the command twice: first the dialog returns a name and the table is written there, then it
// is cancelled and nothing may be written or shown.
TEST_F(ReportTest, SaveCommandAsksForTheFileAndWritesIt) {
  Append("ABCDEF", 2345678, 1, 120, 0, "1995-03-10");
  const std::string path = tree.path("Chosen");
  // A stale path, which the command has to clear before the dialog opens; seenFile below shows
  // that the dialog starts with an empty name.
  szFilePath = "left from last time";
  OPENFILENAME seen;
  std::string seenFile = "?";
  testseam::SetSaveFileNameHook([&](OPENFILENAME* ofn) {
    seen = *ofn;
    // The text is copied now because the hook overwrites the same string next, and seen holds only
    // a pointer to it.
    seenFile = *ofn->file;
    *ofn->file = path;
    *ofn->fileTitle = "Chosen";
    return TRUE;
  });
  Save_Table_Command(77, view);
  EXPECT_EQ(seen.lStructSize, 72u);
  EXPECT_EQ(seen.hwndOwner, 77u);
  ASSERT_NE(seen.lpstrFilter, nullptr);
  // The filter is a list with embedded NULs, so a string comparison would stop after the first
  // entry. The 25 bytes are 17 + 1 for the description, 5 + 1 for the pattern and 1 for the NUL
  // that ends the list.
  EXPECT_EQ(std::memcmp(seen.lpstrFilter, "text file (*.txt)\0*.TXT\0\0", 25), 0);
  EXPECT_EQ(seen.nFilterIndex, 0u);
  EXPECT_EQ(seen.file, &szFilePath);
  EXPECT_EQ(seen.fileTitle, &szFileTitle);
  EXPECT_EQ(seenFile, "");
  EXPECT_EQ(seen.lpstrInitialDir, nullptr);
  EXPECT_STREQ(seen.lpstrTitle, "Save Bexlor Table");
  EXPECT_EQ(seen.Flags, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY);
  EXPECT_EQ(seen.lpstrDefExt, nullptr);
  EXPECT_EQ(Slurp(path), Format_Report()) << "written under the name typed, no extension added";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, path);

  boxes.clear();
  testseam::SetSaveFileNameHook([](OPENFILENAME*) { return FALSE; });
  // The file from the first pass is removed, so that if it exists after the cancelled dialog, the
  // command must have written it.
  fs::remove(path);
  Save_Table_Command(77, view);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
