#include "settings/files/winpos.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace {

constexpr const char* kSection = "COORDINATES";

// A token holds at most this many characters (sign included); the rest of a longer token is
// not read, as the value's fixed token buffers never held more.
constexpr size_t kTokenChars = 5;

// A decimal prefix (optional sign, digits up to the first non-digit) taken as a 16-bit signed
// number: 32768 comes back as -32768. A token without leading digits is 0.
int TokenValue(const std::string& token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
  int n = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) n = n * 10 + (token[i] - '0');
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(negative ? -n : n));
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The first `want` whitespace-separated tokens, each cut to kTokenChars.
std::vector<std::string> Tokens(const std::string& text, size_t want) {
  std::vector<std::string> out;
  size_t i = 0;
  while (out.size() < want) {
    while (i < text.size() && Blank(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !Blank(text[i])) ++i;
    out.push_back(text.substr(start, std::min(i - start, kTokenChars)));
  }
  return out;
}

// The gap between a rectangle and a screen, squared; 0 when they touch or overlap.
long long Distance2(const RECT& r, const RECT& s) {
  long long dx = 0;
  long long dy = 0;
  if (r.right <= s.left)
    dx = s.left - r.right;
  else if (r.left >= s.right)
    dx = r.left - s.right;
  if (r.bottom <= s.top)
    dy = s.top - r.bottom;
  else if (r.top >= s.bottom)
    dy = r.top - s.bottom;
  return dx * dx + dy * dy;
}

bool Overlaps(const RECT& r, const RECT& s) {
  return r.left < s.right && r.right > s.left && r.top < s.bottom && r.bottom > s.top;
}

// Slides one edge pair into [lo, hi) keeping the length; a length longer than the screen
// starts at the screen's start.
void Clamp(int* a, int* b, int lo, int hi) {
  int len = *b - *a;
  int start = *a;
  if (start + len > hi) start = hi - len;
  if (start < lo) start = lo;
  *a = start;
  *b = start + len;
}

int SavePosition(HWND hWnd, const char* key) {
  if (IsIconic(hWnd)) return 1;
  RECT rRect;
  GetWindowRect(hWnd, &rRect);
  std::string txt = Format_Position_Value(rRect);
  WritePrivateProfileString(kSection, key, txt.c_str(), kSettingsFile);
  return 0;
}

int RestorePosition(HWND hWnd, const char* key) {
  char txt[80];
  if (GetPrivateProfileString(kSection, key, "", txt, 80, kSettingsFile) == 0) return 0;
  RECT rect;
  if (!Parse_Position_Value(txt, &rect)) return 0;
  rect = Bring_Onto_Screen(rect);
  MoveWindow(hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  return 0;
}

}  // namespace

bool Parse_Position_Value(const std::string& text, RECT* rect) {
  std::vector<std::string> t = Tokens(text, 4);
  if (t.size() < 4) return false;
  RECT r;
  r.left = TokenValue(t[0]);
  r.right = TokenValue(t[1]);
  r.top = TokenValue(t[2]);
  r.bottom = TokenValue(t[3]);
  if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return false;
  *rect = r;
  return true;
}

std::string Format_Position_Value(const RECT& rect) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%i %i %i %i", rect.left, rect.right, rect.top, rect.bottom);
  return buf;
}

RECT Bring_Onto_Screen(const RECT& stored) {
  int count = GetScreenCount();
  if (count <= 0) return stored;
  // No window is larger than all the screens together: a stored 32767 x 32767 would cost
  // gigabytes of window image for nothing anyone could see.
  RECT desktop = GetScreenRect(0);
  for (int i = 1; i < count; ++i) {
    RECT s = GetScreenRect(i);
    desktop.left = std::min(desktop.left, s.left);
    desktop.top = std::min(desktop.top, s.top);
    desktop.right = std::max(desktop.right, s.right);
    desktop.bottom = std::max(desktop.bottom, s.bottom);
  }
  RECT rect = stored;
  rect.right = rect.left + std::min(rect.right - rect.left, desktop.right - desktop.left);
  rect.bottom = rect.top + std::min(rect.bottom - rect.top, desktop.bottom - desktop.top);
  int nearest = 0;
  long long best = -1;
  for (int i = 0; i < count; ++i) {
    RECT s = GetScreenRect(i);
    if (Overlaps(rect, s)) return rect;
    long long d = Distance2(rect, s);
    if (best < 0 || d < best) {
      best = d;
      nearest = i;
    }
  }
  RECT s = GetScreenRect(nearest);
  RECT r = rect;
  Clamp(&r.left, &r.right, s.left, s.right);
  Clamp(&r.top, &r.bottom, s.top, s.bottom);
  return r;
}

int Save_Window_Position(HWND hWnd) {
  return SavePosition(hWnd, "Main");
}
int Restore_Window_Position(HWND hWnd) {
  return RestorePosition(hWnd, "Main");
}
int Save_Pie_Window_Position(HWND hWnd) {
  return SavePosition(hWnd, "Pie");
}
int Restore_Pie_Window_Position(HWND hWnd) {
  return RestorePosition(hWnd, "Pie");
}
int Save_PieInfo_Window_Position(HWND hWnd) {
  return SavePosition(hWnd, "PieInfo");
}
int Restore_PieInfo_Window_Position(HWND hWnd) {
  return RestorePosition(hWnd, "PieInfo");
}
int Save_Analyze_Window_Position(HWND hWnd) {
  return SavePosition(hWnd, "Analyze");
}
int Restore_Analyze_Window_Position(HWND hWnd) {
  return RestorePosition(hWnd, "Analyze");
}
int Save_Changes_Window_Position(HWND hWnd) {
  return SavePosition(hWnd, "Changes");
}
int Restore_Changes_Window_Position(HWND hWnd) {
  return RestorePosition(hWnd, "Changes");
}
