// The registry of control classes that template fields name, and the path by which a control
// talks back to its view.
#include "platform/control.h"

#include <QWidget>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "platform/ascii.h"
#include "platform/window_impl.h"

namespace platform {

namespace {

// Factories by class name, compared without case as the old system's class names were.
std::map<std::string, ControlFactory>& Registry() {
  static std::map<std::string, ControlFactory> r;
  return r;
}

}  // namespace

void RegisterControlClass(const char* className, ControlFactory factory) {
  Registry()[impl::LowerAscii(className)] = std::move(factory);
}

void NotifyParent(HWND self, WORD code) {
  impl::Field* field = nullptr;
  auto view = impl::ViewOfHandle(self, &field);
  if (!view || !field) return;
  impl::CallProc(view, WM_COMMAND, static_cast<WPARAM>(field->tmpl.id), MAKELPARAM(self, code));
}

QWidget* WidgetOf(HWND hwnd) {
  impl::Field* field = nullptr;
  auto view = impl::ViewOfHandle(hwnd, &field);
  if (!view) return nullptr;
  if (field) return field->widget;
  return view->window;
}

namespace {
std::atomic<std::uint64_t> g_unknownReports{0};  // reports since TakeUnknownReports last ran
}  // namespace

LRESULT ReportUnknown(const char* className, const char* what, unsigned value) {
  g_unknownReports.fetch_add(1, std::memory_order_relaxed);
  qWarning("%s: unknown %s %u", className, what, value);
  return 0;
}

LRESULT ReportUnknown(const char* className, const char* what, const char* name) {
  g_unknownReports.fetch_add(1, std::memory_order_relaxed);
  qWarning("%s: unknown %s \"%s\"", className, what, name ? name : "");
  return 0;
}

std::uint64_t TakeUnknownReports() {
  return g_unknownReports.exchange(0, std::memory_order_relaxed);
}

int CompareText(std::string_view a, std::string_view b) {
  if (const int c = ascii::CompareNoCase(a, b); c != 0) return c;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

namespace impl {
std::string LowerAscii(const char* s) {
  return ascii::ToLower(s ? s : "");
}

const ControlFactory* FindControlClass(const char* className) {
  auto it = Registry().find(LowerAscii(className));
  return it == Registry().end() ? nullptr : &it->second;
}
}  // namespace impl

}  // namespace platform
