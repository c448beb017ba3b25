// What a field shows on screen, as a user would read it, for the tests of clipped texts.
#pragma once

#include <string>

#include "platform/win.h"

// The text a field's widget shows now (elided, where the field elides), and its tooltip.
std::string ShownText(HWND field);
std::string ToolTipText(HWND field);
// Whether a text field shows its whole text: laid out from its left, the place after its last
// character lies inside the field's frame.
bool ShowsWholeText(HWND field);
