// Common dialogs (Save, Font) and the help viewer.
#pragma once

#include <string>

#include "platform/win.h"

// The Save dialog. `filter` holds pairs of description and pattern separated by '\0' and ended
// by "\0\0", as on the old system ("text file (*.txt)\0*.TXT\0\0").
constexpr DWORD OFN_OVERWRITEPROMPT = 0x0002;
constexpr DWORD OFN_HIDEREADONLY = 0x0004;
struct OPENFILENAME {
  DWORD lStructSize = 0;
  HWND hwndOwner = 0;
  const char* lpstrFilter = nullptr;
  DWORD nFilterIndex = 0;
  std::string* file = nullptr;            // in: initial name; out: the chosen absolute path
  std::string* fileTitle = nullptr;       // out: the name without its directory
  const char* lpstrInitialDir = nullptr;  // nullptr = the process's working directory
  const char* lpstrTitle = nullptr;
  DWORD Flags = 0;
  const char* lpstrDefExt = nullptr;  // nullptr = no default extension
};
// Returns non-zero when the user chose a file (after confirming an overwrite when asked). The
// dialog opens in lpstrInitialDir, or the folder of an absolute initial name; where that folder
// cannot be listed (gone, or on a share that does not answer within the bound) it shows the
// home directory and says why. No look at the file system runs on the window's thread.
BOOL GetSaveFileName(OPENFILENAME* ofn);

// The logical-font record, with the old system's field widths.
struct LOGFONT {
  std::int16_t lfHeight = 0;  // negative: character height in pixels; positive: cell height
  std::int16_t lfWidth = 0;
  std::int16_t lfEscapement = 0;
  std::int16_t lfOrientation = 0;
  std::int16_t lfWeight = 0;  // 400 normal, 700 bold
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[32] = {};  // at most 31 characters and a terminator
};

constexpr DWORD CF_SCREENFONTS = 0x0001;
constexpr DWORD CF_EFFECTS = 0x0100;
constexpr std::uint16_t SCREEN_FONTTYPE = 0x2000;
struct CHOOSEFONT {
  DWORD lStructSize = 0;
  HWND hwndOwner = 0;
  LOGFONT* lpLogFont = nullptr;
  DWORD Flags = 0;
  COLORREF rgbColors = 0;
  std::uint16_t nFontType = 0;
};
// Returns non-zero when the user confirmed a font, written into *lpLogFont.
BOOL ChooseFont(CHOOSEFONT* cf);

// The help viewer: a window of our own on the bundled help pages.
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_CONTENTS = 0x0003;
// Opens the help of `file` (the bundled pages; the name is kept for the old calls) at its
// contents or at context `data`. Returns non-zero when the help window is shown.
BOOL WinHelp(HWND hwnd, const char* file, UINT command, DWORD data);
