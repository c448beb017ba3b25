// Row production: directory rows from finished groups, the free-space row, final percentages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"
#include "scan/scanstate.h"

// Sets nDate to the packed date of the directory named by szDirectory ("<path>\*.*"); 0 for a
// drive root or a directory whose entry cannot be found.
void Get_Directory_Date(const std::string& szDirectory);
// Appends the row of the group just closed: szDir is its spec (upper-cased in place), hostDir the
// directory it stands for, date its directory's packed date as the walk read it (-1: looked up
// by szDir). closedByEntry: the group was closed by entering the next directory, which
// nTotalSubDir already counts and which belongs to the next group.
void Insert_Row(HWND hWnd, HVIEW View, std::string& szDir, const std::string& hostDir,
                bool closedByEntry, std::int32_t date = -1);
// While a rescan of one row runs, the groups its walk closes are added up here instead of
// becoming rows: the row's size, files and subdirectories (all levels), and the groups summed.
struct Group_Sums {
  std::string hostDir;  // the row's directory, which holds every file counted
  std::int64_t size = 0, files = 0, subdirs = 0, groups = 0;
};
extern Group_Sums* Rows_Summed;
// "%04d-%02d-%02d" of a packed DOS date; empty for 0.
std::string Date_Text(std::uint16_t packed);
void Insert_FreeSpace_Row(HWND hWnd, HVIEW View);
// Rewrites every row's percentage: shares of lTotSize after a complete walk, of the capacity
// after a stopped one; 0 where the base is 0.
void Recalc_Percent();
// The subdirectories total of a table of `rows` rows: those counted below its rows
// (lTotalDiskDirectories), and the directory each row but the first two stands for.
std::int64_t Subdirectory_Total(std::int64_t rows);
// 100 x part / whole cut toward zero, rounded half up when `roundHalfUp`; 0 when whole is 0.
int Percent_Of(std::int64_t part, std::int64_t whole, bool roundHalfUp);
// The DOS path of a row named after its spec: "X:\DIR" of "X:\DIR\*.*", "X:\" of "X:\*.*".
std::string Row_Path(const std::string& name);
// Reads the row under the table's cursor (the row the user made current) into *row; its display
// position in *position when asked. False when the cursor is on no row.
bool Read_Cursor_Row(Spreadsheet* row, std::int64_t* position = nullptr);
