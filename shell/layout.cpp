/*
 * Places the main view's fields from its current size, with many offsets measured from the bottom
 * and right edges. Some positions are read back after being set and serve as the base for others,
 * so the order of the steps matters.
 */
#include "shell/layout.h"

#include "platform/view.h"
#include "shell/bexlor.h"

void Resize_Window(HVIEW View) {
  const int nHeight = VWGETVIEWHEIGHT(View);
  const int nWidth = VWGETVIEWWIDTH(View);
  const int nXEnd = nWidth;
  const int nTableXPos = VWGETFIELDXPOS(View, IDC_TABLE);
  const int nHelpXPos = VWGETFIELDXPOS(View, IDC_HELP);

  for (int field : {IDC_SCAN, IDC_EXIT, IDC_HELP, IDC_GRAPH, IDC_WASTE}) {
    VWSETFIELDYPOS(View, field, nHeight - 105, 1);
  }
  VWSETFIELDYPOS(View, IDC_SCANSTARTUP, nHeight - 130, 1);
  // Read back after the move, so both heights follow where the button now is: at 295 the table
  // gets 248.
  const int buttonY = VWGETFIELDYPOS(View, IDC_SCAN);
  VWSETFIELDHEIGHT(View, IDC_DIRLIST, buttonY - 72, 1);
  VWSETFIELDHEIGHT(View, IDC_TABLE, buttonY - 47, 1);
  VWSETFIELDYPOS(View, IDC_PERCENTBAR, nHeight - 106, 1);
  VWSETFIELDYPOS(View, IDC_TOTALSLABEL, nHeight - 131, 1);
  for (int field : {IDC_TOTDIR, IDC_TOTSIZE, IDC_TOTFILES, IDC_TOTSUBDIRS}) {
    VWSETFIELDYPOS(View, field, nHeight - 136, 1);
  }
  VWSETFIELDWIDTH(View, IDC_TABLE, nXEnd - nTableXPos - 30, 1);
  VWSETFIELDXPOS(View, IDC_PERCENTBAR, nHelpXPos + 60, 1);
  // With its left edge at nHelpXPos + 60, the bar ends 5 short of the view's width.
  VWSETFIELDWIDTH(View, IDC_PERCENTBAR, nXEnd - nHelpXPos - 65, 1);

  const int nXPos = VWGETFIELDXPOS(View, IDC_TABLE);
  VWSETFIELDXPOS(View, IDC_TOTDIR, nXPos + 85, 1);
  VWSETFIELDXPOS(View, IDC_TOTSIZE, nXPos + 170, 1);
  VWSETFIELDXPOS(View, IDC_TOTFILES, nXPos + 280, 1);
  VWSETFIELDXPOS(View, IDC_TOTSUBDIRS, nXPos + 335, 1);
  const int nYPos = VWGETFIELDYPOS(View, IDC_TOTDIR);
  for (int field : {IDC_TOTSIZE, IDC_TOTFILES, IDC_TOTSUBDIRS})
    VWSETFIELDYPOS(View, field, nYPos, 1);
}
