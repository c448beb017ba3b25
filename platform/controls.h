// Messages of the standard controls the views create: buttons, check boxes, the combo box.
#pragma once

#include "platform/win.h"

// Button notification (WM_COMMAND high word).
constexpr WORD BN_CLICKED = 0;

// Check box.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;

// Drop-down list combo box. Texts are passed as const char* in lParam.
constexpr UINT CB_ADDSTRING = 0x0403;  // lParam text; returns the new index
constexpr UINT CB_GETLBTEXT = 0x0408;  // wParam index, lParam std::string* to receive it
constexpr UINT CB_RESETCONTENT = 0x040B;
constexpr UINT CB_SELECTSTRING =
    0x040D;  // wParam start (-1 = whole list), lParam prefix; case-insensitive
constexpr UINT CB_SETCURSEL = 0x040E;  // wParam index
constexpr UINT CB_GETCURSEL = 0x0407;  // the selected index, -1 for none
constexpr UINT CB_GETCOUNT = 0x0406;
// Our own: a hint shown beside the entry's text (the drive's host location); the entry's text
// itself, what CB_GETLBTEXT returns, is unchanged. wParam index, lParam text.
constexpr UINT CB_SETITEMHINT = 0x0460;
// Notification: the user chose another entry (the program's own CB_SETCURSEL raises none).
constexpr WORD CBN_SELCHANGE = 1;
