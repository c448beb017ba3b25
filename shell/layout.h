// The main window's layout.
#pragma once

#include "platform/win.h"

void Resize_Window(HVIEW View);
