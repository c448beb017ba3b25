/*
 * Takes views from template to destruction and checks two sides of them: the messages their
 * procedures recorded and the state of the Qt widgets underneath. A test usually registers a
 * template, creates the view through the fixture, shows it, and then reads the recorded messages
 * or the widget. VWSHOWMODALVIEW returns only when the view has ended, so modal tests install a
 * hook first and act from inside it. The recorded messages are one global list, cleared before
 * each test and again wherever a test must count from a fresh start.
 */
#include "platform/view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/controls.h"
#include "platform/testseam.h"
#include "platform/win.h"
#include "platform/window_impl.h"
#include "tests/platform/dark_theme.h"
#include "tests/platform/seen.h"

namespace {

using platform_test::g_seen;
using platform_test::RecordingProc;
using platform_test::SeenOf;

struct Bound;

// Remembers the windows a test creates so that they are destroyed even when an assertion leaves
// the test early.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
  void TearDown() override {
    // The hooks capture locals of the test body, which are gone by now, so they are reset before
    // any window is destroyed.
    testseam::ResetAll();
    for (HWND w : windows_) {
      // A modal view is already destroyed when its call returns, and some tests destroy windows
      // themselves, so the handle may be stale here.
      if (IsWindow(w)) DestroyWindow(w);
    }
  }
  // Returns 0 when the view cannot be created, and then remembers nothing. A view created by
  // calling VWCREATEVIEW directly is unknown to TearDown and has to be ended by its test.
  HVIEW Create(int number, HWND parent = 0, WNDPROC proc = RecordingProc) {
    HVIEW v = VWCREATEVIEW(1, number, parent, proc, 0);
    if (v) windows_.push_back(VWGETVIEWWINDOW(v));
    return v;
  }
  // The binding view, its fields bound to `b`, shown.
  HVIEW ShowBound(Bound& b);
  std::vector<HWND> windows_;
};

// ---- binding ----

constexpr int kBindView = 9000;

// Run anew by each test that needs the view, so registering number 9000 again has to be accepted.
// Field 107 is the read-only one and stays unbound.
void RegisterBindView() {
  ViewTemplate t;
  t.number = kBindView;
  t.caption = "Binding";
  t.cx = 200;
  t.cy = 100;
  // clang-format off
  t.fields = {
      {.id = 101, .kind = FieldKind::Edit,                                     .x = 4,   .y = 4,  .cx = 80, .cy = 12},
      {.id = 102, .kind = FieldKind::Numeric,                                  .x = 4,   .y = 20, .cx = 60, .cy = 12},
      {.id = 103, .kind = FieldKind::Numeric,                                  .x = 4,   .y = 36, .cx = 60, .cy = 12},
      {.id = 104, .kind = FieldKind::Numeric,                                  .x = 4,   .y = 52, .cx = 60, .cy = 12},
      {.id = 105, .kind = FieldKind::CheckBox,      .text = "Scan on startup", .x = 100, .y = 4,  .cx = 80, .cy = 10},
      {.id = 106, .kind = FieldKind::Text,                                     .x = 100, .y = 20, .cx = 80, .cy = 10},
      {.id = 107, .kind = FieldKind::Edit,                                     .x = 100, .y = 36, .cx = 60, .cy = 12, .attributes = "@PRT()"},
      {.id = 1,   .kind = FieldKind::DefPushButton, .text = "OK",              .x = 20,  .y = 80, .cx = 40, .cy = 14},
      {.id = 2,   .kind = FieldKind::PushButton,    .text = "Cancel",          .x = 80,  .y = 80, .cx = 40, .cy = 14},
  };
  // clang-format on
  VWREGISTERVIEW(t);
}

// One variable for each width and kind of field. The text holds backslashes and markup to show
// that neither is interpreted; medium fits just below the 32-bit limit of 2147483647, while large
// would lose its upper bits in a 32-bit path.
struct Bound {
  std::string text = "C:\\WINDOWS <b>x</b>";
  std::int16_t small = -1234;
  std::int32_t medium = 2000000000;
  std::int64_t large = 5000000000LL;  // past 32 bits
  std::int32_t check = 1;
  std::string label = "label";
};

// Hands over addresses, not values, so b has to stay alive as long as the view may copy in either
// direction.
void BindAll(HVIEW v, Bound& b) {
  VWSETFIELDVAR(v, 101, &b.text);
  VWSETFIELDVAR(v, 102, &b.small);
  VWSETFIELDVAR(v, 103, &b.medium);
  VWSETFIELDVAR(v, 104, &b.large);
  VWSETFIELDVAR(v, 105, &b.check);
  VWSETFIELDVAR(v, 106, &b.label);
}

// Binds before showing, because showing is the step that puts the variables into the fields. A
// failed show is reported but the view is still returned.
HVIEW ViewTest::ShowBound(Bound& b) {
  RegisterBindView();
  HVIEW v = Create(kBindView);
  BindAll(v, b);
  EXPECT_NE(VWSHOWVIEW(v), 0u);
  return v;
}

