// Opening a row's directory in the desktop's file manager: Tools > Open Folder (Ctrl+O) for the
// table's current row, and the directory info window's button. Bexlor itself changes nothing.
#pragma once

#include "platform/win.h"
#include "scan/scanstate.h"

// Hands the row's host directory to the desktop. A row that stands for no directory ("free
// space", "[..]") only beeps; a directory the desktop cannot open beeps and shows "Cannot open "
// and the row's path in the main window's status line. True when the request was handed over.
bool Open_Row_Folder(const Spreadsheet& row);
// The same for the row under the table's cursor; a beep when there is none.
void Open_Folder_Command();
