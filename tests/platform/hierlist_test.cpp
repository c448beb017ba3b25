/*
 * Drives the PICSHierList control through its window messages and checks what it lists, selects
 * and reports. Each test gets a temporary directory tree mapped as drive X: and a new view holding
 * one list. The list fills from the current directory, so a test changes directory first and then
 * sends the fill message. Notifications travel back as WM_COMMAND to the view's procedure, which
 * stores their codes in a global that the tests compare.
 */
#include "platform/hierlist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/dosfs.h"
#include "platform/view.h"
#include "platform/win.h"
#include "tests/platform/control_view.h"
#include "tests/support/fstree.h"

namespace {

constexpr int kView = 9102;
constexpr int kList = 103;

std::vector<WORD> g_codes;

// The control id comes in wParam and the notification code in the high word of lParam. Only
// commands from kList are recorded; everything else gets the default handling.
LRESULT ListTestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && LOWORD(wParam) == kList) {
    g_codes.push_back(HIWORD(lParam));
    return 0;
  }
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

class HierListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("beta/sub");
    tree_.file("beta/f.txt", 1);
    tree_.dir("Alpha");
    tree_.dir("gamma");
    tree_.dir("new\nline");
    tree_.file("zeta.txt", 10);
    tree_.file("Apple.TXT", 10);
    tree_.file("b.dat", 10);
    dos::ClearDrives();
    ASSERT_TRUE(dos::MapDrive('X', tree_.root()));
    // Drives count from 0 for A, so 23 is X.
    dos::setdisk(23);
    ASSERT_EQ(dos::chdir("X:\\"), 0);

    // The codes are global and outlive a test, so they are emptied before the new list can send
    // any.
    g_codes.clear();
    ASSERT_TRUE(cv_.open(kView, kList, "PICSHierList", "", 120, 200, ListTestProc));
    list_ = cv_.control;
    widget_ = qobject_cast<QListWidget*>(cv_.widget);
    ASSERT_NE(widget_, nullptr);
  }
  void TearDown() override { dos::ClearDrives(); }

  // Empties the list, refills it from the current directory and reads every item back by index, so
  // the result is in display order. HL_GETTEXT writes through lpszText into a local string and
  // returns 0 on success.
  std::vector<std::string> fill(WPARAM mask) {
    SendMessage(list_, HL_DELETEALL, 0, 0);
    SendMessage(list_, HL_FILLDIR, mask, reinterpret_cast<LPARAM>("*.*"));
    std::vector<std::string> out;
    const LRESULT n = SendMessage(list_, HL_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
      std::string text;
      HIERSEARCH hs;
      hs.Index = i;
      hs.lpszText = &text;
      EXPECT_EQ(SendMessage(list_, HL_GETTEXT, 0, reinterpret_cast<LPARAM>(&hs)), 0);
      out.push_back(text);
    }
    return out;
  }

  TempTree tree_;
  ControlView cv_;
  HWND list_ = 0;
  QListWidget* widget_ = nullptr;
};

TEST_F(HierListTest, FillsWithEachMask) {
  using V = std::vector<std::string>;
  // The directories are given in upper case although the tree has "beta/sub", so these cases also
  // need chdir to ignore case.
  struct Case {
    const char* dir;
    WPARAM mask;
    V expected;
  } cases[] = {
      // A root has no "..": directories first, then files, each case-insensitively.
      {"X:\\", HL_DIRSANDFILES,
       V{"Alpha", "beta", "gamma", "new\nline", "Apple.TXT", "b.dat", "zeta.txt"}},
      {"X:\\", HL_DIRSONLY, V{"Alpha", "beta", "gamma", "new\nline"}},
      // Below the root ".." comes first so the user can go up; "." never shows.
      {"X:\\BETA", HL_DIRSANDFILES, V{"..", "sub", "f.txt"}},
      {"X:\\BETA", HL_DIRSONLY, V{"..", "sub"}},
      {"X:\\BETA\\SUB", HL_DIRSANDFILES, V{".."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " mask " << c.mask);
    ASSERT_EQ(dos::chdir(c.dir), 0);
    EXPECT_EQ(fill(c.mask), c.expected);
  }
}

TEST_F(HierListTest, ItemTextsAreNamesTheDirectoryChangeAccepts) {
  const std::vector<std::string> items = fill(HL_DIRSONLY);
  for (const std::string& name : items) {
    SCOPED_TRACE(name);
    // The names are relative: without going back to the root, "beta" would be looked up inside
    // "Alpha".
    ASSERT_EQ(dos::chdir("X:\\"), 0);
    EXPECT_EQ(dos::chdir(name.c_str()), 0);
  }
  // The newline shows as '?' on one line; the text handed out is the name itself.
  EXPECT_EQ(widget_->item(3)->text().toStdString(), "new?line");
}

TEST_F(HierListTest, SelectionAndRemoval) {
  fill(HL_DIRSANDFILES);
  HIERSEARCH hs;
  EXPECT_EQ(SendMessage(list_, HL_GETSELINDEX, 0, reinterpret_cast<LPARAM>(&hs)), -1);
  ASSERT_EQ(SendMessage(list_, HL_SETSEL, 2, 0), 0);
  EXPECT_EQ(SendMessage(list_, HL_GETSELINDEX, 0, reinterpret_cast<LPARAM>(&hs)), 2);
  // The root fill gives seven items, indexes 0 to 6, so 99 is out of range and must yield a
  // nonzero result.
  EXPECT_NE(SendMessage(list_, HL_SETSEL, 99, 0), 0);
  std::string text = "unchanged";
  hs.Index = 99;
  hs.lpszText = &text;
  EXPECT_NE(SendMessage(list_, HL_GETTEXT, 0, reinterpret_cast<LPARAM>(&hs)), 0);
  EXPECT_EQ(text, "unchanged");
  SendMessage(list_, HL_DELETEALL, 0, 0);
  EXPECT_EQ(SendMessage(list_, HL_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessage(list_, HL_GETSELINDEX, 0, reinterpret_cast<LPARAM>(&hs)), -1);
}

TEST_F(HierListTest, DoubleClickAndEnterNotify) {
  fill(HL_DIRSONLY);
  QApplication::processEvents();
  const QPoint p = widget_->visualItemRect(widget_->item(1)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // The buttons argument is the state after the event, hence none on a release.
    QMouseEvent e(type, QPointF(p), QPointF(widget_->viewport()->mapToGlobal(p)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(widget_->viewport(), &e);
  }
  EXPECT_EQ(g_codes, std::vector<WORD>{HLN_DBLCLK}) << "a single click raises nothing";
  HIERSEARCH hs;
  EXPECT_EQ(SendMessage(list_, HL_GETSELINDEX, 0, reinterpret_cast<LPARAM>(&hs)), 1);

  g_codes.clear();
  SendMessage(list_, HL_SETSEL, 0, 0);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Keys go to the list widget itself, while the mouse events above go to its viewport.
  QApplication::sendEvent(widget_, &enter);
  EXPECT_EQ(g_codes, std::vector<WORD>{HLN_DBLCLK});
}

}  // namespace
