#include "platform/draw.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cmath>
#include <vector>

#include "platform/control.h"
#include "platform/view.h"
#include "platform/win.h"

namespace {

constexpr int kView = 9300;
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The slices the paint below draws: values, fill colours and outline colours.
struct Slice {
  int value;
  COLORREF fill;
  COLORREF outline;
};
std::vector<Slice> g_slices;
int g_cx = 0, g_cy = 0;

// Paints as the pie window does: isotropic 400 x 400 logical units, y upwards, origin at the
// client centre; a circle of radius 150 around (50, 0), slices counter-clockwise from 3 o'clock.
void PaintPie(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  SaveDC(hdc);
  SetMapMode(hdc, MM_ISOTROPIC);
  SetWindowExt(hdc, 400, 400);
  SetViewportExt(hdc, g_cx, -g_cy);
  SetViewportOrg(hdc, g_cx / 2, g_cy / 2);
  int total = 0;
  for (const Slice& s : g_slices) total += s.value;
  int sum = 0;
  for (const Slice& s : g_slices) {
    HPEN pen = CreatePen(PS_SOLID, 1, s.outline);
    HBRUSH brush = CreateSolidBrush(s.fill);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    const double a = 6.28318 * sum / total;
    sum += s.value;
    const double b = 6.28318 * sum / total;
    Pie(hdc, -100, 150, 200, -150, 50 + static_cast<int>(150 * std::cos(a)),
        static_cast<int>(150 * std::sin(a)), 50 + static_cast<int>(150 * std::cos(b)),
        static_cast<int>(150 * std::sin(b)));
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
  }
  RestoreDC(hdc, -1);
  EndPaint(hwnd, &ps);
}

LRESULT PieProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      g_cx = LOWORD(lParam);
      g_cy = HIWORD(lParam);
      return 0;
    case WM_PAINT:
      PaintPie(hwnd);
      return 0;
    default:
      return DEFVIEWPROC(hwnd, msg, wParam, lParam);
  }
}

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ViewTemplate t;
    t.number = kView;
    t.cx = 200;
    t.cy = 100;
    t.style = VS_POPUP | VS_SIZEBOX;
    VWREGISTERVIEW(t);
    view_ = VWCREATEVIEW(1, kView, 0, PieProc, 0);
    ASSERT_NE(view_, 0u);
    hwnd_ = VWSHOWVIEW(view_);
    ASSERT_NE(hwnd_, 0u);
  }
  void TearDown() override { DestroyWindow(hwnd_); }

  // Resizes the client area to cx x cy, paints, and returns a DC to read the pixels.
  HDC Paint(int cx, int cy, std::vector<Slice> slices) {
    g_slices = std::move(slices);
    RECT outer, client;
    GetWindowRect(hwnd_, &outer);
    GetClientRect(hwnd_, &client);
    MoveWindow(hwnd_, outer.left, outer.top, cx + (outer.right - outer.left) - client.right,
               cy + (outer.bottom - outer.top) - client.bottom, TRUE);
    GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.right, cx);
    EXPECT_EQ(client.bottom, cy);
    EXPECT_EQ(g_cx, cx);
    EXPECT_EQ(g_cy, cy);
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
    return GetDC(hwnd_);
  }

  HVIEW view_ = 0;
  HWND hwnd_ = 0;
};

// The client pixel of logical (x, y) under the pie's mapping, as the pie window describes it.
struct Mapping {
  int cx, cy;
  double s() const { return std::min(cx, cy) / 400.0; }
  int px(double x) const { return static_cast<int>(std::lround(cx / 2 + s() * x)); }
  int py(double y) const { return static_cast<int>(std::lround(cy / 2 - s() * y)); }
};

