#include "platform/win.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "platform/window_impl.h"
#include "tests/platform/seen.h"

namespace {

constexpr int kView = 9200;
constexpr UINT kPing = 0x0401;  // a message of the test's own

using platform_test::g_seen;
using platform_test::SeenOf;
bool g_killOnTimer = false;

LRESULT TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  platform_test::Record(hwnd, msg, wParam, lParam);
  if (msg == WM_TIMER && g_killOnTimer) KillTimer(hwnd, static_cast<UINT>(wParam));
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

// Counts the events of one type that reach a widget.
class EventCounter : public QObject {
 public:
  explicit EventCounter(QEvent::Type type) : type_(type) {}
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

// Looks at the events until `done` holds; false when it did not within 20 s.
template <typename Done>
bool WaitFor(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Whether a WM_TIMER of timer `id` was seen.
bool TimerSeen(WPARAM id) {
  for (const auto& t : SeenOf(WM_TIMER))
    if (t.wParam == id) return true;
  return false;
}

class WinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_killOnTimer = false;
    ViewTemplate t;
    t.number = kView;
    t.caption = "Test";
    t.cx = 160;
    t.cy = 80;
    // clang-format off
    t.fields = {
        {.id = 101, .kind = FieldKind::Edit,                        .x = 4, .y = 4,  .cx = 80, .cy = 12},
        {.id = 1,   .kind = FieldKind::PushButton, .text = "&Scan", .x = 4, .y = 40, .cx = 40, .cy = 14},
    };
    // clang-format on
    VWREGISTERVIEW(t);
    view_ = VWCREATEVIEW(1, kView, 0, TestProc, 0);
    ASSERT_NE(view_, 0u);
    hwnd_ = VWSHOWVIEW(view_);
    ASSERT_NE(hwnd_, 0u);
    const ACCEL table[] = {{'C', true, 1001}, {'S', true, 1002}};
    RegisterAccelerators("BEXLOR", table, 2);
    // Drop whatever an earlier test left queued.
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    }
    g_seen.clear();
  }
  void TearDown() override {
    testseam::ResetAll();
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  HVIEW view_ = 0;
  HWND hwnd_ = 0;
};

TEST_F(WinTest, PostedMessagesArriveInOrderUntilQuit) {
  PostMessage(hwnd_, kPing, 1, 10);
  PostMessage(hwnd_, kPing, 2, 20);
  PostMessage(hwnd_, kPing, 3, 30);
  PostQuitMessage(7);
  PostMessage(hwnd_, kPing, 4, 40);  // after the quit: not reached by this loop
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  auto pings = SeenOf(kPing);
  ASSERT_EQ(pings.size(), 3u);
  for (size_t i = 0; i < pings.size(); ++i) {
    EXPECT_EQ(pings[i].wParam, i + 1);
    EXPECT_EQ(pings[i].lParam, static_cast<LPARAM>(10 * (i + 1)));
  }
  EXPECT_FALSE(PostMessage(0x7FFF0001, kPing, 0, 0));  // no such window
}

TEST_F(WinTest, PeekMessageAlwaysReturnsPostedMessages) {
  PostMessage(hwnd_, kPing, 5, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  // Straight away again: the event pump may be skipped, the posted message is not.
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(WinTest, AOneShotTimerFiresOnce) {
  g_killOnTimer = true;  // as the start-up timer: killed in its own handler
  EXPECT_EQ(SetTimer(hwnd_, 1, 100), 1u);
  // Due when the first would have fired four times more, had its handler not killed it.
  EXPECT_EQ(SetTimer(hwnd_, 2, 500), 2u);
  ASSERT_TRUE(WaitFor([] { return TimerSeen(2); }));
  auto ticks = SeenOf(WM_TIMER);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].wParam, 1u);
}

TEST_F(WinTest, KilledOrOrphanedTimersNeverFire) {
  SetTimer(hwnd_, 1, 50);
  EXPECT_TRUE(KillTimer(hwnd_, 1));
  EXPECT_FALSE(KillTimer(hwnd_, 1));
  HVIEW other = VWCREATEVIEW(1, kView, 0, TestProc, 0);
  HWND otherWnd = VWGETVIEWWINDOW(other);
  SetTimer(otherWnd, 2, 50);
  DestroyWindow(otherWnd);
  g_seen.clear();
  // Due well after both would have fired.
  g_killOnTimer = true;
  SetTimer(hwnd_, 3, 300);
  ASSERT_TRUE(WaitFor([] { return TimerSeen(3); }));
  EXPECT_EQ(SeenOf(WM_TIMER).size(), 1u);
}

// A walk changes its window once per directory and drains the queue: the window is painted
// once per frame while it does, and the last change is painted after it (none is lost).
TEST_F(WinTest, AWalksDrainPaintsItsWindowOncePerFrame) {
  QWidget* edit = platform::WidgetOf(GetDlgItem(hwnd_, 101));
  ASSERT_NE(edit, nullptr);
  EventCounter counter(QEvent::Paint);
  edit->installEventFilter(&counter);
  edit->update();
  ASSERT_TRUE(WaitFor([&] { return counter.count > 0; })) << "the window paints at all";

  counter.count = 0;
  QElapsedTimer clock;
  clock.start();
  MSG msg;
  while (clock.elapsed() < 10 * platform::impl::kFrameMs) {
    edit->update();
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  const qint64 elapsed = clock.elapsed();
  EXPECT_GE(counter.count, 1) << "the window stays live during the walk";
  EXPECT_LE(counter.count, 2 + elapsed / platform::impl::kFrameMs);

  const int during = counter.count;
  edit->update();
  EXPECT_TRUE(WaitFor([&] { return counter.count > during; }));
}

// While the window's thread waits for a worker it repaints its windows, but none of the
// program's code runs: a timer's tick waits, and a request to close the window is made once the
// wait is over.
TEST_F(WinTest, AServingWaitPaintsButRunsNoProcedure) {
  QWidget* edit = platform::WidgetOf(GetDlgItem(hwnd_, 101));
  ASSERT_NE(edit, nullptr);
  EventCounter counter(QEvent::Paint);
  edit->installEventFilter(&counter);
  SetTimer(hwnd_, 1, 10);
  g_seen.clear();
  {
    platform::impl::ServingWait wait;
    edit->update();
    platform::WidgetOf(hwnd_)->window()->close();
    QElapsedTimer clock;
    clock.start();
    while ((counter.count == 0 || clock.elapsed() < 200) && clock.elapsed() < 5000) wait.Serve();
    EXPECT_GT(counter.count, 0) << "the window was not repainted";
    EXPECT_TRUE(SeenOf(WM_TIMER).empty());
    EXPECT_TRUE(SeenOf(WM_CLOSE).empty());
  }
  KillTimer(hwnd_, 1);
  EXPECT_TRUE(WaitFor([] { return !SeenOf(WM_CLOSE).empty(); })) << "the close was lost";
  EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
}

TEST_F(WinTest, AcceleratorsAreTranslatedOnlyInsideGetMessage) {
  HWND editWnd = GetDlgItem(hwnd_, 101);
  QWidget* edit = platform::WidgetOf(editWnd);
  ASSERT_NE(edit, nullptr);
  EventCounter counter(QEvent::KeyPress);
  edit->installEventFilter(&counter);
  HACCEL accel = LoadAccelerators(1, "bexlor");  // names compare without case
  ASSERT_NE(accel, 0u);
  // Should the keystroke not be caught, this keeps GetMessage from waiting for ever.
  QTimer::singleShot(3000, [] { PostQuitMessage(99); });

  // Ctrl+C on the focused text field becomes command 1001, and the field never sees it.
  QCoreApplication::postEvent(edit,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(msg.hwnd, hwnd_);
  EXPECT_EQ(TranslateAccelerator(hwnd_, accel, &msg), 1);
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 1001u);
  EXPECT_EQ(commands[0].lParam, 0);
  EXPECT_EQ(counter.count, 0);

  // A plain key is no accelerator: dispatching it types into the field.
  QCoreApplication::postEvent(edit,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(TranslateAccelerator(hwnd_, accel, &msg), 0);
  TranslateMessage(&msg);
  DispatchMessage(&msg);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(GetWindowText(editWnd), "a");

  // Inside PeekMessage (a running walk) keys go straight to the widget: no command.
  g_seen.clear();
  QCoreApplication::postEvent(edit,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 100) {
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (!TranslateAccelerator(hwnd_, accel, &msg)) DispatchMessage(&msg);
    }
  }
  EXPECT_EQ(counter.count, 2);
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
  edit->removeEventFilter(&counter);
}

TEST_F(WinTest, AFunctionKeyAcceleratorIsNotTheLetterOfItsCode) {
  const ACCEL table[] = {{VK_F5, false, 1005}, {'O', true, 1006}};
  RegisterAccelerators("keys", table, 2);
  HACCEL accel = LoadAccelerators(1, "keys");
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int command;  // 0: none
  } cases[] = {
      {Qt::Key_F5, Qt::NoModifier, 1005},
      {Qt::Key_T, Qt::NoModifier, 0},  // 't' is 0x74, the old code of F5
      {Qt::Key_F5, Qt::ControlModifier, 0},
      {Qt::Key_F6, Qt::NoModifier, 0},
      {Qt::Key_O, Qt::ControlModifier, 1006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    g_seen.clear();
    MSG msg{hwnd_, WM_KEYDOWN, static_cast<WPARAM>(c.key), static_cast<LPARAM>(c.mods.toInt())};
    EXPECT_EQ(TranslateAccelerator(hwnd_, accel, &msg), c.command ? 1 : 0);
    auto commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), c.command ? 1u : 0u);
    if (c.command) {
      EXPECT_EQ(commands[0].wParam, static_cast<WPARAM>(c.command));
    }
  }
}

