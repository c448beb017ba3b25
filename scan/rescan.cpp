#include "scan/rescan.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "disk/figures/diskfig.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/percentbar.h"
#include "platform/view.h"
#include "scan/fields.h"
#include "scan/rows.h"
#include "scan/scancmd.h"
#include "scan/scanstate.h"
#include "scan/walker.h"
#include "shared/ids.h"

namespace {

struct FileIdHash {
  std::size_t operator()(const dos::FileId& f) const {
    return std::hash<std::uint64_t>()(f.ino * 0x9E3779B97F4A7C15ull ^ f.dev);
  }
};

// Which row holds each file with several links: the row by its host directory.
struct Link_Owners {
  std::vector<std::string> rows;
  std::unordered_map<std::string, std::uint32_t> rowIndex;
  std::unordered_map<dos::FileId, std::uint32_t, FileIdHash> owner;

  std::uint32_t Row(const std::string& hostDir) {
    auto [at, added] = rowIndex.emplace(hostDir, static_cast<std::uint32_t>(rows.size()));
    if (added) rows.push_back(hostDir);
    return at->second;
  }
  void Add(const std::vector<dos::FileId>& files, const std::string& hostDir, bool replace) {
    if (files.empty()) return;
    const std::uint32_t r = Row(hostDir);
    for (const dos::FileId& f : files) {
      if (replace)
        owner[f] = r;
      else
        owner.emplace(f, r);
    }
  }
  // The files held by rows other than `hostDir`.
  std::vector<dos::FileId> Held_By_Others(const std::string& hostDir) const {
    auto self = rowIndex.find(hostDir);
    std::vector<dos::FileId> files;
    for (const auto& [file, r] : owner) {
      if (self == rowIndex.end() || r != self->second) files.push_back(file);
    }
    return files;
  }
  void Forget_Row(const std::string& hostDir) {
    auto self = rowIndex.find(hostDir);
    if (self == rowIndex.end()) return;
    std::erase_if(owner, [r = self->second](const auto& entry) { return entry.second == r; });
  }
  void Clear() { *this = Link_Owners{}; }
};

}  // namespace

static Link_Owners Walk_Links;       // the rows of the walk running
static Link_Owners Full_Scan_Links;  // the rows of the last full scan (the top-level table)
static Link_Owners Drill_Links;      // the rows of the last drill-down

void Note_Row_Links(const std::string& hostDir) {
  Walk_Links.Add(dos::TakeCountedLinks(), hostDir, false);
}

void Keep_Walk_Links(bool fullScan) {
  (fullScan ? Full_Scan_Links : Drill_Links) = std::move(Walk_Links);
  Walk_Links.Clear();
  if (fullScan) Drill_Links.Clear();
}

namespace {

constexpr UINT kStandardBeep = static_cast<UINT>(-1);

// Everything of the scan state that a walk changes and that the table and its commands rely on
// afterwards; the rescan puts it back, and changes only what the new figures change.
struct Saved_State {
  std::int64_t lDirSize, nCount, nTotalSubDir, lTotalDiskFiles, lTotalDiskDirectories,
      nTotalRootSubdirectories;
  int NotCompleteScan;
  std::string szPreviousFileSpec, szPreviousHostDir;
  std::uint16_t nDate;
  std::int32_t nPreviousDate;

