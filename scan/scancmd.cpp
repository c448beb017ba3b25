#include "scan/scancmd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/percentbar.h"
#include "platform/view.h"
#include "scan/changes.h"
#include "scan/fields.h"
#include "scan/rescan.h"
#include "scan/rows.h"
#include "scan/walker.h"
#include "shared/ids.h"

RootSnapshot Root_Array;
bool Root_Array_Ready = false;

namespace {

void Status(HVIEW View, const std::string& text) {
  VWSETVIEWDSLTEXT(View, text.c_str());
}

void Redisplay_Grid() {
  SendMessage(hDataTbl, DT_ROWSADDED, 0, 0);
  SendMessage(hDataTbl, DT_GOTOROW, 0, 0);
}

std::int64_t Row_Count() {
  return SendMessage(hDataTbl, DT_GETNUMROWS, 0, 0);
}

void Set_Bar_Range(HWND hWnd, std::int64_t range) {
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETRANGE, 0, static_cast<LPARAM>(range));
}
void Set_Bar_Position(HWND hWnd, std::int64_t pos) {
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETPOSITION, 0, static_cast<LPARAM>(pos));
}

std::string Parent_Row_Name() {
  return "[..]";
}

// Sets up the walk of the current directory, whose find spec is `spec`: the counters start at 0,
// the table stands for it, the walk's first group is open on it, Stop works from here (reading a
// start directory of a million entries takes a while), the fields are protected and the bar spans
// its directories. From here to End_Walk each directory is read once. Returns the bar's range.
std::int64_t Begin_Walk(HWND hWnd, HVIEW View, const std::string& spec) {
  lTotalDiskDirectories = lTotalDiskFiles = 0;
  lDirSize = nCount = nTotalSubDir = 0;
  szPreviousFileSpec = spec;
  szPreviousHostDir = dos::current_host_dir();
  nPreviousDate = -1;
  szTableDir = dos::getcwd();
  szTableHostDir = szPreviousHostDir;
  dos::BeginWalk();
  Scanning_In_Progress = 1;
  NotCompleteScan = 0;
  Protect_Fields(hWnd, View);
  const std::int64_t range = Get_Total_Root_Subdirectories() + 1;
  Set_Bar_Range(hWnd, range);
  lTotSize = 0;
  VWUPDATESCREEN(View);
  return range;
}

// Ends the walk Begin_Walk set up: the last group becomes a row, the fields are free again and
// the percentages are those of the finished table.
void End_Walk(HWND hWnd, HVIEW View) {
  Insert_Row(hWnd, View, szPreviousFileSpec, szPreviousHostDir, false, nPreviousDate);
  dos::EndWalk();
  Unprotect_Fields(hWnd, View);
  Scanning_In_Progress = 0;
  Recalc_Percent();
  Redisplay_Grid();
}

}  // namespace

// A walk that the table and totals of a finished walk describe. Nothing may start another
// walk or free what it writes until it has returned. The table had to give up the focus while
// it was disabled; it gets it back, so the next drill-down is one key away.
void Walk_Finished(HWND hWnd) {
  Walk_Running = 0;
  SetFocus(hDataTbl);
  if (Close_After_Walk) {
    Close_After_Walk = 0;
    PostMessage(hWnd, WM_CLOSE, 0, 0);
  }
}

LRESULT Scan_Command(HWND hWnd, HVIEW View) {
  if (Walk_Running) return 0;
  const int drive = Entry_Drive(szDrivebuf);
  // The drive and its root must be current before anything changes: a drive that cannot be
  // entered leaves the table as it was.
  if (!dos::DriveExists(drive) || (dos::setdisk(drive), dos::getdisk() != drive) ||
      dos::chdir("\\") != 0) {
    MessageBeep(static_cast<UINT>(-1));
    Status(View, "Cannot enter " + Drive_Root(drive));
    return 0;
  }
  Walk_Running = 1;

  lDiskFree = lActualDiskSize = 0;
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETCOLOR, 0, static_cast<LPARAM>(RGB(0, 0, 255)));
  Get_Disk_Size(View, drive + 1);
  Get_Disk_Free(View, drive + 1);
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);

  Begin_Walk(hWnd, View, std::string(1, static_cast<char>('a' + drive)) + ":\\*.*");
  Insert_FreeSpace_Row(hWnd, View);
  Init_Efficiency();
  Count_Slack = 1;
  Get_Sizes(hWnd, View);
  Count_Slack = 0;
  End_Walk(hWnd, View);

  nRows = Row_Count();
  nTotDir = nRows;
  nTotSubdirs = Subdirectory_Total(nRows);
  lTotFiles = lTotalDiskFiles;
  LastFullScanIncomplete = NotCompleteScan;
  Save_Root_Directory(hWnd, View);
  Keep_Last_Scan(hWnd, drive, NotCompleteScan == 0);
  Keep_Walk_Links(true);
  Set_Bar_Position(hWnd, nRows);
  VWUPDATESCREEN(View);
  MessageBeep(static_cast<UINT>(-1));
  Status(View, "Scan Complete");
  Walk_Finished(hWnd);
  return 0;
}

bool Stop_Command(HWND hWnd, HVIEW View) {
  Unprotect_Fields(hWnd, View);
  if (Scanning_In_Progress) {
    Abort = 1;
    Scanning_In_Progress = 0;
    return true;
  }
  Abort = 0;
  return false;
}

