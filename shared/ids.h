// The ids every module shares (views, the main view's fields, the status line's fields, menu
// commands, the program's own messages) and the handles of the program's main windows, which
// the engine and the secondary windows address. The windows themselves live above (shell/).
#pragma once

#include <cstdint>

#include "platform/win.h"

// Views.
constexpr int VIEW_STATUSLINE = 100;
constexpr int VIEW_MAIN = 200;
constexpr int VIEW_ABOUT = 300;
constexpr int VIEW_PIEG = 600;
constexpr int VIEW_PIEINFO = 700;
constexpr int VIEW_ANALY = 800;
constexpr int VIEW_CHANGES = 900;

// Fields of the main view.
constexpr int IDC_SCAN = 1;
constexpr int IDC_EXIT = 2;
constexpr int IDC_TABLE = 101;
constexpr int IDC_DRIVES = 102;
constexpr int IDC_DIRLIST = 103;
constexpr int IDC_PERCENTBAR = 104;
constexpr int IDC_TOTDIR = 105;
constexpr int IDC_TOTSIZE = 106;
constexpr int IDC_TOTFILES = 107;
constexpr int IDC_TOTSUBDIRS = 108;
constexpr int IDC_SCANSTARTUP = 109;
constexpr int IDC_GRAPH = 110;
constexpr int IDC_WASTE = 111;
constexpr int IDC_TOTALSLABEL = 119;
constexpr int IDC_HELP = 998;

// Fields of the status line.
constexpr int IDS_STATUSTEXT = 101;
constexpr int IDS_DRIVESIZE = 102;
constexpr int IDS_DRIVEFREE = 103;

// Menu commands.
constexpr int IDM_SCAN = 1001;
constexpr int IDM_SAVE = 1002;
constexpr int IDM_FONT = 1003;
constexpr int IDM_EXIT = 1004;
constexpr int IDM_GRAPH = 1005;
constexpr int IDM_WASTE = 1006;
constexpr int IDM_CONTENTS = 1007;
constexpr int IDM_ABOUT = 1009;
// Tools items of our own, after the separator.
constexpr int IDM_CHANGES = 1020;
constexpr int IDM_RESCAN = 1021;
constexpr int IDM_OPENFOLDER = 1022;

// Posted to the main window at the end of a full scan: the scan is kept (scan/changes.h) once
// the scan command has returned.
constexpr UINT WM_KEEPSCAN = WM_USER + 1;

// The scan request: WM_COMMAND id 1 with this lParam, sent synchronously.
constexpr LPARAM SCAN_REQUEST = 0x00FF;

extern HINSTANCE hInst;
extern HVIEW hViewMainView;
extern HWND hWndMain;
extern HWND hMainStatus;  // the status line (view 100) below the main window
extern std::int16_t btScanStartup;
