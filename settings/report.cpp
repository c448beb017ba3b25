#include "settings/report.h"

#include <cstdint>
#include <string>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/boundedwrite.h"
#include "platform/datatable.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/view.h"
#include "scan/scanstate.h"

// The file chosen in the Save dialog: the full path, and the name without its directory.
std::string szFilePath;
std::string szFileTitle;

namespace {

// The fields are laid out as the old printf formats did ("%-40s", "%9ld", ...): a width is a
// minimum, so a wider value is written whole and moves the rest of the line to the right.
std::string Left(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string Right(std::int64_t value, size_t width) {
  return Right(std::to_string(value), width);
}

std::string HeaderLine() {
  return Left("Path", 40) + " " + Right("DirSize", 9) + " " + Right("Perc", 3) + " " +
         Right("Files", 5) + " " + Right("Subd", 4) + " " + Right("Date", 8) + "\r\n\r\n";
}

std::string RowLine(const Spreadsheet& r) {
  return Left(dos::PrintableName(r.szColDirName), 40) + " " + Right(r.nColDirSize, 9) + " " +
         Right(r.nColPercent, 3) + " " + Right(r.nColDirTotalFiles, 5) + " " +
         Right(r.nColSubdirTotal, 4) + " " + Right(r.szColDate, 10) + "\r\n";
}

std::string TotalsLine() {
  return Left(std::to_string(nTotDir), 40) + " " + Right(lTotSize, 9) + " " + "   " + " " +
         Right(lTotFiles, 5) + " " + Right(nTotSubdirs, 4) + " \r\n\r\n";
}

std::string DriveLine() {
  return "Drive size: " + std::to_string(lActualDiskSize) +
         ", Free space: " + std::to_string(lDiskFree) + "\r\n";
}

}  // namespace

std::vector<Spreadsheet> Report_Rows() {
  std::vector<Spreadsheet> rows;
  // Every row the table holds, first to last in its present order.
  DTForEachRow(hDataTbl, Actual_Spreadsheet, [&] { rows.push_back(Actual_Spreadsheet); });
  return rows;
}

std::string Format_Report() {
  std::string text = HeaderLine();
  for (const Spreadsheet& r : Report_Rows()) text += RowLine(r);
  text += "\r\n";
  text += TotalsLine();
  text += DriveLine();
  return text;
}

std::string Report_Text(HVIEW View) {
  // The totals written are those the window shows.
  VWUPDATEAPP(View);
  return Format_Report();
}

bool Save_To_Disk(HVIEW View) {
  const std::string text = Report_Text(View);
  std::string reason;
  if (!SafeWriteFileBounded(szFilePath, text, &reason)) {
    std::string message = "Unable to write " + szFilePath + ": " + reason;
    MessageBox(0, message.c_str(), "Error", MB_ICONSTOP | MB_TASKMODAL);
    return false;
  }
  MessageBeep(static_cast<UINT>(-1));
  MessageBox(0, "Table written successfully", szFilePath.c_str(), MB_OK | MB_TASKMODAL);
  return true;
}

void Save_Table_Command(HWND hWnd, HVIEW View) {
  szFilePath.clear();
  OPENFILENAME of;
  of.lStructSize = 72;
  of.hwndOwner = hWnd;
  of.lpstrFilter = "text file (*.txt)\0*.TXT\0\0";
  of.nFilterIndex = 0;
  of.file = &szFilePath;
  of.fileTitle = &szFileTitle;
  of.lpstrInitialDir = nullptr;
  of.lpstrTitle = "Save Bexlor Table";
  of.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  of.lpstrDefExt = nullptr;
  if (!GetSaveFileName(&of)) return;
  Save_To_Disk(View);
}
