// The main window's life: start-up with good and bad settings, scan on startup, the settings
// written at close, the single-instance refusal.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/control.h"
#include "platform/controls.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/faults.h"
#include "platform/percentbar.h"
#include "platform/profile.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "settings/files/winpos.h"
#include "shell/bexlor.h"
#include "shell/instance.h"
#include "tests/settings/file_text.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = ProfilePath(kSettingsFile);
    std::remove(settings.c_str());
    testseam::SetMessageBoxHook([this](const std::string& text, const std::string& caption, UINT) {
      boxes.push_back(caption + ": " + text);
      return IDOK;
    });
    testseam::SetBeepHook([this](UINT) { ++beeps; });
    tree.file("A/a", 10);
    tree.file("B/b", 20);
    oldCwd = get_current_dir_name();
    // The current drive at start is the one holding the working directory.
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
    RunPendingEvents();
    ASSERT_EQ(::chdir(oldCwd), 0);
    free(oldCwd);
    testseam::ResetAll();
  }
  void WriteSettings(const std::string& text) {
    const std::string dir = settings.substr(0, settings.rfind('/'));
    ::mkdir(dir.c_str(), 0700);
    Spill(settings, text);
  }
  std::string DrivesSection() { return "[DRIVES]\r\nX=" + tree.root() + "\r\n"; }

  TempTree tree;
  std::string settings;
  std::vector<std::string> boxes;
  int beeps = 0;
  HWND window = 0;
  char* oldCwd = nullptr;
};

TEST_F(MainWindowTest, StartsOnTheDriveOfTheWorkingDirectoryAndWritesSettingsAtClose) {
  WriteSettings(DrivesSection() + "; kept\r\n[Other]\r\nkey=value\r\n");
  window = Create_Main_Window(1);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(szDrivebuf, "[-X-]");
  EXPECT_EQ(dos::getcwd(), "X:\\");
  std::string entry;
  const HWND list = GetDlgItem(window, IDC_DRIVES);
  SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(SendMessage(list, CB_GETCURSEL, 0, 0)),
              reinterpret_cast<LPARAM>(&entry));
  EXPECT_EQ(entry, "[-x-]");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_GRAPH)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_WASTE)));

  SendMessage(GetDlgItem(window, IDC_SCANSTARTUP), BM_SETCHECK, 1, 0);
  DestroyWindow(window);
  window = 0;
  RunPendingEvents();
  const std::string text = Slurp(settings);
  EXPECT_NE(text.find("Scan=1"), std::string::npos) << text;
  EXPECT_NE(text.find("Main="), std::string::npos) << text;
  EXPECT_NE(text.find("; kept\r\n[Other]\r\nkey=value\r\n"), std::string::npos) << text;
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, ScanOnStartupRunsOnceAboutASecondAfterStart) {
  WriteSettings(DrivesSection() + "[STARTUP]\r\nScan=2\r\n");
  const auto start = std::chrono::steady_clock::now();
  window = Create_Main_Window(1);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(btScanStartup, 2);
  ASSERT_TRUE(RunEventsUntil([this] { return beeps > 0; })) << "no scan on startup";
  // A timer may fire up to a twentieth of its time early; never sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950))
      << "the scan started too early";
  EXPECT_EQ(beeps, 1) << "one scan, one beep";
  EXPECT_EQ(SendMessage(hDataTbl, DT_GETNUMROWS, 0, 0), 4);  // free space, root files, A, B
  EXPECT_FALSE(KillTimer(window, 1)) << "the timer fires once: its scan killed it";
  DestroyWindow(window);
  window = 0;
  RunPendingEvents();
  EXPECT_NE(Slurp(settings).find("Scan=1"), std::string::npos) << "2 is written back as 1";
}

TEST_F(MainWindowTest, BadSettingsStartWithDefaultsAndStayAsTheyWere) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"binary", std::string("\0\x01\xff\xfe[\x80]\n=\0", 10)},
      {"half-megabyte line", "[COORDINATES]\r\nMain=" + std::string(1 << 19, '7') + "\r\n"},
      {"not numbers", "[COORDINATES]\r\nMain=left right top bottom\r\n"},
      {"three tokens", "[COORDINATES]\r\nMain=10 500 10\r\n"},
      {"long tokens", "[COORDINATES]\r\nMain=1234567 99999999 -1234567 77777777\r\n"},
      {"no area", "[COORDINATES]\r\nMain=100 100 50 50\r\n"},
      {"missing drive directory", "[DRIVES]\r\nQ=/does/not/exist\r\n"},
      {"font keys not numbers",
       "[FONT]\r\nlfHeight=big\r\nlfFaceName=" + std::string(300, 'F') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.text);
    boxes.clear();
    window = Create_Main_Window(1);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(boxes.empty());
    RECT r;
    GetWindowRect(window, &r);
    EXPECT_GT(r.right - r.left, 100);
    EXPECT_GT(r.bottom - r.top, 100);
    for (const dos::Drive& d : dos::Drives()) EXPECT_NE(d.number, 'Q' - 'A');
    EXPECT_EQ(btScanStartup, 0);
    const std::string before = Slurp(settings);
    EXPECT_EQ(before, c.text);
    DestroyWindow(window);
    window = 0;
    RunPendingEvents();
  }
}

