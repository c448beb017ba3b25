// The text report: command 1002's Save dialog and the file it writes.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"
#include "scan/scanstate.h"

// Runs the Save dialog and writes the report to the chosen file.
void Save_Table_Command(HWND hWnd, HVIEW View);
// Writes the report to szFilePath; shows "Table written successfully" or the "Unable to write "
// box. Returns true on success.
bool Save_To_Disk(HVIEW View);
// The report's whole text, as written, from the table and the totals as they stand.
std::string Format_Report();
// The report of the window `View` shows: its totals fields read back first, as Save does.
std::string Report_Text(HVIEW View);
// Every row of the results table, first to last in its present order.
std::vector<Spreadsheet> Report_Rows();

extern std::string szFilePath;
extern std::string szFileTitle;
