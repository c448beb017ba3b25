/*
 * Shows a fixed pop-up with the program's name and version. Register_About_View describes the view
 * under VIEW_ABOUT and must have run before fnabout creates the view by that number. fnabout then
 * binds the version text and hands the view to Run_Modal_View, whose result it returns.
 */
#include "shell/about.h"

#include "platform/view.h"
#include "shared/modal.h"
#include "shell/bexlor.h"

// Bound by address to field 104, so it must outlive the view.
std::string szVersion = "2.01";
static HVIEW hViewabout = 0;  // the About window's view while it is open

int fnabout(HWND hParentWnd, int iData, void* lpData) {
  (void)iData;
  (void)lpData;
  hViewabout = VWCREATEVIEW(hInst, VIEW_ABOUT, hParentWnd, FNABOUTWNDPROC, 0);
  if (!hViewabout) return 0;
  VWSETFIELDVAR(hViewabout, 104, &szVersion);
  const int result = Run_Modal_View(hViewabout);
  hViewabout = 0;
  return result;
}

LRESULT FNABOUTWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  // TRUE answers the initialisation here; the default procedure gets the rest.
  if (wMessage == WM_INITDIALOG) return TRUE;
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Register_About_View() {
  // clang-format off
  ViewTemplate t;
  t.number = VIEW_ABOUT;
  t.caption = "About Bexlor";
  t.cx = 230;
  t.cy = 137;
  t.font = "Arial";
  t.pointSize = 8;
  t.style = VS_POPUP;
  // Field 104 has no text of its own: fnabout binds szVersion to that id.
  t.fields = {
      {.id = 118,  .kind = FieldKind::Text,          .text = "Bexlor",  .x = 30,  .y = 13,  .cx = 170, .cy = 30, .align = Align::Center, .font = "Arial", .pointSize = 20, .attributes = "@3D3"},
      {.id = 108,  .kind = FieldKind::Text,          .text = "Version", .x = 66,  .y = 72,  .cx = 40,  .cy = 12, .align = Align::Right},
      {.id = 104,  .kind = FieldKind::Edit,                             .x = 116, .y = 72,  .cx = 40,  .cy = 12,                                                           .attributes = "@PRT()", .accessibleName = "Version"},
      {.id = 105,  .kind = FieldKind::Icon,          .text = "bexlor",  .x = 43,  .y = 14,  .cx = 32,  .cy = 22},
      {.id = IDOK, .kind = FieldKind::DefPushButton, .text = "OK",      .x = 92,  .y = 102, .cx = 40,  .cy = 14},
  };
  VWREGISTERVIEW(t);
  // clang-format on
}
