// Open Folder: the row under the table's cursor goes to the desktop as its host directory's
// file URL; rows without a directory, and a desktop that refuses, beep.
#include "scan/openfolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datatable.h"
#include "platform/shellopen.h"
#include "platform/testseam.h"
#include "scan/scanstate.h"
#include "shell/bexlor.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

class OpenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    testseam::SetOpenFolderHook([this](const std::string& url) {
      urls.push_back(url);
      return desktopAnswers;
    });
    tree.file("plain/a", 10);
    tree.file("two words/b", 10);
    tree.file("100%/c", 10);
    tree.file("-x/d", 10);
    tree.file("caf\xe9/e", 10);  // Latin-1, not UTF-8
    ScanDrive(tree.root());
    TakeMessageBoxes();
    testseam::SetBeepHook([this](UINT) { ++beeps; });  // after the scan's own beep
  }
  void TearDown() override {
    // The main window's message box hook stays for the other tests.
    testseam::SetBeepHook(nullptr);
    testseam::SetOpenFolderHook(nullptr);
  }

  // Puts the cursor on the row whose name ends in `suffix` and sends Tools > Open Folder.
  void Open(const std::string& suffix) {
    const std::vector<Spreadsheet> rows = TableRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string& name = rows[i].szColDirName;
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        NotifyCell(0, static_cast<std::int64_t>(i), DTN_SELECT);
        SendMessage(TestMainWindow(), WM_COMMAND, IDM_OPENFOLDER, 0);
        return;
      }
    }
    ADD_FAILURE() << "no row " << suffix;
  }

  TempTree tree;
  std::vector<std::string> urls;
  int beeps = 0;
  BOOL desktopAnswers = TRUE;
};

TEST_F(OpenFolderTest, TheCurrentRowsDirectoryGoesToTheDesktopByteForByte) {
  const std::string root = FileUrlOf(tree.root());
  struct Case {
    const char* row;
    std::string url;
  } cases[] = {
      {"\\PLAIN\\*.*", root + "/plain"},
      {"\\TWO WORDS\\*.*", root + "/two%20words"},
      {"\\100%\\*.*", root + "/100%25"},
      {"\\-X\\*.*", root + "/-x"},
      {"X:\\*.*", root},  // the root's own files: the root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    urls.clear();
    Open(c.row);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], c.url);
  }
  urls.clear();
  NotifyCell(0, 0, DTN_SELECT);  // the cursor on some row first, then on the Latin-1 name
  const std::vector<Spreadsheet> rows = TableRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].hostDir == tree.path("caf\xe9"))
      NotifyCell(0, static_cast<std::int64_t>(i), DTN_SELECT);
  }
  SendMessage(TestMainWindow(), WM_COMMAND, IDM_OPENFOLDER, 0);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], root + "/caf%E9");
  EXPECT_EQ(beeps, 0);
}

TEST_F(OpenFolderTest, ARowWithoutADirectoryOrARefusingDesktopBeeps) {
  Open("free space");
  EXPECT_TRUE(urls.empty());
  EXPECT_EQ(beeps, 1);

  desktopAnswers = FALSE;
  Open("\\PLAIN\\*.*");
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(StatusText(), "Cannot open X:\\PLAIN");

  // No cursor on any row (the table emptied): nothing to open.
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  SendMessage(TestMainWindow(), WM_COMMAND, IDM_OPENFOLDER, 0);
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(beeps, 3);
}

}  // namespace
