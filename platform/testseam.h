// Seams through which tests answer message boxes, dialogs and modal views, so no test blocks.
// With no hook installed the real Qt dialogs are shown.
#pragma once

#include <functional>
#include <string>

#include "platform/dialogs.h"
#include "platform/view.h"
#include "platform/win.h"

namespace testseam {

// Called instead of showing a message box; returns the button pressed.
using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, UINT flags)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Called for every MessageBeep.
void SetBeepHook(std::function<void(UINT)> hook);

// Called instead of the Save dialog: fill *ofn->file and return TRUE, or return FALSE (cancel).
void SetSaveFileNameHook(std::function<BOOL(OPENFILENAME*)> hook);

// Called instead of the font dialog: fill *cf->lpLogFont and return TRUE, or return FALSE.
void SetChooseFontHook(std::function<BOOL(CHOOSEFONT*)> hook);

// Called instead of opening the help window.
void SetWinHelpHook(std::function<void(const char* file, UINT command, DWORD data)> hook);

// Called once a modal view is visible, inside its modal loop: the test acts on it (sends
// messages, clicks) and usually ends it with VWENDMODALVIEW. A hook that returns leaves the view
// running; the view must end within the test.
void SetModalViewHook(std::function<void(HVIEW)> hook);

// Called instead of handing a folder to the desktop (ShellOpenFolder) with its file URL; returns
// what the desktop would.
void SetOpenFolderHook(std::function<BOOL(const std::string& url)> hook);

// Removes every hook.
void ResetAll();

}  // namespace testseam