TEST_F(DrawTest, OneSliceIsTheWholeDisc) {
  constexpr COLORREF kFill = RGB(255, 0, 0), kOutline = RGB(0, 0, 128);
  for (auto [cx, cy] : {std::pair{600, 300}, {300, 600}, {400, 400}}) {
    SCOPED_TRACE(testing::Message() << cx << "x" << cy);
    HDC hdc = Paint(cx, cy, {{100, kFill, kOutline}});
    const Mapping m{cx, cy};
    // Inside the circle everywhere, including just above and below the 3 o'clock radius.
    for (auto [x, y] : {std::pair{50.0, 0.0},
                        {170.0, 5.0},
                        {170.0, -5.0},
                        {50.0, 130.0},
                        {50.0, -130.0},
                        {-80.0, 0.0}}) {
      EXPECT_EQ(GetPixel(hdc, m.px(x), m.py(y)), kFill) << x << "," << y;
    }
    // Outside: the white background, to the left where the legend goes, and past the rim.
    for (auto [x, y] : {std::pair{-120.0, 0.0}, {50.0, 170.0}, {-90.0, 100.0}, {190.0, 140.0}}) {
      EXPECT_EQ(GetPixel(hdc, m.px(x), m.py(y)), kWhite) << x << "," << y;
    }
    // The rim is the outline colour.
    EXPECT_EQ(GetPixel(hdc, m.px(50), m.py(150)), kOutline);
    ReleaseDC(hwnd_, hdc);
  }
}

TEST_F(DrawTest, TwoEqualSlicesAreTheUpperAndLowerHalves) {
  constexpr COLORREF kFirst = RGB(0, 128, 0), kSecond = RGB(255, 255, 0);
  for (auto [cx, cy] : {std::pair{600, 300}, {300, 600}}) {
    SCOPED_TRACE(testing::Message() << cx << "x" << cy);
    HDC hdc = Paint(cx, cy, {{51, kFirst, RGB(0, 0, 0)}, {51, kSecond, RGB(0, 0, 255)}});
    const Mapping m{cx, cy};
    for (double x : {-60.0, 50.0, 160.0}) {
      EXPECT_EQ(GetPixel(hdc, m.px(x), m.py(40)), kFirst) << x;    // above the centre line
      EXPECT_EQ(GetPixel(hdc, m.px(x), m.py(-40)), kSecond) << x;  // below it
    }
    ReleaseDC(hwnd_, hdc);
  }
}

TEST_F(DrawTest, SlicesRunCounterClockwiseOnTheScreenFrom3OClock) {
  constexpr COLORREF kQuarter = RGB(0, 0, 255), kRest = RGB(255, 0, 255);
  HDC hdc = Paint(400, 400, {{25, kQuarter, RGB(0, 0, 0)}, {75, kRest, RGB(0, 0, 0)}});
  const Mapping m{400, 400};
  EXPECT_EQ(GetPixel(hdc, m.px(110), m.py(60)), kQuarter);  // upper right: 3 to 12 o'clock
  EXPECT_EQ(GetPixel(hdc, m.px(-10), m.py(60)), kRest);     // upper left
  EXPECT_EQ(GetPixel(hdc, m.px(110), m.py(-60)), kRest);    // lower right
  ReleaseDC(hwnd_, hdc);
}

TEST_F(DrawTest, IsotropicMappingShrinksTheLargerUnitAndKeepsSigns) {
  HDC hdc = GetDC(hwnd_);
  struct Case {
    int cx, cy;
    int lx, ly;
    int dx, dy;
  } cases[] = {
      {600, 300, 0, 0, 300, 150},
      {600, 300, 200, 200, 450, 0},
      {300, 600, 200, 200, 300, 150},
      {300, 600, -200, -200, 0, 450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << " (" << c.lx << "," << c.ly << ")");
    SetMapMode(hdc, MM_ISOTROPIC);
    SetWindowExt(hdc, 400, 400);
    SetViewportExt(hdc, c.cx, -c.cy);
    SetViewportOrg(hdc, c.cx / 2, c.cy / 2);
    int x = c.lx, y = c.ly;
    LPtoDP(hdc, &x, &y);
    EXPECT_EQ(x, c.dx);
    EXPECT_EQ(y, c.dy);
  }
  // Anisotropic keeps both extents as given.
  SetMapMode(hdc, MM_ANISOTROPIC);
  SetWindowExt(hdc, 400, 400);
  SetViewportExt(hdc, 600, -300);
  SetViewportOrg(hdc, 300, 150);
  int x = 200, y = 200;
  LPtoDP(hdc, &x, &y);
  EXPECT_EQ(x, 600);
  EXPECT_EQ(y, 0);
  ReleaseDC(hwnd_, hdc);
}

