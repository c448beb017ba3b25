// The program's entry and its main window.
#pragma once

#include <string>

#include "platform/win.h"
#include "shared/ids.h"

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* lpszCmdLine, int nCmdShow);
LRESULT MAINWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);

// Registers every view, menu, icon and accelerator table of the program (idempotent).
void Register_Resources();
// Builds the drive table from the settings and creates the main view (hidden), with its menu,
// bindings and status line. Returns its window, 0 when it cannot be created. Tests use it too.
HWND Create_Main_Window(HINSTANCE hInstance);
