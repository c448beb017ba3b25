#include "scan/walker.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/figures/slack.h"
#include "platform/dosfs.h"
#include "platform/view.h"
#include "scan/rows.h"
#include "scan/scanstate.h"
#include "shared/ids.h"

namespace {

bool Is_Dot_Entry(const std::string& name) {
  return name == "." || name == "..";
}

// The status line's text of a group closed: "<spec> totdir size = N, totdir count = N", made in
// one buffer that every group reuses.
const char* Group_Status(const std::string& spec) {
  static std::string text;
  char number[24];
  auto append = [](std::string& to, std::int64_t value, char* buffer) {
    to.append(buffer, std::to_chars(buffer, buffer + 24, value).ptr);
  };
  text.assign(spec);
  text += " totdir size = ";
  append(text, lDirSize, number);
  text += ", totdir count = ";
  append(text, nCount, number);
  return text.c_str();
}

// A group change: the group that was open becomes a row and the directory `spec` (of the packed
// date `date`, as its parent's listing gave it) opens the next group.
void Change_Group(HWND hwnd, HVIEW View, std::string spec, std::string hostDir,
                  std::uint16_t date) {
  std::string closed = std::move(szPreviousFileSpec);
  std::string closedHost = std::move(szPreviousHostDir);
  const std::int32_t closedDate = nPreviousDate;
  szPreviousFileSpec = std::move(spec);
  szPreviousHostDir = std::move(hostDir);
  nPreviousDate = date;
  VWSETVIEWDSLTEXT(View, Group_Status(closed));
  Insert_Row(hwnd, View, closed, closedHost, true, closedDate);
  nCount = 0;
  lDirSize = 0;
}

// Adds sums of files and directories to the current group; a file with several links counts
// its size at its first place in the walk.
void Add_Sums(const dos::SubtreeTotals& sums) {
  nCount += sums.files;
  lDirSize = dos::AddSizes(lDirSize, sums.bytes);
  nTotalSubDir += sums.dirs;
  if (Count_Slack) {
    for (int i = 0; i < 6; ++i) overhang[i] = dos::AddCounts(overhang[i], sums.overhang[i]);
    bytecount = dos::AddCounts(bytecount, static_cast<std::uint64_t>(sums.bytes));
    allocbytes = dos::AddCounts(allocbytes, static_cast<std::uint64_t>(sums.alloc));
  }
  for (const dos::LinkedFile& link : sums.links) {
    if (!dos::CountLinkOnce(link.dev, link.ino)) continue;
    lDirSize = dos::AddSizes(lDirSize, link.size);
    if (Count_Slack) {
      bytecount = dos::AddCounts(bytecount, static_cast<std::uint64_t>(link.size));
      allocbytes = dos::AddCounts(allocbytes, static_cast<std::uint64_t>(link.alloc));
      dos::AddSlack(static_cast<std::uint64_t>(link.size), overhang);
    }
  }
}

// Adds the files of the current directory to the current group. The current directory is
// searched by its bare pattern: its path would name the same directory, and building that path
// at every level would make a deep walk quadratic.
void Add_Files(HVIEW View) {
  dos::SubtreeTotals sums;
  if (dos::SubtreesOn() && dos::SumFilesHere(&sums) == 0) {
    Add_Sums(sums);
    return;
  }
  dos::ffblk file;
  for (int done = dos::findfirst("*.*", &file, 0x27); done == 0; done = dos::findnext(&file)) {
    // Stop and the window are served inside a long directory too: the group then holds the
    // files counted up to there.
    if ((nCount & 4095) == 4095) {
      Cancel_Pressed(View);
      if (!Scanning_In_Progress) break;
    }
    ++nCount;
    lDirSize = dos::AddSizes(lDirSize, file.ff_fsize);
    if (Count_Slack) ProcessFile(file);
  }
}

// How many directories directly below the start are summed ahead of the one the walk is in:
// enough that the summing threads go on while the walk's thread paints a frame of the window
// (a few milliseconds, the first one the longest) on a tree of many small top-level directories.
constexpr std::size_t kSummedAhead = 512;

// The directories of this walk that did not answer, for the status field's tooltip.
std::vector<std::string> Not_Answering;
// The host paths of the directories that the settings kept this walk out of.
std::vector<std::string> Excluded_Paths;

// Names a directory of this walk that did not answer, once: the status line shows it while the
// walk goes on, and the tooltip lists it after the walk.
void Note_Not_Answering(HVIEW View, std::string line) {
  if (std::find(Not_Answering.begin(), Not_Answering.end(), line) != Not_Answering.end()) return;
  VWSETVIEWDSLTEXT(View, line.c_str());
  Not_Answering.push_back(std::move(line));
}

// Names the directories whose step on the drive's own file system did not answer.
void Name_Not_Answering(HVIEW View) {
  for (const std::string& path : dos::TakeNotAnswering())
    Note_Not_Answering(View, path + " not answering");
}

// Whether the directory `name` of the current directory is one that the walk does not enter
// by the settings' EXCLUDE section; it is noted when it is.
bool Excluded(const std::string& name) {
  std::string path;
  if (!dos::ExcludedHere(name, &path)) return false;
  Excluded_Paths.push_back(std::move(path));
  return true;
}

// The DOS path of the subdirectory `name` of the current directory. It starts with ".", so that
// a host name such as "c:" or "x:y" is entered as itself and never read as a drive.
std::string Below_Here(const std::string& name) {
  return ".\\" + name;
}

// The spec of a directory directly below the start directory.
std::string Child_Spec(const std::string& startPath, const std::string& name) {
  std::string spec = startPath;
  if (spec.empty() || spec.back() != '\\') spec += '\\';
  return spec + name + "\\*.*";
}

// Gives up the walk where it stands when ".." no longer leads back the way it came (a directory
// was moved during the scan): the walk stops as on Stop, without the box, and returns to its
// start directory.
void Stop_Moved_Walk(const std::string& startHostDir) {
  Scanning_In_Progress = 0;
  NotCompleteScan = 1;
  dos::chdir_host(startHostDir);
}

// The plain walk of the directories below the current one, one directory after the other.
// With `groups`, the current directory is the start and each directory directly below it opens
// a group. Returns false when it gave up because ".." no longer led back (it is then back in
// the start directory, `startHostDir`).
bool Walk_Plain(HWND hwnd, HVIEW View, const std::string& startPath,
                const std::string& startHostDir, bool groups) {
  // One open subdirectory search per level of the walk, from the current directory down.
  std::vector<dos::ffblk> searches(1);
  bool fresh = true;
  while (!searches.empty()) {
    dos::ffblk& search = searches.back();
    const int done = fresh ? dos::findfirst("*.*", &search, dos::FA_DIREC | dos::FA_DIRONLY)
                           : dos::findnext(&search);
    fresh = false;
    Name_Not_Answering(View);
    // A stopped walk enters nothing more: it leaves each open level for its parent.
    if (done != 0 || !Scanning_In_Progress) {
      searches.pop_back();
      if (searches.empty()) break;
      if (dos::chdir("..") != 0) {
        Stop_Moved_Walk(startHostDir);
        return false;
      }
      continue;
    }
    if (!(search.ff_attrib & dos::FA_DIREC) || Is_Dot_Entry(search.ff_name)) continue;

    const bool topLevel = groups && searches.size() == 1;
    ++nTotalSubDir;
    if (Excluded(search.ff_name) || dos::chdir(Below_Here(search.ff_name).c_str()) != 0) {
      Name_Not_Answering(View);
      // Skipped, but still a directory of its group; one directly below the start still gets
      // its row (no bytes, no files, its date).
      if (topLevel) {
        Change_Group(hwnd, View, Child_Spec(startPath, search.ff_name),
                     startHostDir + "/" + dos::HostNameOf(search.ff_name), search.ff_fdate);
      }
      continue;
    }
    if (Walk_Enter_Hook) Walk_Enter_Hook(search.ff_name);
    Cancel_Pressed(View);
    if (topLevel) {
      Change_Group(hwnd, View, Child_Spec(startPath, search.ff_name), dos::current_host_dir(),
                   search.ff_fdate);
    }
    // Nothing found after a stop counts: the directory's files neither.
    if (Scanning_In_Progress) Add_Files(View);
    searches.emplace_back();
    fresh = true;
  }
  return true;
}

// Takes the sums of subtree `ticket` into *sums. Waiting for them, the window is served every
// few milliseconds; a stop meanwhile gives the wait up (ECANCELED).
int Take_Sums(HVIEW View, std::uint64_t ticket, dos::SubtreeTotals* sums) {
  auto serve = [View] {
    Cancel_Pressed(View);
    if (Walk_Wait_Hook) Walk_Wait_Hook();
    return Scanning_In_Progress != 0;
  };
  return dos::TakeSubtree(ticket, sums, serve);
}

// Adds the sums of a subtree to the current group, with the directories it excluded, and names
// those below it that did not answer.
void Add_Subtree_Sums(HVIEW View, dos::SubtreeTotals& sums, const std::string& startPath) {
  Add_Sums(sums);
  for (std::string& path : sums.excluded) Excluded_Paths.push_back(std::move(path));
  // A directory whose reading did not answer was given up, as one that cannot be entered: the
  // status line names it.
  for (const std::string& below : sums.stuck) {
    std::string path = startPath;
    if (path.empty() || path.back() != '\\') path += '\\';
    Note_Not_Answering(View, path + below + " not answering");
  }
}

// Adds the sums of the subtree of the current directory to the current group: `sums`, as
// TakeSubtree gave them with result `err` (ENOENT: none taken yet; `ticket` is taken then, or
// the current directory is summed now when there is none). A stop meanwhile adds nothing.
void Add_Subtree(HVIEW View, std::uint64_t ticket, dos::SubtreeTotals sums, int err,
                 const std::string& startPath) {
  if (err == ENOENT && ticket != 0) err = Take_Sums(View, ticket, &sums);
  if (err == ECANCELED) return;
  // A subtree given up as not answering is not summed again: it would only wait once more.
  if (sums.stuck.empty() && (err != 0 || sums.err != 0 || !dos::CurrentDirIs(sums.dev, sums.ino))) {
    // Summed before the walk came here, and something else since: the directory entered is
    // summed now.
    sums = dos::SubtreeTotals{};
    if (Take_Sums(View, dos::QueueSubtree(true), &sums) != 0) return;
  }
  Add_Subtree_Sums(View, sums, startPath);
}

// The host path of the directory `hostName` of the host directory `dir`, spelled as
// current_host_dir() spells it once the walk has entered it.
std::string Host_Below(const std::string& dir, std::string_view hostName) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += hostName;
  return path;
}