TEST_F(WinTest, MessageBoxGoesThroughTheHook) {
  std::string text, caption;
  UINT flags = 0;
  testseam::SetMessageBoxHook([&](const std::string& t, const std::string& c, UINT f) {
    text = t;
    caption = c;
    flags = f;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(hwnd_, "Program is already running", "Error", MB_ICONSTOP | MB_TASKMODAL),
            IDNO);
  EXPECT_EQ(text, "Program is already running");
  EXPECT_EQ(caption, "Error");
  EXPECT_EQ(flags, MB_ICONSTOP | MB_TASKMODAL);

  std::vector<UINT> beeps;
  testseam::SetBeepHook([&](UINT type) { beeps.push_back(type); });
  MessageBeep(0);
  MessageBeep(static_cast<UINT>(-1));
  EXPECT_EQ(beeps, (std::vector<UINT>{0, static_cast<UINT>(-1)}));
}

TEST_F(WinTest, MessageBoxShowsItsTextAsPlainText) {
  struct Case {
    UINT flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;
    int result;
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Cancel, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes, IDYES},
      {MB_YESNO | MB_ICONSTOP | MB_SYSTEMMODAL, QMessageBox::Critical, QMessageBox::No, IDNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    QString seenText, seenTitle;
    Qt::TextFormat format = Qt::RichText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      seenText = box->text();
      seenTitle = box->windowTitle();
      format = box->textFormat();
      icon = box->icon();
      modality = box->windowModality();
      box->button(c.press)->click();
    });
    EXPECT_EQ(MessageBox(hwnd_, "<b>x</b>", "Caption", c.flags), c.result);
    EXPECT_EQ(seenText, "<b>x</b>");
    EXPECT_EQ(seenTitle, "Caption");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, c.icon);
    if (c.flags & MB_SYSTEMMODAL) {
      EXPECT_EQ(modality, Qt::ApplicationModal);
    }
  }
}

