// Rescan Row (Tools > Rescan Row, F5): the directory of the table's current row is walked again,
// alone, through the walk of a drill-down, and the row, the totals, the percentages, the free
// space and, in the root snapshot, the top-level row that holds it take the new figures. Files
// with several links that the walk gave to other rows stay theirs; for that every row keeps the
// files with several links it counted (the last full scan's rows, and the drill-down's).
#pragma once

#include <string>

#include "platform/win.h"

// For row production: the files with several links counted since the last row are the row's
// whose directory is `hostDir`.
void Note_Row_Links(const std::string& hostDir);
// At the end of a walk, its rows' files with several links are kept: a full scan's for the
// top-level table (and the root snapshot), a drill-down's for its table.
void Keep_Walk_Links(bool fullScan);

// Rescans the row under the table's cursor. A beep for "free space", "[..]", no row, or while a
// walk runs; a directory that cannot be entered leaves the table as it was, with a beep and
// "Cannot enter " and its path; a stop leaves the row as it was.
void Rescan_Row(HWND hWnd, HVIEW View);
