#include "scan/rows.h"

#include <limits>
#include <string_view>
#include <utility>

#include "disk/figures/diskfig.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/percentbar.h"
#include "platform/view.h"
#include "scan/rescan.h"
#include "scan/scanstate.h"
#include "shared/ids.h"

namespace {

std::int64_t Row_Count() {
  return SendMessage(hDataTbl, DT_GETNUMROWS, 0, 0);
}

void Append_Actual_Row() {
  SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, DT_APPENDROW);
  SendMessage(hDataTbl, DT_ADDROW, 0, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));
}

void Redisplay(HVIEW View) {
  VWUPDATESCREEN(View);
  SendMessage(hDataTbl, DT_ROWSADDED, 0, 0);
  SendMessage(hDataTbl, DT_GOTOROW, 0, 0);
}

}  // namespace

// 100 x a 64-bit size needs more than 64 bits.
__extension__ typedef __int128 Wide;

namespace {

// 100 x part / whole of a whole that may be wider than a figure (the sum of rows whose total
// stopped at the largest figure). A share too large for a percentage (a sparse file larger than
// its drive) is the largest one.
int Percent_Of_Wide(std::int64_t part, Wide whole, bool roundHalfUp) {
  if (whole <= 0 || part == 0) return 0;
  Wide scaled = static_cast<Wide>(part) * 100;
  if (roundHalfUp) scaled += whole / 2;
  const Wide percent = scaled / whole;
  if (percent > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (percent < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(percent);
}

// The sum of the rows' sizes, held wide: the base of the percentages once the total has
// reached the largest figure, so that the shares are still those of the whole.
Wide Sum_Of_Rows(std::int64_t count) {
  Wide sum = 0;
  LRESULT status = SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, 0);
  for (std::int64_t i = 0; status == 0 && i < count; ++i) {
    SendMessage(hDataTbl, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));
    status = SendMessage(hDataTbl, DT_GOTOROW, 0, static_cast<LPARAM>(i));
    sum += Actual_Spreadsheet.nColDirSize;
  }
  return sum;
}

}  // namespace

std::int64_t Subdirectory_Total(std::int64_t rows) {
  // Rows that stand for a directory below the start: all but the first two (the free-space or
  // parent row, and the row of the start directory's own files).
  return lTotalDiskDirectories + (rows > 2 ? rows - 2 : 0);
}

int Percent_Of(std::int64_t part, std::int64_t whole, bool roundHalfUp) {
  return Percent_Of_Wide(part, whole, roundHalfUp);
}

void Get_Directory_Date(const std::string& szDirectory) {
  std::string path = szDirectory;
  if (path.size() >= 4) path.resize(path.size() - 4);
  nDate = 0;
  // A drive root ("C:") has no entry of its own.
  if (path.size() <= 2) return;
  dos::ffblk entry;
  const size_t slash = path.rfind('\\');
  const std::string name = path.substr(slash + 1);
  if (name.find_first_of("*?") == std::string::npos) {
    if (dos::findfirst(path.c_str(), &entry, dos::FA_DIREC) == 0) nDate = entry.ff_fdate;
    return;
  }
  // A name with '*' or '?' in it would be searched as a pattern and could find a neighbour:
  // its own entry is the one of that exact name among its parent's directories.
  const std::string all = path.substr(0, slash + 1) + "*.*";
  for (int done = dos::findfirst(all.c_str(), &entry, dos::FA_DIREC); done == 0;
       done = dos::findnext(&entry)) {
    if ((entry.ff_attrib & dos::FA_DIREC) && entry.ff_name == name) {
      nDate = entry.ff_fdate;
      return;
    }
  }
}

Group_Sums* Rows_Summed = nullptr;

std::string Row_Path(const std::string& name) {
  const std::string_view suffix = "\\*.*";
  std::string path = name;
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.resize(path.size() - suffix.size());
  if (path.size() == 2 && path[1] == ':') path += '\\';
  return path;
}

std::string Date_Text(std::uint16_t packed) {
  if (packed == 0) return {};
  // "%04d-%02d-%02d" by hand: a year of 1980 to 2107, a month and a day below 100.
  const unsigned year = (packed >> 9) + 1980u, month = (packed >> 5) & 0x0Fu, day = packed & 0x1Fu;
  const char date[10] = {static_cast<char>('0' + year / 1000),
                         static_cast<char>('0' + year / 100 % 10),
                         static_cast<char>('0' + year / 10 % 10),
                         static_cast<char>('0' + year % 10),
                         '-',
                         static_cast<char>('0' + month / 10),
                         static_cast<char>('0' + month % 10),
                         '-',
                         static_cast<char>('0' + day / 10),
                         static_cast<char>('0' + day % 10)};
  return std::string(date, sizeof date);
}

