// Window positions in section "COORDINATES" of BEXLOR.INI: "left right top bottom" of the outer
// rectangle in screen pixels. A save returns 1 when the window is minimised (nothing written),
// else 0; a restore returns 0. A stored value that is not four numbers, or has no area, is
// ignored; one wholly off every screen is brought onto the nearest screen.
#pragma once

#include <string>

#include "platform/win.h"

int Save_Window_Position(HWND hWnd);
int Restore_Window_Position(HWND hWnd);
int Save_Pie_Window_Position(HWND hWnd);
int Restore_Pie_Window_Position(HWND hWnd);
int Save_PieInfo_Window_Position(HWND hWnd);
int Restore_PieInfo_Window_Position(HWND hWnd);
int Save_Analyze_Window_Position(HWND hWnd);
int Restore_Analyze_Window_Position(HWND hWnd);
// The window of Changes Since Last Scan (key "Changes").
int Save_Changes_Window_Position(HWND hWnd);
int Restore_Changes_Window_Position(HWND hWnd);

// The file every setting lives in.
inline constexpr const char* kSettingsFile = "BEXLOR.INI";

// Parses a position value; false when it is not usable (fewer than four numbers, no area).
bool Parse_Position_Value(const std::string& text, RECT* rect);
std::string Format_Position_Value(const RECT& rect);
// The rectangle with its width and height cut to those of all screens together, then moved onto
// the nearest screen when it lies wholly off every screen.
RECT Bring_Onto_Screen(const RECT& rect);
