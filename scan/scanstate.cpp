/*
 * Holds the one instance of the scan's shared state, plain globals that the walker updates and the
 * report writers read. Beside it are the conversions between a drive number, a drive list entry
 * and a root path.
 */
#include "scan/scanstate.h"

#include "disk/figures/diskfig.h"

Spreadsheet Actual_Spreadsheet;
HWND hDataTbl = 0;

std::int64_t lDirSize = 0;
std::int64_t nCount = 0;
std::int64_t nTotalSubDir = 0;
std::int64_t lTotalDiskFiles = 0;
std::int64_t lTotalDiskDirectories = 0;
std::int64_t nTotalRootSubdirectories = 0;
std::int64_t nRows = 0;
int Scanning_In_Progress = 0;
int Abort = 0;
int NotCompleteScan = 0;
int Walk_Running = 0;
int LastFullScanIncomplete = 0;
int Count_Slack = 0;
int Close_After_Walk = 0;
std::string szPreviousFileSpec;
std::string szPreviousHostDir;
std::uint16_t nDate = 0;
// Wider than the 16-bit packed date and signed, so that -1 cannot be mistaken for a date read from
// a listing.
std::int32_t nPreviousDate = -1;

std::int64_t nTotDir = 0;
std::int64_t lTotSize = 0;
std::int64_t lTotFiles = 0;
std::int64_t nTotSubdirs = 0;

std::string szDrivebuf;

std::string szTableDir;
std::string szTableHostDir;

int Entry_Drive(const std::string& entry) {
  const char letter = entry.size() >= 3 ? entry[2] : 'c';
  // Setting bit 0x20 lowers an upper-case letter, so "[-C-]" and "[-c-]" both give 2.
  return (letter | 0x20) - 'a';
}

std::string Drive_Entry(int drive) {
  return std::string("[-") + static_cast<char>('a' + drive) + "-]";
}

std::string Drive_Root(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":\\";
}

// Leaves hDataTbl and szDrivebuf alone: the grid and the chosen drive outlive a reset.
void Reset_Scan_State() {
  Actual_Spreadsheet = Spreadsheet{};
  lActualDiskSize = lDiskFree = 0;
  lDirSize = nCount = nTotalSubDir = 0;
  lTotalDiskFiles = lTotalDiskDirectories = nTotalRootSubdirectories = nRows = 0;
  Scanning_In_Progress = Abort = NotCompleteScan = Walk_Running = 0;
  LastFullScanIncomplete = Count_Slack = Close_After_Walk = 0;
  szPreviousFileSpec.clear();
  szPreviousHostDir.clear();
  nDate = 0;
  nPreviousDate = -1;
  nTotDir = lTotSize = lTotFiles = nTotSubdirs = 0;
  szTableDir.clear();
  szTableHostDir.clear();
}
