// The results table's presentation: its column configuration and its set-up.
#pragma once

#include <cstdint>

#include "platform/win.h"
#include "scan/scanstate.h"

// Registers the column configuration "DataTable" that the grid field of the main view names:
// Name, Size, Percent, Files, Subdirs, Date over the Spreadsheet record.
void Register_DataTable_Config();
// Sets up the main window's grid (control 101): colours, styles, number formats, stored font.
void Init_DataTable(HWND hWnd);
// Reads the row under the table's cursor (the row the user made current) into *row; its display
// position in *position when asked. False when the cursor is on no row.
bool Read_Cursor_Row(Spreadsheet* row, std::int64_t* position = nullptr);
