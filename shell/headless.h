// The report without a window (--report): a full scan of one drive by the main window's own Scan
// command, hidden, and the table's report on standard output or in one file.
#pragma once

#include "shell/cmdline.h"

// Runs the report the line asks for; the platform must be up (offscreen). Returns the exit
// status: 0 written, 1 a drive, directory or file that failed (said on standard error), 130
// interrupted (Ctrl+C), in which case nothing is written.
int Run_Report(const Command_Line& line);
