// Drawing into the image each view window owns: device contexts with the old system's mapping
// modes, solid pens and brushes, Pie, Rectangle and GetPixel. Nothing is anti-aliased.
#include "platform/draw.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

struct GdiObject {
  bool isPen = false;
  QColor color;
  int width = 1;
};

// The stock objects a fresh device context starts with; never deleted.
constexpr HGDIOBJ kBlackPen = 1;
constexpr HGDIOBJ kWhiteBrush = 2;

struct DcState {
  int mapMode = MM_TEXT;
  QPoint windowOrg{0, 0};
  QSize windowExt{1, 1};
  QPoint viewportOrg{0, 0};
  QSize viewportExt{1, 1};
  HPEN pen = kBlackPen;
  HBRUSH brush = kWhiteBrush;
  GdiObject penData{true, Qt::black, 1};
  GdiObject brushData{false, Qt::white, 0};
};

struct DeviceContext {
  HWND hwnd = 0;
  DcState state;
  std::vector<DcState> saved;
};

std::unordered_map<HDC, DeviceContext>& Dcs() {
  static std::unordered_map<HDC, DeviceContext> d;
  return d;
}

std::unordered_map<HGDIOBJ, GdiObject>& Objects() {
  static std::unordered_map<HGDIOBJ, GdiObject> o{{kBlackPen, GdiObject{true, Qt::black, 1}},
                                                  {kWhiteBrush, GdiObject{false, Qt::white, 0}}};
  return o;
}

std::uint32_t NextHandle() {
  static std::uint32_t next = 0x100;
  return ++next;
}

DeviceContext* DcOf(HDC hdc) {
  auto it = Dcs().find(hdc);
  return it == Dcs().end() ? nullptr : &it->second;
}

// The image a device context draws on; null once its window is gone.
QImage* ImageOf(const DeviceContext& dc) {
  Field* field = nullptr;
  auto v = ViewOfHandle(dc.hwnd, &field);
  if (!v || field || v->image.isNull()) return nullptr;
  return &v->image;
}

HDC NewDc(HWND hwnd) {
  const HDC hdc = NextHandle();
  Dcs()[hdc] = DeviceContext{hwnd, DcState{}, {}};
  return hdc;
}

// As the old system does under MM_ISOTROPIC: the viewport extent is reduced on the axis whose
// logical unit would come out larger, keeping its sign, so both axes get the same unit.
void FixIsotropic(DcState& s) {
  if (s.windowExt.width() == 0 || s.windowExt.height() == 0) return;
  const double xdim = std::fabs(static_cast<double>(s.viewportExt.width()) / s.windowExt.width());
  const double ydim = std::fabs(static_cast<double>(s.viewportExt.height()) / s.windowExt.height());
  if (xdim == 0 || ydim == 0) return;
  if (xdim > ydim) {
    const int sign = s.viewportExt.width() >= 0 ? 1 : -1;
    int cx = static_cast<int>(std::floor(s.viewportExt.width() * ydim / xdim + 0.5));
    s.viewportExt.setWidth(cx == 0 ? sign : cx);
  } else if (ydim > xdim) {
    const int sign = s.viewportExt.height() >= 0 ? 1 : -1;
    int cy = static_cast<int>(std::floor(s.viewportExt.height() * xdim / ydim + 0.5));
    s.viewportExt.setHeight(cy == 0 ? sign : cy);
  }
}

QPointF ToDevice(const DcState& s, int x, int y) {
  const double dx =
      static_cast<double>(x - s.windowOrg.x()) * s.viewportExt.width() / s.windowExt.width() +
      s.viewportOrg.x();
  const double dy =
      static_cast<double>(y - s.windowOrg.y()) * s.viewportExt.height() / s.windowExt.height() +
      s.viewportOrg.y();
  return {dx, dy};
}

int Round(double v) {
  return static_cast<int>(std::floor(v + 0.5));
}

// The device rectangle of a logical box, ordered; as on the old system it covers the pixels
// from left/top up to, not including, right/bottom.
QRect DeviceBox(const DcState& s, int left, int top, int right, int bottom) {
  const QPointF a = ToDevice(s, left, top);
  const QPointF b = ToDevice(s, right, bottom);
  const int x0 = Round(std::min(a.x(), b.x()));
  const int x1 = Round(std::max(a.x(), b.x()));
  const int y0 = Round(std::min(a.y(), b.y()));
  const int y1 = Round(std::max(a.y(), b.y()));
  return QRect(x0, y0, std::max(0, x1 - x0 - 1), std::max(0, y1 - y0 - 1));
}

