// The window facade: Win16-style handles, messages and calls over Qt 6 Widgets.
// The program sees only this interface; Qt stays behind it. Handles are small integers
// (0 = none) whose low 16 bits are never 0, so a control's handle can ride in LOWORD(lParam).
#pragma once

#include <cstdint>
#include <string>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR

using HWND = std::uint32_t;
using HVIEW = std::uint32_t;
using HINSTANCE = std::uint32_t;
using HACCEL = std::uint32_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
  return c & 0xFF;
}
constexpr int GetGValue(COLORREF c) {
  return (c >> 8) & 0xFF;
}
constexpr int GetBValue(COLORREF c) {
  return (c >> 16) & 0xFF;
}

constexpr WORD LOWORD(LPARAM v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(LPARAM v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi) {
  return static_cast<LPARAM>((lo & 0xFFFF) | ((hi & 0xFFFFu) << 16));
}

// Window messages, with the old system's values.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
// The first message number a program may give a meaning of its own.
constexpr UINT WM_USER = 0x0400;

// Virtual keys of WM_KEYDOWN from a view's own area (VS_KEYBOARD).
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;

// WM_SIZE wParam values.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// Command ids of the standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// MessageBox flags.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONHAND = MB_ICONSTOP;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_SYSTEMMODAL = 0x1000;  // shown application-modal: X11 has no system modality
constexpr UINT MB_TASKMODAL = 0x2000;

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Sends a message to a window's procedure (or a control's handler) and returns its result,
// synchronously, on the GUI thread. A handle that names no window gives 0.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// SendMessage to the child control `id` of a view window.
LRESULT SendDlgItemMessage(HWND hwnd, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a message; the message loop (GetMessage / PeekMessage) delivers it later, in order.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code; GetMessage then returns FALSE.
void PostQuitMessage(int exitCode);

// The child control `id` of a view window, 0 when there is none.
HWND GetDlgItem(HWND hwnd, int id);
// The control id of a child window, 0 for a top-level window.
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);

// Starts a timer that sends WM_TIMER (wParam = id) to hwnd every `ms` milliseconds until
// KillTimer. Returns the id, 0 on failure.
UINT SetTimer(HWND hwnd, UINT id, UINT ms, void* unused = nullptr);
BOOL KillTimer(HWND hwnd, UINT id);

// A modal message box; returns IDOK, IDCANCEL, IDYES or IDNO. The text is plain text, never
// markup. Tests answer boxes through the seam in testseam.h, so no test blocks.
int MessageBox(HWND owner, const char* text, const char* caption, UINT flags);
// The desktop's beep; -1 and 0 are the standard beep. Tests can count beeps (testseam.h).
void MessageBeep(UINT type);

BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// Gives the keyboard focus to a window or control; returns the window that had it (0 none). A
// control of a window that is not active gets the focus when its window next becomes active.
HWND SetFocus(HWND hwnd);
// The control that has the keyboard focus; when no window of ours is active, the control that
// holds the focus of a shown window of ours. 0 when none.
HWND GetFocus();
void SetWindowText(HWND hwnd, const char* text);  // plain text
std::string GetWindowText(HWND hwnd);
// Outer rectangle (frame and caption included) in screen pixels.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// Client rectangle: left and top 0, right and bottom the client size in pixels.
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Moves a top-level window so that its outer rectangle is (x, y, cx, cy); a child within its
// parent.
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Schedules WM_PAINT; erase clears the window's image to its background first.
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Delivers any pending WM_PAINT of the window now.
void UpdateWindow(HWND hwnd);

// The available geometry of every screen, in screen pixels.
int GetScreenCount();
RECT GetScreenRect(int index);

// Message loop. GetMessage waits for the next message for the program: a posted message, WM_QUIT,
// or a keystroke of one of its windows (as WM_KEYDOWN, so accelerators can see it first); Qt's
// own events are processed while it waits. Returns FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
// Processes pending Qt events without waiting and returns a posted message if there is one.
// Keystrokes go straight to their widgets here, so no accelerator is translated.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

// Accelerator tables are resources registered by name (case-insensitive).
struct ACCEL {
  int key;    // 'C', 'S', ... (a letter in either case), or a function key VK_F1 to VK_F12
  bool ctrl;  // Ctrl must be held
  WORD cmd;   // command id sent as WM_COMMAND(cmd, 0)
};
// Function keys of an accelerator: the old system's virtual-key codes, moved above the
// characters so that F5 (0x74) is never read as 't'.
constexpr int VK_F1 = 0x170;
constexpr int VK_F5 = VK_F1 + 4;
constexpr int VK_F12 = VK_F1 + 11;
void RegisterAccelerators(const char* name, const ACCEL* table, int count);
HACCEL LoadAccelerators(HINSTANCE inst, const char* name);
// When msg is a keystroke matching the table, sends WM_COMMAND(cmd, 0) to hwnd and returns 1.
int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg);

// What the program tells the platform when it starts.
struct PlatformOptions {
  // The desktop entry's id (without ".desktop"), so that a desktop matches windows to it.
  const char* desktopFileName = nullptr;
  // When the window system cannot be opened (no display): this line goes to standard error and
  // the process ends with status 1, in place of the toolkit's own messages and abort.
  const char* noDisplayMessage = nullptr;
};

// Whole-program set-up: the Qt application object. Call once before any window exists;
// argc/argv may be the program's own (the toolkit takes its options from them). Returns the
// instance handle.
HINSTANCE PlatformInit(int argc, char** argv, const PlatformOptions& options = {});
