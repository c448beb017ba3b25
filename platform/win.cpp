// The window facade over Qt: the window calls, timers, message boxes and the start-up. The
// message loop is in msgloop.cpp.
#include "platform/win.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

// The top-level widget around a handle: for a field, the window that contains it. It is nullptr
// when the handle has no widget, which MessageBox takes as having no parent.
QWidget* TopWindowOf(HWND hwnd) {
  QWidget* w = platform::WidgetOf(hwnd);
  return w ? w->window() : nullptr;
}

}  // namespace

// ---- windows ----

HWND GetDlgItem(HWND hwnd, int id) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  // A field's handle also finds its view, so the field pointer has to be tested to turn such a
  // handle away: only a view has children to look up.
  if (!v || field) return 0;
  Field* f = FindField(*v, id);
  return f ? f->hwnd : 0;
}

int GetDlgCtrlID(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  return v && field ? field->tmpl.id : 0;
}

HWND GetParent(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return 0;
  // A field's parent is the view that holds it; a view's parent is the handle it keeps, which may
  // be 0.
  return field ? v->hwnd : v->parent;
}

BOOL IsWindow(HWND hwnd) {
  return ViewOfHandle(hwnd) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || field) return FALSE;
  DestroyView(v);
  return TRUE;
}

UINT SetTimer(HWND hwnd, UINT id, UINT ms, void*) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  // Id 0 is refused because 0 is the failure result. The QTimer is a child of the view's window,
  // so there must be a window.
  if (!v || field || !v->window || id == 0) return 0;
  QPointer<QTimer>& timer = v->timers[id];
  // The timer is made and connected once per id; a second connection would send WM_TIMER twice a
  // tick. The QPointer turns null if the window deletes the timer, and a new one is then made.
  if (!timer) {
    timer = new QTimer(v->window);
    // The handle is captured instead of the view, so each tick looks the view up again and does
    // nothing once it is gone.
    QObject::connect(timer, &QTimer::timeout, [hwnd, id] {
      auto target = ViewOfHandle(hwnd);
      // A tick while the last one's handler still runs (it pumps messages) is skipped.
      if (!target || target->timerBusy[id]) return;
      // The flag is kept per id: a long handler of timer 1 holds back timer 1 but not timer 2.
      target->timerBusy[id] = true;
      CallProc(target, WM_TIMER, id, 0);
      target->timerBusy[id] = false;
    });
  }
  // Starting a running timer restarts it: id 1 set to 1000 ms and then to 500 ms leaves one timer
  // ticking every 500 ms.
  timer->start(static_cast<int>(ms));
  return id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  auto v = ViewOfHandle(hwnd);
  if (!v) return FALSE;
  auto it = v->timers.find(id);
  if (it == v->timers.end()) return FALSE;
  if (it->second) {
    it->second->stop();
    // KillTimer can be called from the timer's own WM_TIMER handler, while its timeout signal is
    // still being delivered, so the deletion waits for the event loop; stop() prevents ticks until
    // then.
    it->second->deleteLater();
  }
  v->timers.erase(it);
  return TRUE;
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  const std::string body = text ? text : "";
  const std::string title = caption ? caption : "";
  // The hook comes before the application check, so boxes can be answered without a QApplication.
  if (auto hook = MessageBoxHookRef()) return hook(body, title, flags);
  // The low four bits choose the buttons and the next four the icon: 0x0024 gives MB_YESNO and
  // MB_ICONQUESTION.
  const UINT type = flags & 0x000F;
  // The answer when no box can be shown or none of the known buttons was clicked: the declining
  // one where the box has one, otherwise IDOK.
  const int fallback = type == MB_YESNO ? IDNO : type == MB_OKCANCEL ? IDCANCEL : IDOK;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return fallback;

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (flags & 0x00F0) {
    case MB_ICONSTOP:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONEXCLAMATION:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (type == MB_OKCANCEL) buttons = QMessageBox::Ok | QMessageBox::Cancel;
  if (type == MB_YESNO) buttons = QMessageBox::Yes | QMessageBox::No;
  QWidget* parent = TopWindowOf(owner);
  QMessageBox box(icon, ToQ(title), ToQ(body), buttons, parent);
  box.setTextFormat(Qt::PlainText);
  // A window-modal box needs a parent to block, so a box without one blocks the whole application.
  const bool appModal = (flags & (MB_SYSTEMMODAL | MB_TASKMODAL)) || !parent;
  box.setWindowModality(appModal ? Qt::ApplicationModal : Qt::WindowModal);
  // A named object, so that it lasts through exec(); a temporary would end before the box opens.
  KeyGrabSuspend keysGoToTheBox;
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return fallback;
  }
}

void MessageBeep(UINT type) {
  if (auto hook = BeepHookRef()) return hook(type);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  QWidget* w = platform::WidgetOf(hwnd);
  if (!w) return FALSE;
  // The result is the state before the call, not success, so it has to be read before setEnabled.
  const bool wasDisabled = !w->isEnabled();
  w->setEnabled(enable != FALSE);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  QWidget* w = platform::WidgetOf(hwnd);
  return w && w->isEnabled() ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd) {
  const HWND before = GetFocus();
  QWidget* w = platform::WidgetOf(hwnd);
  if (!w || !w->isEnabled()) return before;
  w->setFocus(Qt::OtherFocusReason);
  return before;
}

HWND GetFocus() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QWidget* w = QApplication::focusWidget();
  if (!w) {
    // No window of ours is active (or the platform has none, as offscreen): the control that
    // holds its window's focus, in the window shown last.
    QWidget* top = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets()) {
      // Windows without a handle are passed over; the last visible one in Qt's list wins.
      if (t->isVisible() && HandleOfWidget(t)) top = t;
    }
    w = top ? top->focusWidget() : nullptr;
  }
  return w ? HandleOfWidget(w) : 0;
}