// A settings file larger than any of ours (1 MB) is said so once at start-up, is not read, and
// is not replaced when the window closes.
TEST_F(MainWindowTest, SettingsFileTooLargeIsReportedAndKept) {
  const std::string big = "[STARTUP]\r\nScan=1\r\n" + std::string(2 << 20, ';') + "\r\n";
  WriteSettings(big);
  window = Create_Main_Window(1);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Error: The settings file " + settings +
                          " is larger than 1 MB. It is not read, and settings are not saved.");
  EXPECT_EQ(btScanStartup, 0);
  DestroyWindow(window);
  window = 0;
  RunPendingEvents();
  EXPECT_EQ(Slurp(settings), big);
}

// Start-up reads the settings file once: where every later reading would fail, the keys read
// last (a drive letter late in the alphabet, "Scan on startup") still count.
TEST_F(MainWindowTest, StartUpReadsTheSettingsOnce) {
  WriteSettings("[DRIVES]\r\nQ=" + tree.root() + "\r\n[STARTUP]\r\nScan=1\r\n");
  faults::Inject(faults::Call::Read, EIO, 2, true);
  window = Create_Main_Window(1);
  faults::Clear();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(dos::DriveExists('Q' - 'A'));
  EXPECT_EQ(btScanStartup, 1);
}

// The current drive's directory does not answer at start-up (a dead share mapped in DRIVES): the
// window is there after the bound, and its scan on startup ends with "Cannot enter X:\".
TEST_F(MainWindowTest, StartUpOnADriveThatDoesNotAnswer) {
  WriteSettings(DrivesSection() + "[STARTUP]\r\nScan=1\r\n");
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Resolve, faults::kHang, 1, true, 60000);
  const auto start = std::chrono::steady_clock::now();
  window = Create_Main_Window(1);
  ASSERT_NE(window, 0u);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
  EXPECT_EQ(szDrivebuf, "[-X-]");
  // The scan comes with the start-up timer, a second after start.
  RunEventsUntil([] { return StatusText() == "Cannot enter X:\\"; });
  EXPECT_EQ(StatusText(), "Cannot enter X:\\");
  EXPECT_EQ(beeps, 1);
  faults::Clear();
}

// A close request during a walk stops it; the window closes once the walk has returned.
HWND g_closing = 0;
void CloseDuringWalk(const std::string&) {
  if (g_closing) SendMessage(g_closing, WM_CLOSE, 0, 0);
  g_closing = 0;
}

TEST_F(MainWindowTest, CloseDuringAWalkStopsItAndClosesAfterIt) {
  for (int i = 0; i < 5; ++i) tree.file("C" + std::to_string(i) + "/f", 1);
  WriteSettings(DrivesSection());
  window = Create_Main_Window(1);
  ASSERT_NE(window, 0u);
  g_closing = window;
  Walk_Enter_Hook = CloseDuringWalk;
  SendMessage(window, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  Walk_Enter_Hook = nullptr;
  EXPECT_EQ(NotCompleteScan, 1);
  EXPECT_TRUE(IsWindow(window)) << "nothing is freed under the walk";
  EXPECT_TRUE(RunEventsUntil([this] { return !IsWindow(window); }))
      << "closed once the walk returned";
  window = 0;
  EXPECT_NE(Slurp(settings).find("Scan=0"), std::string::npos);
}

// A lock directory that does not answer (the settings directory on a dead share) holds the
// start-up for the bound at most, and the program runs.
TEST_F(MainWindowTest, ALockThatDoesNotAnswerLetsTheProgramRun) {
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Create, faults::kHang, 1, false, 60000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Acquire_Instance_Lock());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  faults::Clear();
}

TEST_F(MainWindowTest, SecondInstanceIsRefused) {
  ASSERT_TRUE(Acquire_Instance_Lock());
  EXPECT_EQ(WINMAIN(1, 0, "", 0), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Error: Program is already running");
}

}  // namespace

namespace {

// What a screen reader hears of the main window: a frame, the totals by the words of their
// label, the percent bar as a progress bar with its value.
TEST(MainWindowAccess, FieldsAreNamedAndTheBarHasItsValue) {
  const HWND window = TestMainWindow();
  const HVIEW view = VWGETVIEW(window);
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(platform::WidgetOf(window));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name).toStdString(), "Bexlor");
  const struct {
    int field;
    const char* name;
  } names[] = {{IDC_TOTDIR, "Totals: directories"},
               {IDC_TOTSIZE, "Totals: size"},
               {IDC_TOTFILES, "Totals: files"},
               {IDC_TOTSUBDIRS, "Totals: subdirectories"},
               {IDC_PERCENTBAR, "Scan progress"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    QAccessibleInterface* field =
        QAccessible::queryAccessibleInterface(platform::WidgetOf(VWGETFIELDWINDOW(view, n.field)));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name).toStdString(), n.name);
  }
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(
      platform::WidgetOf(VWGETFIELDWINDOW(view, IDC_PERCENTBAR)));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  SendDlgItemMessage(window, IDC_PERCENTBAR, PB_SETRANGE, 0, 8);
  SendDlgItemMessage(window, IDC_PERCENTBAR, PB_SETPOSITION, 0, 2);
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 25);
  EXPECT_EQ(bar->text(QAccessible::Value).toStdString(), "25%");
}

}  // namespace
