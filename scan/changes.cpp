/*
 * Compares the last full scan of a drive with the one before it and lists what grew, shrank,
 * appeared or went. The end of a scan only takes a snapshot into the statics below; a second step
 * reads the older scan from its state file and then writes the snapshot under the same name, so
 * reading must come first. The command runs that step if it is still due, compares the older scan
 * with the live table and passes the rows to a modal window through a static vector. From there
 * the grid holds the list: it is sorted there, and saving reads it back.
 */
#include "scan/changes.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "disk/figures/diskfig.h"
#include "platform/boundedwrite.h"
#include "platform/datatable.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/statefile.h"
#include "platform/view.h"
#include "scan/scancmd.h"
#include "settings/files/winpos.h"
#include "shared/ids.h"
#include "shared/modal.h"

namespace {

constexpr int IDC_CHANGES_TABLE = 101;
constexpr int IDC_CHANGES_OK = 1;
constexpr int IDC_CHANGES_SAVE = 3;
constexpr const char* kCaption = "Changes Since Last Scan";
// A kept scan larger than this is not a file Bexlor wrote.
constexpr std::size_t kMaxStateBytes = 64u << 20;

}  // namespace

static int nChangesDrive = -1;         // the drive of the last full scan, -1 before any
static bool bChangesComplete = false;  // that scan ran to its end
static bool bHaveEarlier = false;      // a scan kept before it was read back
// Meaningful only while bHaveEarlier is true; it lives in memory, so the comparison still works
// after its file has been replaced by the newer scan.
static LastScan EarlierScan;           // that scan
static std::string szChangesNote;      // what went wrong with the kept scans, for the status line
static bool bKeepPending = false;      // the scan taken at the end of the last full scan waits
// That scan's drive and its text as it is to be kept, but for the file system's identity, told
// when it is kept: the text is about half of what the rows take as records, and a table of
// 100,000 rows is held by the grid and the top level already.
static std::string PendingHostDir;
static LastScanText PendingScan;
// Changes_Command fills this before it opens the window and Changes_Init copies it into the grid.
// Sorting changes the grid alone, so this keeps the order Compare_Scans gave.
static std::vector<ChangeRow> ChangesShown;  // the list of the open window
static std::string szChangesCaption;         // its caption

namespace {

// Gives a text such as "2024-03-05 14:07", or "?" when the time cannot be turned into a local
// date.
std::string Local_Time_Text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Pads on the right to at least `width`. The size is tested first because `width - text.size()` is
// unsigned and would wrap to a huge count for a longer text.
std::string Left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string Right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Empty when no drive has this number; Keep_Pending_Scan then notes that the file system cannot be
// told and keeps nothing.
std::string Drive_Host_Dir(int drive) {
  for (const dos::Drive& d : dos::Drives()) {
    if (d.number == drive) return d.hostDir;
  }
  return {};
}

// Builds the text of a scan from the live table and disk figures, so it must run before another
// scan changes them. The file system's identity is not set here; End_Last_Scan gets it when the
// text is written.
LastScanText Scan_Now(const std::string& hostDir) {
  LastScan header;
  header.hostDir = hostDir;
  header.time = static_cast<std::int64_t>(std::time(nullptr));
  header.capacity = lActualDiskSize;
  header.free = lDiskFree;
  LastScanText scan = Begin_Last_Scan(header);
  // One row record for all, so that its texts are copied into room already there.
  LastScanRow row;
  // Each pass sets all six members of the shared record, so nothing of the previous row is carried
  // over.
  for (const Root_Struct& r : Root_Array.rows) {
    if (r.hostDir.empty()) continue;  // "free space"
    row.name = r.szColDirName;
    row.hostDir = r.hostDir;
    row.size = r.nColDirSize;
    row.files = r.nColDirTotalFiles;
    row.subdirs = r.nColSubdirTotal;
    row.date = r.szColDate;
    Add_Last_Scan_Row(&scan, row);
  }
  return scan;
}

}  // namespace