TEST_F(ViewTest, BoundVariablesAreShownWhenVisibleAndReadBack) {
  RegisterBindView();
  HVIEW v = Create(kBindView);
  ASSERT_NE(v, 0u);
  Bound b;
  BindAll(v, b);
  HWND hwnd = VWGETVIEWWINDOW(v);
  auto field = [&](int id) { return VWGETFIELDWINDOW(v, id); };
  EXPECT_EQ(GetWindowText(field(104)), "");  // not shown before the view is
  // Showing returns the window the view already had; the handles taken before stay valid.
  ASSERT_EQ(VWSHOWVIEW(v), hwnd);

  struct Shown {
    int id;
    const char* text;
  } shown[] = {{101, "C:\\WINDOWS <b>x</b>"},
               {102, "-1234"},
               {103, "2000000000"},
               {104, "5000000000"},
               {106, "label"}};
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(GetWindowText(field(s.id)), s.text);
  }
  EXPECT_EQ(SendMessage(field(105), BM_GETCHECK, 0, 0), 1);
  auto* numeric = qobject_cast<QLineEdit*>(platform::WidgetOf(field(104)));
  ASSERT_NE(numeric, nullptr);
  EXPECT_TRUE(numeric->alignment() & Qt::AlignRight);

  // The user edits every field; VWUPDATEAPP copies them back.
  SetWindowText(field(101), "D:\\NEW");
  // These values fit their variables: -32000 lies just above the 16-bit minimum of -32768, and
  // 9000000000000 needs more than 32 bits.
  SetWindowText(field(102), "-32000");
  SetWindowText(field(103), "-7");
  SetWindowText(field(104), "9000000000000");
  SendMessage(field(105), BM_SETCHECK, 0, 0);
  // Until this call the edits exist only in the fields; the variables keep their old values.
  VWUPDATEAPP(v);
  EXPECT_EQ(b.text, "D:\\NEW");
  EXPECT_EQ(b.small, -32000);
  EXPECT_EQ(b.medium, -7);
  EXPECT_EQ(b.large, 9000000000000LL);
  EXPECT_EQ(b.check, 0);

  // A number too wide for its variable is held at the variable's limit, not wrapped.
  SetWindowText(field(102), "70000");
  // Cut to 16 bits, 70000 would become 4464 (70000 - 65536), so reading 32767 proves the limit was
  // applied.
  VWUPDATEAPP(v);
  EXPECT_EQ(b.small, 32767);

  // And back to the screen.
  b.large = -6000000000LL;
  // A value other than 0 and 1 still checks the box, which then reports 1 and not 5.
  b.check = 5;
  VWUPDATESCREEN(v);
  EXPECT_EQ(GetWindowText(field(104)), "-6000000000");
  EXPECT_EQ(SendMessage(field(105), BM_GETCHECK, 0, 0), 1);
}

// A figure updated again and again (once per row of a scan) is laid out at most once a frame:
// its text reads back at once, and its widget shows the last one when the toolkit next looks
// at its events.
TEST_F(ViewTest, FiguresUpdatedInABurstShowTheirLastValue) {
  Bound b;
  HVIEW v = ShowBound(b);
  auto* large = qobject_cast<QLineEdit*>(platform::WidgetOf(VWGETFIELDWINDOW(v, 104)));
  ASSERT_NE(large, nullptr);
  int shown = 0;
  // The signal fires when the widget's own text changes, so it counts how often a figure really
  // reaches the widget, not how often it is updated.
  QObject::connect(large, &QLineEdit::textChanged, [&shown] { ++shown; });
  QElapsedTimer clock;
  clock.start();
  for (int i = 1; i <= 1000; ++i) {
    b.large = i;
    VWUPDATESCREEN(v);
    // The window text has to be current on each pass even though the widget may still show an
    // older figure.
    ASSERT_EQ(GetWindowText(VWGETFIELDWINDOW(v, 104)), std::to_string(i));
  }
  // The limit grows with the time the loop took, so a slow machine does not fail: after 40 ms it
  // is 2 + 40 / 5 = 10, far below the 1000 updates.
  EXPECT_LE(shown, 2 + clock.elapsed() / 5);  // not laid out a thousand times
  // No update follows the last one, so the figure still held back has to be delivered by the event
  // loop alone.
  QCoreApplication::processEvents();
  EXPECT_EQ(large->text(), "1000");
  // A text the program sets itself is shown at once.
  SetWindowText(VWGETFIELDWINDOW(v, 104), "7");
  // No events are processed in between, so a text set this way cannot have waited for a frame.
  EXPECT_EQ(large->text(), "7");
}

