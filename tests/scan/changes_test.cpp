// What changed since the last scan: the list compared from two scans, and the whole road on a
// fixture drive (scan, change the tree, scan again, see the list, save it), with kept scans that
// are missing, damaged, foreign, or cannot be written.
#include "scan/changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/boundedwrite.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "platform/statefile.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/walker.h"
#include "settings/files/winpos.h"
#include "shell/bexlor.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

std::string Settings_Text() {
  std::ifstream in(ProfilePath(kSettingsFile));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Root_Struct Now(const std::string& name, const std::string& hostDir, std::int64_t size,
                std::int64_t files) {
  Root_Struct r;
  r.szColDirName = name;
  r.hostDir = hostDir;
  r.nColDirSize = size;
  r.nColDirTotalFiles = files;
  return r;
}

TEST(CompareScansTest, FreeSpaceHeadsRowsSortedByGrowthWithNewAndGoneMarked) {
  LastScan then;
  then.free = 5000;
  then.rows = {{"D:\\*.*", "/d", 10, 1, 0, ""},
               {"D:\\GROWS\\*.*", "/d/grows", 100, 2, 0, ""},
               {"D:\\SHRINKS\\*.*", "/d/shrinks", 900, 9, 0, ""},
               {"D:\\GONE\\*.*", "/d/gone", 50, 5, 0, ""},
               {"D:\\SAME\\*.*", "/d/same", 70, 7, 0, ""},
               {"D:\\TINY\\*.*", "/d/tiny", 1000, 1, 0, ""}};
  // The letter moved from D: to X:; "free space" of the table is left out.
  const std::vector<Root_Struct> now = {Now("free space", "", 99999, 0),
                                        Now("X:\\*.*", "/d", 10, 1),
                                        Now("X:\\SAME\\*.*", "/d/same", 70, 7),
                                        Now("X:\\NEW\\*.*", "/d/new", 300, 3),
                                        Now("X:\\SHRINKS\\*.*", "/d/shrinks", 450, 4),
                                        Now("X:\\GROWS\\*.*", "/d/grows", 1100, 4),
                                        Now("X:\\TINY\\*.*", "/d/tiny", 1009, 1)};
  const std::vector<ChangeRow> rows = Compare_Scans(then, now, 4000, 'X');
  struct Expect {
    const char* name;
    std::int64_t sizeThen, sizeNow, filesThen, filesNow;
    const char* percent;
  } expect[] = {
      {"free space", 5000, 4000, 0, 0, "-20%"},
      {"X:\\GROWS\\*.*", 100, 1100, 2, 4, "+1000%"},
      {"X:\\NEW\\*.*", 0, 300, 0, 3, "new"},
      {"X:\\TINY\\*.*", 1000, 1009, 1, 1, "0%"},  // less than a whole per cent
      {"X:\\SAME\\*.*", 70, 70, 7, 7, "0%"},
      {"X:\\*.*", 10, 10, 1, 1, "0%"},
      {"X:\\GONE\\*.*", 50, 0, 5, 0, "gone"},
      {"X:\\SHRINKS\\*.*", 900, 450, 9, 4, "-50%"},
  };
  ASSERT_EQ(rows.size(), std::size(expect));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(rows[i].name, expect[i].name);
    EXPECT_EQ(rows[i].sizeThen, expect[i].sizeThen);
    EXPECT_EQ(rows[i].sizeNow, expect[i].sizeNow);
    EXPECT_EQ(rows[i].filesThen, expect[i].filesThen);
    EXPECT_EQ(rows[i].filesNow, expect[i].filesNow);
    EXPECT_EQ(Change_Percent(rows[i]), expect[i].percent);
  }
}

TEST(CompareScansTest, TheTextListKeepsEachRowOnOneLineAndItsFiguresWhole) {
  ChangeRow odd;
  odd.name = "X:\\A\nB\\*.*";
  odd.sizeThen = 1;
  odd.sizeNow = 9223372036854775807;
  const std::string text = Format_Changes("Changes of X:\\ since 2026-12-25 10:00", {odd});
  EXPECT_EQ(
      text,
      "Changes of X:\\ since 2026-12-25 10:00\n\n"
      "Path                                           Size then        Size now          Change "
      "Change % Files then  Files now\n"
      "X:\\A?B\\*.*                                             1 9223372036854775807 "
      "9223372036854775806 +922337203685477580600%          0          0\n");
}