  static Saved_State Take() {
    return {::lDirSize,
            ::nCount,
            ::nTotalSubDir,
            ::lTotalDiskFiles,
            ::lTotalDiskDirectories,
            ::nTotalRootSubdirectories,
            ::NotCompleteScan,
            ::szPreviousFileSpec,
            ::szPreviousHostDir,
            ::nDate,
            ::nPreviousDate};
  }
  void Put_Back() const {
    ::lDirSize = lDirSize;
    ::nCount = nCount;
    ::nTotalSubDir = nTotalSubDir;
    ::lTotalDiskFiles = lTotalDiskFiles;
    ::lTotalDiskDirectories = lTotalDiskDirectories;
    ::nTotalRootSubdirectories = nTotalRootSubdirectories;
    ::NotCompleteScan = NotCompleteScan;
    ::szPreviousFileSpec = szPreviousFileSpec;
    ::szPreviousHostDir = szPreviousHostDir;
    ::nDate = nDate;
    ::nPreviousDate = nPreviousDate;
  }
};

bool Is_Below(const std::string& dir, const std::string& parent) {
  return dir.size() > parent.size() && dir.compare(0, parent.size(), parent) == 0 &&
         (dir[parent.size()] == '/' || parent == "/");
}

// The new figures of a row.
struct Row_Figures {
  std::int64_t size = 0, files = 0, subdirs = 0;
  std::string date;
};

// Sums the own files of the current directory (a row of a directory's own files: its
// subdirectories are other rows). Stop is served in a long directory.
void Sum_Own_Files(HVIEW View, Group_Sums* sums) {
  dos::ffblk file;
  for (int done = dos::findfirst("*.*", &file, 0x27); done == 0; done = dos::findnext(&file)) {
    if ((sums->files & 4095) == 4095) {
      Cancel_Pressed(View);
      if (!Scanning_In_Progress) return;
    }
    ++sums->files;
    sums->size = dos::AddSizes(sums->size, file.ff_fsize);
  }
  Note_Row_Links(sums->hostDir);
}

// Walks the current directory, the directory of `target`, alone. False when the walk was
// stopped (or gave up); the figures are then not to be used.
bool Walk_Row(HWND hWnd, HVIEW View, const Spreadsheet& target, bool ownFiles,
              const std::vector<dos::FileId>& heldByOthers, Row_Figures* out) {
  const std::string cwd = dos::getcwd();
  const std::string spec =
      dos::ToLowerAscii(cwd + (cwd.empty() || cwd.back() != '\\' ? "\\" : "") + "*.*");
  Group_Sums sums;
  sums.hostDir = target.hostDir;
  Walk_Links.Clear();
  lDirSize = nCount = nTotalSubDir = 0;
  lTotalDiskFiles = lTotalDiskDirectories = 0;
  NotCompleteScan = 0;
  szPreviousFileSpec = spec;
  szPreviousHostDir = dos::current_host_dir();
  nPreviousDate = -1;

  dos::BeginWalk();
  dos::CountLinksAsSeen(heldByOthers);
  Scanning_In_Progress = 1;
  Protect_Fields(hWnd, View);
  Rows_Summed = &sums;
  const std::int64_t range = ownFiles ? 1 : Get_Total_Root_Subdirectories() + 1;
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETRANGE, 0, static_cast<LPARAM>(range));
  if (ownFiles) {
    Sum_Own_Files(View, &sums);
  } else {
    Get_Sizes(hWnd, View);
    Insert_Row(hWnd, View, szPreviousFileSpec, szPreviousHostDir, false);
  }
  SendDlgItemMessage(hWnd, IDC_PERCENTBAR, PB_SETPOSITION, 0, static_cast<LPARAM>(range));
  Rows_Summed = nullptr;
  dos::EndWalk();
  const bool stopped = NotCompleteScan != 0 || !Scanning_In_Progress;
  Unprotect_Fields(hWnd, View);
  Scanning_In_Progress = 0;
  if (stopped) return false;
  out->size = sums.size;
  out->files = sums.files;
  out->subdirs = ownFiles ? 0 : sums.subdirs;
  Get_Directory_Date(target.szColDirName);
  out->date = Date_Text(nDate);
  return true;
}

// Rewrites the percentages of the snapshot's rows as Recalc_Percent does for the table.
void Recalc_Root_Percent() {
  const std::int64_t base = LastFullScanIncomplete ? lActualDiskSize : Root_Array.lRootTotSize;
  for (Root_Struct& r : Root_Array.rows) r.nColPercent = Percent_Of(r.nColDirSize, base, false);
}

// Applies the change of one row (and the free space) to the rows of the table: the row whose
// host directory is `hostDir` takes `figures`, "free space" the new free space.
void Update_Table(const std::string& hostDir, const Row_Figures& figures) {
  Spreadsheet r;
  DTForEachRow(hDataTbl, r, [&] {
    if (!r.hostDir.empty() && r.hostDir == hostDir) {
      r.nColDirSize = figures.size;
      r.nColDirTotalFiles = figures.files;
      r.nColSubdirTotal = figures.subdirs;
      r.szColDate = figures.date;
    } else if (r.hostDir.empty() && r.szColDirName == "free space") {
      r.nColDirSize = lDiskFree;
    } else {
      return;
    }
    SendMessage(hDataTbl, DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r));
  });
}

}  // namespace