void SetupPainter(QPainter& p, const DcState& s) {
  p.setRenderHint(QPainter::Antialiasing, false);
  const double scale = std::fabs(static_cast<double>(s.viewportExt.width()) / s.windowExt.width());
  const int width = std::max(1, Round(s.penData.width * scale));
  // A one-pixel pen is one client pixel wide at any scale (a click on it reads its colour), drawn
  // with the screen's pixels so its steps are theirs.
  const bool fine = p.device() && p.device()->devicePixelRatioF() > 1;
  QPen pen(s.penData.color, width == 1 && !fine ? 0 : width, Qt::SolidLine, Qt::SquareCap,
           Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(QBrush(s.brushData.color, Qt::SolidPattern));
  // A client pixel (x, y) spans x to x + 1: on a finer image, shapes are laid on the pixels'
  // centres as a one-pixel pen lays them on a plain one.
  if (fine) p.translate(0.5, 0.5);
}

// Asks for the image to be shown again; inside the widget's own paint it is drawn anyway.
void ShowImage(HWND hwnd) {
  auto v = ViewOfHandle(hwnd);
  if (v && v->area && !v->inPaintEvent) v->area->update();
}

}  // namespace

// ---- painting ----

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || field || v->image.isNull()) return 0;
  if (v->eraseNext) {
    v->image.fill(v->background);
    v->eraseNext = false;
  }
  v->needsPaint = false;
  const HDC hdc = NewDc(hwnd);
  if (ps) {
    ps->hdc = hdc;
    ps->fErase = FALSE;
    const QSize size = ImageSize(v->image);
    ps->rcPaint = RECT{0, 0, size.width(), size.height()};
  }
  return hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps) Dcs().erase(ps->hdc);
  ShowImage(hwnd);
}

HDC GetDC(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || field) return 0;
  return NewDc(hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  if (!Dcs().erase(hdc)) return 0;
  ShowImage(hwnd);
  return 1;
}

void InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v) return;
  if (field) {
    if (field->widget) field->widget->update();
    return;
  }
  v->needsPaint = true;
  if (erase) v->eraseNext = true;
  if (v->area) v->area->update();
}

void UpdateWindow(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || field || !v->needsPaint) return;
  v->needsPaint = false;
  CallProc(v, WM_PAINT, 0, 0);
  if (v->area) v->area->update();
}

// ---- state and mapping ----

int SaveDC(HDC hdc) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int level) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  const int target = level < 0 ? depth + level + 1 : level;
  if (target < 1 || target > depth) return FALSE;
  dc->state = dc->saved[target - 1];
  dc->saved.resize(target - 1);
  return TRUE;
}

int SetMapMode(HDC hdc, int mode) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc || (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC)) return 0;
  const int previous = dc->state.mapMode;
  dc->state.mapMode = mode;
  if (mode == MM_TEXT) {
    dc->state.windowExt = QSize(1, 1);
    dc->state.viewportExt = QSize(1, 1);
  } else if (mode == MM_ISOTROPIC) {
    FixIsotropic(dc->state);
  }
  return previous;
}

BOOL SetWindowExt(HDC hdc, int cx, int cy) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc || cx == 0 || cy == 0) return FALSE;
  if (dc->state.mapMode == MM_TEXT) return TRUE;  // fixed 1:1 in this mode
  dc->state.windowExt = QSize(cx, cy);
  if (dc->state.mapMode == MM_ISOTROPIC) FixIsotropic(dc->state);
  return TRUE;
}

BOOL SetViewportExt(HDC hdc, int cx, int cy) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc || cx == 0 || cy == 0) return FALSE;
  if (dc->state.mapMode == MM_TEXT) return TRUE;
  dc->state.viewportExt = QSize(cx, cy);
  if (dc->state.mapMode == MM_ISOTROPIC) FixIsotropic(dc->state);
  return TRUE;
}

BOOL SetViewportOrg(HDC hdc, int x, int y) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc) return FALSE;
  dc->state.viewportOrg = QPoint(x, y);
  return TRUE;
}

BOOL SetWindowOrg(HDC hdc, int x, int y) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc) return FALSE;
  dc->state.windowOrg = QPoint(x, y);
  return TRUE;
}

