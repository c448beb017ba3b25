// The directory walker: visits every file below the start directory, depth first, adding each to
// the current group and to the slack totals, and emits a row whenever the walk moves on from one
// directory directly below the start directory to the next.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

// Walks the current directory. The caller has opened the group the walk begins with on it
// (szPreviousFileSpec, "<path>\*.*", and szPreviousHostDir): the start directory's own files go
// to that group, and the caller turns the last group into a row. Returns 1 (also when no walk is
// running). The walk keeps its own stack, so any depth the host allows is walked
// without deep recursion; it returns in the directory it started in, also after a stop. On
// several threads (dos::SubtreesOn) it adds the sums of the subtrees of the directories directly
// below the start, made on the other threads, in its own order, and enters one of them itself
// only where its sums cannot be shown to stand for the directory listed (dos::StillListed); on
// one thread it enters every directory. Nothing found after a stop counts: a stop noticed on
// entering a directory leaves that directory's group open, with nothing of it counted.
int Get_Sizes(HWND hwnd, HVIEW View);
// The host paths of the directories the last walk did not enter because the settings' EXCLUDE
// section names them, in bytewise order; each also counts as a directory that cannot be entered.
const std::vector<std::string>& Walk_Excluded();
// The directories the last walk gave up as not answering, each as the status line named it
// ("X:\D not answering"), in the order they were met.
const std::vector<std::string>& Walk_Not_Answering();
// Counts the directories directly below the current directory into nTotalRootSubdirectories.
std::int64_t Get_Total_Root_Subdirectories();
// Lets the window handle its waiting messages (a click on Stop arrives here); when Stop was
// pressed, shows "Scanning stopped" and marks the scan incomplete. Returns 1 when it noticed a
// stop.
int Cancel_Pressed(HVIEW View);

// Called each time the walk has entered a directory, before that directory's message draining
// (tests stop or disturb a walk in its middle through it): every directory on one thread, those
// directly below the start on several, where a directory whose sums stand for it counts as
// entered once they are taken. Null by default.
extern void (*Walk_Enter_Hook)(const std::string& dosName);
// Called every few milliseconds while the walk waits on the host (a step on a drive's worker, a
// long read), before it looks whether it was stopped: the report without a window turns a
// Ctrl+C into a stop there. Null by default.
extern void (*Walk_Wait_Hook)();
