// The message loop: posted messages and the keystrokes GetMessage captures for accelerators in
// one queue, in order; sending, posting, getting and dispatching them; the pacing of paints to
// frames while a walk drains the queue; and the waits that serve the window meanwhile.
#include "platform/win.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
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

void InstallMessageLoopFilters() {
  auto* grabber = new KeyGrabber;
  grabber->setParent(qApp);
  qApp->installEventFilter(grabber);
  auto* pacer = new FramePacer;
  pacer->setParent(qApp);
  qApp->installEventFilter(pacer);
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