// In a walk, which lets the toolkit look at its events every few milliseconds, a figure changed
// once per directory is still laid out once a frame, and its last value shows after the walk.
TEST_F(ViewTest, FiguresOfAWalkAreLaidOutOncePerFrame) {
  Bound b;
  HVIEW v = ShowBound(b);
  auto* large = qobject_cast<QLineEdit*>(platform::WidgetOf(VWGETFIELDWINDOW(v, 104)));
  ASSERT_NE(large, nullptr);
  // Lets the display work left from showing the view finish, so that it is not counted below.
  QCoreApplication::processEvents();
  int shown = 0;
  QObject::connect(large, &QLineEdit::textChanged, [&shown] { ++shown; });
  QElapsedTimer clock;
  clock.start();
  MSG msg;
  std::int64_t last = 0;
  // Runs for ten frames, with a new figure on each pass so that there is always something to show.
  while (clock.elapsed() < 10 * platform::impl::kFrameMs) {
    b.large = ++last;
    VWUPDATESCREEN(v);
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  EXPECT_GE(shown, 1) << "the figure stays live during the walk";
  // One layout per elapsed frame plus two to spare, for a frame already begun and for rounding: 10
  // frames allow 12.
  EXPECT_LE(shown, 2 + clock.elapsed() / platform::impl::kFrameMs);
  EXPECT_EQ(GetWindowText(VWGETFIELDWINDOW(v, 104)), std::to_string(last));

  QElapsedTimer wait;
  wait.start();
  // The last figure may be due only at the next frame, so one look at the events could come too
  // early. Each wait lasts up to 20 ms, and five seconds in all bound a failing run.
  while (large->text() != QString::number(last) && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  EXPECT_EQ(large->text(), QString::number(last));
}

TEST_F(ViewTest, ModalViewShowsBoundVariablesBeforeTheHookRuns) {
  RegisterBindView();
  HVIEW v = Create(kBindView);
  Bound b;
  BindAll(v, b);
  std::string seenText;
  bool seenVisible = false;
  // The text is copied out inside the hook because the view and its fields no longer exist after
  // VWSHOWMODALVIEW returns. The 42 given to VWENDMODALVIEW comes back as that call's result.
  testseam::SetModalViewHook([&](HVIEW view) {
    seenVisible = IsWindowVisible(VWGETVIEWWINDOW(view));
    seenText = GetWindowText(VWGETFIELDWINDOW(view, 104));
    VWENDMODALVIEW(view, 42);
  });
  EXPECT_EQ(VWSHOWMODALVIEW(v), 42);
  EXPECT_TRUE(seenVisible);
  EXPECT_EQ(seenText, "5000000000");
}

TEST_F(ViewTest, TextsArePlainAndReadOnlyFieldsCannotBeEdited) {
  RegisterBindView();
  HVIEW v = Create(kBindView);
  SetWindowText(VWGETFIELDWINDOW(v, 106), "<b>x</b>");
  auto* label = qobject_cast<QLabel*>(platform::WidgetOf(VWGETFIELDWINDOW(v, 106)));
  ASSERT_NE(label, nullptr);
  // A QLabel left at its default format guesses, and would take this text for rich text and show a
  // bold x without the tags.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>x</b>");
  auto* edit = qobject_cast<QLineEdit*>(platform::WidgetOf(VWGETFIELDWINDOW(v, 107)));
  ASSERT_NE(edit, nullptr);
  // Only the attribute "@PRT()" sets this edit apart from field 101, so it is what makes the field
  // read-only.
  EXPECT_TRUE(edit->isReadOnly());
  // Bytes that are not UTF-8 (a host name) come back unchanged.
  const std::string raw = "caf\xE9";
  // The byte E9 opens a three-byte UTF-8 sequence that never follows. A plain conversion to
  // QString and back would replace it, so the round trip has to keep the raw byte.
  SetWindowText(VWGETFIELDWINDOW(v, 101), raw.c_str());
  EXPECT_EQ(GetWindowText(VWGETFIELDWINDOW(v, 101)), raw);
}

// ---- keys and default processing ----

TEST_F(ViewTest, EnterPressesTheDefaultButtonAndEscIsCommand2) {
  RegisterBindView();
  HVIEW v = Create(kBindView);
  std::vector<int> results;
  // One hook serves both views. While the first is open results is still empty and Return is sent;
  // for the second it holds one entry, and Escape is sent. The hook does not end the view itself:
  // the command raised by the key has to do that, or the call does not return.
  testseam::SetModalViewHook([&](HVIEW view) {
    QWidget* edit = platform::WidgetOf(VWGETFIELDWINDOW(view, 101));
    QKeyEvent key(QEvent::KeyPress, results.empty() ? Qt::Key_Return : Qt::Key_Escape,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &key);
  });
  results.push_back(VWSHOWMODALVIEW(v));
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 1u);
  EXPECT_EQ(HIWORD(commands[0].lParam), BN_CLICKED);
  // The low word carries the pressed button's window. A menu command has 0 there, so this shows
  // that Enter went through the button.
  EXPECT_NE(LOWORD(commands[0].lParam), 0);

  // The first view's command is still in the list and would make the next count 2.
  g_seen.clear();
  HVIEW second = Create(kBindView);
  results.push_back(VWSHOWMODALVIEW(second));
  commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 2u);
  EXPECT_EQ(results, (std::vector<int>{1, 2}));
}

// A view that takes the keyboard: its own area has the focus when it opens, arrows and Space
// reach the procedure as WM_KEYDOWN with virtual keys, and Enter, which the procedure leaves,
// still presses the default button. In a view without the style a read-only figure never takes
// the focus: the first control that accepts it does.
LRESULT KeyboardProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  platform_test::Record(hwnd, msg, wParam, lParam);
  // A non-zero answer claims the key. Up is recorded but declined, which lets the test see that a
  // declined key is still delivered just once.
  if (msg == WM_KEYDOWN) return wParam == VK_RIGHT || wParam == VK_SPACE ? 1 : 0;
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

