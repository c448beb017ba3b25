// Inside the platform: how the view runtime creates a control of a registered class and how a
// control talks back. Not for the program (it includes Qt).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/view.h"
#include "platform/win.h"

class QWidget;

namespace platform {

// A control created from a template field. Its messages arrive through message(); it notifies
// its parent with NotifyParent. The view runtime owns it for the life of its view.
class Control {
 public:
  virtual ~Control() = default;
  virtual QWidget* widget() = 0;
  virtual LRESULT message(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The field's colours changed (VWSETFIELDCOLORS); controls that paint themselves use them.
  virtual void setColors(COLORREF /*text*/, COLORREF /*background*/) {}
};

// `self` is the control's own handle; `parent` the view's field area.
using ControlFactory =
    std::function<std::unique_ptr<Control>(HWND self, QWidget* parent, const FieldTemplate& field)>;
void RegisterControlClass(const char* className, ControlFactory factory);

// Sends WM_COMMAND(id of `self`, MAKELPARAM(self, code)) to the control's view window,
// synchronously, as a Win16 control notifies its parent.
void NotifyParent(HWND self, WORD code);

// The QWidget of a window handle (a view's window or a field), nullptr when unknown.
QWidget* WidgetOf(HWND hwnd);

// Reports a message that a control of class `className` does not know, or a request of one it
// knows that it cannot read (`what` says which, e.g. "message" or "DT_GETROW flag"): written to the
// log in every build and counted, so a test whose run reported one fails. The messages the
// program sends whose meaning the control decides (style bits and the like) are known and never
// come here. Returns 0, the answer such a message gets.
LRESULT ReportUnknown(const char* className, const char* what, unsigned value);
// The same for a name the control was given and does not know (a grid's column configuration
// that no one registered).
LRESULT ReportUnknown(const char* className, const char* what, const char* name);
// How many reports ReportUnknown has made since the last call, which starts the count again.
std::uint64_t TakeUnknownReports();

// Registers the built-in control classes (grid, tree list, percent bar). Called by PlatformInit.
void RegisterBuiltinControls();

// The order of texts in the controls' lists: bytewise without regard to ASCII case, then
// bytewise, so the order is total and does not depend on the locale. <0, 0 or >0.
int CompareText(std::string_view a, std::string_view b);

}  // namespace platform
