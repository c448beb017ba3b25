/*
 * Opens in the host the folder of the table row that Read_Cursor_Row fills in, and beeps whenever
 * no row, no host directory or no successful open is to be had.
 */
#include "shell/openfolder.h"

#include <string>

#include "platform/shellopen.h"
#include "platform/view.h"
#include "shell/bexlor.h"
#include "shell/datatbl.h"

namespace {

constexpr UINT kStandardBeep = static_cast<UINT>(-1);

// "X:\DIR" of a row named "X:\DIR\*.*".
std::string Row_Path(const std::string& name) {
  const std::string suffix = "\\*.*";
  // Strictly longer than the suffix, so a bare "\*.*" comes back unchanged and not as an empty
  // path.
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::string path = name.substr(0, name.size() - suffix.size());
    if (path.size() == 2) path += '\\';  // a drive's root: "X:\"
    return path;
  }
  return name;
}

}  // namespace

bool Open_Row_Folder(const Spreadsheet& row) {
  if (row.hostDir.empty()) {
    MessageBeep(kStandardBeep);
    return false;
  }
  if (!ShellOpenFolder(row.hostDir)) {
    MessageBeep(kStandardBeep);
    // The message shows the row's name as a path, not hostDir, which was the one opened.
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
  Open_Row_Folder(row);
}
