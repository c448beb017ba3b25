// The Disk Waste window (view 800): what the cluster slack of the last full scan's files costs at
// cluster sizes 2K to 64K, with the drive's own cluster size marked.
#include "disk/analy.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "disk/figures/diskfig.h"
#include "disk/figures/slack.h"
#include "platform/dialogs.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "settings/files/winpos.h"
#include "shared/ids.h"
#include "shared/modal.h"

namespace {

constexpr int kRows = 6;
constexpr int IDC_LABEL_FIRST = 101;    // row r: label 101 + r
constexpr int IDC_WASTED_FIRST = 107;   // wasted space 107 + r
constexpr int IDC_PERCENT_FIRST = 113;  // percentage 113 + r
constexpr int IDC_WARNING = 125;
// The line below the six cluster sizes: what the host file system really allocated beyond the
// files' sizes.
constexpr int IDC_DRIVE_LABEL = 126;
constexpr int IDC_DRIVE_WASTED = 127;
constexpr int IDC_DRIVE_PERCENT = 128;
constexpr int kLineHeight = 20;  // from one row of figures to the next
constexpr int IDC_ANALY_EXIT = 1;
constexpr int IDC_ANALY_HELP = 998;

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kLightGrey = RGB(192, 192, 192);
const COLORREF kYellow = RGB(255, 255, 0);
const COLORREF kRed = RGB(255, 0, 0);

}  // namespace

std::string sz2K, sz4K, sz8K, sz16K, sz32K, sz64K;
std::string sz2KP, sz4KP, sz8KP, sz16KP, sz32KP, sz64KP;
std::string szDrive, szDriveP;

static HVIEW hViewanaly = 0;  // the window's view while it exists

static std::string* const szWasted[kRows] = {&sz2K, &sz4K, &sz8K, &sz16K, &sz32K, &sz64K};
static std::string* const szPercent[kRows] = {&sz2KP, &sz4KP, &sz8KP, &sz16KP, &sz32KP, &sz64KP};

namespace {

void Set_Row_Colors(HVIEW View, int r, COLORREF background) {
  for (int first : {IDC_LABEL_FIRST, IDC_WASTED_FIRST, IDC_PERCENT_FIRST}) {
    VWSETFIELDCOLORS(View, first + r, kBlack, background, kWhite, kWhite);
  }
}

// The host's allocation beside the files' sizes: allocated A less apparent B, negative where
// sparse or compressed files take less than their length. Its share is taken of the larger of
// the two, and rounded away from zero as the cluster rows' shares are, so any difference shows
// as at least 1 per cent and a saving never below -100.
void Drive_Stats() {
  const std::uint64_t A = allocbytes, B = bytecount;
  if (A == B) {
    szDrive = "0";
    szDriveP = " 0%";
    return;
  }
  const bool beyond = A > B;
  const std::uint64_t larger = beyond ? A : B, smaller = beyond ? B : A;
  auto efficiency = static_cast<float>(static_cast<long double>(smaller) /
                                       static_cast<long double>(larger) * 100);
  const int share = 100 - static_cast<int>(efficiency);
  Convert(larger - smaller, szDrive);
  if (!beyond) szDrive.insert(0, "-");
  szDriveP = " " + std::to_string(beyond ? share : -share) + "%";
}

LRESULT Analy_Init(HWND hWnd, HVIEW View) {
  Restore_Analyze_Window_Position(hWnd);
  VWSETFIELDCOLORS(View, IDC_WARNING, kYellow, kRed, kWhite, kWhite);
  // The figures are the last full scan's; they are incomplete when it was stopped, and a walk
  // still running may yet change them.
  if (LastFullScanIncomplete || Walk_Running) {
    VWUNHIDEFIELD(View, IDC_WARNING);
  } else {
    VWHIDEFIELD(View, IDC_WARNING);
  }
  Analyze_Stats(View);
  return 1;
}

}  // namespace

