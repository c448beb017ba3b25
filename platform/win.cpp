// The window facade over Qt: sending and posting messages, the message loop with its keystroke
// capture for accelerators, timers, message boxes and the window calls.
#include "platform/win.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/dosfs.h"
#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

// A keystroke taken by GetMessage: the MSG the program sees, and the original event, redelivered
// to its widget when the program dispatches the MSG. A key release that arrives before that is
// held with it, so the widget sees press and release in their order.
struct KeyRecord {
  MSG msg;
  QPointer<QObject> target;
  std::unique_ptr<QKeyEvent> press;
  std::vector<std::unique_ptr<QKeyEvent>> releases;
};

struct Queued {
  MSG msg;
  std::shared_ptr<KeyRecord> key;
};

// Posted messages and captured keystrokes, in order. Never destroyed, like the views: captured
// Qt events must not outlive Qt's own statics at exit.
std::deque<Queued>& g_queue = *new std::deque<Queued>;
// The keystroke GetMessage / PeekMessage last returned, until it is dispatched or replaced.
std::shared_ptr<KeyRecord>& g_currentKey = *new std::shared_ptr<KeyRecord>;
// Keystrokes are captured only while GetMessage waits, at its own event-loop level.
bool g_grabbing = false;
int g_grabLoopLevel = 0;
// Set while a captured keystroke is redelivered, so the filter lets it through.
bool g_redelivering = false;

bool SameMsg(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam;
}

class KeyGrabber : public QObject {
 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    if (!g_grabbing || g_redelivering) return false;
    if (QThread::currentThread()->loopLevel() != g_grabLoopLevel) return false;
    auto* widget = qobject_cast<QWidget*>(obj);
    if (!widget) return false;
    const HWND handle = HandleOfWidget(widget);
    if (!handle) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::KeyRelease) {
      auto attach = [&](const std::shared_ptr<KeyRecord>& rec) {
        if (!rec || rec->target != obj || !rec->press || rec->press->key() != key->key()) {
          return false;
        }
        rec->releases.emplace_back(static_cast<QKeyEvent*>(key->clone()));
        return true;
      };
      for (auto it = g_queue.rbegin(); it != g_queue.rend(); ++it) {
        if (it->key) {
          if (!attach(it->key)) return false;
          e->accept();
          return true;
        }
      }
      if (attach(g_currentKey)) {
        e->accept();
        return true;
      }
      return false;
    }
    auto rec = std::make_shared<KeyRecord>();
    rec->msg = MSG{ViewWindowOfHandle(handle), WM_KEYDOWN, static_cast<WPARAM>(key->key()),
                   static_cast<LPARAM>(key->modifiers().toInt())};
    rec->target = obj;
    rec->press.reset(static_cast<QKeyEvent*>(key->clone()));
    g_queue.push_back(Queued{rec->msg, rec});
    e->accept();
    return true;
  }
};

// Set while PeekMessage lets Qt look at its events, with the loop level it does so at.
bool g_pacing = false;
int g_pacingLoopLevel = 0;
// When the current walk's drain began: its first look at the events after a pause.
std::int64_t g_drainBeganMs = 0;
// Looks at the events further apart than this begin a new drain (another walk).
constexpr std::int64_t kNewDrainMs = 250;

// While frames are paced, a window is painted at most once per frame, the first time a frame
// after the drain began: a walk shorter than that is shown once, as it ended. A paint asked for
// sooner waits for its frame, and what changed meanwhile is painted then, together.
class FramePacer : public QObject {
 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::UpdateRequest || !obj->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(obj);
    if (!window->isWindow()) return false;
    const std::int64_t now = FrameClockMs();
    if (window->property(kFrameDue).toBool()) {
      // The paint that waited for its frame: it goes through wherever it arrives.
      window->setProperty(kFrameDue, false);
      window->setProperty(kLastFrame, QVariant::fromValue<qint64>(now));
      return false;
    }
    if (!PacingFrames()) return false;
    if (window->property(kFrameAsked).toBool()) return true;  // its frame is on its way
    const QVariant last = window->property(kLastFrame);
    const std::int64_t lastMs = last.isValid() ? last.toLongLong() : 0;
    const std::int64_t from = std::max(lastMs, g_drainBeganMs);
    const std::int64_t wait = from + kFrameMs - now;
    if (wait <= 0) {
      window->setProperty(kLastFrame, QVariant::fromValue<qint64>(now));
      return false;
    }
    // Qt asks again only once this request is served: it is served when its frame is due.
    window->setProperty(kFrameAsked, true);
    QTimer::singleShot(static_cast<int>(wait), window, [window] {
      window->setProperty(kFrameAsked, false);
      window->setProperty(kFrameDue, true);
      QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    return true;
  }

 private:
  static constexpr const char* kLastFrame = "bexlorLastFrameMs";
  static constexpr const char* kFrameAsked = "bexlorFrameAsked";
  static constexpr const char* kFrameDue = "bexlorFrameDue";
};

bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
  if (m.message == WM_QUIT) return true;
  if (hwnd && m.hwnd != hwnd && ViewWindowOfHandle(m.hwnd) != hwnd) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

bool TakeQueued(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove) {
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
    if (!Matches(it->msg, hwnd, first, last)) continue;
    if (msg) *msg = it->msg;
    if (remove) {
      g_currentKey = it->key;
      g_queue.erase(it);
    }
    return true;
  }
  return false;
}