LRESULT ThrowingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) throw std::runtime_error("broken handler");
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

TEST_F(WinTest, ExceptionsStopAtTheBridgeFromQt) {
  HVIEW v = VWCREATEVIEW(1, kView, 0, ThrowingProc, 0);
  HWND hwnd = VWSHOWVIEW(v);
  auto* button = qobject_cast<QPushButton*>(platform::WidgetOf(GetDlgItem(hwnd, 1)));
  ASSERT_NE(button, nullptr);
  testing::internal::CaptureStderr();
  button->click();  // a Qt signal into a procedure that throws
  EXPECT_EQ(SendMessage(hwnd, WM_COMMAND, 5, 0), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("broken handler"), std::string::npos);
  EXPECT_TRUE(IsWindow(hwnd));
  DestroyWindow(hwnd);
}

TEST_F(WinTest, WindowCallsOnViewsAndFields) {
  HWND edit = GetDlgItem(hwnd_, 101);
  EXPECT_EQ(GetParent(edit), hwnd_);
  EXPECT_EQ(GetDlgCtrlID(edit), 101);
  EXPECT_EQ(GetDlgCtrlID(hwnd_), 0);
  EXPECT_EQ(GetDlgItem(hwnd_, 555), 0u);
  EXPECT_FALSE(EnableWindow(edit, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(edit));
  EXPECT_TRUE(EnableWindow(edit, TRUE));  // was disabled
  SetWindowText(hwnd_, "Bexlor");
  EXPECT_EQ(GetWindowText(hwnd_), "Bexlor");
  EXPECT_EQ(platform::WidgetOf(hwnd_)->windowTitle(), "Bexlor");
  EXPECT_EQ(SendDlgItemMessage(hwnd_, 555, WM_CLOSE, 0, 0), 0);
  EXPECT_GE(GetScreenCount(), 1);
}

TEST_F(WinTest, HandlesNeverHaveZeroLowWords) {
  for (int i = 0; i < 140000; ++i) {
    const HWND h = platform::impl::AllocHandle();
    if (LOWORD(h) == 0) {
      ADD_FAILURE() << "handle " << h;
      break;
    }
  }
}

}  // namespace
