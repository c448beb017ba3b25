// Inside the platform: the records behind window and view handles, shared by the window facade
// (win.cpp), the view runtime (view.cpp), drawing (draw.cpp), the dialogs and the control registry.
// Not for the program (it includes Qt).
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/control.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "platform/win.h"

class QEventLoop;
class QLineEdit;
class QMenuBar;
class QTimer;

namespace platform::impl {

using Binding =
    std::variant<std::monostate, std::int16_t*, std::int32_t*, std::int64_t*, std::string*>;

// One field of a view: its handle, its template (strings interned, so they live for the run) and
// its widget; a registered control also has its Control object.
struct Field {
  HWND hwnd = 0;
  FieldTemplate tmpl;
  QPointer<QWidget> widget;
  std::unique_ptr<Control> control;
  Binding binding;
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  // The bytes last set as the field's text: reading the text back gives them unchanged even when
  // they are not valid UTF-8 (host names are bytes).
  std::string lastText;
  // A tooltip of the program's own (VWSETVIEWDSLTIP), shown whatever the text, after the whole
  // text of one too long for its field.
  std::string note;
  // A figure set again within a few milliseconds waits to be shown until the toolkit next looks
  // at its events (SetFieldText with `soon`); `shownMs` is when its widget last changed.
  bool textPending = false;
  std::int64_t shownMs = -1000;
};

// A view: a window made from a template, with its fields, bindings, bars, timers and image.
struct View {
  HVIEW hview = 0;
  HWND hwnd = 0;
  ViewTemplate tmpl;  // strings interned
  WNDPROC proc = nullptr;
  HWND parent = 0;           // owner of a top-level view; host window of a bar
  bool isBar = false;        // attached below another window's fields
  QPointer<QWidget> window;  // the view's window (a top-level window or a bar)
  QPointer<QWidget> area;    // the fields' area inside it
  QPointer<QMenuBar> menuBar;
  int charWidth = 1;   // average character width of the view font (4 dialog units)
  int charHeight = 1;  // character height of the view font (8 dialog units)
  int barHeight = 0;   // a bar's height in pixels, from its template
  std::vector<std::unique_ptr<Field>> fields;

  std::string caption;          // the bytes of the window's caption
  bool initialised = false;     // WM_INITDIALOG is sent (size reports from then on)
  bool destroying = false;      // WM_DESTROY is on its way or sent
  bool destroyed = false;       // handles forgotten; the widgets go at the next event loop
  bool sizedByProgram = false;  // MoveWindow set its size: menus and bars no longer grow it
  // An outer rectangle set before the window manager's frame was known; applied again once it is.
  std::optional<QRect> pendingOuter;

  // Modal run.
  bool modal = false;
  bool modalEnded = false;
  int modalResult = 0;
  QEventLoop* loop = nullptr;

  // Bars attached to this window, and the status line.
  std::vector<HWND> bars;
  HWND statusBar = 0;  // the bar whose field shows this view's status texts
  int statusField = 0;
  HWND dslWindow = 0;  // where VWSETVIEWDSLTEXT on this view writes (a bar's current field)

  // Drawing: the image of the client area and its pending paint, and the outline shown over
  // it (client pixels), which is never part of the image.
  QImage image;
  std::vector<QPoint> outline;
  QColor background = Qt::white;
  bool needsPaint = false;
  bool eraseNext = false;
  bool inPaintEvent = false;

  // WM_SIZE bookkeeping: the client and fields' sizes last reported.
  QSize sentClient{-1, -1};
  QSize sentArea{-1, -1};
  WPARAM sentState = SIZE_RESTORED;
  bool forceNextSize = false;

