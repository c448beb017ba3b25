// The results table's font: chosen in the font dialog, stored in section "FONT" of BEXLOR.INI,
// given to the grid at start-up.
#pragma once

#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/win.h"

void Change_Table_Font(HWND hWnd);
void Restore_Table_Font(HWND hWnd);

// The FONT keys read into a LOGFONT; false when no font is stored ("lfHeight" missing or 32000).
bool Read_Font_Keys(LOGFONT* lf);
void Write_Font_Keys(const LOGFONT& lf);
// The same on the text of a settings file held in memory: the keys read from it, and the text
// with every FONT key set as Write_Font_Keys writes them.
bool Parse_Font_Keys(std::string_view iniText, LOGFONT* lf);
std::string Format_Font_Keys(std::string iniText, const LOGFONT& lf);
