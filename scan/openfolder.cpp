/*
 * Sends a table row's host directory to the desktop; the command first copies the cursor row, then
 * goes through the same checks.
 */
#include "scan/openfolder.h"

#include <string>

#include "platform/shellopen.h"
#include "platform/view.h"
#include "scan/rows.h"
#include "shared/ids.h"

namespace {

constexpr UINT kStandardBeep = static_cast<UINT>(-1);

}  // namespace

bool Open_Row_Folder(const Spreadsheet& row) {
  if (row.hostDir.empty()) {
    MessageBeep(kStandardBeep);
    return false;
  }
  if (!ShellOpenFolder(row.hostDir)) {
    MessageBeep(kStandardBeep);
    // A row named "C:\DIR\*.*" gives "Cannot open C:\DIR".
    const std::string text = "Cannot open " + Row_Path(row.szColDirName);
    VWSETVIEWDSLTEXT(hViewMainView, text.c_str());
    return false;
  }
  return true;
}

void Open_Folder_Command() {
  Spreadsheet row;
  if (!Read_Cursor_Row(&row)) {
    MessageBeep(kStandardBeep);
    return;
  }
  // The result can be dropped, as a failure has already beeped.
  Open_Row_Folder(row);
}