// Works in two passes: the first walks today's rows and looks each up by host directory, marking
// the old row it uses; the second lists the old rows left unmarked as gone. A side that does not
// exist keeps its zeros, so a new row counts as growth by its whole size and a gone one as a loss
// of it.
std::vector<ChangeRow> Compare_Scans(const LastScan& then, const std::vector<Root_Struct>& nowRows,
                                     std::int64_t freeNow, char letter) {
  std::vector<ChangeRow> rows;
  std::unordered_map<std::string, std::size_t> thenIndex;
  // emplace keeps the first index for a repeated host directory; a later duplicate is never
  // matched and ends up among the gone rows.
  for (std::size_t i = 0; i < then.rows.size(); ++i) thenIndex.emplace(then.rows[i].hostDir, i);
  std::vector<bool> matched(then.rows.size(), false);
  for (const Root_Struct& now : nowRows) {
    if (now.hostDir.empty()) continue;
    ChangeRow row;
    row.name = now.szColDirName;
    row.sizeNow = now.nColDirSize;
    row.filesNow = now.nColDirTotalFiles;
    auto at = thenIndex.find(now.hostDir);
    // An old row is used once: a second row of today with the same host directory is listed as new
    // instead of counting the old size twice.
    if (at == thenIndex.end() || matched[at->second]) {
      row.added = true;
    } else {
      matched[at->second] = true;
      row.sizeThen = then.rows[at->second].size;
      row.filesThen = then.rows[at->second].files;
    }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < then.rows.size(); ++i) {
    if (matched[i]) continue;
    ChangeRow row;
    row.name = then.rows[i].name;
    // The letter may have moved since: the row is shown on the drive's letter of today.
    if (row.name.size() >= 2 && row.name[1] == ':') row.name[0] = letter;
    row.sizeThen = then.rows[i].size;
    row.filesThen = then.rows[i].files;
    row.gone = true;
    rows.push_back(std::move(row));
  }
  // A row going from 100 to 150 (+50) comes before a new one of 40 (+40), and a gone one of 30
  // (-30) comes after both.
  std::stable_sort(rows.begin(), rows.end(), [](const ChangeRow& a, const ChangeRow& b) {
    const std::int64_t ga = a.sizeNow - a.sizeThen, gb = b.sizeNow - b.sizeThen;
    if (ga != gb) return ga > gb;
    if (a.sizeNow != b.sizeNow) return a.sizeNow > b.sizeNow;
    return a.name < b.name;
  });
  // Inserted after the sort, so the line stays on top whatever its change. Its file counts stay 0,
  // and it is neither new nor gone.
  ChangeRow free;
  free.name = "free space";
  free.sizeThen = then.free;
  free.sizeNow = freeNow;
  rows.insert(rows.begin(), std::move(free));
  return rows;
}

// The order of the tests matters: 0 to 0 gives "0%" because no change is tested before an empty
// start, while 0 to 500 gives an empty text and never reaches the division.
std::string Change_Percent(const ChangeRow& row) {
  if (row.added) return "new";
  if (row.gone) return "gone";
  const std::int64_t change = row.sizeNow - row.sizeThen;
  if (change == 0) return "0%";
  if (row.sizeThen <= 0) return "";
  // 100 x a 64-bit change needs more than 64 bits, and so may the quotient.
  __extension__ typedef __int128 Wide;
  // Multiplying first keeps the whole per cents: 1000 to 1127 gives 12700 / 1000 = 12, "+12%". The
  // division cuts toward zero, so 200 to 199 gives -100 / 200 = 0, shown as "0%" without a sign.
  Wide percent = static_cast<Wide>(change) * 100 / row.sizeThen;
  if (percent == 0) return "0%";  // less than a whole per cent either way
  std::string digits;
  // std::to_string does not take a 128-bit value, so the digits are peeled off from the right and
  // put in front: 37 gives "7", then "37". The sign is added afterwards from the change.
  for (Wide rest = percent < 0 ? -percent : percent; digits.empty() || rest > 0; rest /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  }
  return (change > 0 ? "+" : "-") + digits + "%";
}