void WakeLoop() {
  if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

QWidget* TopWindowOf(HWND hwnd) {
  QWidget* w = platform::WidgetOf(hwnd);
  return w ? w->window() : nullptr;
}

// Accelerator tables by lower-case name; a handle is the table's index plus one.
std::vector<std::vector<ACCEL>>& AccelTables() {
  static std::vector<std::vector<ACCEL>> t;
  return t;
}
std::map<std::string, HACCEL>& AccelNames() {
  static std::map<std::string, HACCEL> n;
  return n;
}

}  // namespace

namespace platform::impl {

bool PacingFrames() {
  return g_pacing && QThread::currentThread()->loopLevel() == g_pacingLoopLevel;
}

std::int64_t FrameClockMs() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock.elapsed();
}

namespace {
int g_servingWaits = 0;
std::vector<HWND> g_closesAfterWait;

bool OnWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

ServingWait::ServingWait() {
  ++g_servingWaits;
}

ServingWait::~ServingWait() {
  if (--g_servingWaits > 0) return;
  std::vector<HWND> closes = std::move(g_closesAfterWait);
  g_closesAfterWait.clear();
  // Asked again from the toolkit's queue, so that whichever loop runs next (the main one, a
  // modal window's, a walk's draining) makes it, as it would have made the first request.
  for (HWND hwnd : closes) {
    if (QWidget* w = platform::WidgetOf(hwnd)) {
      QMetaObject::invokeMethod(
          w,
          [window = QPointer<QWidget>(w)] {
            if (window) window->close();
          },
          Qt::QueuedConnection);
    }
  }
}

void ServingWait::Serve() {
  if (!OnWindowThread()) return;
  KeyGrabSuspend keysWait;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::X11ExcludeTimers);
}

namespace {
// The waits of the file services for a drive's worker outside a walk, as serving waits.
std::vector<std::unique_ptr<ServingWait>> g_idleWaits;
const bool g_idleServeSet = [] {
  dos::SetIdleServe(dos::IdleServe{[] { g_idleWaits.push_back(std::make_unique<ServingWait>()); },
                                   [] {
                                     if (!g_idleWaits.empty()) g_idleWaits.back()->Serve();
                                   },
                                   [] {
                                     if (!g_idleWaits.empty()) g_idleWaits.pop_back();
                                   }});
  return true;
}();
}  // namespace

bool InServingWait() {
  return g_servingWaits > 0;
}

void CloseAfterServingWait(HWND hwnd) {
  if (std::find(g_closesAfterWait.begin(), g_closesAfterWait.end(), hwnd) ==
      g_closesAfterWait.end())
    g_closesAfterWait.push_back(hwnd);
}

KeyGrabSuspend::KeyGrabSuspend() : saved_(g_grabbing) {
  g_grabbing = false;
}
KeyGrabSuspend::~KeyGrabSuspend() {
  g_grabbing = saved_;
}

}  // namespace platform::impl

// ---- messages ----

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return 0;
  if (field) return FieldMessage(*v, *field, msg, wParam, lParam);
  return CallProc(v, msg, wParam, lParam);
}

