// The results table's font: chosen in the font dialog, stored in section "FONT" of BEXLOR.INI,
// given to the grid at start-up.
#pragma once

#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/win.h"
#include "settings/fontkeys.h"

void Change_Table_Font(HWND hWnd);
void Restore_Table_Font(HWND hWnd);

// The FONT keys of the settings file read into a LOGFONT; false when no font is stored
// ("lfHeight" missing or 32000). The write replaces the file once with every key set.
bool Read_Font_Keys(LOGFONT* lf);
void Write_Font_Keys(const LOGFONT& lf);