BOOL IsWindowVisible(HWND hwnd) {
  QWidget* w = platform::WidgetOf(hwnd);
  return w && w->isVisible() ? TRUE : FALSE;
}

void SetWindowText(HWND hwnd, const char* text) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return;
  const std::string t = text ? text : "";
  if (field) return SetFieldText(*field, t);
  v->caption = t;
  if (v->window) v->window->setWindowTitle(ToQ(t));
}

std::string GetWindowText(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return {};
  // For a read-only field this is the whole text, even when the widget shows it elided.
  if (field) return FieldText(*field);
  // While the title still matches the caption, the stored bytes are returned, so bytes that are
  // not valid UTF-8 survive; a title changed through Qt is read back instead.
  if (!v->window || v->window->windowTitle() == ToQ(v->caption)) return v->caption;
  return FromQ(v->window->windowTitle());
}

namespace {
RECT ToRect(const QRect& r) {
  // Right and bottom are exclusive: left 10 and width 100 give 110, where QRect::right() would
  // give 109.
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  QWidget* w = platform::WidgetOf(hwnd);
  if (!w || !rect) return FALSE;
  // A child's geometry is relative to its parent, so it is mapped to the screen; a window's frame
  // geometry is in screen pixels already.
  if (w->isWindow()) {
    *rect = ToRect(w->frameGeometry());
  } else {
    *rect = ToRect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || !rect) return FALSE;
  const QSize size = field ? (field->widget ? field->widget->size() : QSize()) : ClientSize(*v);
  *rect = RECT{0, 0, size.width(), size.height()};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return FALSE;
  if (field) {
    // The position is relative to the field's parent widget, and negative sizes become 0.
    if (field->widget) field->widget->setGeometry(x, y, std::max(0, cx), std::max(0, cy));
    return TRUE;
  }
  SetWindowGeometry(v, QRect(x, y, cx, cy));
  return TRUE;
}

BOOL IsIconic(HWND hwnd) {
  QWidget* w = TopWindowOf(hwnd);
  return w && w->isMinimized() ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  QWidget* w = TopWindowOf(hwnd);
  return w && w->isMaximized() ? TRUE : FALSE;
}

int GetScreenCount() {
  // Without a GUI application the count is 0, which also makes GetScreenRect return an empty
  // rectangle for every index.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  return static_cast<int>(QGuiApplication::screens().size());
}

RECT GetScreenRect(int index) {
  if (index < 0 || index >= GetScreenCount()) return RECT{};
  return ToRect(QGuiApplication::screens().at(index)->availableGeometry());
}

// ---- start-up ----

namespace {

// The toolkit's messages while it opens the window system, held back: when it cannot, one line
// of the program's replaces them all; when it can, they go out as they came.
struct HeldMessage {
  QtMsgType type;
  // Copies, because the context's pointers are only lent to the handler for the length of its
  // call.
  QByteArray file, function, category;
  int line;
  QString text;
};
// Points to a local vector of CreateApplication, and is set only while HoldMessage is installed.
std::vector<HeldMessage>* g_held = nullptr;
const char* g_noDisplayMessage = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt aborts once a handler returns from a fatal message, so the process has to end in here.
  // _Exit runs no destructors or exit handlers, which matters with the application half built; the
  // messages held so far are dropped.
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", g_noDisplayMessage);
    std::fflush(stderr);
    std::_Exit(1);
  }
  g_held->push_back({type, QByteArray(context.file), QByteArray(context.function),
                     QByteArray(context.category), context.line, text});
}

void CreateApplication(int& argc, char** argv, const char* noDisplayMessage) {
  if (!noDisplayMessage) {
    new QApplication(argc, argv);
    return;
  }
  std::vector<HeldMessage> held;
  g_held = &held;
  g_noDisplayMessage = noDisplayMessage;
  const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
  new QApplication(argc, argv);
  // The previous handler must be back before the replay, since qt_message_output calls the
  // installed one and would otherwise enter HoldMessage again with g_held null.
  qInstallMessageHandler(previous);
  g_held = nullptr;
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                     m.category.constData());
    qt_message_output(m.type, context, m.text);
  }
}

}  // namespace

HINSTANCE PlatformInit(int argc, char** argv, const PlatformOptions& options) {
  // QApplication keeps references to argc and argv for its whole life.
  static int s_argc = 0;
  // Allocated and never freed, so the strings and pointers outlive the destruction of statics at
  // exit.
  static auto& s_args = *new std::vector<std::string>;
  static auto& s_argv = *new std::vector<char*>;
  // An application that already exists ends the call here, so a repeated call changes nothing and
  // returns the same handle.
  if (QCoreApplication::instance()) return 1;
  for (int i = 0; i < argc && argv; ++i) s_args.emplace_back(argv[i] ? argv[i] : "");
  if (s_args.empty()) s_args.emplace_back("bexlor");
  // A separate loop, after the last string is added: a growing vector moves its strings, and a
  // short string keeps its characters inside itself, so earlier pointers would dangle.
  for (std::string& a : s_args) s_argv.push_back(a.data());
  // The closing null is not counted: two arguments give s_argc 2 and three pointers.
  s_argv.push_back(nullptr);
  s_argc = static_cast<int>(s_args.size());
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  CreateApplication(s_argc, s_argv.data(), options.noDisplayMessage);
  if (options.desktopFileName)
    QGuiApplication::setDesktopFileName(QString::fromUtf8(options.desktopFileName));
  // Hiding or closing the last window must not end the program by itself; its message loop ends on
  // WM_QUIT.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallMessageLoopFilters();
  platform::RegisterBuiltinControls();
  return 1;
}