TEST_F(ViewTest, AViewThatTakesTheKeyboardHearsItsKeys) {
  for (bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "VS_KEYBOARD" : "plain");
    g_seen.clear();
    ViewTemplate t;
    t.number = 9050;
    t.cx = 160;
    t.cy = 80;
    // The two passes differ in this style alone. They share number 9050, so the second
    // registration has to replace the first before its view is created.
    t.style = VS_POPUP | (keyboard ? VS_KEYBOARD : 0);
    // clang-format off
    t.fields = {
        {.id = 101, .kind = FieldKind::Edit,                        .x = 4,  .y = 4,  .cx = 60, .cy = 12, .attributes = "@PRT()"},
        {.id = 1,   .kind = FieldKind::DefPushButton, .text = "OK", .x = 10, .y = 60, .cx = 40, .cy = 14},
    };
    // clang-format on
    VWREGISTERVIEW(t);
    HVIEW v = Create(9050, 0, KeyboardProc);
    HWND focus = 0, window = VWGETVIEWWINDOW(v), button = VWGETFIELDWINDOW(v, 1);
    testseam::SetModalViewHook([&](HVIEW view) {
      focus = GetFocus();
      QWidget* target = QApplication::focusWidget();
      // Qt reports no focus widget while none of the program's windows is active, as can happen
      // without a real desktop. The window still knows which child would get the focus, and the
      // keys go there instead.
      if (!target) target = platform::WidgetOf(VWGETVIEWWINDOW(view))->focusWidget();
      EXPECT_NE(target, nullptr);
      // Return comes last because the command of the default button ends the view.
      for (int k : {Qt::Key_Right, Qt::Key_Space, Qt::Key_Up, Qt::Key_Return}) {
        QKeyEvent key(QEvent::KeyPress, k, Qt::NoModifier);
        if (target) QCoreApplication::sendEvent(target, &key);
      }
      // Ends the view even if Return did not, so that a broken key path fails a check instead of
      // blocking the test.
      VWENDMODALVIEW(view, 5);
    });
    VWSHOWMODALVIEW(v);
    std::vector<WPARAM> keys;
    for (const auto& seen : SeenOf(WM_KEYDOWN)) keys.push_back(seen.wParam);
    if (keyboard) {
      EXPECT_EQ(focus, window);
      // Return is missing from the expected keys: it goes to the default button without being
      // recorded as WM_KEYDOWN.
      EXPECT_EQ(keys, (std::vector<WPARAM>{VK_RIGHT, VK_SPACE, VK_UP}));
    } else {
      EXPECT_EQ(focus, button) << "the default button, never the read-only field";
      EXPECT_TRUE(keys.empty());
    }
    const auto commands = SeenOf(WM_COMMAND);
    ASSERT_FALSE(commands.empty());
    // In the plain view the button has the focus and hears Space too, so the test looks at the
    // last command and leaves their number open.
    EXPECT_EQ(commands.back().wParam, 1u) << "Enter pressed the default button";
  }
}

// Under a dark desktop theme the texts drawn on a view's own background (labels, check boxes)
// stay dark, on the plain white view and on the light grey of the 3-D look alike: read off what
// the widgets paint.
TEST_F(ViewTest, TextsOnAViewsOwnBackgroundStayDarkUnderADarkTheme) {
  // Created before the views and alive through the loop, so each view is both built and painted
  // under the dark theme.
  DarkTheme theme;
  for (const char* look : {"", "@3D3", "@LIGHT"}) {
    SCOPED_TRACE(std::string("attributes \"") + look + "\"");
    ViewTemplate t;
    t.number = 9060;
    t.cx = 160;
    t.cy = 60;
    t.attributes = look;
    // clang-format off
    t.fields = {
        {.id = 101, .kind = FieldKind::Text,     .text = "Totals",          .x = 4, .y = 4,  .cx = 60, .cy = 10},
        {.id = 102, .kind = FieldKind::CheckBox, .text = "Scan on startup", .x = 4, .y = 20, .cx = 90, .cy = 10},
    };
    // clang-format on
    VWREGISTERVIEW(t);
    HVIEW v = Create(9060);
    for (int id : {101, 102}) {
      SCOPED_TRACE(id);
      const Shades shades = PaintedShades(platform::WidgetOf(VWGETFIELDWINDOW(v, id)));
      EXPECT_GT(shades.dark, 10) << "the text is dark";
      // Text covers less area than its background, so light has to outweigh dark. Comparing both
      // also catches a dark background, which the check for dark pixels alone would pass.
      EXPECT_GT(shades.light, shades.dark) << "on a light background";
    }
    // The next look registers the same number, so this pass's view is removed first; TearDown then
    // skips its stale handle.
    DestroyWindow(VWGETVIEWWINDOW(v));
  }
}

// ---- nested modality ----

constexpr int kMainView = 9010;
constexpr int kDialogA = 9011;
constexpr int kDialogB = 9012;

// The three views are alike except for their numbers. Button 2 matters most: its command is the
// one that default processing takes as closing the view.
void RegisterModalViews() {
  for (int n : {kMainView, kDialogA, kDialogB}) {
    ViewTemplate t;
    t.number = n;
    t.cx = 160;
    t.cy = 80;
    // clang-format off
    t.fields = {
        {.id = 1, .kind = FieldKind::PushButton, .text = "OK",   .x = 10, .y = 60, .cx = 40, .cy = 14},
        {.id = 2, .kind = FieldKind::PushButton, .text = "Exit", .x = 60, .y = 60, .cx = 40, .cy = 14},
    };
    // clang-format on
    VWREGISTERVIEW(t);
  }
}

