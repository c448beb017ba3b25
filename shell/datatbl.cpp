/*
 * Describes how scan results appear in the grid and prepares the grid for use.
 * Register_DataTable_Config registers the columns and two functions that copy a Spreadsheet record
 * to cells and back. Init_DataTable works on the live control through messages: it empties it,
 * sets colours, styles and number formats, and ends with the stored font. It sets hDataTbl first,
 * as the font code sends to that handle.
 */
#include "shell/datatbl.h"

#include "platform/datatable.h"
#include "scan/scanstate.h"
#include "settings/tablefont.h"
#include "shell/bexlor.h"

void Register_DataTable_Config() {
  DTConfig config;
  config.columns = {
      {"Name", "Directory", DTType::Text, 60},         {"Size", "Size", DTType::Integer, 40},
      {"Percent", "Percent", DTType::Integer, 25},     {"Files", "FileTotal", DTType::Integer, 20},
      {"Subdirs", "SubDirTotal", DTType::Integer, 25}, {"Date", "Date", DTType::Text, 35},
  };
  // Cell numbers follow the order of config.columns, so a new or moved column must be changed
  // there, here and in toRecord. The host directory has no column and travels in hidden.
  config.fromRecord = [](const void* record, std::vector<DTCell>& cells, std::string& hidden) {
    const auto& r = *static_cast<const Spreadsheet*>(record);
    cells.resize(6);
    cells[0].text = r.szColDirName;
    cells[1].number = r.nColDirSize;
    cells[2].number = r.nColPercent;
    cells[3].number = r.nColDirTotalFiles;
    cells[4].number = r.nColSubdirTotal;
    cells[5].text = r.szColDate;
    hidden = r.hostDir;
  };
  config.toRecord = [](const std::vector<DTCell>& cells, const std::string& hidden, void* record) {
    auto& r = *static_cast<Spreadsheet*>(record);
    // at() throws when too few cells arrive, where [] would read past the end.
    r.szColDirName = cells.at(0).text;
    r.nColDirSize = cells.at(1).number;
    r.nColPercent = static_cast<std::int32_t>(cells.at(2).number);
    r.nColDirTotalFiles = cells.at(3).number;
    r.nColSubdirTotal = cells.at(4).number;
    r.szColDate = cells.at(5).text;
    r.hostDir = hidden;
  };
  DTRegisterConfig("DataTable", std::move(config));
}

namespace {

// Returns the address of the caller's struct, which must therefore live until the message is
// handled.
LPARAM Colors(COLORREF bk, COLORREF text, DTCOLORSTRUCT& c) {
  c = DTCOLORSTRUCT{bk, text, DT_UNCHANGED, DT_UNCHANGED};
  return reinterpret_cast<LPARAM>(&c);
}

}  // namespace

void Init_DataTable(HWND hWnd) {
  hDataTbl = GetDlgItem(hWnd, IDC_TABLE);
  DTCOLORSTRUCT c;
  SendMessage(hDataTbl, DT_DELETEALLROWS, 0, 0);
  SendMessage(hDataTbl, DT_SETGRIDCOLOR, 0, static_cast<LPARAM>(RGB(0, 0, 255)));
  SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_TITLEROW);
  SendMessage(hDataTbl, DT_SETROWCOLORS, 0, Colors(DT_UNCHANGED, RGB(0, 0, 0), c));
  SendMessage(hDataTbl, DT_SETTABLECOLORS, 0, Colors(RGB(255, 255, 255), RGB(0, 0, 0), c));
  SendMessage(hDataTbl, DT_SETHIGHLIGHTCOLORS, 0, Colors(RGB(255, 255, 0), DT_UNCHANGED, c));
  SendMessage(hDataTbl, DT_SETCURRENTCELL, static_cast<WPARAM>(DT_LABELCOLUMN), 0);
  c = DTCOLORSTRUCT{};
  c.TextColor = RGB(0, 0, 0);
  SendMessage(hDataTbl, DT_SETCOLUMNCOLORS, 0, reinterpret_cast<LPARAM>(&c));

  auto style = static_cast<std::uint32_t>(SendMessage(hDataTbl, DT_GETTABLESTYLE, 0, 0));
  // Adds the bits of 0x40F8, clears those of 0x0104 and keeps the rest: 0x0104 becomes 0x40F8.
  style = (style | 0x40F8) & ~std::uint32_t{0x0104};
  SendMessage(hDataTbl, DT_SETTABLESTYLE, 0, static_cast<LPARAM>(style));
  auto ext = static_cast<std::uint32_t>(SendMessage(hDataTbl, DT_GETEXTSTYLE, 0, 0));
  SendMessage(hDataTbl, DT_SETEXTSTYLE, 0, static_cast<LPARAM>(ext | 0x0009));
  SendMessage(hDataTbl, DT_SETLABELWIDTH, static_cast<WPARAM>(DT_LABELCOLUMN), 16);
  // Columns 1 to 4 are the integer ones; 0 and 5 hold text.
  for (int column = 1; column <= 4; ++column) {
    SendMessage(hDataTbl, DT_SETCOLUMNSTYLE, static_cast<WPARAM>(column), 0x0080);
  }
  static const char kPicture[] = "###,###,###";
  SendMessage(hDataTbl, DT_SETNUMBERFORMAT, 1, reinterpret_cast<LPARAM>(kPicture));
  SendMessage(hDataTbl, DT_SETNUMBERFORMAT, 3, reinterpret_cast<LPARAM>(kPicture));
  auto sizeStyle = static_cast<std::uint32_t>(SendMessage(hDataTbl, DT_GETCOLUMNSTYLE, 1, 0));
  // Must follow the loop above, which would overwrite this style of column 1. A style of 0x0080
  // becomes 0xC480.
  sizeStyle = (sizeStyle & 0x2FFF) | 0xC400;
  SendMessage(hDataTbl, DT_SETCOLUMNSTYLE, 1, static_cast<LPARAM>(sizeStyle));
  Restore_Table_Font(hWnd);
}
