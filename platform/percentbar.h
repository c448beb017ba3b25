// The percent bar (class "PICSPercentBar"): a bar filled to position / maximum in its colour.
#pragma once

#include "platform/win.h"

constexpr UINT PB_SETRANGE = 1024;     // (0, maximum)
constexpr UINT PB_SETPOSITION = 1025;  // (0, position)
constexpr UINT PB_SETCOLOR = 1028;     // (0, COLORREF): 0xFF0000 is blue
// Our own, for tests.
constexpr UINT PB_GETRANGE = 1090;
constexpr UINT PB_GETPOSITION = 1091;
constexpr UINT PB_GETCOLOR = 1092;
