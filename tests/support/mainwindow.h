// The program's main window for tests: created once per test program, hidden, with fixture trees
// mapped as drives and message boxes answered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win.h"
#include "scan/scanstate.h"

// The main window (created on first use). Message boxes are answered with OK and recorded.
HWND TestMainWindow();
// The texts of the message boxes shown since the last call, and clears them.
std::vector<std::string> TakeMessageBoxes();
// Maps `dir` as drive `letter`, makes it the drive list's entry and sends the scan request.
void ScanDrive(const std::string& dir, char letter = 'X');
// Every row of the results table, in its current order.
std::vector<Spreadsheet> TableRows();
// Appends a row with these cells at the end of the results table.
void AppendTableRow(const std::string& name, std::int64_t size, int percent, std::int64_t files,
                    std::int64_t subdirs, const std::string& date);
// Raises grid notification `code` on cell (column, row) as a click or key of the user would.
void NotifyCell(int column, std::int64_t row, int code);
// Lets the program's event loop run until done() holds, for 20 s at the most (a machine busy
// with other suites is slow); whether it held. A posted quit is dropped.
bool RunEventsUntil(const std::function<bool()>& done);
// Handles the events and messages already waiting, and those they post in turn, without waiting
// for more: what a step left queued once it has returned.
void RunPendingEvents();
// The status line's text field (101).
std::string StatusText();
