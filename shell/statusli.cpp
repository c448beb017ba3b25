/*
 * Describes the status line as a bar of three text fields, and its view procedure records the
 * window in hMainStatus when WM_INITDIALOG arrives, leaving every other message to DEFVIEWPROC.
 */
#include "shell/statusli.h"

#include "platform/view.h"
#include "shell/bexlor.h"

HWND hMainStatus = 0;  // the status line's window, recorded at its initialisation

LRESULT FNSTATUSLINEWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  if (wMessage == WM_INITDIALOG) {
    hMainStatus = hWnd;
    return TRUE;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Register_StatusLine_View() {
  // clang-format off
  ViewTemplate t;
  t.number = VIEW_STATUSLINE;
  t.cx = 488;
  t.cy = 16;
  t.font = "MS Sans Serif";
  t.pointSize = 8;
  t.style = VS_CHILDBAR | VS_BORDER;
  t.attributes = "@LIGHT,@3D3";
  // From left to right the fields cover x 8 to 258, 265 to 378 and 384 to 484, within the width of
  // 488.
  t.fields = {
      {.id = IDS_STATUSTEXT, .kind = FieldKind::Text, .x = 8,   .y = 3, .cx = 250, .cy = 10, .attributes = "@3D5"},
      {.id = IDS_DRIVESIZE,  .kind = FieldKind::Text, .x = 265, .y = 3, .cx = 113, .cy = 10, .attributes = "@3D5"},
      {.id = IDS_DRIVEFREE,  .kind = FieldKind::Text, .x = 384, .y = 3, .cx = 100, .cy = 10, .attributes = "@3D5"},
  };
  VWREGISTERVIEW(t);
  // clang-format on
}