// The calls nest: A is shown, A's hook creates and shows B, B returns 1 through its OK button, and
// only then does A receive command 2 and return 2.
TEST_F(ViewTest, NestedModalViewsDisableTheirOwnersAndReturnTheirResults) {
  RegisterModalViews();
  HVIEW main = Create(kMainView);
  HWND mainWnd = VWSHOWVIEW(main);
  ASSERT_NE(mainWnd, 0u);
  HVIEW a = Create(kDialogA, mainWnd);
  HVIEW b = 0;
  HWND aWnd = VWGETVIEWWINDOW(a);
  HWND bWnd = 0;
  int resultB = 0;
  bool mainDisabledInA = false, mainDisabledInB = false, aDisabledInB = false, bEnabled = false;
  bool destroyBeforeReturn = false;
  // Entered a second time, for B, while its run for A is still waiting in the inner
  // VWSHOWMODALVIEW. That is why it tells the views apart by handle.
  testseam::SetModalViewHook([&](HVIEW view) {
    if (view == a) {
      mainDisabledInA = !IsWindowEnabled(mainWnd);
      // Has to be stored in b before B is shown, since the nested run of the hook compares its
      // view with b.
      b = VWCREATEVIEW(1, kDialogB, aWnd, RecordingProc, 0);
      bWnd = VWGETVIEWWINDOW(b);
      resultB = VWSHOWMODALVIEW(b);
      // Sampled right after the inner call, before A is closed: the newest WM_DESTROY has to be
      // B's already, not one still to come.
      destroyBeforeReturn = !SeenOf(WM_DESTROY).empty() && SeenOf(WM_DESTROY).back().hwnd == bWnd;
      EXPECT_TRUE(IsWindowEnabled(aWnd));
      // The Exit button's command 2 ends A through default processing.
      SendMessage(aWnd, WM_COMMAND, 2, MAKELPARAM(GetDlgItem(aWnd, 2), BN_CLICKED));
    } else if (view == b) {
      mainDisabledInB = !IsWindowEnabled(mainWnd);
      aDisabledInB = !IsWindowEnabled(aWnd);
      bEnabled = IsWindowEnabled(bWnd);
      // A click on OK: the button's own signal, as the user's click raises it.
      auto* ok = platform::WidgetOf(GetDlgItem(bWnd, 1));
      // Invokes the click by its name, so the test needs no button type. The resulting command 1
      // ends B through default processing.
      QMetaObject::invokeMethod(ok, "click");
    }
  });
  EXPECT_EQ(VWSHOWMODALVIEW(a), 2);
  EXPECT_EQ(resultB, 1);
  EXPECT_TRUE(mainDisabledInA);
  EXPECT_TRUE(mainDisabledInB);
  EXPECT_TRUE(aDisabledInB);
  EXPECT_TRUE(bEnabled);
  EXPECT_TRUE(destroyBeforeReturn);
  EXPECT_FALSE(IsWindow(aWnd));
  EXPECT_FALSE(IsWindow(bWnd));
  // A destroyed window no longer leads to a view, so stale handles yield 0 and not an old view.
  EXPECT_EQ(VWGETVIEW(aWnd), 0u);
  // The main window was disabled through both dialogs and is released only when A, which it owns,
  // has ended.
  EXPECT_TRUE(IsWindowEnabled(mainWnd));
  EXPECT_EQ(SeenOf(WM_DESTROY).size(), 2u);  // B, then A; the main view lives on
}

TEST_F(ViewTest, CloseEndsAModalViewWith2AndDestroysAModelessOne) {
  RegisterModalViews();
  HVIEW a = Create(kDialogA);
  testseam::SetModalViewHook([](HVIEW view) {
    // The title bar's close button: WM_CLOSE to the procedure, whose default ends the view.
    platform::WidgetOf(VWGETVIEWWINDOW(view))->close();
  });
  EXPECT_EQ(VWSHOWMODALVIEW(a), 2);

  HVIEW modeless = Create(kMainView);
  HWND hwnd = VWSHOWVIEW(modeless);
  // Ending the modal view left its own WM_CLOSE and WM_DESTROY in the list; the counts below
  // concern the modeless view only.
  g_seen.clear();
  SendMessage(hwnd, WM_COMMAND, 2, 0);  // command 2 closes a modeless view
  ASSERT_EQ(SeenOf(WM_CLOSE).size(), 1u);
  EXPECT_EQ(SeenOf(WM_DESTROY).size(), 1u);
  EXPECT_FALSE(IsWindow(hwnd));
  // The result -1 cannot be mistaken for the command numbers 1 and 2 that a shown view returns
  // here.
  EXPECT_EQ(VWSHOWMODALVIEW(modeless), -1);  // gone: cannot be shown
}

// Answers WM_CLOSE itself; default processing would destroy the window.
LRESULT RefuseCloseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  platform_test::Record(hwnd, msg, wParam, lParam);
  if (msg == WM_CLOSE) return 0;  // the program decides; nothing closes by itself
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

TEST_F(ViewTest, TitleBarCloseOnlyAsksTheProcedure) {
  RegisterModalViews();
  HVIEW v = Create(kMainView, 0, RefuseCloseProc);
  HWND hwnd = VWSHOWVIEW(v);
  platform::WidgetOf(hwnd)->close();
  EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
  // Qt hides a widget whose close event is accepted, so the window stays visible only if that
  // event is refused after the procedure has been asked.
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

// ---- control registry ----

constexpr int kControlView = 9030;

// A small control around a label. It answers each message with its number plus one, so a caller
// can tell the answer came from here, and message 2000 makes it notify its parent with wParam as
// the code. The label belongs to its Qt parent, so the control does not delete it.
class TestControl : public platform::Control {
 public:
  TestControl(HWND self, QWidget* parent) : self_(self), label_(new QLabel(parent)) {}
  QWidget* widget() override { return label_; }
  LRESULT message(UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == 2000) platform::NotifyParent(self_, static_cast<WORD>(wParam));
    return msg + 1;
  }
  HWND self_;
  QLabel* label_;
};