// The group of the directory `search` found directly below the start, when its subtree's sums
// (`ticket`) stand for it without the walk entering it (dos::StillListed): the walk's thread
// then makes no step of its own there. Returns false when the walk is to enter it as before,
// with what was taken (*sums, *err: ENOENT when nothing was) and whether the hook was called
// (*entered).
bool Merge_Listed(HWND hwnd, HVIEW View, const dos::ffblk& search, std::uint64_t ticket,
                  const std::string& startPath, const std::string& startHostDir,
                  dos::SubtreeTotals* sums, int* err, bool* entered) {
  dos::ListedDir listed;
  if (ticket == 0 || !dos::MergesWithoutEntering() || !dos::LastListedDir(&listed)) return false;
  std::string spec = Child_Spec(startPath, search.ff_name);
  *err = Take_Sums(View, ticket, sums);
  if (*err == ECANCELED) {
    // Stopped while it was summed: its group is open, and nothing of it counts.
    Change_Group(hwnd, View, std::move(spec), Host_Below(startHostDir, listed.hostName),
                 search.ff_fdate);
    return true;
  }
  if (*err != 0 || sums->err != 0 || !dos::StillListed(listed, *sums)) return false;
  if (Walk_Enter_Hook) {
    Walk_Enter_Hook(search.ff_name);
    dos::TreeMayHaveChanged();
  }
  // A fault of the test seam armed meanwhile: the directory is walked as the plain walk does.
  if (!dos::SubtreesOn()) {
    *entered = true;
    return false;
  }
  Cancel_Pressed(View);
  Change_Group(hwnd, View, std::move(spec), Host_Below(startHostDir, listed.hostName),
               search.ff_fdate);
  if (Scanning_In_Progress) Add_Subtree_Sums(View, *sums, startPath);
  return true;
}

