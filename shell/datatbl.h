// The results table's presentation: its column configuration and its set-up.
#pragma once

#include "platform/win.h"

// Registers the column configuration "DataTable" that the grid field of the main view names:
// Name, Size, Percent, Files, Subdirs, Date over the Spreadsheet record.
void Register_DataTable_Config();
// Sets up the main window's grid (control 101): colours, styles, number formats, stored font.
void Init_DataTable(HWND hWnd);
