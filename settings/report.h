// The text report: command 1002's Save dialog and the file it writes.
#pragma once

#include <string>

#include "platform/win.h"

// Runs the Save dialog and writes the report to the chosen file.
void Save_Table_Command(HWND hWnd, HVIEW View);
// Writes the report to szFilePath; shows "Table written successfully" or the "Unable to write "
// box. Returns true on success.
bool Save_To_Disk(HVIEW View);
// The report's whole text, as written.
std::string Format_Report();

extern std::string szFilePath;
extern std::string szFileTitle;
