// The directory tree list (class "PICSHierList"): a list of names of the current directory of
// the DOS-style file services.
#pragma once

#include <string>

#include "platform/win.h"

constexpr UINT HL_DELETEALL = 1029;
constexpr UINT HL_FILLDIR = 1038;      // (mask, const char* pattern)
constexpr UINT HL_GETSELINDEX = 1033;  // (0, HIERSEARCH*): the selected index, -1 for none
constexpr UINT HL_GETTEXT = 1034;      // (0, HIERSEARCH*): item Index's text into *lpszText

constexpr WPARAM HL_DIRSANDFILES = 0x0010;
constexpr WPARAM HL_DIRSONLY = 0x8010;

constexpr WORD HLN_DBLCLK = 2;  // double-click or Enter on an item

// Our own: the number of items, and selecting an item (for tests and the keyboard).
constexpr UINT HL_GETCOUNT = 1100;
constexpr UINT HL_SETSEL = 1101;  // wParam index

struct HIERSEARCH {
  WORD hSubList = 0;
  int Index = 0;
  std::string* lpszText = nullptr;
};
