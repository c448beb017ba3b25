// The directory info window (view 700): the figures of the pie slice last clicked, read back
// from the results table, which stays sorted as the pie was built while the pie window is open.
#include "pie/pieinfo.h"

#include <cstdint>
#include <string>

#include "pie/pieg.h"
#include "platform/datatable.h"
#include "platform/lstr.h"
#include "platform/view.h"
#include "scan/openfolder.h"
#include "scan/scanstate.h"
#include "settings/files/winpos.h"
#include "shared/ids.h"
#include "shared/modal.h"

namespace {

constexpr int IDC_DIRNAME = 101;
constexpr int IDC_PERCENT = 102;
constexpr int IDC_FILES = 103;
constexpr int IDC_SUBDIRS = 104;
constexpr int IDC_DATE = 105;
constexpr int IDC_DIRSIZE = 106;
constexpr int IDC_SWATCH = 110;
constexpr int IDC_INFO_EXIT = 2;
constexpr int IDC_INFO_OPEN = 3;

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kLightGrey = RGB(192, 192, 192);

}  // namespace

static HVIEW hViewpieinfo = 0;  // the window's view while it exists
static Spreadsheet InfoRow;     // the row shown, for Open Folder; no directory when none is

std::int32_t nPercent = 0;
std::string szDirsize;
std::int64_t nTotalFiles = 0;
std::int64_t nTotalSub = 0;
std::string szDate;
std::string szDirName;
std::string szColor;

namespace {

// Fills the fields from the slice whose legend colour dwHit2 holds. A colour of no slice, or a
// slice whose row the table does not have, leaves every field as it was.
void Show_Slice(HWND hWnd, HVIEW View) {
  InfoRow = Spreadsheet{};
  int slice = -1;
  for (int i = 0; i < 16; ++i) {
    if (cColor[i + 1] == dwHit2) {
      slice = i;
      break;
    }
  }
  if (slice < 0) return;
  if (SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, slice) != 0) return;
  if (SendMessage(hDataTbl, DT_GETROW, DT_CURRENT, reinterpret_cast<LPARAM>(&Actual_Spreadsheet)) !=
      0) {
    return;
  }
  InfoRow = Actual_Spreadsheet;
  nPercent = Profits[slice] - 1;
  szDirsize = GroupedDigits(Actual_Spreadsheet.nColDirSize);
  nTotalFiles = Actual_Spreadsheet.nColDirTotalFiles;
  nTotalSub = Actual_Spreadsheet.nColSubdirTotal;
  szDate = Actual_Spreadsheet.szColDate;
  szDirName = Labels[slice];
  SetWindowText(hWnd, Actual_Spreadsheet.szColDirName.c_str());
  VWSETFIELDCOLORS(View, IDC_SWATCH, kWhite, cColor[slice + 1], kWhite, kWhite);
}

LRESULT Info_Init(HWND hWnd, HVIEW View) {
  Restore_PieInfo_Window_Position(hWnd);
  for (int field = IDC_DIRNAME; field <= IDC_DIRSIZE; ++field) {
    VWSETFIELDCOLORS(View, field, kBlack, kLightGrey, kWhite, kWhite);
  }
  Show_Slice(hWnd, View);
  // Only a row that stands for a directory has a folder to open ("free space" has none).
  EnableWindow(VWGETFIELDWINDOW(View, IDC_INFO_OPEN), InfoRow.hostDir.empty() ? FALSE : TRUE);
  return 1;
}

}  // namespace

int fnpieinfo(HWND hParentWnd, int /*iData*/, void* /*lpData*/) {
  hViewpieinfo = VWCREATEVIEW(hInst, VIEW_PIEINFO, hParentWnd, FNPIEINFOWNDPROC, 0);
  if (hViewpieinfo == 0) return 0;
  VWSETFIELDVAR(hViewpieinfo, IDC_PERCENT, &nPercent);
  VWSETFIELDVAR(hViewpieinfo, IDC_DIRSIZE, &szDirsize);
  VWSETFIELDVAR(hViewpieinfo, IDC_FILES, &nTotalFiles);
  VWSETFIELDVAR(hViewpieinfo, IDC_SUBDIRS, &nTotalSub);
  VWSETFIELDVAR(hViewpieinfo, IDC_DATE, &szDate);
  VWSETFIELDVAR(hViewpieinfo, IDC_DIRNAME, &szDirName);
  VWSETFIELDVAR(hViewpieinfo, IDC_SWATCH, &szColor);
  const int result = Run_Modal_View(hViewpieinfo);
  hViewpieinfo = 0;
  return result;
}

LRESULT FNPIEINFOWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  HVIEW View = VWGETVIEW(hWnd);
  switch (wMessage) {
    case WM_INITDIALOG:
      return Info_Init(hWnd, View);
    case WM_DESTROY:
      Save_PieInfo_Window_Position(hWnd);
      break;
    case WM_COMMAND:
      if (wParam == IDC_INFO_OPEN) Open_Row_Folder(InfoRow);
      break;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Register_PieInfo_View() {
  // Each figure is named after its label, for screen readers.
  // clang-format off
  auto edit = [](int id, int y, const char* attributes, const char* name) {
    return FieldTemplate{.id = id, .kind = FieldKind::Edit, .x = 104, .y = y, .cx = 51, .cy = 12, .attributes = attributes, .accessibleName = name};
  };
  auto number = [](int id, int y, const char* name) {
    return FieldTemplate{.id = id, .kind = FieldKind::Numeric, .x = 104, .y = y, .cx = 51, .cy = 12, .attributes = "@PRT()", .accessibleName = name};
  };
  auto label = [](int id, const char* text, int x, int y, int cx) {
    return FieldTemplate{.id = id, .kind = FieldKind::Text, .text = text, .x = x, .y = y, .cx = cx, .cy = 12, .align = Align::Right};
  };
  ViewTemplate info{.number = VIEW_PIEINFO, .caption = "", .x = 40, .y = 30, .cx = 172, .cy = 172, .font = "Arial", .pointSize = 8, .style = VS_POPUP | VS_SIZEBOX, .attributes = "@3D3"};
  info.fields = {
      {.id = IDC_SWATCH, .kind = FieldKind::Edit, .x = 18, .y = 12, .cx = 139, .cy = 12, .font = "System", .pointSize = 10, .attributes = "@PRT()", .maxChars = 40, .accessibleName = "Colour of the slice"},
      edit(IDC_DIRNAME, 33, "@PRT(),@3D5", "Directory name"),
      number(IDC_PERCENT, 53, "Percent"),
      edit(IDC_DIRSIZE, 73, "@PRT(),@3D5", "Directory size"),
      number(IDC_FILES, 93, "Total files"),
      number(IDC_SUBDIRS, 113, "Total subdirectories"),
      edit(IDC_DATE, 133, "@PRT(),@3D5", "Date"),
      label(109, "Directory name", 9, 33, 76),
      label(118, "Percent", 45, 53, 40),
      label(107, "Directory size", 24, 73, 64),
      label(119, "Total files", 48, 94, 40),
      label(108, "Total subdirectories", 5, 113, 84),
      label(120, "Date", 48, 133, 40),
      // Exit and Open Folder side by side, of one size that holds the longer text.
      {.id = IDC_INFO_EXIT, .kind = FieldKind::PushButton, .text = "Exit",         .x = 30, .y = 154, .cx = 52, .cy = 14},
      {.id = IDC_INFO_OPEN, .kind = FieldKind::PushButton, .text = "&Open Folder", .x = 90, .y = 154, .cx = 52, .cy = 14},
  };
  VWREGISTERVIEW(info);
  // clang-format on
}
