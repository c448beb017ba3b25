// The program's entry, the main window's life and its commands.
#include <new>
#include <string>

#include "disk/analy.h"
#include "pie/pieg.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/hierlist.h"
#include "platform/profile.h"
#include "platform/view.h"
#include "scan/changes.h"
#include "scan/openfolder.h"
#include "scan/rescan.h"
#include "scan/scancmd.h"
#include "scan/scanstate.h"
#include "settings/files/winpos.h"
#include "settings/report.h"
#include "settings/tablefont.h"
#include "shell/about.h"
#include "shell/bexlor.h"
#include "shell/datatbl.h"
#include "shell/instance.h"
#include "shell/layout.h"
#include "shell/statusli.h"

HINSTANCE hInst = 0;
HVIEW hViewMainView = 0;
HWND hWndMain = 0;
std::int16_t btScanStartup = 0;
static HACCEL hAccel = 0;  // the accelerator table "BEXLOR"
static UINT nTimer = 0;    // the start-up timer, while it runs

namespace {

constexpr UINT kStandardBeep = static_cast<UINT>(-1);

void Read_Drive_Settings() {
  std::vector<std::pair<char, std::string>> mapped;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char key[2] = {letter, 0};
    std::string dir = GetPrivateProfileStdString("DRIVES", key, "", kSettingsFile);
    if (!dir.empty()) mapped.emplace_back(letter, dir);
  }
  dos::BuildDriveTable(mapped);
}

// The directories no walk enters (section EXCLUDE). A line whose pattern can match nothing is
// said once, here, rather than left out without a word.
void Read_Exclude_Settings() {
  const auto lines = GetPrivateProfileSection("EXCLUDE", kSettingsFile);
  std::vector<std::string> values;
  for (const auto& line : lines) values.push_back(line.second);
  std::vector<std::size_t> refused;
  dos::SetExcludes(dos::ParseExcludes(values, &refused));
  if (refused.empty()) return;
  std::string text = "These lines of the EXCLUDE section of " + ProfilePath(kSettingsFile) +
                     " are ignored, as they match nothing: a pattern must not be empty, and one"
                     " that holds \"/\" matches whole paths, so it begins with \"/\" (or \"*\").";
  for (std::size_t i : refused) text += "\n" + lines[i].first + "=" + lines[i].second;
  MessageBox(0, text.c_str(), "Error", MB_ICONEXCLAMATION | MB_TASKMODAL);
}

// A settings file far larger than any of ours is left as it is: the user is told once, at
// start-up, that it is neither read nor written.
void Settings_Too_Large() {
  const std::string text = "The settings file " + ProfilePath(kSettingsFile) +
                           " is larger than 1 MB. It is not read, and settings are not saved.";
  MessageBox(0, text.c_str(), "Error", MB_ICONSTOP | MB_TASKMODAL);
}

void Fill_Drive_List(HWND hWnd) {
  const HWND list = GetDlgItem(hWnd, IDC_DRIVES);
  SendMessage(list, CB_RESETCONTENT, 0, 0);
  for (const dos::Drive& drive : dos::Drives()) {
    const std::string entry = Drive_Entry(drive.number);
    const LRESULT index =
        SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    SendMessage(list, CB_SETITEMHINT, static_cast<WPARAM>(index),
                reinterpret_cast<LPARAM>(drive.hostDir.c_str()));
  }
}

void Fill_Directory_List(HWND hWnd, WPARAM mask) {
  SendDlgItemMessage(hWnd, IDC_DIRLIST, HL_DELETEALL, 0, 0);
  SendDlgItemMessage(hWnd, IDC_DIRLIST, HL_FILLDIR, mask, reinterpret_cast<LPARAM>("*.*"));
}

LRESULT Main_Init(HWND hWnd, HVIEW View) {
  SetWindowText(hWnd, "Bexlor");
  Restore_Window_Position(hWnd);
  Init_DataTable(hWnd);
  Resize_Window(View);
  try {
    Root_Array = RootSnapshot{};
    Root_Array.rows.reserve(350);
    Root_Array_Ready = true;
  } catch (const std::bad_alloc&) {
    MessageBeep(kStandardBeep);
    MessageBox(0, "Out of memory", "Error", MB_ICONSTOP | MB_TASKMODAL);
    return TRUE;
  }
  Fill_Drive_List(hWnd);
  szDrivebuf = std::string("[-") + static_cast<char>('A' + dos::getdisk()) + "-]";
  const HWND list = GetDlgItem(hWnd, IDC_DRIVES);
  SendMessage(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
              reinterpret_cast<LPARAM>(szDrivebuf.c_str()));
  dos::chdir("\\");
  Fill_Directory_List(hWnd, HL_DIRSONLY);
  EnableWindow(GetDlgItem(hWnd, IDC_GRAPH), FALSE);
  EnableWindow(GetDlgItem(hWnd, IDC_WASTE), FALSE);
  btScanStartup =
      static_cast<std::int16_t>(GetPrivateProfileInt("STARTUP", "Scan", 0, kSettingsFile));
  if (btScanStartup) nTimer = SetTimer(hWnd, 1, 1000);
  return TRUE;
}

