// The program's resources: the main view's template, the menu, the accelerators and the icon,
// and the registration of every other view.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "disk/analy.h"
#include "pie/pieg.h"
#include "platform/datadirs.h"
#include "platform/view.h"
#include "scan/changes.h"
#include "shell/about.h"
#include "shell/bexlor.h"
#include "shell/datatbl.h"
#include "shell/statusli.h"

namespace {

// Describes the main view as a template and hands it over under the number VIEW_MAIN. Other code
// reaches the fields by their IDC_ ids, so a field may move within the layout but must keep its
// id.
void Register_Main_View() {
  // clang-format off
  ViewTemplate t;
  t.number = VIEW_MAIN;
  t.caption = "Bexlor";
  t.cx = 474;
  t.cy = 228;
  t.font = "Arial";
  t.pointSize = 10;
  t.style = VS_POPUP | VS_SIZEBOX | VS_MINMAX;
  // The layout's constants count the old window's frame and status line in the view's height;
  // its width is the client's, so the percent bar ends 5 units short of the right edge and
  // the table 30.
  t.reportedExtraCy = 59;
  // Below this the totals would run past the right edge and the table and directory list shrink
  // to nothing.
  t.minCx = 380;
  t.minCy = 150;
  const char* kRO = "@PRT()";
  // The rows are laid out by hand and must be moved together. The table ends at y 7 + 177 = 184
  // and the directory list at 20 + 162 = 182, both above the checkbox and the totals at 186. The
  // numeric totals end at 186 + 12 = 198, where the percent bar begins. In the bottom row Help
  // ends at x 162 + 35 = 197, which leaves 8 units before the bar at 205. The drive box's height
  // of 41 reaches over the directory list, as a drop-down's height in a Windows dialog takes in
  // its opened list.
  t.fields = {
      {.id = IDC_TABLE,       .kind = FieldKind::Control,       .text = "DataTable",       .x = 122, .y = 7,   .cx = 345, .cy = 177,                        .font = "Arial", .pointSize = 8,                     .className = "DataTbl",                         .accessibleName = "Results table"},
      {.id = IDC_DRIVES,      .kind = FieldKind::ComboDropList,                            .x = 6,   .y = 8,   .cx = 112, .cy = 41,                         .font = "Arial", .pointSize = 8,                                                                     .accessibleName = "Drive"},
      {.id = IDC_DIRLIST,     .kind = FieldKind::Control,                                  .x = 8,   .y = 20,  .cx = 110, .cy = 162,                        .font = "Arial", .pointSize = 8,                     .className = "PICSHierList",   .style = 0x2043, .accessibleName = "Directories"},
      {.id = IDC_PERCENTBAR,  .kind = FieldKind::Control,                                  .x = 205, .y = 198, .cx = 268, .cy = 16,                                                                              .className = "PICSPercentBar",                  .accessibleName = "Scan progress"},
      {.id = IDC_TOTDIR,      .kind = FieldKind::Numeric,                                  .x = 188, .y = 186, .cx = 40,  .cy = 12,                         .font = "Arial", .pointSize = 8,  .attributes = kRO,                                                 .accessibleName = "Totals: directories"},
      {.id = IDC_TOTSIZE,     .kind = FieldKind::Numeric,                                  .x = 262, .y = 186, .cx = 40,  .cy = 12,                         .font = "Arial", .pointSize = 8,  .attributes = kRO,                                                 .accessibleName = "Totals: size"},
      {.id = IDC_TOTFILES,    .kind = FieldKind::Numeric,                                  .x = 334, .y = 186, .cx = 28,  .cy = 12,                         .font = "Arial", .pointSize = 8,  .attributes = kRO,                                                 .accessibleName = "Totals: files"},
      {.id = IDC_TOTSUBDIRS,  .kind = FieldKind::Numeric,                                  .x = 400, .y = 186, .cx = 23,  .cy = 12,                         .font = "Arial", .pointSize = 8,  .attributes = kRO,                                                 .accessibleName = "Totals: subdirectories"},
      {.id = IDC_TOTALSLABEL, .kind = FieldKind::Text,          .text = "Totals",          .x = 154, .y = 190, .cx = 24,  .cy = 8,   .align = Align::Right, .font = "Arial", .pointSize = 8},
      {.id = IDC_SCANSTARTUP, .kind = FieldKind::CheckBox,      .text = "Scan on startup", .x = 10,  .y = 186, .cx = 84,  .cy = 10},
      {.id = IDC_SCAN,        .kind = FieldKind::PushButton,    .text = "&Scan",           .x = 4,   .y = 205, .cx = 35,  .cy = 12,                         .font = "Arial", .pointSize = 10},
      {.id = IDC_EXIT,        .kind = FieldKind::PushButton,    .text = "E&xit",           .x = 42,  .y = 205, .cx = 35,  .cy = 12,                         .font = "Arial", .pointSize = 10},
      {.id = IDC_GRAPH,       .kind = FieldKind::PushButton,    .text = "&Graph",          .x = 80,  .y = 205, .cx = 34,  .cy = 12},
      {.id = IDC_WASTE,       .kind = FieldKind::PushButton,    .text = "&Waste",          .x = 118, .y = 205, .cx = 40,  .cy = 12},
      {.id = IDC_HELP,        .kind = FieldKind::PushButton,    .text = "Help",            .x = 162, .y = 205, .cx = 35,  .cy = 12,                         .font = "Arial", .pointSize = 10},
  };
  VWREGISTERVIEW(t);
  // clang-format on
}

// Registers the menu and its keys under the one name "BEXLOR", which the icon uses too.
void Register_Menu() {
  // Entries of level 1 belong to the nearest level 0 entry above them, so their order decides
  // which menu they land in. Entries with empty text and id 0 divide the groups. The key after a
  // tab is only label text: the key itself works through kAccel below, and the two have to be
  // changed together.
  RegisterMenu("BEXLOR", {
                             {0, "&File", 0},
                             {1, "S&can...\tCtrl+C", IDM_SCAN},
                             {1, "&Save table to disk\tCtrl+S", IDM_SAVE},
                             {1, "", 0},
                             {1, "&Font for table", IDM_FONT},
                             {1, "", 0},
                             {1, "E&xit", IDM_EXIT},
                             {0, "&Tools", 0},
                             {1, "&Graph", IDM_GRAPH},
                             {1, "&Waste", IDM_WASTE},
                             {1, "", 0},
                             {1, "&Changes Since Last Scan", IDM_CHANGES},
                             {1, "&Rescan Row\tF5", IDM_RESCAN},
                             {1, "&Open Folder\tCtrl+O", IDM_OPENFOLDER},
                             {0, "&Help", 0},
                             {1, "&Contents", IDM_CONTENTS},
                             {1, "", 0},
                             {1, "&About", IDM_ABOUT},
                         });
  // The flag says whether Ctrl goes with the key: true for C, S and O, false for F5, which matches
  // the labels "Ctrl+C", "Ctrl+S", "Ctrl+O" and "F5" above. Each entry sends the same IDM_ id as
  // its menu item, so key and menu run the same command. The array is static and so outlives this
  // call.
  static const ACCEL kAccel[] = {{'C', true, IDM_SCAN},
                                 {'S', true, IDM_SAVE},
                                 {VK_F5, false, IDM_RESCAN},
                                 {'O', true, IDM_OPENFOLDER}};
  // The count comes from the array itself, so a new key needs no second change here.
  RegisterAccelerators("BEXLOR", kAccel, static_cast<int>(std::size(kAccel)));
}

// The icon: the program's drawing (resources/bexlor.svg) as the build made it into a bitmap,
// found beside the program. Without it, the same drawing is made here: a disk-space pie of four
// slices on a dark disc.
void Register_Icon() {
  const std::string png =
      platform::FindDataFile(std::string("icons/hicolor/256x256/apps/") + BEXLOR_APP_ID + ".png");
  // Both an empty path and a file that RegisterIconFile turns down lead on to the drawing below,
  // so an icon gets registered either way.
  if (!png.empty() && RegisterIconFile("BEXLOR", png)) return;
  constexpr int kSize = 32;
  std::vector<std::uint32_t> pixels(kSize * kSize, 0);
  const double c = kSize / 2.0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Measures from the pixel's middle to the icon's centre, with dy turned round because rows
      // count downwards while angles count upwards. As c is 16, the offsets are odd halves (-15.5
      // to 15.5) and never zero, so atan2 always has a direction to work with.
      const double dx = x + 0.5 - c, dy = c - (y + 0.5);
      const double r = std::sqrt(dx * dx + dy * dy) * 32 / kSize;
      if (r > 31) continue;
      std::uint32_t color = 0xFF403020;  // disc
      if (r <= 27) {
        double a = std::atan2(dy, dx);
        // atan2 gives -pi to pi; lifting the negative half puts the angle between 0 and 2 pi,
        // counted anticlockwise from the right. The rising limits below depend on that. For x =
        // 16, y = 31, dx is 0.5 and dy is -15.5, so the angle is about -1.54, becomes 4.74 and
        // falls in the orange slice.
        if (a < 0) a += 2 * M_PI;
        // The limits are radians and each slice starts where the one before ends, so the tests
        // must stay in rising order. The slices take about 38, 23, 24 and 15 percent of the
        // circle. Colours are written as alpha, red, green, blue from the high byte down.
        if (a < 2.393)
          color = 0xFF3030FF;  // blue slice
        else if (a < 3.807)
          color = 0xFF30C030;  // green
        else if (a < 5.320)
          color = 0xFFFFA000;  // orange
        else
          color = 0xFF00D7FF;  // cyan
      }
      // Pixels are stored row by row with the top row first.
      pixels[y * kSize + x] = color;
    }
  }
  RegisterIcon("BEXLOR", kSize, kSize, pixels.data());
}

}  // namespace

// Registers the views, the menu and the icon. It may be called repeatedly: calls after the first
// return at once.
void Register_Resources() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call made while the registration is still running returns as
  // well.
  done = true;
  // Comes ahead of the main view, whose template holds a control of class DataTbl.
  Register_DataTable_Config();
  Register_Main_View();
  Register_StatusLine_View();
  Register_About_View();
  Register_Pie_Views();
  Register_Analy_View();
  Register_Changes_View();
  Register_Menu();
  Register_Icon();
}