void Table_Notification(HWND hWnd, HVIEW View, int code) {
  if (code != DTN_ENTER && code != DTN_SELECT && code != DTN_MOVED) return;
  const LRESULT row = SendMessage(hDataTbl, DT_GETCURRENTROW, 0, 0);
  const int col = static_cast<int>(SendMessage(hDataTbl, DT_GETCURRENTCOL, 0, 0));
  if (row == DT_TITLEROW && code != DTN_MOVED) {
    SendMessage(hDataTbl, DT_SORTCOLUMN, static_cast<WPARAM>(col), 1);
    SendMessage(hDataTbl, DT_SORTPREPARE, 1, 1);
    SendMessage(hDataTbl, DT_SORT, code == DTN_ENTER ? 0 : 1, 1);
    return;
  }
  if (code == DTN_ENTER) {
    Drill_Down(hWnd, View);
    return;
  }
  SendMessage(hDataTbl, DT_SETCURRENTCELL, static_cast<WPARAM>(col), static_cast<LPARAM>(row));
  if (SendMessage(hDataTbl, DT_GETROW, DT_CURRENT, reinterpret_cast<LPARAM>(&Actual_Spreadsheet)) ==
      0) {
    Status(View, Actual_Spreadsheet.szColDirName);
  }
}

void Drill_Down(HWND hWnd, HVIEW View) {
  if (Walk_Running) return;
  if (SendMessage(hDataTbl, DT_GETROW, DT_NOTIFYROW,
                  reinterpret_cast<LPARAM>(&Actual_Spreadsheet)) != 0) {
    return;
  }
  const bool goingUp = Actual_Spreadsheet.szColDirName == Parent_Row_Name();
  if (Actual_Spreadsheet.nColSubdirTotal == 0 && !goingUp) {
    MessageBeep(static_cast<UINT>(-1));
    Status(View, "No subdirectories to go to");
    return;
  }
  // The directory to walk must be entered before the table changes; one that can no longer be
  // entered leaves the table as it was.
  std::string path;
  if (goingUp) {
    if (dos::chdir_host(szTableHostDir) != 0 || dos::chdir("..") != 0) {
      MessageBeep(static_cast<UINT>(-1));
      Status(View, "Cannot enter " + szTableDir);
      return;
    }
  } else {
    path = Actual_Spreadsheet.szColDirName;
    if (path.size() > 4) path.resize(path.size() - 4);
    if (dos::chdir_host(Actual_Spreadsheet.hostDir) != 0) {
      MessageBeep(static_cast<UINT>(-1));
      Status(View, "Cannot enter " + path);
      return;
    }
  }
  const std::string cwd = dos::getcwd();
  if (cwd.size() == 3) {
    Restore_Root_Directory(hWnd, View);
    return;
  }

  Walk_Running = 1;
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  Actual_Spreadsheet = Spreadsheet{};
  Actual_Spreadsheet.szColDirName = Parent_Row_Name();
  SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_APPENDROW);
  SendMessage(hDataTbl, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));

  // Both ways the walk starts with the directory's own files, which become its first row.
  const std::int64_t range = Begin_Walk(hWnd, View, dos::ToLowerAscii(cwd + "\\*.*"));
  Get_Sizes(hWnd, View);
  End_Walk(hWnd, View);
  Keep_Walk_Links(false);

  nTotDir = Row_Count() - 1;
  nTotSubdirs = Subdirectory_Total(Row_Count());
  VWUPDATESCREEN(View);
  Set_Bar_Position(hWnd, range);
  MessageBeep(static_cast<UINT>(-1));
  Status(View, "Scan Complete");
  Walk_Finished(hWnd);
}

void Save_Root_Directory(HWND hWnd, HVIEW View) {
  (void)hWnd;
  (void)View;
  if (!Root_Array_Ready) return;
  Root_Array.nRootTotDir = nTotDir;
  Root_Array.lRootTotSize = lTotSize;
  Root_Array.lRootTotFiles = lTotFiles;
  Root_Array.nRootTotSubdirs = nTotSubdirs;
  Root_Array.tableDir = szTableDir;
  Root_Array.tableHostDir = szTableHostDir;
  Root_Array.rows.clear();
  // Sized once: grown by doubling, the copy would briefly hold up to twice the table.
  Root_Array.rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(Row_Count(), 0)));
  DTForEachRow(hDataTbl, Actual_Spreadsheet, [] { Root_Array.rows.push_back(Actual_Spreadsheet); });
}

void Restore_Root_Directory(HWND hWnd, HVIEW View) {
  (void)hWnd;
  if (!Root_Array_Ready) return;
  nTotDir = Root_Array.nRootTotDir;
  lTotSize = Root_Array.lRootTotSize;
  lTotFiles = Root_Array.lRootTotFiles;
  nTotSubdirs = Root_Array.nRootTotSubdirs;
  szTableDir = Root_Array.tableDir;
  szTableHostDir = Root_Array.tableHostDir;
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  for (const Root_Struct& saved : Root_Array.rows) {
    Actual_Spreadsheet = saved;
    SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_APPENDROW);
    SendMessage(hDataTbl, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));
  }
  Redisplay_Grid();
  VWUPDATESCREEN(View);
}