void Insert_Row(HWND hWnd, HVIEW View, std::string& szDir, const std::string& hostDir,
                bool closedByEntry, std::int32_t date) {
  std::int64_t subdirs = nTotalSubDir - (closedByEntry ? 1 : 0);
  if (subdirs < 0) subdirs = 0;
  if (Rows_Summed) {
    // Every group below the first is a directory of the directory rescanned.
    Group_Sums& sums = *Rows_Summed;
    sums.size = dos::AddSizes(sums.size, lDirSize);
    sums.files += nCount;
    sums.subdirs += subdirs + (sums.groups > 0 ? 1 : 0);
    ++sums.groups;
    Note_Row_Links(sums.hostDir);
    nTotalSubDir = 0;
    SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETPOSITION, 0, static_cast<LPARAM>(sums.groups));
    return;
  }
  Note_Row_Links(hostDir);
  if (date >= 0)
    nDate = static_cast<std::uint16_t>(date);
  else
    Get_Directory_Date(szDir);
  lTotalDiskFiles += nCount;
  lTotalDiskDirectories += subdirs;
  const std::int64_t n = Row_Count();
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETPOSITION, 0, static_cast<LPARAM>(n));

  szDir = dos::ToUpperAscii(std::move(szDir));
  Actual_Spreadsheet.szColDirName = szDir;
  Actual_Spreadsheet.nColDirSize = lDirSize;
  Actual_Spreadsheet.nColDirTotalFiles = nCount;
  Actual_Spreadsheet.nColSubdirTotal = subdirs;
  Actual_Spreadsheet.szColDate = Date_Text(nDate);
  Actual_Spreadsheet.nColPercent = Percent_Of(lDirSize, lActualDiskSize, true);
  Actual_Spreadsheet.hostDir = hostDir;
  Append_Actual_Row();
  nTotalSubDir = 0;

  nTotDir = n;
  nTotSubdirs = Subdirectory_Total(n + 1);
  lTotFiles = lTotalDiskFiles;
  lTotSize = dos::AddSizes(lTotSize, lDirSize);
  Redisplay(View);
}

void Insert_FreeSpace_Row(HWND hWnd, HVIEW View) {
  (void)hWnd;
  Actual_Spreadsheet = Spreadsheet{};
  Actual_Spreadsheet.szColDirName = "free space";
  Actual_Spreadsheet.nColDirSize = lDiskFree;
  // Whole per cent of the capacity, as free / (capacity / 100); 0 below 100 bytes of capacity.
  const std::int64_t hundredth = lActualDiskSize / 100;
  Actual_Spreadsheet.nColPercent = hundredth > 0 ? static_cast<int>(lDiskFree / hundredth) : 0;
  Append_Actual_Row();
  nTotalSubDir = 0;
  nTotDir = nRows;
  nTotSubdirs = Subdirectory_Total(nRows);
  lTotFiles = lTotalDiskFiles;
  lTotSize = lDiskFree;
  Redisplay(View);
}

void Recalc_Percent() {
  const std::int64_t count = Row_Count();
  Wide base = NotCompleteScan == 1 ? lActualDiskSize : lTotSize;
  if (NotCompleteScan != 1 && lTotSize == std::numeric_limits<std::int64_t>::max())
    base = Sum_Of_Rows(count);
  LRESULT status = SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, 0);
  for (std::int64_t i = 0; status == 0 && i < count; ++i) {
    SendMessage(hDataTbl, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));
    status = SendMessage(hDataTbl, DT_GOTOROW, 0, static_cast<LPARAM>(i));
    Actual_Spreadsheet.nColPercent = Percent_Of_Wide(Actual_Spreadsheet.nColDirSize, base, false);
    SendMessage(hDataTbl, DT_PUTROW, 1, reinterpret_cast<LPARAM>(&Actual_Spreadsheet));
  }
}

bool Read_Cursor_Row(Spreadsheet* row, std::int64_t* position) {
  const LRESULT pos = SendMessage(hDataTbl, DT_GETCURSORROW, 0, 0);
  if (pos < 0 || SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, pos) != 0) return false;
  if (SendMessage(hDataTbl, DT_GETROW, DT_CURRENT, reinterpret_cast<LPARAM>(row)) != 0)
    return false;
  if (position) *position = pos;
  return true;
}