TEST_F(ViewTest, ControlFieldsComeFromTheRegistry) {
  QWidget* createdParent = nullptr;
  std::string createdText;
  // The factory writes to locals of this test, so the class may be used only while they exist. It
  // is registered as "TestCtl" and the template asks for "testctl", so the lookup has to ignore
  // case.
  platform::RegisterControlClass("TestCtl",
                                 [&](HWND self, QWidget* parent, const FieldTemplate& f) {
                                   createdParent = parent;
                                   createdText = f.text;
                                   return std::make_unique<TestControl>(self, parent);
                                 });
  ViewTemplate t;
  t.number = kControlView;
  t.cx = 200;
  t.cy = 120;
  // clang-format off
  t.fields = {
      {.id = 101, .kind = FieldKind::Control, .text = "Config", .x = 8, .y = 8,  .cx = 100, .cy = 50, .className = "testctl"},
      {.id = 102, .kind = FieldKind::Control,                   .x = 8, .y = 70, .cx = 40,  .cy = 20, .className = "NoSuchClass"},
  };
  // clang-format on
  VWREGISTERVIEW(t);

  // The warning about the unknown class is written while the view is created, so capturing has to
  // begin before that.
  testing::internal::CaptureStderr();
  HVIEW v = Create(kControlView);
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_NE(v, 0u);
  HWND ctl = VWGETFIELDWINDOW(v, 101);
  QWidget* w = platform::WidgetOf(ctl);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), createdParent);
  // The field's parent need not be the window itself; it is enough that the control sits somewhere
  // below it.
  EXPECT_TRUE(platform::WidgetOf(VWGETVIEWWINDOW(v))->isAncestorOf(w));
  EXPECT_EQ(createdText, "Config");
  EXPECT_EQ(w->x(), VWGETFIELDXPOS(v, 101));
  EXPECT_GT(w->width(), 0);

  // Messages reach the control; its notification reaches the view's procedure.
  EXPECT_EQ(SendMessage(ctl, 1500, 0, 0), 1501);
  // The control passes 11 on as its notification code. The procedure gets WM_COMMAND with the
  // field's number 101 in wParam, the control's window in the low word of lParam and 11 in the
  // high word.
  SendMessage(ctl, 2000, 11, 0);
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 101u);
  EXPECT_EQ(commands[0].lParam, MAKELPARAM(ctl, 11));
  EXPECT_EQ(GetDlgCtrlID(ctl), 101);
  EXPECT_EQ(VWGETVIEW(ctl), v);

  // An unknown class gets a placeholder and a warning.
  EXPECT_NE(platform::WidgetOf(VWGETFIELDWINDOW(v, 102)), nullptr);
  EXPECT_NE(warnings.find("NoSuchClass"), std::string::npos);
}

// ---- combo box ----

TEST_F(ViewTest, ComboBoxNotifiesOnlyTheUsersChoice) {
  ViewTemplate t;
  t.number = 9031;
  t.cx = 120;
  t.cy = 60;
  t.fields = {{.id = 102, .kind = FieldKind::ComboDropList, .x = 4, .y = 4, .cx = 80, .cy = 41}};
  VWREGISTERVIEW(t);
  HVIEW v = Create(9031);
  HWND combo = VWGETFIELDWINDOW(v, 102);
  for (const char* drive : {"[-c-]", "[-d-]", "[-x-]"}) {
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(drive));
  }
  EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 3);
  // A start of -1 searches from the first entry. "[-D-]" finds "[-d-]" at index 1, so the search
  // ignores case.
  EXPECT_EQ(SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>("[-D-]")),
            1);
  EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 2);
  std::string text;
  // Here lParam points to a std::string that receives the entry, not to a character buffer.
  SendMessage(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(&text));
  EXPECT_EQ(text, "[-c-]");
  SendMessage(combo, CB_SETITEMHINT, 0, reinterpret_cast<LPARAM>("/"));
  SendMessage(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(&text));
  EXPECT_EQ(text, "[-c-]");  // the hint is shown, not part of the entry
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty());

  // The user's choice: a key press in the closed combo box selects the next entry.
  auto* c = qobject_cast<QComboBox*>(platform::WidgetOf(combo));
  ASSERT_NE(c, nullptr);
  // Puts the selection back on the first entry so that Down has a next one, index 1. Like the
  // other selections made by message it notifies no one, which the single command counted below
  // confirms.
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(c, &down);
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 102u);
  EXPECT_EQ(commands[0].lParam, MAKELPARAM(combo, CBN_SELCHANGE));
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
}

// ---- geometry ----

constexpr int kGeometryView = 9040;
constexpr int kBarView = 9041;

// Registers a resizable host and a bar of three texts to go below it. The bar's texts end at 258,
// 378 and 484 of its 488 units, so they neither overlap nor run out of it.
void RegisterGeometryViews() {
  ViewTemplate t;
  t.number = kGeometryView;
  t.cx = 300;
  t.cy = 150;
  t.font = "Arial";
  t.pointSize = 10;
  t.style = VS_POPUP | VS_SIZEBOX;
  // These extras do not enlarge the client area; they are added to its size when the view's width
  // and height are asked for.
  t.reportedExtraCx = 6;
  t.reportedExtraCy = 46;
  // clang-format off
  t.fields = {
      {.id = 101, .kind = FieldKind::Text, .text = "x", .x = 122, .y = 7, .cx = 45, .cy = 17},
  };
  // clang-format on
  VWREGISTERVIEW(t);

  ViewTemplate bar;
  bar.number = kBarView;
  bar.cx = 488;
  bar.cy = 16;
  bar.font = "MS Sans Serif";
  bar.style = VS_CHILDBAR | VS_BORDER;
  bar.attributes = "@LIGHT,@3D3";
  // Naming the type of the first tuple is enough; the other entries take theirs from it.
  for (auto [id, x, cx] : {std::tuple{101, 8, 250}, {102, 265, 113}, {103, 384, 100}}) {
    bar.fields.push_back({.id = id,
                          .kind = FieldKind::Text,
                          .x = x,
                          .y = 3,
                          .cx = cx,
                          .cy = 10,
                          .attributes = "@3D5"});
  }
  VWREGISTERVIEW(bar);
}

