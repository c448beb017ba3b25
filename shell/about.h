// The About window (view 300).
#pragma once

#include <string>

#include "platform/win.h"

extern std::string szVersion;  // "2.01"
// Returns once the window is closed; 0 also when it cannot be created.
int fnabout(HWND hParentWnd, int iData, void* lpData);
LRESULT FNABOUTWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
void Register_About_View();
