// The scan state: the row record of the results table and its one instance, the counters, flags,
// totals and working strings of the walker, row production and the scan commands. One walk at a
// time, on the GUI thread. Byte figures are 64-bit and counts never lose their high bits; texts
// have no fixed length.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

// One row of the results table. The grid moves it in and out column by column (name, size,
// percent, files, subdirectories, date); `hostDir` rides along unseen: the exact host directory
// the row stands for, which a drill-down enters.
struct Spreadsheet {
  std::string szColDirName;
  std::int64_t nColDirSize = 0;
  std::int32_t nColPercent = 0;
  std::int64_t nColDirTotalFiles = 0;
  std::int64_t nColSubdirTotal = 0;
  std::string szColDate;  // "%04d-%02d-%02d" or empty
  std::string hostDir;
};
using Root_Struct = Spreadsheet;

// Every row travels into and out of the grid through this record.
extern Spreadsheet Actual_Spreadsheet;

// The grid of the main window (set by Init_DataTable).
extern HWND hDataTbl;

// The current group and the walk.
extern std::int64_t lDirSize;                  // bytes of the current group
extern std::int64_t nCount;                    // files of the current group
extern std::int64_t nTotalSubDir;              // directories entered since the last row was emitted
extern std::int64_t lTotalDiskFiles;           // files of all rows emitted by this walk
extern std::int64_t lTotalDiskDirectories;     // subdirectories of all rows emitted by this walk
extern std::int64_t nTotalRootSubdirectories;  // directories directly below the start directory
extern std::int64_t nRows;                     // rows at the end of the last full scan
extern int Scanning_In_Progress;               // a walk is running and has not been stopped
extern int Abort;                              // Stop pressed, not yet noticed by the walker
extern int NotCompleteScan;                    // the last walk was stopped before its end
extern int Walk_Running;                // from the start of a scan or drill-down to its end, also
                                        // while a stopped walk unwinds
extern int LastFullScanIncomplete;      // the last full scan was stopped (Disk Waste warning)
extern int Count_Slack;                 // files of this walk go to the slack totals (full scans)
extern int Close_After_Walk;            // a close request arrived during the walk
extern std::string szPreviousFileSpec;  // find spec of the current group
extern std::string szPreviousHostDir;   // host directory of the current group
extern std::uint16_t nDate;             // packed date of the last directory looked up
// Packed date of the current group's directory as the walk read it in its parent's listing;
// -1 when the walk did not read it (the start directory's own group), to be looked up.
extern std::int32_t nPreviousDate;

// Totals shown in fields 105 to 108 of the main window.
extern std::int64_t nTotDir;
extern std::int64_t lTotSize;
extern std::int64_t lTotFiles;
extern std::int64_t nTotSubdirs;

extern std::string szDrivebuf;  // the drive list's current entry, "[-c-]"
// The drive a drive list entry names, 0 = A ("[-c-]" gives 2); C: for one too short to name any.
int Entry_Drive(const std::string& entry);
// The drive list's entry of a drive, 0 = A: "[-a-]".
std::string Drive_Entry(int drive);
// "X:\" of a drive, 0 = A.
std::string Drive_Root(int drive);

// The directory the results table shows: "[..]" goes up from here (not from wherever the
// directory list has moved the current directory since).
extern std::string szTableDir;      // DOS path, "C:\" after a full scan
extern std::string szTableHostDir;  // its host directory

// Resets every counter and flag to its start-of-program value (tests).
void Reset_Scan_State();