// With no value over its width a line has 119 characters: 113 for the seven columns and 6 spaces
// between them. Header and rows must use the same widths to stay aligned.
std::string Format_Changes(const std::string& caption, const std::vector<ChangeRow>& rows) {
  std::string text = dos::PrintableName(caption) + "\n\n";
  text += Left("Path", 40) + " " + Right("Size then", 15) + " " + Right("Size now", 15) + " " +
          Right("Change", 15) + " " + Right("Change %", 8) + " " + Right("Files then", 10) + " " +
          Right("Files now", 10) + "\n";
  for (const ChangeRow& r : rows) {
    text += Left(dos::PrintableName(r.name), 40) + " " + Right(std::to_string(r.sizeThen), 15) +
            " " + Right(std::to_string(r.sizeNow), 15) + " " +
            Right(std::to_string(r.sizeNow - r.sizeThen), 15) + " " + Right(Change_Percent(r), 8) +
            " " + Right(std::to_string(r.filesThen), 10) + " " +
            Right(std::to_string(r.filesNow), 10) + "\n";
  }
  return text;
}

bool Keep_Scans = true;

// Forgets the previous comparison before deciding whether there is anything to keep, so a stopped
// scan cannot leave an older scan's result on offer.
void Keep_Last_Scan(HWND hWnd, int drive, bool complete) {
  if (!Keep_Scans) return;
  // A scan still waiting to be kept is superseded by this one: what was kept before it stays
  // the one to compare with.
  bKeepPending = false;
  PendingScan = LastScanText{};
  PendingHostDir.clear();
  nChangesDrive = drive;
  bChangesComplete = complete;
  bHaveEarlier = false;
  EarlierScan = LastScan{};
  szChangesNote.clear();
  if (!complete || !Root_Array_Ready) return;
  PendingHostDir = Drive_Host_Dir(drive);
  PendingScan = Scan_Now(PendingHostDir);
  bKeepPending = true;
  // If Changes_Command does the keeping before this message arrives, the message finds
  // bKeepPending cleared and has no effect.
  PostMessage(hWnd, WM_KEEPSCAN, 0, 0);
}

// May be called at any time and more than once: the flag is cleared first, so one snapshot is
// handled once, even when an attempt fails.
void Keep_Pending_Scan() {
  if (!bKeepPending) return;
  bKeepPending = false;
  LastScanText scan = std::move(PendingScan);
  // A moved-from object has no defined content, so the static is set back to an empty scan.
  PendingScan = LastScanText{};
  const std::string hostDir = std::move(PendingHostDir);
  PendingHostDir.clear();
  const std::string root = Drive_Root(nChangesDrive);
  std::uint64_t fsId = 0;
  if (hostDir.empty() || !dos::GetFileSystemId(nChangesDrive, &fsId)) {
    szChangesNote = "The file system of " + root + " cannot be told: this scan was not kept";
    return;
  }
  const std::string name = Last_Scan_File_Name(hostDir, fsId);
  std::string text;
  switch (ReadStateFile(name, kMaxStateBytes, &text)) {
    // Nothing kept under this name yet, as after the first scan of a drive: no note is made, and
    // bHaveEarlier stays false.
    case StateRead::Missing:
      break;
    case StateRead::Ok:
      if (!Parse_Last_Scan(text, &EarlierScan)) {
        szChangesNote = "The scan kept for " + root + " is damaged and was ignored";
      } else if (EarlierScan.hostDir != hostDir || EarlierScan.fsId != fsId) {
        szChangesNote = "The scan kept for " + root + " belongs to another drive and was ignored";
        EarlierScan = LastScan{};
      } else {
        bHaveEarlier = true;
      }
      break;
    case StateRead::Unreadable:
    case StateRead::TooLarge:
    case StateRead::NotAnswering:
      szChangesNote = "The scan kept for " + root + " cannot be read and was ignored";
      break;
  }
  std::string reason;
  // The new scan is written even when the old one was missing or ignored, so the next scan has
  // something to compare with. A failure here replaces any earlier note, but an earlier scan
  // already read can still be compared.
  if (!WriteStateFile(name, End_Last_Scan(std::move(scan), fsId), &reason)) {
    szChangesNote = "This scan of " + root + " could not be kept: " + reason;
  }
}

