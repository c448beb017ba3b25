/*
 * Switches the main view between scanning and idle: the same six fields are disabled and enabled
 * again, while the exit button stays usable and reads "Stop" during a scan.
 */
#include "scan/fields.h"

#include "platform/view.h"
#include "shared/ids.h"

void Protect_Fields(HWND hWnd, HVIEW View) {
  (void)hWnd;
  for (int field : {IDC_DIRLIST, IDC_TABLE, IDC_DRIVES, IDC_GRAPH, IDC_WASTE, IDC_SCAN}) {
    EnableWindow(VWGETFIELDWINDOW(View, field), FALSE);
  }
  SetWindowText(VWGETFIELDWINDOW(View, IDC_EXIT), "Sto&p");
}

void Unprotect_Fields(HWND hWnd, HVIEW View) {
  (void)hWnd;
  for (int field : {IDC_DIRLIST, IDC_TABLE, IDC_DRIVES, IDC_SCAN, IDC_GRAPH, IDC_WASTE}) {
    EnableWindow(VWGETFIELDWINDOW(View, field), TRUE);
  }
  SetWindowText(VWGETFIELDWINDOW(View, IDC_EXIT), "E&xit");
}
