// The directory info window (view 700) of a pie slice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

int fnpieinfo(HWND hParentWnd, int iData, void* lpData);
LRESULT FNPIEINFOWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
// Registers the template of view 700 (called by Register_Pie_Views).
void Register_PieInfo_View();

extern std::int32_t nPercent;
extern std::string szDirsize;
extern std::int64_t nTotalFiles;
extern std::int64_t nTotalSub;
extern std::string szDate;
extern std::string szDirName;
extern std::string szColor;