TEST_F(ViewTest, TemplateGeometryFollowsTheViewFontMetrics) {
  RegisterGeometryViews();
  HVIEW v = Create(kGeometryView);
  // The template names Arial, while the expected sizes are measured with Liberation Sans, a face
  // with the same character widths. The test thus relies on the view's font resolving to those
  // metrics.
  QFont font("Liberation Sans");
  font.setPointSize(10);
  const QFontMetrics m(font);
  // The dialog base unit of the old system: the lower-case letters and the space, weighted by
  // how often they occur.
  const int weights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                           56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
  // The 27 weights add up to 1000, so dividing by 1000 gives the average width, and adding 500
  // first rounds it to the nearest pixel: 7499 gives 7, 7500 gives 8.
  long weighted = weights[26] * m.horizontalAdvance(QChar(' '));
  for (int i = 0; i < 26; ++i) weighted += weights[i] * m.horizontalAdvance(QChar('a' + i));
  const int baseWidth = static_cast<int>((weighted + 500) / 1000);
  // Horizontal units are quarters of the base width, vertical ones eighths of the font height.
  // With a base width of 7, x = 122 gives 122 * 7 / 4 = 213.5 and rounds to 214; with a height of
  // 16, y = 7 gives 14.
  auto px = [](int du, int unit, int per) {
    return static_cast<int>(std::lround(static_cast<double>(du) * unit / per));
  };
  EXPECT_EQ(VWGETFIELDXPOS(v, 101), px(122, baseWidth, 4));
  EXPECT_EQ(VWGETFIELDYPOS(v, 101), px(7, m.height(), 8));
  EXPECT_EQ(VWGETFIELDWIDTH(v, 101), px(45, baseWidth, 4));
  EXPECT_EQ(VWGETFIELDHEIGHT(v, 101), px(17, m.height(), 8));

  RECT client;
  HWND hwnd = VWGETVIEWWINDOW(v);
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, px(300, baseWidth, 4));
  EXPECT_EQ(VWGETVIEWWIDTH(v), client.right + 6);
  EXPECT_EQ(VWGETVIEWHEIGHT(v), client.bottom + 46);

  // Sizes below zero are taken as 0; moves are in the same units as the reads.
  VWSETFIELDWIDTH(v, 101, -20, 1);
  EXPECT_EQ(VWGETFIELDWIDTH(v, 101), 0);
  VWSETFIELDYPOS(v, 101, 33, 1);
  // The value reads back as 33, so moves take pixels and are not scaled like the template's units.
  EXPECT_EQ(VWGETFIELDYPOS(v, 101), 33);
}

// Records before answering, because the test learns the bar's window from the recorded
// WM_INITDIALOG.
LRESULT BarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  platform_test::Record(hwnd, msg, wParam, lParam);
  if (msg == WM_INITDIALOG) return TRUE;
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

TEST_F(ViewTest, StatusLineBarTakesTextsFromItsHostAndFromItsOwnView) {
  RegisterGeometryViews();
  HVIEW main = Create(kGeometryView);
  HWND mainWnd = VWGETVIEWWINDOW(main);
  const int heightBefore = VWGETVIEWHEIGHT(main);
  // Drops the messages of the host's own creation, so that the one WM_INITDIALOG found below
  // belongs to the bar.
  g_seen.clear();
  VWSETVIEWTOOLBAR(mainWnd, kBarView, BarProc, 8);
  auto inits = SeenOf(WM_INITDIALOG);
  ASSERT_EQ(inits.size(), 1u);
  HWND barWnd = inits[0].hwnd;
  HVIEW bar = VWGETVIEW(barWnd);
  ASSERT_NE(bar, 0u);
  // Names the bar field that receives texts given to the host. Texts given to the bar itself go by
  // VWSETDSLWINDOW instead, and the two targets have to stay independent.
  VWSETSTATUSLINEID(mainWnd, 101);
  ASSERT_NE(VWSHOWVIEW(main), 0u);

  // Placed below the fields' area, across the whole width; the fields' area keeps its height.
  EXPECT_EQ(VWGETVIEWHEIGHT(main), heightBefore);
  QWidget* barWidget = platform::WidgetOf(barWnd);
  QWidget* window = platform::WidgetOf(mainWnd);
  EXPECT_EQ(barWidget->width(), window->width());
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence the
  // - 1.
  EXPECT_EQ(barWidget->geometry().bottom(), window->height() - 1);
  VWSETFIELDHEIGHT(main, 101, 10, 1);
  MoveWindow(mainWnd, 10, 10, 700, 400, TRUE);
  // Fits the bar to its host again after the move has given the window a new width.
  VWSIZETOOLBARS(mainWnd);
  EXPECT_EQ(barWidget->width(), window->width());

  const HWND f101 = VWGETFIELDWINDOW(bar, 101);
  const HWND f102 = VWGETFIELDWINDOW(bar, 102);
  VWSETVIEWDSLTEXT(main, "Scanning C:\\");
  EXPECT_EQ(GetWindowText(f101), "Scanning C:\\");
  // Points the bar's own text at field 102 for one update and then back at 101. The text written
  // to 102 has to survive the switch.
  VWSETDSLWINDOW(bar, f102);
  VWSETVIEWDSLTEXT(bar, "1,000,000");
  VWSETDSLWINDOW(bar, f101);
  EXPECT_EQ(GetWindowText(f102), "1,000,000");
  EXPECT_EQ(GetWindowText(f101), "Scanning C:\\");
  VWSETDSLWINDOW(bar, f102);  // even while the bar's own text points elsewhere
  VWSETVIEWDSLTEXT(main, "Scan Complete");
  // The host's text still lands in 101 although the bar's target is 102 at this moment.
  EXPECT_EQ(GetWindowText(f101), "Scan Complete");
  EXPECT_EQ(GetWindowText(f102), "1,000,000");
}

