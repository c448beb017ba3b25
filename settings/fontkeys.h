// The table font's keys in section "FONT" of the settings, on the text of the settings file:
// read into a LOGFONT, and written from one. Apart from the font dialog and the grid, so that
// what reads outside text stands alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/profile.h"

inline constexpr const char* kFontSection = "FONT";

// The FONT keys read into a LOGFONT from the keys of the section; false when no font is stored
// ("lfHeight" missing or 32000). Of a key given twice the first counts.
bool Font_From_Keys(const ProfileKeys& keys, LOGFONT* lf);
// The same on the text of a settings file held in memory, and the text with every FONT key set
// as Write_Font_Keys writes them.
bool Parse_Font_Keys(std::string_view iniText, LOGFONT* lf);
std::string Format_Font_Keys(std::string iniText, const LOGFONT& lf);
