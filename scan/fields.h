// The main window's fields while a walk runs and when it is idle.
#pragma once

#include "platform/win.h"

// Disables what could start another walk or change what it writes (directory list, table, drive
// list, Graph, Waste, Scan) and makes Exit the Stop button ("Sto&p").
void Protect_Fields(HWND hWnd, HVIEW View);
// Enables them again; Stop is Exit again ("E&xit").
void Unprotect_Fields(HWND hWnd, HVIEW View);
