// What changed since the last scan: after each full scan that was not stopped, its top-level
// rows and the drive's figures are kept in the state directory (settings/lastscan.h), and the
// scan kept before it is held for Tools > "Changes Since Last Scan", which lists each row's
// size and files then and now, sorted by growth, under a line for the free space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win.h"
#include "scan/scanstate.h"
#include "settings/files/lastscan.h"

// One line of the list.
struct ChangeRow {
  std::string name;  // the row's DOS name now (for a row that is gone, as it was, on this letter)
  std::int64_t sizeThen = 0, sizeNow = 0;
  std::int64_t filesThen = 0, filesNow = 0;
  bool added = false;  // no such row then
  bool gone = false;   // no such row now
};

// "free space" first, then every row of either scan, matched by host directory, largest growth
// first (equal growth: larger now first, then by name). `nowRows` are the top-level table's
// rows; "free space" among them (no host directory) is left out, as it comes from `freeNow`.
std::vector<ChangeRow> Compare_Scans(const LastScan& then, const std::vector<Root_Struct>& nowRows,
                                     std::int64_t freeNow, char letter);
// The change as whole per cent of the size then, signed ("+12%", "-3%", "0%"), "new" or "gone";
// empty for a row that grew from nothing.
std::string Change_Percent(const ChangeRow& row);
// The list as text: the caption, a header and one line per row, in the report's manner (a width
// is a minimum, a longer value is written whole; control characters in names as '?').
std::string Format_Changes(const std::string& caption, const std::vector<ChangeRow>& rows);

// At the end of every full scan of `drive` (0 = A): a scan that ran to its end is to be kept,
// and the one kept before it becomes the one to compare with; a stopped scan keeps nothing and
// leaves nothing to compare. The rows and figures are taken now; the files are read and written
// when the main window gets WM_KEEPSCAN, posted here, so the scan command returns without
// waiting for the disk (or at Changes_Command or the window's end, if they come first; a scan
// that is still waiting when the next one ends is not kept).
void Keep_Last_Scan(HWND hWnd, int drive, bool complete);
// Reads the scan kept before and writes the one taken, if one waits. A damaged or foreign file
// is ignored and noted.
void Keep_Pending_Scan();
// Whether full scans are kept at all: the window's are; the report without a window writes no
// file but its own and turns this off.
extern bool Keep_Scans;
// Tools > Changes Since Last Scan: the window for the drive of the last full scan, or a plain
// message when there is nothing to compare.
void Changes_Command(HWND hWnd, HVIEW View);

int fnchanges(HWND hParentWnd, int iData, void* lpData);
LRESULT FNCHANGESWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
// Registers the window's template and the configuration of its grid.
void Register_Changes_View();