class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainWindow();
    TakeMessageBoxes();
    std::filesystem::remove_all(StateDir());
    tree.file("Grows/a", 1000);
    tree.file("Gone/b", 500);
    tree.file("Same/c", 70);
  }
  void TearDown() override {
    testseam::SetModalViewHook(nullptr);
    testseam::SetSaveFileNameHook(nullptr);
    faults::Clear();
    Walk_Enter_Hook = nullptr;
  }

  // Tools > Changes Since Last Scan: the rows and caption its window shows, if it opens.
  std::vector<ChangeRow> Changes(std::string* caption = nullptr) {
    std::vector<ChangeRow> shown;
    testseam::SetModalViewHook([&](HVIEW view) {
      if (caption) *caption = GetWindowText(VWGETVIEWWINDOW(view));
      const HWND grid = VWGETFIELDWINDOW(view, 101);
      ChangeRow row;
      LRESULT status = SendMessage(grid, DT_SETCURRENTCELL, 0, 0);
      while (status == 0) {
        status = SendMessage(grid, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&row));
        if (status == 0) shown.push_back(row);
      }
      if (onWindow) onWindow(view);
      VWENDMODALVIEW(view, 1);
    });
    SendMessage(TestMainWindow(), WM_COMMAND, IDM_CHANGES, 0);
    testseam::SetModalViewHook(nullptr);
    return shown;
  }

  // A full scan, then the messages it posted: the scan is kept when the main window gets them.
  void Scan() {
    ScanDrive(tree.root());
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }

  std::string Kept_File() {
    for (const auto& entry : std::filesystem::directory_iterator(StateDir())) {
      if (entry.path().extension() == ".scan") return entry.path();
    }
    return {};
  }

  TempTree tree;
  std::function<void(HVIEW)> onWindow;
};

TEST_F(ChangesTest, ASecondScanListsWhatChangedSinceTheFirstAndSavesIt) {
  Scan();
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(TakeMessageBoxes(),
            std::vector<std::string>{"No earlier scan of X:\\ to compare with"});
  ASSERT_FALSE(Kept_File().empty());

  tree.file("Grows/more", 4000);
  tree.file("New/n", 300);
  std::filesystem::remove_all(tree.path("Gone"));
  Scan();
  std::string caption;
  const std::vector<ChangeRow> rows = Changes(&caption);
  EXPECT_TRUE(TakeMessageBoxes().empty());
  EXPECT_EQ(caption.rfind("Changes of X:\\ since 20", 0), 0u) << caption;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].name, "free space");
  EXPECT_EQ(rows[1].name, "X:\\GROWS\\*.*");
  EXPECT_EQ(rows[1].sizeThen, 1000);
  EXPECT_EQ(rows[1].sizeNow, 5000);
  EXPECT_EQ(rows[1].filesThen, 1);
  EXPECT_EQ(rows[1].filesNow, 2);
  EXPECT_EQ(rows[2].name, "X:\\NEW\\*.*");
  EXPECT_TRUE(rows[2].added);
  EXPECT_EQ(rows[5].name, "X:\\GONE\\*.*");
  EXPECT_TRUE(rows[5].gone);
  EXPECT_EQ(rows[5].sizeThen, 500);

  // The window's Save writes the list as text.
  const std::string saved = tree.path("changes.txt");
  testseam::SetSaveFileNameHook([&saved](OPENFILENAME* ofn) {
    *ofn->file = saved;
    return TRUE;
  });
  onWindow = [](HVIEW view) {
    SendMessage(VWGETVIEWWINDOW(view), WM_COMMAND, 3, MAKELPARAM(VWGETFIELDWINDOW(view, 3), 0));
  };
  Changes();
  std::ifstream in(saved);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, Format_Changes(caption, rows));
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Changes written successfully"});

  // A click on a column title sorts by it, smallest first.
  std::vector<std::int64_t> sizesNow;
  onWindow = [&sizesNow](HVIEW view) {
    const HWND grid = VWGETFIELDWINDOW(view, 101);
    DTUSERACTION title{.column = 2, .row = DT_TITLEROW};
    SendMessage(grid, DT_USERACTION, 0, reinterpret_cast<LPARAM>(&title));
    ChangeRow row;
    LRESULT status = SendMessage(grid, DT_SETCURRENTCELL, 0, 0);
    while (status == 0) {
      status = SendMessage(grid, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&row));
      if (status == 0) sizesNow.push_back(row.sizeNow);
    }
  };
  Changes();
  ASSERT_EQ(sizesNow.size(), rows.size());
  EXPECT_TRUE(std::is_sorted(sizesNow.begin(), sizesNow.end()));
  EXPECT_EQ(sizesNow.front(), 0);  // the row that is gone
}

TEST_F(ChangesTest, TheWindowKeepsItsPlaceAndSizeAndItsTableFillsIt) {
  Scan();
  Scan();
  RECT moved{}, seen{};
  int tableWidth = 0, okY = 0;
  onWindow = [&moved](HVIEW view) {
    const HWND hwnd = VWGETVIEWWINDOW(view);
    RECT r;
    GetWindowRect(hwnd, &r);
    MoveWindow(hwnd, r.left + 20, r.top + 10, r.right - r.left + 200, r.bottom - r.top + 100, TRUE);
    GetWindowRect(hwnd, &moved);
  };
  ASSERT_FALSE(Changes().empty());
  onWindow = [&](HVIEW view) {
    GetWindowRect(VWGETVIEWWINDOW(view), &seen);
    tableWidth = VWGETFIELDWIDTH(view, 101);
    okY = VWGETFIELDYPOS(view, 1);
  };
  Changes();
  // Where it was left, to the frame's few pixels (a modal view is placed before it is shown).
  EXPECT_NEAR(seen.left, moved.left, 4);
  EXPECT_NEAR(seen.top, moved.top, 4);
  EXPECT_NEAR(seen.right, moved.right, 4);
  EXPECT_NEAR(seen.bottom, moved.bottom, 4);
  EXPECT_NE(Settings_Text().find("Changes="), std::string::npos);
  RECT client{};
  onWindow = [&client](HVIEW view) { GetClientRect(VWGETVIEWWINDOW(view), &client); };
  Changes();
  EXPECT_GT(tableWidth, client.right * 9 / 10);
  EXPECT_GT(okY, client.bottom * 8 / 10);
}