// The walk below the start directory when its subtrees are summed on other threads: the sums
// of each directory directly below the start, queued some directories ahead, are added to its
// group in the walk's order. Where they stand for the directory listed (Merge_Listed), it is
// not entered; otherwise it is entered as the plain walk enters it.
void Walk_Summed(HWND hwnd, HVIEW View, const std::string& startPath,
                 const std::string& startHostDir) {
  // Two searches of the start directory: one queues the subtrees ahead, the other takes them.
  // The one that takes them searches last before each step, so the step goes to what it found.
  dos::ffblk ahead, search;
  std::deque<std::uint64_t> tickets;
  bool aheadFresh = true, aheadDone = false, fresh = true;
  for (;;) {
    // Queued a batch at a time (the summing threads share one queue), and handed to them when
    // the walk first waits for one.
    if (tickets.size() < kSummedAhead / 2) {
      while (!aheadDone && tickets.size() < kSummedAhead) {
        const int got = aheadFresh ? dos::findfirst("*.*", &ahead, dos::FA_DIREC | dos::FA_DIRONLY)
                                   : dos::findnext(&ahead);
        aheadFresh = false;
        if (got != 0)
          aheadDone = true;
        else if ((ahead.ff_attrib & dos::FA_DIREC) && !Is_Dot_Entry(ahead.ff_name) &&
                 !dos::ExcludedHere(ahead.ff_name, nullptr))
          tickets.push_back(dos::QueueSubtree());
      }
    }
    const int done = fresh ? dos::findfirst("*.*", &search, dos::FA_DIREC | dos::FA_DIRONLY)
                           : dos::findnext(&search);
    fresh = false;
    Name_Not_Answering(View);
    if (done != 0 || !Scanning_In_Progress) break;
    if (!(search.ff_attrib & dos::FA_DIREC) || Is_Dot_Entry(search.ff_name)) continue;
    if (Excluded(search.ff_name)) {
      // Not entered, and not queued ahead: a directory that cannot be entered, with its row.
      ++nTotalSubDir;
      Change_Group(hwnd, View, Child_Spec(startPath, search.ff_name),
                   startHostDir + "/" + dos::HostNameOf(search.ff_name), search.ff_fdate);
      continue;
    }
    std::uint64_t ticket = 0;
    if (!tickets.empty()) {
      ticket = tickets.front();
      tickets.pop_front();
    }
    ++nTotalSubDir;
    dos::SubtreeTotals sums;
    int taken = ENOENT;
    bool entered = false;
    if (Merge_Listed(hwnd, View, search, ticket, startPath, startHostDir, &sums, &taken, &entered))
      continue;
    if (dos::chdir(Below_Here(search.ff_name).c_str()) != 0) {
      Name_Not_Answering(View);
      Change_Group(hwnd, View, Child_Spec(startPath, search.ff_name),
                   startHostDir + "/" + dos::HostNameOf(search.ff_name), search.ff_fdate);
      continue;
    }
    if (Walk_Enter_Hook && !entered) {
      Walk_Enter_Hook(search.ff_name);
      dos::TreeMayHaveChanged();
    }
    Cancel_Pressed(View);
    Change_Group(hwnd, View, Child_Spec(startPath, search.ff_name), dos::current_host_dir(),
                 search.ff_fdate);
    if (!dos::SubtreesOn()) {
      // A fault of the test seam waits: this directory is walked as the plain walk does it.
      if (Scanning_In_Progress) Add_Files(View);
      if (!Walk_Plain(hwnd, View, startPath, startHostDir, false)) break;
    } else if (Scanning_In_Progress) {
      Add_Subtree(View, ticket ? ticket : dos::QueueSubtree(true), std::move(sums), taken,
                  startPath);
    }
    if (dos::chdir("..") != 0) {
      Stop_Moved_Walk(startHostDir);
      break;
    }
  }
}