int fnanaly(HWND hParentWnd, int /*iData*/, void* /*lpData*/) {
  hViewanaly = VWCREATEVIEW(hInst, VIEW_ANALY, hParentWnd, FNANALYWNDPROC, 0);
  if (hViewanaly == 0) return 0;
  for (int r = 0; r < kRows; ++r) {
    VWSETFIELDVAR(hViewanaly, IDC_WASTED_FIRST + r, szWasted[r]);
    VWSETFIELDVAR(hViewanaly, IDC_PERCENT_FIRST + r, szPercent[r]);
  }
  VWSETFIELDVAR(hViewanaly, IDC_DRIVE_WASTED, &szDrive);
  VWSETFIELDVAR(hViewanaly, IDC_DRIVE_PERCENT, &szDriveP);
  const int result = Run_Modal_View(hViewanaly);
  hViewanaly = 0;
  return result;
}

LRESULT FNANALYWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  HVIEW View = VWGETVIEW(hWnd);
  switch (wMessage) {
    case WM_INITDIALOG:
      return Analy_Init(hWnd, View);
    case WM_DESTROY:
      Save_Analyze_Window_Position(hWnd);
      return 1;
    case WM_COMMAND:
      if (wParam == IDC_ANALY_HELP) WinHelp(hWnd, "bexlor.hlp", HELP_CONTEXT, 1);
      break;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

int Analyze_Stats(HVIEW View) {
  std::uint64_t csize = GetClusterSize();
  Check_Cluster_Box(View, static_cast<int>(std::min<std::uint64_t>(csize / 1024, 1u << 30)));
  for (int r = 0; r < kRows; ++r) {
    if (bytecount == 0) {
      // Nothing was counted (an empty drive, or no full scan yet): no slack and no share of it,
      // rather than what an earlier scan left in the fields.
      *szWasted[r] = "0";
      *szPercent[r] = " 0%";
      continue;
    }
    std::uint64_t B = bytecount;
    std::uint64_t W = overhang[r];
    // long double holds every 64-bit integer exactly, so the quotient is as exact as a double's;
    // the sum is taken there too, as B + W may not fit 64 bits.
    auto efficiency =
        static_cast<float>(static_cast<long double>(B) /
                           (static_cast<long double>(B) + static_cast<long double>(W)) * 100);
    Convert(W, *szWasted[r]);
    *szPercent[r] = " " + std::to_string(100 - static_cast<int>(efficiency)) + "%";
  }
  Drive_Stats();
  VWUPDATESCREEN(View);
  return 0;
}

void Check_Cluster_Box(HVIEW View, int nSize) {
  // The window is created anew each time, but every row is set anyway so the marking never
  // depends on what a template or an earlier call left.
  for (int r = 0; r < kRows; ++r) Set_Row_Colors(View, r, kLightGrey);
  // The drive's own line is never a cluster size of the table.
  for (int id : {IDC_DRIVE_LABEL, IDC_DRIVE_WASTED, IDC_DRIVE_PERCENT})
    VWSETFIELDCOLORS(View, id, kBlack, kLightGrey, kWhite, kWhite);
  for (int r = 0; r < kRows; ++r) {
    if (nSize == (2 << r)) Set_Row_Colors(View, r, kYellow);
  }
}

void Register_Analy_View() {
  // clang-format off
  auto heading = [](int id, const char* text, int x, int y, int cx, int cy,
                    Align align = Align::Left) {
    return FieldTemplate{.id = id, .kind = FieldKind::Text, .text = text, .x = x, .y = y, .cx = cx, .cy = cy, .align = align};
  };
  ViewTemplate waste{.number = VIEW_ANALY, .caption = "Disk Waste", .x = 92, .y = 36, .cx = 197, .cy = 186 + kLineHeight, .font = "Arial", .pointSize = 8, .style = VS_POPUP, .attributes = "@3D3"};
  waste.fields = {
      heading(121, "Cluster", 17, 12, 34, 10),
      heading(123, "size", 23, 19, 23, 8),
      heading(119, "Wasted disk ", 52, 12, 61, 10, Align::Center),
      heading(124, "space", 62, 19, 29, 8),
      heading(120, "Percentage of", 124, 12, 59, 10),
      heading(122, "disk wasted", 124, 19, 60, 8),
  };
  static const char* const labels[kRows] = {" 2K", " 4K", " 8K", "16K", "32K", "64K"};
  static const int rowY[kRows] = {34, 52, 72, 92, 112, 132};
  // Screen readers hear each figure with its row and column headings.
  static const char* const wastedNames[kRows] = {
      "2K clusters: wasted disk space",  "4K clusters: wasted disk space",
      "8K clusters: wasted disk space",  "16K clusters: wasted disk space",
      "32K clusters: wasted disk space", "64K clusters: wasted disk space"};
  static const char* const shareNames[kRows] = {
      "2K clusters: percentage of disk wasted",  "4K clusters: percentage of disk wasted",
      "8K clusters: percentage of disk wasted",  "16K clusters: percentage of disk wasted",
      "32K clusters: percentage of disk wasted", "64K clusters: percentage of disk wasted"};
  for (int r = 0; r < kRows; ++r) {
    waste.fields.push_back({.id = IDC_LABEL_FIRST + r, .kind = FieldKind::Edit, .text = labels[r], .x = 20, .y = rowY[r], .cx = 21, .cy = 12, .align = Align::Right, .attributes = "@PRT()"});
  }
  for (int r = 0; r < kRows; ++r) {
    waste.fields.push_back({.id = IDC_WASTED_FIRST + r, .kind = FieldKind::Edit, .x = 52, .y = rowY[r], .cx = 63, .cy = 12, .attributes = "@PRT(),@3D5", .accessibleName = wastedNames[r]});
  }
  for (int r = 0; r < kRows; ++r) {
    waste.fields.push_back({.id = IDC_PERCENT_FIRST + r, .kind = FieldKind::Edit, .x = 125, .y = rowY[r], .cx = 40, .cy = 12, .attributes = "@PRT(),@3D5", .accessibleName = shareNames[r]});
  }
  // "This drive": wider than a cluster size's label, so it reaches further left, ending where
  // they end.
  const int driveY = rowY[kRows - 1] + kLineHeight;
  waste.fields.push_back({.id = IDC_DRIVE_LABEL,   .kind = FieldKind::Edit,       .text = "This drive",                      .x = 2,   .y = driveY,            .cx = 39,  .cy = 12, .align = Align::Right, .attributes = "@PRT()"});
  waste.fields.push_back({.id = IDC_DRIVE_WASTED,  .kind = FieldKind::Edit,                                                  .x = 52,  .y = driveY,            .cx = 63,  .cy = 12,                        .attributes = "@PRT(),@3D5", .accessibleName = "This drive: space allocated beyond the files' sizes"});
  waste.fields.push_back({.id = IDC_DRIVE_PERCENT, .kind = FieldKind::Edit,                                                  .x = 125, .y = driveY,            .cx = 40,  .cy = 12,                        .attributes = "@PRT(),@3D5", .accessibleName = "This drive: percentage allocated beyond the files' sizes"});
  waste.fields.push_back({.id = IDC_WARNING,       .kind = FieldKind::Edit,       .text = " Scan stopped. Data incomplete.", .x = 48,  .y = 151 + kLineHeight, .cx = 128, .cy = 12,                        .attributes = "@PRT()"});
  waste.fields.push_back({.id = IDC_ANALY_EXIT,    .kind = FieldKind::PushButton, .text = "Exit",                            .x = 52,  .y = 166 + kLineHeight, .cx = 40,  .cy = 14});
  waste.fields.push_back({.id = IDC_ANALY_HELP,    .kind = FieldKind::PushButton, .text = "Help",                            .x = 104, .y = 166 + kLineHeight, .cx = 40,  .cy = 14});
  VWREGISTERVIEW(waste);
  // clang-format on
}