LRESULT SendDlgItemMessage(HWND hwnd, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  const HWND item = GetDlgItem(hwnd, id);
  return item ? SendMessage(item, msg, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !IsWindow(hwnd)) return FALSE;
  g_queue.push_back(Queued{MSG{hwnd, msg, wParam, lParam}, nullptr});
  WakeLoop();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  g_queue.push_back(Queued{MSG{0, WM_QUIT, static_cast<WPARAM>(exitCode), 0}, nullptr});
  WakeLoop();
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
  g_currentKey.reset();
  for (;;) {
    if (TakeQueued(msg, hwnd, first, last, true))
      return msg && msg->message == WM_QUIT ? FALSE : TRUE;
    if (!QCoreApplication::instance()) {
      if (msg) *msg = MSG{0, WM_QUIT, 0, 0};
      return FALSE;
    }
    const bool savedGrab = g_grabbing;
    const int savedLevel = g_grabLoopLevel;
    g_grabbing = true;
    g_grabLoopLevel = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    g_grabbing = savedGrab;
    g_grabLoopLevel = savedLevel;
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  // The walk drains the queue once per directory: let Qt look at its events at most every 5 ms.
  static QElapsedTimer clock;
  if (QCoreApplication::instance() && (!clock.isValid() || clock.elapsed() >= 5)) {
    KeyGrabSuspend keysGoToWidgets;
    if (!clock.isValid() || clock.elapsed() > kNewDrainMs) g_drainBeganMs = FrameClockMs();
    const bool savedPacing = g_pacing;
    const int savedLevel = g_pacingLoopLevel;
    g_pacing = true;
    g_pacingLoopLevel = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_pacing = savedPacing;
    g_pacingLoopLevel = savedLevel;
    clock.start();
  }
  return TakeQueued(msg, hwnd, first, last, remove & PM_REMOVE) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  return msg && msg->message == WM_KEYDOWN ? TRUE : FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_KEYDOWN && g_currentKey && SameMsg(g_currentKey->msg, *msg)) {
    auto rec = std::move(g_currentKey);
    g_currentKey.reset();
    if (rec->target) {
      g_redelivering = true;
      QPointer<QObject> target = rec->target;
      QCoreApplication::sendEvent(target, rec->press.get());
      for (auto& release : rec->releases) {
        if (target) QCoreApplication::sendEvent(target, release.get());
      }
      g_redelivering = false;
    }
    return 0;
  }
  if (!msg->hwnd) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void RegisterAccelerators(const char* name, const ACCEL* table, int count) {
  std::vector<ACCEL> entries(table, table + (count > 0 ? count : 0));
  auto it = AccelNames().find(LowerAscii(name));
  if (it != AccelNames().end()) {
    AccelTables()[it->second - 1] = std::move(entries);
    return;
  }
  AccelTables().push_back(std::move(entries));
  AccelNames()[LowerAscii(name)] = static_cast<HACCEL>(AccelTables().size());
}

HACCEL LoadAccelerators(HINSTANCE, const char* name) {
  auto it = AccelNames().find(LowerAscii(name));
  return it == AccelNames().end() ? 0 : it->second;
}

int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN || accel == 0 || accel > AccelTables().size()) return 0;
  const auto mods = Qt::KeyboardModifiers::fromInt(static_cast<int>(msg->lParam));
  const bool ctrl = mods.testFlag(Qt::ControlModifier);
  if (mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) return 0;
  for (const ACCEL& a : AccelTables()[accel - 1]) {
    const auto key = a.key >= VK_F1 && a.key <= VK_F12
                         ? static_cast<WPARAM>(Qt::Key_F1 + (a.key - VK_F1))
                         : static_cast<WPARAM>(std::toupper(static_cast<unsigned char>(a.key)));
    if (msg->wParam == key && a.ctrl == ctrl) {
      if (g_currentKey && SameMsg(g_currentKey->msg, *msg)) g_currentKey.reset();
      SendMessage(hwnd, WM_COMMAND, a.cmd, 0);
      return 1;
    }
  }
  return 0;
}

// ---- windows ----

HWND GetDlgItem(HWND hwnd, int id) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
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
  if (!v || field || !v->window || id == 0) return 0;
  QPointer<QTimer>& timer = v->timers[id];
  if (!timer) {
    timer = new QTimer(v->window);
    QObject::connect(timer, &QTimer::timeout, [hwnd, id] {
      auto target = ViewOfHandle(hwnd);
      // A tick while the last one's handler still runs (it pumps messages) is skipped.
      if (!target || target->timerBusy[id]) return;
      target->timerBusy[id] = true;
      CallProc(target, WM_TIMER, id, 0);
      target->timerBusy[id] = false;
    });
  }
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
    it->second->deleteLater();
  }
  v->timers.erase(it);
  return TRUE;
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  const std::string body = text ? text : "";
  const std::string title = caption ? caption : "";
  if (auto hook = MessageBoxHookRef()) return hook(body, title, flags);
  const UINT type = flags & 0x000F;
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
  const bool appModal = (flags & (MB_SYSTEMMODAL | MB_TASKMODAL)) || !parent;
  box.setWindowModality(appModal ? Qt::ApplicationModal : Qt::WindowModal);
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
  if (field) return FieldText(*field);
  if (!v->window || v->window->windowTitle() == ToQ(v->caption)) return v->caption;
  return FromQ(v->window->windowTitle());
}

namespace {
RECT ToRect(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  QWidget* w = platform::WidgetOf(hwnd);
  if (!w || !rect) return FALSE;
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
  QByteArray file, function, category;
  int line;
  QString text;
};
std::vector<HeldMessage>* g_held = nullptr;
const char* g_noDisplayMessage = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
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
  static auto& s_args = *new std::vector<std::string>;
  static auto& s_argv = *new std::vector<char*>;
  if (QCoreApplication::instance()) return 1;
  for (int i = 0; i < argc && argv; ++i) s_args.emplace_back(argv[i] ? argv[i] : "");
  if (s_args.empty()) s_args.emplace_back("bexlor");
  for (std::string& a : s_args) s_argv.push_back(a.data());
  s_argv.push_back(nullptr);
  s_argc = static_cast<int>(s_args.size());
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  CreateApplication(s_argc, s_argv.data(), options.noDisplayMessage);
  if (options.desktopFileName)
    QGuiApplication::setDesktopFileName(QString::fromUtf8(options.desktopFileName));
  QApplication::setQuitOnLastWindowClosed(false);
  auto* grabber = new KeyGrabber;
  grabber->setParent(qApp);
  qApp->installEventFilter(grabber);
  auto* pacer = new FramePacer;
  pacer->setParent(qApp);
  qApp->installEventFilter(pacer);
  platform::RegisterBuiltinControls();
  return 1;
}
