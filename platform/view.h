// The view runtime: dialog templates turned into windows ("views") whose fields are controls by id,
// variables bound to fields, status lines and bars attached to windows.
// Templates, menus and icons are the program's resources, registered as C++ tables at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"

// Field kinds of a template.
enum class FieldKind {
  PushButton,
  DefPushButton,  // pressed by Enter
  Text,           // static text; alignment from `align`
  Edit,           // text field, bound to a std::string
  Numeric,        // numeric field, bound to an integer
  CheckBox,       // automatic check box, bound to an integer (non-zero = ticked)
  ComboDropList,  // drop-down list combo box
  Icon,           // shows the view's icon (VWSETVIEWICON) or the icon named by `text`
  Control,        // a registered control class, named by `className`
};

enum class Align { Left, Center, Right };

// One field, in dialog units of the view's font.
struct FieldTemplate {
  int id = 0;
  FieldKind kind = FieldKind::Text;
  const char* text = "";
  int x = 0, y = 0, cx = 0, cy = 0;
  Align align = Align::Left;
  const char* font = nullptr;   // face; nullptr = the view's font
  int pointSize = 0;            // 0 = the view's size
  const char* attributes = "";  // "@PRT()" read-only, "@3D5" sunken 3-D field, ...
  // FieldKind::Control: the control's class, "DataTbl", "PICSHierList" or "PICSPercentBar".
  const char* className = "";
  unsigned style = 0;  // the control's own style bits
  int maxChars = 0;    // edit fields: at most this many characters (0 = any)
  // A read-only text too wide for its field: the field grows as far as its view allows and the
  // text then elides in the middle (Grow), or the field keeps its size and the text elides at
  // its end (Clip). Either way the whole text is the field's tooltip.
  enum class Overflow { Grow, Clip } overflow = Overflow::Grow;
  // What a screen reader calls the field (its label's words, for a figure beside a label);
  // nullptr: the field's own text.
  const char* accessibleName = nullptr;
};

// Window styles of a view.
constexpr unsigned VS_POPUP = 0x0001;     // a top-level window with caption and system menu
constexpr unsigned VS_SIZEBOX = 0x0002;   // resizable
constexpr unsigned VS_MINMAX = 0x0004;    // minimise and maximise boxes
constexpr unsigned VS_CHILDBAR = 0x0008;  // a bar attached to another window (status line)
constexpr unsigned VS_BORDER = 0x0010;
// Our own: the view's own area takes the keyboard when the window opens, and its keys reach the
// procedure as WM_KEYDOWN with a VK_ code (the procedure returns 1 for a key it used; Enter and
// Esc it leaves alone still press the default button and command 2).
constexpr unsigned VS_KEYBOARD = 0x0020;

struct ViewTemplate {
  int number = 0;
  const char* caption = "";
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  const char* font = "Arial";
  int pointSize = 8;
  unsigned style = VS_POPUP;
  const char* attributes = "";  // "@3D3", "@LIGHT", ...
  // What VWGETVIEWWIDTH / VWGETVIEWHEIGHT add to the client size of the fields' area, in view
  // units: the old system's views reported their frame too, and layout constants depend on it.
  int reportedExtraCx = 0;
  int reportedExtraCy = 0;
  std::vector<FieldTemplate> fields;
  // The smallest fields' area a resizable view can be given, in dialog units (0: no bound):
  // below it fields would overlap. Menu bar and bars come on top.
  int minCx = 0;
  int minCy = 0;
};

// Resources.
void VWREGISTERVIEW(
    const ViewTemplate& tmpl);  // copied; a later one of the same number replaces it

struct MenuItem {
  int level = 0;          // 0 = a popup of the bar, 1 = an item of the last popup
  const char* text = "";  // "&File", "S&can...\tCtrl+C"; empty = separator
  int cmd = 0;            // WM_COMMAND id of an item
};
void RegisterMenu(const char* name, const std::vector<MenuItem>& items);
// An icon as 32-bit ARGB pixels, row by row.
void RegisterIcon(const char* name, int width, int height, const std::uint32_t* argb);
// The same from an image file (PNG); false when it cannot be read.
bool RegisterIconFile(const char* name, const std::string& path);

