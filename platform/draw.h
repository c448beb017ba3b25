// Drawing into the image a window owns: painting, saved state, mapping modes, pens, brushes,
// Pie and GetPixel. Nothing is anti-aliased, so GetPixel reads back exactly the colour drawn.
#pragma once

#include <vector>

#include "platform/win.h"

using HDC = std::uint32_t;
using HGDIOBJ = std::uint32_t;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;

struct PAINTSTRUCT {
  HDC hdc = 0;
  BOOL fErase = FALSE;
  RECT rcPaint;
};

// Begin/EndPaint bracket the drawing of WM_PAINT. The window's image is the client size; when
// the paint was asked with erase, it starts white (the views' background).
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A device context on the window's image outside painting (GetPixel of what is shown).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

int SaveDC(HDC hdc);                 // returns a level > 0
BOOL RestoreDC(HDC hdc, int level);  // -1 = the last saved

constexpr int MM_TEXT = 1;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;
int SetMapMode(HDC hdc, int mode);
// Extents and origins as on the old system. Under MM_ISOTROPIC the viewport extent is reduced
// in one direction so that a logical unit has the same size along x and y.
BOOL SetWindowExt(HDC hdc, int cx, int cy);
BOOL SetViewportExt(HDC hdc, int cx, int cy);
BOOL SetViewportOrg(HDC hdc, int x, int y);
BOOL SetWindowOrg(HDC hdc, int x, int y);
// Logical to device point under the current mapping (for tests and hit checks).
void LPtoDP(HDC hdc, int* x, int* y);

constexpr int PS_SOLID = 0;
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);  // returns the previous one of that kind
BOOL DeleteObject(HGDIOBJ obj);

// The sector of the ellipse bounded by (left, top, right, bottom) from the radial through
// (x1, y1) counter-clockwise (as seen on the screen) to the radial through (x2, y2); outlined
// with the pen, filled with the brush. Equal radials draw the whole ellipse.
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// Device (client pixel) coordinates; CLR_INVALID outside the image.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
COLORREF GetPixel(HDC hdc, int x, int y);

struct POINT {
  int x = 0;
  int y = 0;
};
// An outline shown over the window's image, never drawn into it, so GetPixel reads the image
// alone: a closed polygon in client pixels (the keyboard's current item of a drawing), shown
// until it is replaced; a count of 0 removes it. Our own; the old system had none.
BOOL SetOverlayOutline(HWND hwnd, const POINT* points, int count);
// The outline set last, empty when there is none.
std::vector<POINT> GetOverlayOutline(HWND hwnd);
