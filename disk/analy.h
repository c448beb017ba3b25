// The Disk Waste window (view 800).
#pragma once

#include <string>

#include "platform/win.h"

int fnanaly(HWND hParentWnd, int iData, void* lpData);
LRESULT FNANALYWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
int Analyze_Stats(HVIEW View);
void Check_Cluster_Box(HVIEW View, int nSize);

// The twelve figure texts, kept from one opening to the next.
extern std::string sz2K, sz4K, sz8K, sz16K, sz32K, sz64K;
extern std::string sz2KP, sz4KP, sz8KP, sz16KP, sz32KP, sz64KP;
// The drive's own line: bytes allocated beyond the files' sizes (negative: saved) and its share.
extern std::string szDrive, szDriveP;

void Register_Analy_View();
