/*
 * Drives one shared main window by sending messages to it and its controls, then reads the results
 * back from the same controls. ScanDrive obtains the window itself, while the table and status
 * helpers use the global handles as they find them, so the window must exist before they are
 * called. Message box texts gather in one list for the whole process until a test takes them.
 */
#include "tests/support/mainwindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

#include "platform/controls.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "shell/bexlor.h"
#include "shell/statusli.h"

namespace {

std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

}  // namespace

HWND TestMainWindow() {
  static HWND window = 0;
  if (!window) {
    // Installed before the window is created, so a box raised during creation is answered and
    // recorded too.
    testseam::SetMessageBoxHook([](const std::string& text, const std::string&, UINT) {
      Boxes().push_back(text);
      return IDOK;
    });
    window = Create_Main_Window(1);
    EXPECT_NE(window, 0u);
    hWndMain = window;
  }
  return window;
}

std::vector<std::string> TakeMessageBoxes() {
  std::vector<std::string> taken;
  // Swapping with an empty vector hands over the texts and clears the store in one step.
  taken.swap(Boxes());
  return taken;
}

void ScanDrive(const std::string& dir, char letter) {
  const HWND window = TestMainWindow();
  // A failed mapping returns from here before the scan is sent, but the calling test carries on.
  ASSERT_TRUE(dos::MapDrive(letter, dir));
  // Setting bit 0x20 makes the letter lower case: 'X' (0x58) becomes 'x' (0x78), giving "[-x-]".
  szDrivebuf = std::string("[-") + static_cast<char>(letter | 0x20) + "-]";
  SendMessage(window, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
}

std::vector<Spreadsheet> TableRows() {
  std::vector<Spreadsheet> rows;
  Spreadsheet record;
  // Reading starts at row 0 and moves the table's current cell, which is not put back afterwards.
  LRESULT status = SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, 0);
  while (status == 0) {
    status = SendMessage(hDataTbl, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&record));
    // The fetch that ends the loop also passes here, and record may still hold the previous row,
    // so only a successful one is kept.
    if (status == 0) rows.push_back(record);
  }
  return rows;
}

void AppendTableRow(const std::string& name, std::int64_t size, int percent, std::int64_t files,
                    std::int64_t subdirs, const std::string& date) {
  Spreadsheet r;
  r.szColDirName = name;
  r.nColDirSize = size;
  r.nColPercent = percent;
  r.nColDirTotalFiles = files;
  r.nColSubdirTotal = subdirs;
  r.szColDate = date;
  // The append position has to be set first, since DT_ADDROW is given only the row's contents.
  SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_APPENDROW);
  SendMessage(hDataTbl, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&r));
}

std::string StatusText() {
  const HVIEW status = VWGETVIEW(hMainStatus);
  return GetWindowText(VWGETFIELDWINDOW(status, IDS_STATUSTEXT));
}

void NotifyCell(int column, std::int64_t row, int code) {
  DTUSERACTION action;
  action.column = column;
  action.row = row;
  action.doubleClick = code == DTN_ENTER && row != DT_TITLEROW;
  if (row == DT_TITLEROW) {
    // A title click raises 18, or 11 when the table is already sorted ascending by that column.
    const bool sortedAscending = SendMessage(hDataTbl, DT_GETSORTCOLUMN, 0, 1) == column &&
                                 SendMessage(hDataTbl, DT_GETSORTORDER, 0, 1) != 0;
    // DTN_ENTER needs the column already sorted ascending and any other code needs it not to be,
    // so sorting happens only on a mismatch.
    if ((code == DTN_ENTER) != sortedAscending) {
      // Bring the sort state to what the wanted notification needs first.
      SendMessage(hDataTbl, DT_SORTCOLUMN, static_cast<WPARAM>(column), 1);
      SendMessage(hDataTbl, DT_SORTPREPARE, 1, 1);
      SendMessage(hDataTbl, DT_SORT, code == DTN_ENTER ? 1 : 0, 1);
    }
  }
  SendMessage(hDataTbl, DT_USERACTION, 0, reinterpret_cast<LPARAM>(&action));
}

namespace {

// Dispatches the messages waiting (a posted quit is dropped); whether there were any.
bool DispatchWaiting() {
  bool any = false;
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    any = true;
    // A dropped quit still counts as a message found, so RunPendingEvents goes another round.
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return any;
}

}  // namespace

bool RunEventsUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    // Checked after done(), so a condition that already holds succeeds even past the deadline.
    if (std::chrono::steady_clock::now() >= until) return false;
    DispatchWaiting();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
  }
  return true;
}

void RunPendingEvents() {
  // Each round handles what the one before posted; a chain that never ends stops somewhere.
  for (int round = 0; round < 100; ++round) {
    // Qt events go first, so messages they post are dispatched in this same round.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!DispatchWaiting()) return;
  }
}