TEST_F(DrawTest, SavedStateAndSelectedObjectsComeBack) {
  g_slices.clear();
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  HDC hdc = GetDC(hwnd_);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ original = SelectObject(hdc, red);
  EXPECT_NE(original, 0u);
  const int level = SaveDC(hdc);
  EXPECT_GT(level, 0);
  SetMapMode(hdc, MM_ANISOTROPIC);
  SetViewportExt(hdc, 2, 2);
  EXPECT_EQ(SelectObject(hdc, blue), red);
  EXPECT_TRUE(RestoreDC(hdc, -1));
  // Mapping and brush are back: 1:1 and red.
  EXPECT_TRUE(Rectangle(hdc, 10, 10, 30, 30));
  EXPECT_EQ(GetPixel(hdc, 20, 20), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(hdc, 35, 20), kWhite);
  EXPECT_EQ(GetPixel(hdc, -1, 0), CLR_INVALID);
  EXPECT_EQ(SelectObject(hdc, original), red);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(blue));
  EXPECT_EQ(SelectObject(hdc, red), 0u);  // deleted
  ReleaseDC(hwnd_, hdc);

  // An erasing repaint starts from white again.
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  hdc = GetDC(hwnd_);
  EXPECT_EQ(GetPixel(hdc, 20, 20), kWhite);
  ReleaseDC(hwnd_, hdc);
}

// At a scale factor of 2 the drawing has a pixel for each of the screen's: the disc's edge falls
// between any two of them, not only on the client's pixel grid. GetPixel stays exact in client
// pixels (the whole pie suite runs at this scale too). Runs where the scale is above 1.
TEST_F(DrawTest, AtAScaleFactorTheImageHasTheScreensPixels) {
  QWidget* window = platform::WidgetOf(hwnd_);
  ASSERT_NE(window, nullptr);
  const qreal dpr = window->devicePixelRatioF();
  if (dpr < 2) GTEST_SKIP() << "scale factor " << dpr;
  constexpr COLORREF kFill = RGB(255, 0, 0);
  HDC hdc = Paint(400, 400, {{100, kFill, kFill}});
  const Mapping m{400, 400};
  EXPECT_EQ(GetPixel(hdc, m.px(50), m.py(0)), kFill);
  EXPECT_EQ(GetPixel(hdc, m.px(-120), m.py(0)), kWhite);
  ReleaseDC(hwnd_, hdc);
  const QImage shot = window->grab().toImage();
  ASSERT_GE(shot.width(), static_cast<int>(400 * dpr));
  int oddEdges = 0;
  for (int row = 0; row < 60; ++row) {
    const int y = static_cast<int>((m.py(0) - 30) * dpr) + row;
    for (int x = 1; x < static_cast<int>(200 * dpr); ++x) {
      const bool inside = QColor(shot.pixel(x, y)) == QColor(255, 0, 0);
      const bool before = QColor(shot.pixel(x - 1, y)) == QColor(255, 0, 0);
      if (inside && !before) {
        oddEdges += x % 2;
        break;
      }
    }
  }
  EXPECT_GT(oddEdges, 5) << "the edge steps by screen pixels, not by pairs of them";
}

}  // namespace