TEST_F(ChangesTest, ADamagedOrForeignKeptScanIsIgnoredWithANote) {
  Scan();
  const std::string kept = Kept_File();
  ASSERT_FALSE(kept.empty());
  std::ifstream in(kept);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  LastScan foreign;
  ASSERT_TRUE(Parse_Last_Scan(good, &foreign));
  foreign.hostDir = "/somewhere/else";
  struct Case {
    const char* what;
    std::string text;
    std::string note;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2),
       "The scan kept for X:\\ is damaged and was ignored"},
      {"not ours",
       "\x7f"
       "ELF\x02\x01",
       "The scan kept for X:\\ is damaged and was ignored"},
      {"of another drive", Format_Last_Scan(foreign),
       "The scan kept for X:\\ belongs to another drive and was ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(kept, std::ios::trunc) << c.text;
    Scan();
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(StatusText(), c.note);
    EXPECT_EQ(TakeMessageBoxes(),
              std::vector<std::string>{"No earlier scan of X:\\ to compare with"});
    // The scan just made was kept in its place: the next one compares with it.
    Scan();
    EXPECT_EQ(Changes().size(), 5u);  // free space, the root's files, three directories
    EXPECT_TRUE(TakeMessageBoxes().empty());
  }
}

TEST_F(ChangesTest, AStoppedScanOrOneThatCannotBeKeptSaysSo) {
  Scan();
  Walk_Enter_Hook = [](const std::string&) {
    SendMessage(TestMainWindow(), WM_COMMAND, IDC_EXIT,
                MAKELPARAM(GetDlgItem(TestMainWindow(), IDC_EXIT), 0));
  };
  Scan();
  Walk_Enter_Hook = nullptr;
  TakeMessageBoxes();  // "Scanning stopped"
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"No finished scan of X:\\ to compare"});

  // The stopped scan kept nothing: the first one is still the one to compare with.
  faults::Inject(faults::Call::Create, ENOSPC, 1, true);
  Scan();
  faults::Clear();
  EXPECT_EQ(Changes().size(), 5u);  // free space, the root's files, three directories
  EXPECT_EQ(StatusText(), "This scan of X:\\ could not be kept: No space left on device");
}

// The state folder on a share that stops answering: keeping the scan gives up within the bound
// and says so, and once the folder answers again the scan kept before is still the one to
// compare with.
TEST_F(ChangesTest, AStateFolderThatDoesNotAnswerHoldsNothingUp) {
  Scan();
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Read, faults::kHang, 1, false, 60000);
  const auto start = std::chrono::steady_clock::now();
  Scan();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(TakeMessageBoxes(),
            std::vector<std::string>{"No earlier scan of X:\\ to compare with"});
  EXPECT_EQ(StatusText(), std::string("This scan of X:\\ could not be kept: ") + kNotAnswering);
  faults::Clear();
  const bounded::LanePtr lane = DirectoryLane(StateDir());
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lane->hanging.load() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_EQ(lane->hanging.load(), 0);
  tree.file("New/n", 300);
  Scan();
  EXPECT_EQ(Changes().size(), 6u);  // free space, the root's files, four directories
  EXPECT_TRUE(TakeMessageBoxes().empty());
}

// Saving the list into a folder that does not answer fails within the bound and says so.
TEST_F(ChangesTest, ASaveIntoAFolderThatDoesNotAnswerSaysItFailed) {
  Scan();
  Scan();
  const std::string saved = tree.path("changes.txt");
  testseam::SetSaveFileNameHook([&saved](OPENFILENAME* ofn) {
    *ofn->file = saved;
    return TRUE;
  });
  onWindow = [](HVIEW view) {
    faults::SetBound(std::chrono::milliseconds(200));
    faults::Inject(faults::Call::Create, faults::kHang, 1, false, 60000);
    SendMessage(VWGETVIEWWINDOW(view), WM_COMMAND, 3, MAKELPARAM(VWGETFIELDWINDOW(view, 3), 0));
  };
  const auto start = std::chrono::steady_clock::now();
  Changes();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(TakeMessageBoxes(),
            std::vector<std::string>{"Unable to write " + saved + ": " + kNotAnswering});
  EXPECT_FALSE(std::filesystem::exists(saved));
}

}  // namespace