void LPtoDP(HDC hdc, int* x, int* y) {
  DeviceContext* dc = DcOf(hdc);
  if (!dc || !x || !y) return;
  const QPointF p = ToDevice(dc->state, *x, *y);
  *x = Round(p.x());
  *y = Round(p.y());
}

// ---- objects ----

HPEN CreatePen(int, int width, COLORREF color) {
  const HGDIOBJ h = NextHandle();
  Objects()[h] = GdiObject{true, ToQColor(color), std::max(0, width)};
  return h;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  const HGDIOBJ h = NextHandle();
  Objects()[h] = GdiObject{false, ToQColor(color), 0};
  return h;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  DeviceContext* dc = DcOf(hdc);
  auto it = Objects().find(obj);
  if (!dc || it == Objects().end()) return 0;
  HGDIOBJ previous = 0;
  if (it->second.isPen) {
    previous = dc->state.pen;
    dc->state.pen = obj;
    dc->state.penData = it->second;
  } else {
    previous = dc->state.brush;
    dc->state.brush = obj;
    dc->state.brushData = it->second;
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ obj) {
  if (obj == kBlackPen || obj == kWhiteBrush) return TRUE;
  return Objects().erase(obj) ? TRUE : FALSE;
}

// ---- shapes ----

BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  DeviceContext* dc = DcOf(hdc);
  QImage* image = dc ? ImageOf(*dc) : nullptr;
  if (!image) return FALSE;
  const DcState& s = dc->state;
  const QRect box = DeviceBox(s, left, top, right, bottom);
  const QPointF a = ToDevice(s, left, top);
  const QPointF b = ToDevice(s, right, bottom);
  const QPointF centre((a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
  const QPointF p1 = ToDevice(s, x1, y1);
  const QPointF p2 = ToDevice(s, x2, y2);
  // Angles as seen on the screen, counter-clockwise from 3 o'clock (screen y grows downwards).
  const double start = std::atan2(-(p1.y() - centre.y()), p1.x() - centre.x()) * 180 / M_PI;
  const double end = std::atan2(-(p2.y() - centre.y()), p2.x() - centre.x()) * 180 / M_PI;
  double span = std::fmod(end - start, 360.0);
  if (span <= 1e-9) span += 360.0;

  QPainter p(image);
  SetupPainter(p, s);
  if (span >= 360.0 - 1e-9) {
    p.drawEllipse(box);  // equal radials: the whole ellipse
  } else {
    p.drawPie(box, static_cast<int>(std::lround(start * 16)),
              static_cast<int>(std::lround(span * 16)));
  }
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DeviceContext* dc = DcOf(hdc);
  QImage* image = dc ? ImageOf(*dc) : nullptr;
  if (!image) return FALSE;
  QPainter p(image);
  SetupPainter(p, dc->state);
  p.drawRect(DeviceBox(dc->state, left, top, right, bottom));
  return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DeviceContext* dc = DcOf(hdc);
  QImage* image = dc ? ImageOf(*dc) : nullptr;
  if (!image) return CLR_INVALID;
  const QSize size = ImageSize(*image);
  if (x < 0 || y < 0 || x >= size.width() || y >= size.height()) return CLR_INVALID;
  // Client pixel (x, y) is dpr x dpr pixels of the image: its centre one is read.
  const qreal dpr = image->devicePixelRatio();
  const int ix = std::min(image->width() - 1, static_cast<int>((x + 0.5) * dpr));
  const int iy = std::min(image->height() - 1, static_cast<int>((y + 0.5) * dpr));
  const QRgb c = image->pixel(ix, iy);
  return RGB(qRed(c), qGreen(c), qBlue(c));
}

// ---- overlay ----

BOOL SetOverlayOutline(HWND hwnd, const POINT* points, int count) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  if (!v || field) return FALSE;
  v->outline.clear();
  for (int i = 0; points && i < count; ++i) v->outline.emplace_back(points[i].x, points[i].y);
  if (v->area) v->area->update();
  return TRUE;
}

std::vector<POINT> GetOverlayOutline(HWND hwnd) {
  Field* field = nullptr;
  auto v = ViewOfHandle(hwnd, &field);
  std::vector<POINT> out;
  if (!v || field) return out;
  for (const QPoint& p : v->outline) out.push_back(POINT{p.x(), p.y()});
  return out;
}