  std::map<UINT, QPointer<QTimer>> timers;
  std::map<UINT, bool> timerBusy;  // a tick's handler still runs: the next tick is skipped
};

// Handles. Views and windows share one space; the low 16 bits are never 0.
HWND AllocHandle();

// Lookups; null when the handle names nothing (or names a window already destroyed).
std::shared_ptr<View> ViewOf(HVIEW view);
// The view whose window is hwnd, or (with field set) the view owning the field hwnd.
std::shared_ptr<View> ViewOfHandle(HWND hwnd, Field** field = nullptr);
Field* FindField(View& v, int id);
// The handle of a widget of ours, searching up its parents (0 when none is ours).
HWND HandleOfWidget(const QWidget* w);
// The view window under which a handle's messages are reported (a field's view window).
HWND ViewWindowOfHandle(HWND hwnd);

// The factory of a registered control class (case-insensitive name), null when unknown.
const ControlFactory* FindControlClass(const char* className);

// Calls a view's procedure, keeping exceptions out of Qt; without a procedure DEFVIEWPROC answers.
LRESULT CallProc(const std::shared_ptr<View>& v, UINT msg, WPARAM wParam, LPARAM lParam);
// Messages to a field: the standard controls' messages, or the registered control's.
LRESULT FieldMessage(View& v, Field& f, UINT msg, WPARAM wParam, LPARAM lParam);

// The standard controls (stdcontrols.cpp). CreateStandardControl makes the widget of a push
// button, check box, edit field or drop-down combo box in `area` (null for any other kind);
// a combo box narrows `rect` to its own height. StandardControlMessage answers the messages
// of that widget and reports any other. A combo box's entry keeps the bytes the program gave
// it under kBytesRole.
QWidget* CreateStandardControl(const FieldTemplate& ft, HWND self, QWidget* area, const QFont& font,
                               bool readOnly, QRect* rect);
// The alignment of a field's text in Qt's terms.
Qt::Alignment AlignmentOf(Align a);
LRESULT StandardControlMessage(QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam);
inline constexpr int kBytesRole = Qt::UserRole;

// Window operations the facade forwards to the view runtime.
void DestroyView(const std::shared_ptr<View>& v);
// Sets a field's text. With `soon`, a text set again within a few milliseconds of the last one
// shown reaches the widget at the toolkit's next look at its events (reading it gives it at
// once): the figures of a running scan change once per row.
void SetFieldText(Field& f, const std::string& text, bool soon = false);
std::string FieldText(const Field& f);
// Puts the field's text (f.lastText) and tooltip on its widget now.
void ShowFieldText(Field& f);
// Shows a read-only line edit's text (f.lastText): grown, elided or clipped as its template
// says, with the whole text as its tooltip when it does not show whole.
void FitReadOnlyText(Field& f, QLineEdit* e);
// The size of a view's image in client (logical) pixels, whatever its pixel ratio.
QSize ImageSize(const QImage& image);
// The size of the client area (below the menu bar, bars included).
QSize ClientSize(const View& v);
// Lays out menu bar, fields' area and bars, resizes the image and reports a changed size.
void Relayout(const std::shared_ptr<View>& v);
// Sends WM_SIZE when the size changed since the last report (or a report is due after showing).
void NotifySize(const std::shared_ptr<View>& v);
void SetWindowGeometry(const std::shared_ptr<View>& v, const QRect& outer);
// Re-applies a rectangle set while the frame was unknown, once the shown window has its frame.
void ApplyPendingGeometry(const std::shared_ptr<View>& v);

// While a walk drains the queue (PeekMessage), the program's windows are painted and their
// figures laid out at most once per frame: rows, figures and the bar change once per directory,
// and painting or laying out costs far more than a row. Outside a walk all of it happens at once.
inline constexpr std::int64_t kFrameMs = 40;
// True while PeekMessage lets the toolkit look at its events (not in a loop nested in that).
bool PacingFrames();
// Milliseconds on a steady clock, for frame times.
std::int64_t FrameClockMs();
// Installs the message loop's filters on the application: the keystroke capture of GetMessage
// and the frame pacer. Called once by PlatformInit.
void InstallMessageLoopFilters();

// Keystroke capture of GetMessage: suspended for the life of this object (modal loops,
// PeekMessage, dialogs), so keys reach widgets directly there.
class KeyGrabSuspend {
 public:
  KeyGrabSuspend();
  ~KeyGrabSuspend();
  KeyGrabSuspend(const KeyGrabSuspend&) = delete;
  KeyGrabSuspend& operator=(const KeyGrabSuspend&) = delete;

 private:
  bool saved_;
};

// The window's thread waiting for a call on a worker (a write to a share that may not answer):
// for the life of this object Serve() repaints the windows and follows the window system
// (exposure, resizing), while the user's input and the program's timers wait, and a request to
// close a window is kept and asked again once the last such wait has ended, so that none of the
// program's own code runs in between. Off the window's thread it does nothing.
class ServingWait {
 public:
  ServingWait();
  ~ServingWait();
  ServingWait(const ServingWait&) = delete;
  ServingWait& operator=(const ServingWait&) = delete;
  void Serve();
};
// Whether a ServingWait is under way; a close request of `hwnd` then waits for its end.
bool InServingWait();
void CloseAfterServingWait(HWND hwnd);

// The installed test hooks (empty functions when none).
testseam::MessageBoxHook& MessageBoxHookRef();
std::function<void(UINT)>& BeepHookRef();
std::function<BOOL(OPENFILENAME*)>& SaveFileNameHookRef();
std::function<BOOL(CHOOSEFONT*)>& ChooseFontHookRef();
std::function<void(const char*, UINT, DWORD)>& WinHelpHookRef();
std::function<void(HVIEW)>& ModalViewHookRef();
std::function<BOOL(const std::string&)>& OpenFolderHookRef();

// A tooltip that shows `text` as it is: a text that looks like markup (a name "<b>x</b>") is
// escaped, so it is never read as rich text.
QString PlainToolTip(const QString& text);

// ASCII letters lower-cased: resource and class names compare without case.
std::string LowerAscii(const char* s);

// A colour of the program as Qt's.
inline QColor ToQColor(COLORREF c) {
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Texts: the program's bytes shown as UTF-8.
QString ToQ(const std::string& s);
QString ToQ(const char* s);
std::string FromQ(const QString& s);

}  // namespace platform::impl
