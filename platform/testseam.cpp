// The test hooks: stored here, consulted by the message box, beep, dialogs, help and modal views.
#include "platform/testseam.h"

#include "platform/window_impl.h"

namespace platform::impl {

// Each hook lives in a function-local static, built on first use, so it can be set or read
// whatever the order in which other files' statics are built. An empty function means no hook is
// installed.
testseam::MessageBoxHook& MessageBoxHookRef() {
  static testseam::MessageBoxHook hook;
  return hook;
}
std::function<void(UINT)>& BeepHookRef() {
  static std::function<void(UINT)> hook;
  return hook;
}
std::function<BOOL(OPENFILENAME*)>& SaveFileNameHookRef() {
  static std::function<BOOL(OPENFILENAME*)> hook;
  return hook;
}
std::function<BOOL(CHOOSEFONT*)>& ChooseFontHookRef() {
  static std::function<BOOL(CHOOSEFONT*)> hook;
  return hook;
}
std::function<void(const char*, UINT, DWORD)>& WinHelpHookRef() {
  static std::function<void(const char*, UINT, DWORD)> hook;
  return hook;
}
std::function<void(HVIEW)>& ModalViewHookRef() {
  static std::function<void(HVIEW)> hook;
  return hook;
}
// ShellOpenFolder calls the hook through this reference, so a hook must not replace or reset
// itself while it runs.
std::function<BOOL(const std::string&)>& OpenFolderHookRef() {
  static std::function<BOOL(const std::string&)> hook;
  return hook;
}

}  // namespace platform::impl

namespace testseam {

using namespace platform::impl;

// The setters replace the hook installed before; passing an empty function removes it.
void SetMessageBoxHook(MessageBoxHook hook) {
  MessageBoxHookRef() = std::move(hook);
}
void SetBeepHook(std::function<void(UINT)> hook) {
  BeepHookRef() = std::move(hook);
}
void SetSaveFileNameHook(std::function<BOOL(OPENFILENAME*)> hook) {
  SaveFileNameHookRef() = std::move(hook);
}
void SetChooseFontHook(std::function<BOOL(CHOOSEFONT*)> hook) {
  ChooseFontHookRef() = std::move(hook);
}
void SetWinHelpHook(std::function<void(const char*, UINT, DWORD)> hook) {
  WinHelpHookRef() = std::move(hook);
}
// VWSHOWMODALVIEW copies the hook when it shows the view, so a change made after that applies from
// the next modal view on.
void SetModalViewHook(std::function<void(HVIEW)> hook) {
  ModalViewHookRef() = std::move(hook);
}
void SetOpenFolderHook(std::function<BOOL(const std::string& url)> hook) {
  OpenFolderHookRef() = std::move(hook);
}

// A new hook needs its line here too, or it would stay installed for the tests that follow.
void ResetAll() {
  MessageBoxHookRef() = nullptr;
  BeepHookRef() = nullptr;
  SaveFileNameHookRef() = nullptr;
  ChooseFontHookRef() = nullptr;
  WinHelpHookRef() = nullptr;
  ModalViewHookRef() = nullptr;
  OpenFolderHookRef() = nullptr;
}

}  // namespace testseam
