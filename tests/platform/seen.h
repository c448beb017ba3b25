// The messages the platform tests' window procedures saw, in order.
#pragma once

#include <vector>

#include "platform/view.h"
#include "platform/win.h"

namespace platform_test {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

inline std::vector<Seen> g_seen;

inline void Record(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back({hwnd, msg, wParam, lParam});
}

inline std::vector<Seen> SeenOf(UINT msg) {
  std::vector<Seen> out;
  for (const Seen& s : g_seen) {
    if (s.msg == msg) out.push_back(s);
  }
  return out;
}

// Records every message and leaves the rest to the default processing.
inline LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Record(hwnd, msg, wParam, lParam);
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

}  // namespace platform_test
