// The scan engine's face to the main window: the Scan and Stop commands, the results table's
// notifications (sort, drill-down, status text) and the root snapshot.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"
#include "scan/scanstate.h"

// Walks the drive of szDrivebuf and fills the top-level table. Refused (returns 0 at once) while a
// walk runs. Returns 0.
LRESULT Scan_Command(HWND hWnd, HVIEW View);
// During a walk: stops it and returns true (the command is consumed). Otherwise false: the
// caller passes the command on to default processing (Exit).
bool Stop_Command(HWND hWnd, HVIEW View);
// Notification `code` of the results table (id 101).
void Table_Notification(HWND hWnd, HVIEW View, int code);
// Walks the directory of the notifying row, or goes up for "[..]".
void Drill_Down(HWND hWnd, HVIEW View);

// The end of every walk of a command: nothing may start another walk or free what it writes
// until then. The table gets the focus back, and a close asked for meanwhile is carried out.
void Walk_Finished(HWND hWnd);

void Save_Root_Directory(HWND hWnd, HVIEW View);
void Restore_Root_Directory(HWND hWnd, HVIEW View);

// The root snapshot: the top-level table and its totals as the last full scan left them.
struct RootSnapshot {
  std::vector<Root_Struct> rows;
  std::int64_t nRootTotDir = 0, lRootTotSize = 0, lRootTotFiles = 0, nRootTotSubdirs = 0;
  std::string tableDir, tableHostDir;
};
extern RootSnapshot Root_Array;
// False when the snapshot could not be allocated at start-up ("Out of memory").
extern bool Root_Array_Ready;