void Changes_Command(HWND hWnd, HVIEW View) {
  // Must come first: until the waiting scan has been handled, bHaveEarlier is false and the
  // command would report that there is no earlier scan.
  Keep_Pending_Scan();
  // Before any full scan the selected drive serves only to name a drive in the message below.
  const int drive = nChangesDrive >= 0 ? nChangesDrive : Entry_Drive(szDrivebuf);
  const std::string root = Drive_Root(drive);
  // The note goes to the status line even when a comparison follows, for instance when only the
  // writing of the new scan failed.
  if (!szChangesNote.empty()) VWSETVIEWDSLTEXT(View, szChangesNote.c_str());
  if (nChangesDrive < 0 || !bChangesComplete) {
    const std::string text = "No finished scan of " + root + " to compare";
    MessageBox(hWnd, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    return;
  }
  if (!bHaveEarlier) {
    const std::string text = "No earlier scan of " + root + " to compare with";
    MessageBox(hWnd, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    return;
  }
  // The present side comes from the live table and free space, not from the snapshot that was
  // written.
  ChangesShown = Compare_Scans(EarlierScan, Root_Array.rows, lDiskFree, root[0]);
  szChangesCaption = "Changes of " + root + " since " + Local_Time_Text(EarlierScan.time);
  fnchanges(hWnd, 0, nullptr);
}

namespace {

// The list as the window shows it, in its present order.
std::vector<ChangeRow> Shown_Rows(HWND grid) {
  std::vector<ChangeRow> rows;
  ChangeRow row;
  // One record is filled again for each row, so the callback has to store a copy.
  DTForEachRow(grid, row, [&] { rows.push_back(row); });
  return rows;
}

void Save_Changes(HWND hWnd) {
  std::string path, title;
  OPENFILENAME of;
  of.lStructSize = 72;
  of.hwndOwner = hWnd;
  of.lpstrFilter = "text file (*.txt)\0*.TXT\0\0";
  // The dialog writes the chosen path and title through these pointers, so both strings must
  // outlive the call.
  of.file = &path;
  of.fileTitle = &title;
  of.lpstrTitle = "Save Changes";
  of.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  // A cancelled dialog ends the command without a message.
  if (!GetSaveFileName(&of)) return;
  std::string reason;
  const HWND grid = VWGETFIELDWINDOW(VWGETVIEW(hWnd), IDC_CHANGES_TABLE);
  // The rows come from the grid, so the file has the order the user sorted them into.
  if (!SafeWriteFileBounded(path, Format_Changes(szChangesCaption, Shown_Rows(grid)), &reason)) {
    const std::string message = "Unable to write " + path + ": " + reason;
    MessageBox(0, message.c_str(), "Error", MB_ICONSTOP | MB_TASKMODAL);
    return;
  }
  MessageBeep(static_cast<UINT>(-1));
  MessageBox(0, "Changes written successfully", path.c_str(), MB_OK | MB_TASKMODAL);
}

LRESULT Changes_Init(HWND hWnd, HVIEW View) {
  Restore_Changes_Window_Position(hWnd);
  SetWindowText(hWnd, szChangesCaption.c_str());
  const HWND grid = VWGETFIELDWINDOW(View, IDC_CHANGES_TABLE);
  static const char kPicture[] = "###,###,###";
  // The columns holding sizes, the change and file counts; 0 and 4 are text and take no number
  // picture.
  for (int column : {1, 2, 3, 5, 6}) {
    SendMessage(grid, DT_SETNUMBERFORMAT, static_cast<WPARAM>(column),
                reinterpret_cast<LPARAM>(kPicture));
  }
  SendMessage(grid, DT_DELETEALLROWS, 0, 0);
  for (const ChangeRow& row : ChangesShown) {
    // Each record needs this pair: the current cell is moved to the append position, then the row
    // is added there.
    SendMessage(grid, DT_SETCURRENTCELL, 0, DT_APPENDROW);
    SendMessage(grid, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&row));
  }
  SendMessage(grid, DT_ROWSADDED, 0, 0);
  return 1;
}

// The table takes the window but for a margin and the button row, which stays at the bottom,
// centred.
void Resize_Changes(HVIEW View) {
  // At the template's size of 440 by 200 units this gives back the template's layout: buttons at y
  // 200 - 20 = 180, table height 180 - 8 - 6 = 166, first button at (440 - 2 * 52 - 12) / 2 = 162
  // and second at 162 + 52 + 12 = 226.
  const int width = VWGETVIEWWIDTH(View), height = VWGETVIEWHEIGHT(View);
  const int margin = VWDLGUNITSX(View, 6), top = VWDLGUNITSY(View, 6);
  const int buttonCx = VWDLGUNITSX(View, 52), gap = VWDLGUNITSX(View, 12);
  const int buttonY = height - VWDLGUNITSY(View, 20);
  VWSETFIELDXPOS(View, IDC_CHANGES_TABLE, margin, 0);
  VWSETFIELDYPOS(View, IDC_CHANGES_TABLE, top, 0);
  VWSETFIELDWIDTH(View, IDC_CHANGES_TABLE, width - 2 * margin, 0);
  VWSETFIELDHEIGHT(View, IDC_CHANGES_TABLE, buttonY - VWDLGUNITSY(View, 8) - top, 1);
  const int left = (width - 2 * buttonCx - gap) / 2;
  VWSETFIELDXPOS(View, IDC_CHANGES_OK, left, 0);
  VWSETFIELDYPOS(View, IDC_CHANGES_OK, buttonY, 1);
  VWSETFIELDXPOS(View, IDC_CHANGES_SAVE, left + buttonCx + gap, 0);
  VWSETFIELDYPOS(View, IDC_CHANGES_SAVE, buttonY, 1);
}

// A click on a column title sorts the list by it, as in the main table: smallest first, then
// largest first on the next click.
void Sort_Changes(HVIEW View, WORD code) {
  // Other notifications, and clicks on ordinary rows, leave the order alone.
  if (code != DTN_SELECT && code != DTN_ENTER) return;
  const HWND grid = VWGETFIELDWINDOW(View, IDC_CHANGES_TABLE);
  if (SendMessage(grid, DT_GETCURRENTROW, 0, 0) != DT_TITLEROW) return;
  const WPARAM column = static_cast<WPARAM>(SendMessage(grid, DT_GETCURRENTCOL, 0, 0));
  SendMessage(grid, DT_SORTCOLUMN, column, 1);
  SendMessage(grid, DT_SORTPREPARE, 1, 1);
  SendMessage(grid, DT_SORT, code == DTN_ENTER ? 0 : 1, 1);
}

}  // namespace

// Shows whatever ChangesShown and szChangesCaption hold, so they must be set before the call.
// Returns 0 when the view cannot be created, otherwise the result of the modal run.
int fnchanges(HWND hParentWnd, int /*iData*/, void* /*lpData*/) {
  const HVIEW view = VWCREATEVIEW(hInst, VIEW_CHANGES, hParentWnd, FNCHANGESWNDPROC, 0);
  if (view == 0) return 0;
  return Run_Modal_View(view);
}

LRESULT FNCHANGESWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  HVIEW View = VWGETVIEW(hWnd);
  switch (wMessage) {
    case WM_INITDIALOG:
      return Changes_Init(hWnd, View);
    case WM_SIZE:
      Resize_Changes(View);
      break;
    case WM_DESTROY:
      Save_Changes_Window_Position(hWnd);
      break;
    case WM_COMMAND:
      if (wParam == IDC_CHANGES_SAVE) {
        Save_Changes(hWnd);
        return 0;
      }
      // The grid's notification code is in the high word of lParam. After sorting, the message
      // still goes on to DEFVIEWPROC, as does the OK button's, which has no case here.
      if (wParam == IDC_CHANGES_TABLE) Sort_Changes(View, HIWORD(lParam));
      break;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Register_Changes_View() {
  DTConfig config;
  config.columns = {
      {"Name", "Name", DTType::Text, 80},
      {"Size then", "Then", DTType::Integer, 40},
      {"Size now", "Now", DTType::Integer, 40},
      {"Change", "Change", DTType::Integer, 40},
      {"Change %", "Percent", DTType::Text, 24},
      {"Files then", "FilesThen", DTType::Integer, 26},
      {"Files now", "FilesNow", DTType::Integer, 26},
  };
  // Cell numbers follow the order of config.columns, here and in toRecord; moving a column means
  // changing all three, and the column numbers in Changes_Init.
  config.fromRecord = [](const void* record, std::vector<DTCell>& cells, std::string& hidden) {
    const auto& r = *static_cast<const ChangeRow*>(record);
    cells.resize(7);
    cells[0].text = r.name;
    cells[1].number = r.sizeThen;
    cells[2].number = r.sizeNow;
    cells[3].number = r.sizeNow - r.sizeThen;
    cells[4].text = Change_Percent(r);
    cells[5].number = r.filesThen;
    cells[6].number = r.filesNow;
    hidden.clear();
  };
  config.toRecord = [](const std::vector<DTCell>& cells, const std::string&, void* record) {
    auto& r = *static_cast<ChangeRow*>(record);
    r.name = cells.at(0).text;
    r.sizeThen = cells.at(1).number;
    r.sizeNow = cells.at(2).number;
    r.filesThen = cells.at(5).number;
    r.filesNow = cells.at(6).number;
    // The flags have no column of their own and are recovered from the per cent text, so these
    // words must stay the ones Change_Percent returns. The change in cell 3 is not read back, as
    // it follows from the two sizes.
    r.added = cells.at(4).text == "new";
    r.gone = cells.at(4).text == "gone";
  };
  DTRegisterConfig("Changes", std::move(config));

  // clang-format off
  ViewTemplate t{.number = VIEW_CHANGES, .caption = kCaption, .x = 30, .y = 30, .cx = 440, .cy = 200, .font = "Arial", .pointSize = 8, .style = VS_POPUP | VS_SIZEBOX, .attributes = "@3D3"};
  // The two buttons side by side and a few rows of the table.
  t.minCx = 2 * 52 + 12 + 12;
  t.minCy = 80;
  t.fields = {
      {.id = IDC_CHANGES_TABLE, .kind = FieldKind::Control,       .text = "Changes", .x = 6,   .y = 6,   .cx = 428, .cy = 166, .className = "DataTbl"},
      {.id = IDC_CHANGES_OK,    .kind = FieldKind::DefPushButton, .text = "OK",      .x = 162, .y = 180, .cx = 52,  .cy = 14},
      {.id = IDC_CHANGES_SAVE,  .kind = FieldKind::PushButton,    .text = "&Save",   .x = 226, .y = 180, .cx = 52,  .cy = 14},
  };
  VWREGISTERVIEW(t);
  // clang-format on
}