void Rescan_Row(HWND hWnd, HVIEW View) {
  Spreadsheet target;
  if (Walk_Running || !Read_Cursor_Row(&target) || target.hostDir.empty()) {
    MessageBeep(kStandardBeep);
    return;
  }
  const bool topTable = szTableDir.size() == 3;
  const bool ownFiles = target.hostDir == szTableHostDir;
  const std::string returnTo = dos::current_host_dir();
  if (dos::chdir_host(target.hostDir) != 0) {
    MessageBeep(kStandardBeep);
    VWSETVIEWDSLTEXT(View, ("Cannot enter " + Row_Path(target.szColDirName)).c_str());
    return;
  }
  Walk_Running = 1;
  const int drive = dos::getdisk();

  // The top-level row that holds the directory: in the top-level table the row itself.
  const Root_Struct* top = nullptr;
  for (const Root_Struct& r : Root_Array.rows) {
    if (r.hostDir.empty()) continue;
    const bool holds = r.hostDir == target.hostDir || (r.hostDir != Root_Array.tableHostDir &&
                                                       Is_Below(target.hostDir, r.hostDir));
    if (holds && (!top || r.hostDir.size() > top->hostDir.size())) top = &r;
  }
  const std::string topHostDir = top ? top->hostDir : std::string();

  std::vector<dos::FileId> held =
      (topTable ? Full_Scan_Links : Drill_Links).Held_By_Others(target.hostDir);
  if (!topTable) {
    const std::vector<dos::FileId> others = Full_Scan_Links.Held_By_Others(topHostDir);
    held.insert(held.end(), others.begin(), others.end());
  }

  const Saved_State saved = Saved_State::Take();
  Row_Figures figures;
  const bool done = Walk_Row(hWnd, View, target, ownFiles, held, &figures);
  saved.Put_Back();
  dos::chdir_host(returnTo);

  if (done) {
    const std::int64_t dSize = figures.size - target.nColDirSize;
    const std::int64_t dFiles = figures.files - target.nColDirTotalFiles;
    const std::int64_t dSubdirs = figures.subdirs - target.nColSubdirTotal;
    const std::int64_t oldFree = lDiskFree;
    Get_Disk_Size(View, drive + 1);
    Get_Disk_Free(View, drive + 1);
    const std::int64_t dFree = lDiskFree - oldFree;

    Update_Table(target.hostDir, figures);
    lTotSize += dSize + (topTable ? dFree : 0);
    lTotFiles += dFiles;
    nTotSubdirs += dSubdirs;
    // The shares are those of the walk that made the table: the top-level table's of the last
    // full scan.
    const int incomplete = NotCompleteScan;
    if (topTable) NotCompleteScan = LastFullScanIncomplete;
    Recalc_Percent();
    NotCompleteScan = incomplete;

    if (Root_Array_Ready) {
      for (Root_Struct& r : Root_Array.rows) {
        if (top && r.hostDir == topHostDir) {
          r.nColDirSize += dSize;
          r.nColDirTotalFiles += dFiles;
          r.nColSubdirTotal += dSubdirs;
          if (topTable) r.szColDate = figures.date;
        } else if (r.hostDir.empty() && r.szColDirName == "free space") {
          r.nColDirSize = lDiskFree;
        }
      }
      Root_Array.lRootTotSize += (top ? dSize : 0) + dFree;
      Root_Array.lRootTotFiles += top ? dFiles : 0;
      Root_Array.nRootTotSubdirs += top ? dSubdirs : 0;
      Recalc_Root_Percent();
    }

    // The row holds what its walk counted now; in the snapshot, its top-level row holds it too.
    std::vector<dos::FileId> counted;
    for (const auto& entry : Walk_Links.owner) counted.push_back(entry.first);
    Link_Owners& table = topTable ? Full_Scan_Links : Drill_Links;
    table.Forget_Row(target.hostDir);
    table.Add(counted, target.hostDir, true);
    if (!topTable && top) Full_Scan_Links.Add(counted, topHostDir, false);
  }
  Walk_Links.Clear();
  SendMessage(hDataTbl, DT_ROWSADDED, 0, 0);
  VWUPDATESCREEN(View);
  MessageBeep(kStandardBeep);
  VWSETVIEWDSLTEXT(View, "Scan Complete");
  Walk_Finished(hWnd);
}