LRESULT Main_Timer(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  KillTimer(hWnd, nTimer);
  nTimer = 0;
  // A walk the user started in the first second keeps the table; the timer's scan is dropped.
  if (!Walk_Running) SendMessage(hWnd, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

// A close request during a walk stops it and closes once the walk has returned, so nothing is
// freed under it.
LRESULT Main_Close(HWND hWnd) {
  if (Walk_Running) {
    Close_After_Walk = 1;
    if (Scanning_In_Progress) Stop_Command(hWnd, hViewMainView);
    return TRUE;
  }
  DestroyWindow(hWnd);
  return TRUE;
}

LRESULT Main_Destroy(HWND hWnd, HVIEW View, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  VWUPDATEAPP(View);
  Keep_Pending_Scan();  // a scan that ended just before the close is kept all the same
  ProfileBatch settings(kSettingsFile);  // both keys in one replacement of the file
  WritePrivateProfileString("STARTUP", "Scan", btScanStartup ? "1" : "0", kSettingsFile);
  Root_Array_Ready = false;
  Root_Array = RootSnapshot{};
  Save_Window_Position(hWnd);
  PostQuitMessage(0);
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Drive_Change(HWND hWnd, HVIEW View) {
  const HWND list = GetDlgItem(hWnd, IDC_DRIVES);
  const LRESULT index = SendMessage(list, CB_GETCURSEL, 0, 0);
  std::string entry;
  SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
  if (entry.size() < 3) return;
  // What the table, the directory list and the drive figures still show, should the new drive
  // refuse to be entered.
  const std::string shownEntry = szDrivebuf;
  const int shownDrive = dos::getdisk();
  szDrivebuf = entry;
  const int drive = Entry_Drive(entry);
  dos::setdisk(drive);
  if (dos::getdisk() != drive || dos::chdir("\\") != 0) {
    MessageBeep(kStandardBeep);
    const std::string text = "Cannot enter " + Drive_Root(drive);
    VWSETVIEWDSLTEXT(View, text.c_str());
    szDrivebuf = shownEntry;
    dos::setdisk(shownDrive);
    SendMessage(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                reinterpret_cast<LPARAM>(shownEntry.c_str()));
    return;
  }
  Fill_Directory_List(hWnd, HL_DIRSANDFILES);
  SendMessage(hWnd, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
  // The user is choosing drives: the list keeps the keyboard after the walk.
  SetFocus(list);
}

void Directory_Change(HWND hWnd) {
  HIERSEARCH hs;
  hs.Index = static_cast<int>(
      SendDlgItemMessage(hWnd, IDC_DIRLIST, HL_GETSELINDEX, 0, reinterpret_cast<LPARAM>(&hs)));
  std::string name;
  hs.lpszText = &name;
  SendDlgItemMessage(hWnd, IDC_DIRLIST, HL_GETTEXT, 0, reinterpret_cast<LPARAM>(&hs));
  SendDlgItemMessage(hWnd, IDC_DIRLIST, HL_DELETEALL, 0, 0);
  // The item is a name of the current directory: entered below it, so that a name such as "c:"
  // is never read as a drive.
  if (name.empty() || dos::chdir((".\\" + name).c_str()) != 0) dos::chdir("..");
  Fill_Directory_List(hWnd, HL_DIRSONLY);
}

void Open_Help_Contents(HWND hWnd) {
  WinHelp(hWnd, "BEXLOR.HLP", HELP_CONTENTS, 0);
}

LRESULT Menu_Command(HWND hWnd, HVIEW View, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  switch (static_cast<int>(wParam)) {
    case IDM_SCAN:
      if (Walk_Running)
        MessageBeep(kStandardBeep);
      else
        SendMessage(hWnd, WM_COMMAND, IDC_SCAN, SCAN_REQUEST);
      break;
    case IDM_SAVE:
      Save_Table_Command(hWnd, View);
      break;
    case IDM_FONT:
      Change_Table_Font(hWnd);
      break;
    case IDM_EXIT:
      SendMessage(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case IDM_GRAPH:
      fnPieG(hWnd, 0, nullptr);
      break;
    case IDM_WASTE:
      fnanaly(hWnd, 0, nullptr);
      break;
    case IDM_CONTENTS:
      Open_Help_Contents(hWnd);
      break;
    case IDM_ABOUT:
      fnabout(hWnd, 0, nullptr);
      break;
    case IDM_CHANGES:
      Changes_Command(hWnd, View);
      break;
    case IDM_RESCAN:
      Rescan_Row(hWnd, View);
      break;
    case IDM_OPENFOLDER:
      Open_Folder_Command();
      break;
    default:
      break;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

LRESULT Control_Command(HWND hWnd, HVIEW View, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  const WORD code = HIWORD(lParam);
  switch (static_cast<int>(wParam)) {
    case IDC_SCAN:
      return Scan_Command(hWnd, View);
    case IDC_EXIT:
      if (Stop_Command(hWnd, View)) return 1;
      // Stopped but still unwinding: close once the walk has returned.
      if (Walk_Running) return Main_Close(hWnd);
      break;
    case IDC_TABLE:
      Table_Notification(hWnd, View, code);
      break;
    case IDC_DRIVES:
      if (code == CBN_SELCHANGE) Drive_Change(hWnd, View);
      break;
    case IDC_DIRLIST:
      if (code == HLN_DBLCLK) Directory_Change(hWnd);
      break;
    case IDC_GRAPH:
      if (code == BN_CLICKED) fnPieG(hWnd, 0, nullptr);
      return 0;
    case IDC_WASTE:
      if (code == BN_CLICKED) fnanaly(hWnd, 0, nullptr);
      return 0;
    case IDC_HELP:
      Open_Help_Contents(hWnd);
      break;
    default:
      break;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

}  // namespace

LRESULT MAINWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  const HVIEW View = VWGETVIEW(hWnd);
  switch (wMessage) {
    case WM_INITDIALOG:
      return Main_Init(hWnd, View);
    case WM_TIMER:
      return Main_Timer(hWnd, wMessage, wParam, lParam);
    case WM_CLOSE:
      return Main_Close(hWnd);
    case WM_KEEPSCAN:
      Keep_Pending_Scan();
      return 0;
    case WM_DESTROY:
      return Main_Destroy(hWnd, View, wMessage, wParam, lParam);
    case WM_SIZE:
      Resize_Window(View);
      VWSIZETOOLBARS(hWnd);
      return 0;
    case WM_COMMAND:
      if (LOWORD(lParam) == 0) return Menu_Command(hWnd, View, wMessage, wParam, lParam);
      return Control_Command(hWnd, View, wMessage, wParam, lParam);
    default:
      return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
  }
}

// Creates the main window with its menu, bindings and status line. 0 when it cannot be created.
HWND Create_Main_Window(HINSTANCE hInstance) {
  hInst = hInstance;
  Register_Resources();
  // Start-up reads the settings file once, whatever number of keys it reads.
  ProfileBatch settings(kSettingsFile);
  if (ProfileTooLarge(kSettingsFile)) Settings_Too_Large();
  Read_Drive_Settings();
  Read_Exclude_Settings();
  hViewMainView = VWCREATEVIEW(hInst, VIEW_MAIN, 0, MAINWNDPROC, 0);
  if (!hViewMainView) return 0;
  VWSETVIEWMENU(hViewMainView, "bexlor");
  VWSETVIEWICON(hViewMainView, "bexlor");
  VWSETFIELDVAR(hViewMainView, IDC_TOTDIR, &nTotDir);
  VWSETFIELDVAR(hViewMainView, IDC_TOTSIZE, &lTotSize);
  VWSETFIELDVAR(hViewMainView, IDC_TOTFILES, &lTotFiles);
  VWSETFIELDVAR(hViewMainView, IDC_TOTSUBDIRS, &nTotSubdirs);
  VWSETFIELDVAR(hViewMainView, IDC_SCANSTARTUP, &btScanStartup);
  const HWND window = VWGETVIEWWINDOW(hViewMainView);
  VWSETVIEWTOOLBAR(window, VIEW_STATUSLINE, FNSTATUSLINEWNDPROC, 8);
  VWSETSTATUSLINEID(window, IDS_STATUSTEXT);
  return window;
}

int WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* lpszCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  (void)lpszCmdLine;
  (void)nCmdShow;
  hInst = hInstance;
  Register_Resources();
  hAccel = LoadAccelerators(hInst, "bexlor");
  if (!Acquire_Instance_Lock()) {
    MessageBeep(kStandardBeep);
    MessageBox(0, "Program is already running", "Error", MB_ICONSTOP | MB_TASKMODAL);
    return 1;
  }
  if (!Create_Main_Window(hInstance)) return 0;
  hWndMain = VWSHOWVIEW(hViewMainView);
  if (!hWndMain) return 0;
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    if (!TranslateAccelerator(hWndMain, hAccel, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}