// Creates the view `number` as a window (hidden). WM_INITDIALOG reaches `proc` before this
// returns, with VWGETVIEW already working. 0 when the template is unknown.
HVIEW VWCREATEVIEW(HINSTANCE inst, int number, HWND parent, WNDPROC proc, LPARAM data);
// Shows the view modeless; returns its window, 0 on failure. Bound variables are shown first.
HWND VWSHOWVIEW(HVIEW view);
// Shows the view modally: its owner is disabled, nested modal views stack. Returns the value the
// view ended with (the command id that ended it), -1 when it could not be shown. The view's
// window is destroyed (WM_DESTROY) before this returns.
int VWSHOWMODALVIEW(HVIEW view);
// Ends a modal view with a result; its loop returns after the current message.
void VWENDMODALVIEW(HVIEW view, int result);
// The default processing: command 1 or 2 ends a modal view (result = the id); command 2 closes
// a modeless top-level view (WM_CLOSE); WM_CLOSE of a modal view ends it with 2; WM_CLOSE of a
// modeless view destroys it. Returns 0 for what it does not handle.
LRESULT DEFVIEWPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

HVIEW VWGETVIEW(HWND hwnd);  // also for a field's window: its view
HWND VWGETVIEWWINDOW(HVIEW view);
HWND VWGETFIELDWINDOW(HVIEW view, int field);

void VWSETVIEWMENU(HVIEW view, const char* menuName);
void VWSETVIEWICON(HVIEW view, const char* iconName);

// Binds a variable to a field. The variable must outlive the binding (the view's life).
void VWSETFIELDVAR(HVIEW view, int field, std::int16_t* var);
void VWSETFIELDVAR(HVIEW view, int field, std::int32_t* var);
void VWSETFIELDVAR(HVIEW view, int field, std::int64_t* var);
void VWSETFIELDVAR(HVIEW view, int field, std::string* var);
// Every bound variable into its field / every field into its variable.
void VWUPDATESCREEN(HVIEW view);
void VWUPDATEAPP(HVIEW view);

// Attaches view `number` below the window as a bar (placement 8 = bottom); `proc` gets its
// WM_INITDIALOG. The bar follows the window's width on VWSIZETOOLBARS.
void VWSETVIEWTOOLBAR(HWND hwnd, int number, WNDPROC proc, int placement);
void VWSIZETOOLBARS(HWND hwnd);
// Field `field` of the window's bar shows the status texts set on the window's view.
void VWSETSTATUSLINEID(HWND hwnd, int field);
// Shows the text in the view's status field: for a view with a status line, its status field;
// for a bar view, the field window set with VWSETDSLWINDOW.
void VWSETVIEWDSLTEXT(HVIEW view, const char* text);
// Our own: a tooltip of the status text's field, which stays whatever text it shows (empty: none).
void VWSETVIEWDSLTIP(HVIEW view, const char* text);
void VWSETDSLWINDOW(HVIEW view, HWND fieldWindow);

// A length in the view's dialog units, in view units: where its template puts things.
int VWDLGUNITSX(HVIEW view, int du);
int VWDLGUNITSY(HVIEW view, int du);

// Geometry in view units (device-independent pixels).
int VWGETVIEWWIDTH(HVIEW view);
int VWGETVIEWHEIGHT(HVIEW view);
int VWGETFIELDXPOS(HVIEW view, int field);
int VWGETFIELDYPOS(HVIEW view, int field);
int VWGETFIELDWIDTH(HVIEW view, int field);
int VWGETFIELDHEIGHT(HVIEW view, int field);
// Sizes of zero or below are taken as 0 (the field is then not drawn).
void VWSETFIELDXPOS(HVIEW view, int field, int value, int redraw);
void VWSETFIELDYPOS(HVIEW view, int field, int value, int redraw);
void VWSETFIELDWIDTH(HVIEW view, int field, int value, int redraw);
void VWSETFIELDHEIGHT(HVIEW view, int field, int value, int redraw);
void VWHIDEFIELD(HVIEW view, int field);
void VWUNHIDEFIELD(HVIEW view, int field);
BOOL VWISFIELDVISIBLE(HVIEW view, int field);
// Text and background colour of a field; the other two are accepted and ignored.
void VWSETFIELDCOLORS(HVIEW view, int field, COLORREF text, COLORREF background, COLORREF c3,
                      COLORREF c4);
// The colours last set (for tests and for controls that draw themselves).
void VWGETFIELDCOLORS(HVIEW view, int field, COLORREF* text, COLORREF* background);