TEST_F(ViewTest, MenuBarSendsCommandsAndRegistersNoShortcuts) {
  RegisterGeometryViews();
  // Each entry gives its level, text and command. An entry of level 1 belongs to the nearest level
  // 0 entry before it, and an empty text makes a separator, so File gets three actions, separator
  // included, and Help gets one.
  RegisterMenu("TestMenu", {{0, "&File", 0},
                            {1, "S&can...\tCtrl+C", 1001},
                            {1, "", 0},
                            {1, "E&xit", 1005},
                            {0, "&Help", 0},
                            {1, "&About...", 1010}});
  HVIEW v = Create(kGeometryView);
  const int height = VWGETVIEWHEIGHT(v);
  VWSETVIEWMENU(v, "testmenu");           // names compare without case
  EXPECT_EQ(VWGETVIEWHEIGHT(v), height);  // the window grew; the fields' area did not shrink
  auto* bar = platform::WidgetOf(VWGETVIEWWINDOW(v))->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text(), "&File");
  QMenu* file = bar->actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->actions().size(), 3);
  QAction* scan = file->actions()[0];
  EXPECT_EQ(scan->text(), "S&can...\tCtrl+C");  // shown as the item's shortcut text
  EXPECT_TRUE(scan->shortcut().isEmpty());      // but Ctrl+C stays the accelerator's
  EXPECT_TRUE(file->actions()[1]->isSeparator());
  // Triggering the action stands for the user's choice. A menu has no control window to name, so
  // lParam is 0, unlike the command of a button.
  scan->trigger();
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 1001u);
  EXPECT_EQ(commands[0].lParam, 0);
}

TEST_F(ViewTest, IconGoesToTheWindowAndItsIconField) {
  ViewTemplate t;
  t.number = 9042;
  t.cx = 100;
  t.cy = 60;
  t.fields = {{.id = 105, .kind = FieldKind::Icon, .x = 4, .y = 4, .cx = 32, .cy = 22}};
  VWREGISTERVIEW(t);
  // One colour fills the icon, so its middle pixel is the same even if the field scales the image.
  // Read back through QImage, the value is opaque blue.
  std::vector<std::uint32_t> pixels(16 * 16, 0xFF0000FFu);
  RegisterIcon("bexlor", 16, 16, pixels.data());
  HVIEW v = Create(9042);
  // Registered in lower case and asked for in upper case, so icon names ignore case too. The
  // template names no icon for field 105; this call fills it.
  VWSETVIEWICON(v, "BEXLOR");
  EXPECT_FALSE(platform::WidgetOf(VWGETVIEWWINDOW(v))->windowIcon().isNull());
  auto* field = qobject_cast<QLabel*>(platform::WidgetOf(VWGETFIELDWINDOW(v, 105)));
  ASSERT_NE(field, nullptr);
  const QImage shown = field->pixmap().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixel(8, 8), 0xFF0000FFu);
}

TEST_F(ViewTest, SizeMessagesFollowShowingAndMoving) {
  RegisterGeometryViews();
  HVIEW v = Create(kGeometryView);
  HWND hwnd = VWGETVIEWWINDOW(v);
  EXPECT_TRUE(SeenOf(WM_SIZE).empty());
  VWSHOWVIEW(v);
  auto sizes = SeenOf(WM_SIZE);
  // Showing sends exactly one WM_SIZE; creating the view, which already fixed its size, sent none.
  ASSERT_EQ(sizes.size(), 1u);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(client.right, client.bottom));

  MoveWindow(hwnd, 20, 30, 500, 350, TRUE);
  sizes = SeenOf(WM_SIZE);
  // One call that both moves and resizes adds just one message, not one for each change.
  ASSERT_EQ(sizes.size(), 2u);
  RECT outer;
  GetWindowRect(hwnd, &outer);
  // MoveWindow sets the outer size, while WM_SIZE reports the client area, so the two are compared
  // with different rectangles.
  EXPECT_EQ(outer.right - outer.left, 500);
  EXPECT_EQ(outer.bottom - outer.top, 350);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(sizes[1].lParam, MAKELPARAM(client.right, client.bottom));
}

TEST_F(ViewTest, ClicksOnTheBackgroundReachTheProcedureInClientPixels) {
  RegisterGeometryViews();
  HVIEW v = Create(kGeometryView);
  HWND hwnd = VWSHOWVIEW(v);
  QWidget* window = platform::WidgetOf(hwnd);
  // The point lies well below field 101, which ends at 24 of the template's vertical units, so the
  // child found here is background.
  QWidget* area = window->childAt(250, 150);
  ASSERT_NE(area, nullptr);
  // The event carries the child's own coordinates. The procedure still has to receive 250, 150, so
  // the position is mapped back to the window on the way.
  const QPoint local = area->mapFrom(window, QPoint(250, 150));
  QMouseEvent press(QEvent::MouseButtonPress, local, area->mapToGlobal(local), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(area, &press);
  auto clicks = SeenOf(WM_LBUTTONDOWN);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].lParam, MAKELPARAM(250, 150));
}

}  // namespace
