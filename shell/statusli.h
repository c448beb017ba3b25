// The status line (view 100) attached below the main window.
#pragma once

#include "platform/win.h"
#include "shared/ids.h"

LRESULT FNSTATUSLINEWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
void Register_StatusLine_View();
