// The main window's layout and its scanning / idle control states.
#pragma once

#include "platform/win.h"

void Resize_Window(HVIEW View);
void Protect_Fields(HWND hWnd, HVIEW View);
void Unprotect_Fields(HWND hWnd, HVIEW View);