// For its lifetime, the window is served while the walk waits on the host; `stoppable`: a stop
// gives the wait up.
class Serving {
 public:
  Serving(HVIEW View, bool stoppable) {
    dos::SetWaitPump([View, stoppable] {
      Cancel_Pressed(View);
      if (Walk_Wait_Hook) Walk_Wait_Hook();
      return !stoppable || Scanning_In_Progress != 0;
    });
  }
  ~Serving() { dos::SetWaitPump(nullptr); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

}  // namespace

void (*Walk_Enter_Hook)(const std::string& dosName) = nullptr;
void (*Walk_Wait_Hook)() = nullptr;

int Cancel_Pressed(HVIEW View) {
  (void)View;
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit belongs to the outer loop: give it back and let the walk unwind.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (!Abort) return 0;
  Abort = 0;
  MessageBox(0, "Scanning stopped", "Exit pressed.", MB_ICONSTOP | MB_OK | MB_TASKMODAL);
  NotCompleteScan = 1;
  return 1;
}

std::int64_t Get_Total_Root_Subdirectories() {
  // A start directory of a million entries takes a while to read: the window is served, and a
  // stop during a walk gives the count up.
  Serving serving(hViewMainView, Scanning_In_Progress != 0);
  nTotalRootSubdirectories = 0;
  dos::ffblk entry;
  for (int done = dos::findfirst("*.*", &entry, dos::FA_DIREC); done == 0;
       done = dos::findnext(&entry)) {
    if ((entry.ff_attrib & dos::FA_DIREC) && !Is_Dot_Entry(entry.ff_name))
      ++nTotalRootSubdirectories;
  }
  return nTotalRootSubdirectories;
}

int Get_Sizes(HWND hwnd, HVIEW View) {
  if (!Scanning_In_Progress) return 1;
  Cancel_Pressed(View);
  Serving serving(View, true);
  const std::string startPath = dos::getcwd();
  const std::string startHostDir = dos::current_host_dir();
  // The start directory's own files form the group the walk begins with.
  Add_Files(View);
  Not_Answering.clear();
  Excluded_Paths.clear();
  VWSETVIEWDSLTIP(View, "");
  if (dos::SubtreesOn())
    Walk_Summed(hwnd, View, startPath, startHostDir);
  else
    Walk_Plain(hwnd, View, startPath, startHostDir, true);
  Name_Not_Answering(View);
  // The threads find them in an order of their own: the list is in one order whatever they did.
  std::sort(Excluded_Paths.begin(), Excluded_Paths.end());
  // After the walk, the status field's tooltip lists what did not answer, and says how many
  // directories the settings excluded.
  std::string list;
  for (const std::string& line : Not_Answering) list += (list.empty() ? "" : "\n") + line;
  if (!Excluded_Paths.empty()) {
    list += list.empty() ? "" : "\n";
    list += Excluded_Paths.size() == 1
                ? std::string("1 directory excluded")
                : std::to_string(Excluded_Paths.size()) + " directories excluded";
    list += " (EXCLUDE in the settings)";
  }
  VWSETVIEWDSLTIP(View, list.c_str());
  return 1;
}

const std::vector<std::string>& Walk_Excluded() {
  return Excluded_Paths;
}

const std::vector<std::string>& Walk_Not_Answering() {
  return Not_Answering;
}
