// Row production: directory rows from finished groups, the free-space row, final percentages.
#pragma once

#include <string>

#include "platform/win.h"

// Sets nDate to the packed date of the directory named by szDirectory ("<path>\*.*"); 0 for a
// drive root or a directory whose entry cannot be found.
void Get_Directory_Date(const std::string& szDirectory);
// Appends the row of the group just closed: szDir is its spec (upper-cased in place), hostDir the
// directory it stands for. closedByEntry: the group was closed by entering the next directory,
// which nTotalSubDir already counts and which belongs to the next group.
void Insert_Row(HWND hWnd, HVIEW View, std::string& szDir, const std::string& hostDir,
                bool closedByEntry);
void Insert_FreeSpace_Row(HWND hWnd, HVIEW View);
// Rewrites every row's percentage: shares of lTotSize after a complete walk, of the capacity
// after a stopped one; 0 where the base is 0.
void Recalc_Percent();
// 100 x part / whole cut toward zero, rounded half up when `roundHalfUp`; 0 when whole is 0.
int Percent_Of(std::int64_t part, std::int64_t whole, bool roundHalfUp);
