// The pie data built from the results table, and the pie window (view 600): at most 14 slices
// of the largest rows with a coloured legend, a click on a slice opening its directory info.
#include "pie/pieg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "pie/pieinfo.h"
#include "platform/datatable.h"
#include "platform/dosfs.h"
#include "platform/draw.h"
#include "platform/view.h"
#include "scan/scanstate.h"
#include "settings/files/winpos.h"
#include "shared/ids.h"
#include "shared/modal.h"

namespace {

constexpr int kMaxSlices = 14;
constexpr int kLegendFields = 16;
constexpr int IDC_PIE_EXIT = 1;
constexpr int IDC_LEGEND_FIRST = 101;  // legend field of slice i is 101 + i
constexpr int IDC_DUMMY = 117;
constexpr int kExitFromBottom = 55;  // view units between the Exit button's top and the bottom

// The pie in logical units: circle of radius 150 around (50, 0) in a 400 x 400 logical window.
constexpr int kRadius = 150;
constexpr int kCentreX = 50;
constexpr double kFullTurn = 6.28318;  // the drawing's own turn, a little short of 2 pi

// A label is one space and at most this many characters.
constexpr std::size_t kLabelChars = 18;

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);

}  // namespace

int nNumRows = 0;
int Profits[16] = {};
std::string Labels[16];
std::string szDir1, szDir2, szDir3, szDir4, szDir5, szDir6, szDir7, szDir8, szDir9, szDir10,
    szDir11, szDir12, szDir13, szDir14, szDir15, szDir16;
const COLORREF cColor[21] = {
    RGB(0, 128, 255),  RGB(255, 0, 0),   RGB(128, 128, 128), RGB(0, 255, 0),   RGB(0, 255, 255),
    RGB(0, 128, 0),    RGB(255, 0, 255), RGB(0, 128, 128),   RGB(255, 255, 0), RGB(192, 192, 192),
    RGB(0, 0, 128),    RGB(0, 0, 0),     RGB(0, 0, 255),     RGB(128, 0, 0),   RGB(128, 0, 128),
    RGB(128, 128, 64), RGB(0, 0, 64),    RGB(255, 255, 128), RGB(0, 255, 128), RGB(128, 128, 0),
    RGB(0, 0, 0),
};
COLORREF dwHit2 = 0;
int cxWnd = 0, cyWnd = 0;

static HVIEW hViewPieG = 0;  // the pie window's view while it exists
static int Col = 0;          // sort column of the table when the pie window opened (-1 unsorted)
static int bAscending = 0;   // its sort order then: 1 ascending, 0 descending

static int nKeySlice = -1;  // the slice Left and Right made current, -1 none

static std::string* const szDirs[kLegendFields] = {
    &szDir1, &szDir2,  &szDir3,  &szDir4,  &szDir5,  &szDir6,  &szDir7,  &szDir8,
    &szDir9, &szDir10, &szDir11, &szDir12, &szDir13, &szDir14, &szDir15, &szDir16,
};

namespace {

// At most `room` characters of `text`; a cut text ends in '~'. Characters are counted as UTF-8
// sequences, so a cut never splits one (names are the host's bytes and may be anything).
std::string Fit(const std::string& text, std::size_t room) {
  auto starts_char = [](unsigned char c) { return (c & 0xC0) != 0x80; };
  std::size_t chars = 0;
  for (unsigned char c : text) chars += starts_char(c);
  if (chars <= room) return text;
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (starts_char(c) && kept++ == room - 1) break;
    out += text[i];
  }
  return out + "~";
}

// Legend label of a row name: one space and the short name. A directory row C:\DOS\UTIL\*.*
// gives " UTIL"; the row of a directory's own files (the root's C:\*.*, or the row of the
// directory the table shows, named after its spec) reads " files of C:\" or " files of USR".
std::string Label_Of(const std::string& name) {
  if (name == "free space") return " free space";
  std::size_t last = name.rfind('\\');
  if (last == std::string::npos) return " " + Fit(name, kLabelChars);
  std::string dir = name.substr(0, last);  // "C:\DOS\UTIL", "C:" for the root's files
  std::size_t prev = dir.rfind('\\');
  if (prev == std::string::npos) return " " + Fit("files of " + dir + "\\", kLabelChars);
  std::string shortName = dir.substr(prev + 1);
  std::string tableDir = szTableDir;
  while (tableDir.size() > 3 && tableDir.back() == '\\') tableDir.pop_back();
  if (dos::EqualNoCase(dir, tableDir)) {
    static const std::string prefix = "files of ";
    return " " + prefix + Fit(shortName, kLabelChars - prefix.size());
  }
  return " " + Fit(shortName, kLabelChars);
}

// Black text on the light legend colours, white on the dark ones (5 and 10 to 16).
COLORREF Legend_Text_Color(int k) {
  return (k == 5 || k >= 10) ? kWhite : kBlack;
}

// The mapping of the paint on `hdc`: logical (0, 0) at the client centre, y upwards, a logical
// 400 x 400 square fitting the client area.
void Set_Pie_Mapping(HDC hdc) {
  SetMapMode(hdc, MM_ISOTROPIC);
  SetWindowExt(hdc, 400, 400);
  SetViewportExt(hdc, cxWnd, -cyWnd);
  SetViewportOrg(hdc, cxWnd / 2, cyWnd / 2);
}

// Running sums of the slice values: tval[0] = 0, tval[k + 1] = tval[k] + Profits[k].
int Running_Sums(std::int64_t tval[17]) {
  int n = nNumRows < 0 ? 0 : (nNumRows > kMaxSlices ? kMaxSlices : nNumRows);
  tval[0] = 0;
  for (int k = 0; k < n; ++k) tval[k + 1] = tval[k] + Profits[k];
  return n;
}

// The radial point of the drawing at share `value` of `total`, in logical units.
void Radial_Point(std::int64_t value, std::int64_t total, int* x, int* y) {
  double a = kFullTurn * static_cast<double>(value) / static_cast<double>(total);
  *x = kCentreX + static_cast<int>(std::trunc(kRadius * std::cos(a)));
  *y = static_cast<int>(std::trunc(kRadius * std::sin(a)));
}

// Whether two radial points lie in the same direction from the pie centre.
bool Same_Direction(int x1, int y1, int x2, int y2) {
  long dx1 = x1 - kCentreX, dx2 = x2 - kCentreX;
  return dx1 * y2 - dx2 * y1 == 0 && dx1 * dx2 + static_cast<long>(y1) * y2 > 0;
}

void Show_Key_Slice(HWND hWnd);

void Paint_Pie(HWND hWnd) {
  std::int64_t TVal[17];
  int n = Running_Sums(TVal);
  std::int64_t T = TVal[n];
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hWnd, &ps);
  int saved = SaveDC(hdc);
  Set_Pie_Mapping(hdc);
  for (int i = 0; i < n && T > 0; ++i) {
    int x1, y1, x2, y2;
    Radial_Point(TVal[i], T, &x1, &y1);
    Radial_Point(TVal[i + 1], T, &x2, &y2);
    // Radials in one direction draw the whole disc: right for a single slice, but a sliver of
    // another pie thinner than a logical unit would paint over every slice before it.
    if (n > 1 && Same_Direction(x1, y1, x2, y2)) continue;
    HPEN pen = CreatePen(PS_SOLID, 1, cColor[i + 5]);
    HBRUSH brush = CreateSolidBrush(cColor[i + 1]);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    Pie(hdc, kCentreX - kRadius, kRadius, kCentreX + kRadius, -kRadius, x1, y1, x2, y2);
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
  }
  RestoreDC(hdc, saved);
  EndPaint(hWnd, &ps);
  Show_Key_Slice(hWnd);  // the outline follows the pie's size
}

// The slice under client pixel (x, y), or -1 when the point lies outside the disc. The slices'
// borders are taken from the radial points as drawn (truncated), so the answer matches the
// picture; within a pixel or so of a border, a fill colour of one of the two slices there is
// what the pixel shows and wins. Outline pixels carry another slice's colour (outline i is legend
// colour i + 4), so there the pointer's place decides, not the pixel.
int Slice_At(HWND hWnd, int x, int y, COLORREF pixel, int n, const std::int64_t tval[17]) {
  HDC hdc = GetDC(hWnd);
  int saved = SaveDC(hdc);
  Set_Pie_Mapping(hdc);
  int cx = kCentreX, cy = 0, rx = kCentreX + kRadius, ry = 0, tx = kCentreX, ty = kRadius;
  LPtoDP(hdc, &cx, &cy);
  LPtoDP(hdc, &rx, &ry);
  LPtoDP(hdc, &tx, &ty);
  RestoreDC(hdc, saved);
  ReleaseDC(hWnd, hdc);
  double dx = x - cx, dy = cy - y;  // y upwards
  double radius = std::max(std::abs(rx - cx), std::abs(cy - ty));
  double distance = std::hypot(dx, dy);
  if (distance > radius + 2.0) return -1;  // the outline may round a pixel outwards
  if (n == 1) return 0;
  const double turn = 2 * std::numbers::pi;
  auto norm = [turn](double a) { return a < 0 ? a + turn : a; };
  double border[15];  // border k: between slice k - 1 and slice k, as drawn
  for (int k = 0; k < n; ++k) {
    int bx, by;
    Radial_Point(tval[k], tval[n], &bx, &by);
    border[k] = norm(std::atan2(by, bx - kCentreX));
  }
  border[n] = turn;
  double angle = norm(std::atan2(dy, dx));
  int slice = n - 1;
  for (int i = 0; i < n; ++i) {
    if (angle < border[i + 1]) {
      slice = i;
      break;
    }
  }
  for (int k = 0; k < n; ++k) {
    double off = angle - border[k];
    if (std::cos(off) <= 0 || distance * std::abs(std::sin(off)) > 1.5) continue;
    int before = (k + n - 1) % n;
    if (pixel == cColor[before + 1]) return before;
    if (pixel == cColor[k + 1]) return k;
  }
  return slice;
}

void Open_Slice_Info(HWND hWnd) {
  fnpieinfo(hWnd, 0, nullptr);
}

// A click: the pixel's colour goes into dwHit2 and, unless it is white, the info window opens
// for the slice under the pointer, whose fill colour dwHit2 then holds.
void Pie_Click(HWND hWnd, LPARAM lParam) {
  int x = static_cast<std::int16_t>(LOWORD(lParam));
  int y = static_cast<std::int16_t>(HIWORD(lParam));
  HDC hdc = GetDC(hWnd);
  dwHit2 = GetPixel(hdc, x, y);
  ReleaseDC(hWnd, hdc);
  if (dwHit2 == CLR_INVALID || dwHit2 == kWhite) return;
  std::int64_t tval[17];
  int n = Running_Sums(tval);
  if (n == 0 || tval[n] <= 0) return;
  int slice = Slice_At(hWnd, x, y, dwHit2, n, tval);
  if (slice < 0) return;
  dwHit2 = cColor[slice + 1];
  Open_Slice_Info(hWnd);
}

// The outline of the slice the keyboard made current, over the drawing (never in it, so the
// colours a click reads stay the slices'): the slice's two radii and its arc, in client pixels.
void Show_Key_Slice(HWND hWnd) {
  std::int64_t tval[17];
  int n = Running_Sums(tval);
  if (nKeySlice < 0 || nKeySlice >= n || tval[n] <= 0) {
    SetOverlayOutline(hWnd, nullptr, 0);
    return;
  }
  HDC hdc = GetDC(hWnd);
  int saved = SaveDC(hdc);
  Set_Pie_Mapping(hdc);
  int cx = kCentreX, cy = 0, rx = kCentreX + kRadius, ry = 0;
  LPtoDP(hdc, &cx, &cy);
  LPtoDP(hdc, &rx, &ry);
  RestoreDC(hdc, saved);
  ReleaseDC(hWnd, hdc);
  const double radius = std::abs(rx - cx);
  auto angle = [&](int k) {
    int x, y;
    Radial_Point(tval[k], tval[n], &x, &y);
    return std::atan2(y, x - kCentreX);
  };
  double a = angle(nKeySlice);
  double b = angle(nKeySlice + 1);
  const double turn = 2 * std::numbers::pi;
  while (b <= a) b += turn;
  if (n == 1) b = a + turn;
  std::vector<POINT> outline;
  if (n > 1) outline.push_back(POINT{cx, cy});
  const int steps = std::max(2, static_cast<int>((b - a) / turn * 96));
  for (int k = 0; k <= steps; ++k) {
    const double t = a + (b - a) * k / steps;
    outline.push_back(POINT{cx + static_cast<int>(std::lround(radius * std::cos(t))),
                            cy - static_cast<int>(std::lround(radius * std::sin(t)))});
  }
  SetOverlayOutline(hWnd, outline.data(), static_cast<int>(outline.size()));
}

// Left and Right step the current slice (keys of our own), round the pie; Space opens its
// directory information as a click on it does. 1 for a key used.
LRESULT Pie_Key(HWND hWnd, WPARAM key) {
  std::int64_t tval[17];
  int n = Running_Sums(tval);
  if (n == 0 || tval[n] <= 0) return 0;
  switch (key) {
    case VK_RIGHT:
      nKeySlice = nKeySlice < 0 ? 0 : (nKeySlice + 1) % n;
      break;
    case VK_LEFT:
      nKeySlice = nKeySlice <= 0 ? n - 1 : nKeySlice - 1;
      break;
    case VK_SPACE:
      if (nKeySlice < 0 || nKeySlice >= n) return 1;
      dwHit2 = cColor[nKeySlice + 1];
      Open_Slice_Info(hWnd);
      return 1;
    default:
      return 0;
  }
  Show_Key_Slice(hWnd);
  return 1;
}

int Sort_State(UINT msg) {
  return static_cast<int>(SendMessage(hDataTbl, msg, 0, 1));
}

void Sort_Table(int column, int ascending) {
  SendMessage(hDataTbl, DT_SORTCOLUMN, static_cast<WPARAM>(column), 1);
  SendMessage(hDataTbl, DT_SORTPREPARE, 1, 1);
  SendMessage(hDataTbl, DT_SORT, static_cast<WPARAM>(ascending), 1);
}

LRESULT Pie_Init(HWND hWnd, HVIEW View) {
  nKeySlice = -1;
  bAscending = Sort_State(DT_GETSORTORDER) != 0 ? 1 : 0;
  Col = Sort_State(DT_GETSORTCOLUMN);
  Sort_Table(1, 0);
  Read_Rows(hWnd, View);
  Restore_Pie_Window_Position(hWnd);
  Resize_Pie_Window(hWnd, View);
  VWHIDEFIELD(View, IDC_DUMMY);
  return 1;
}

void Pie_Destroy(HWND hWnd) {
  Save_Pie_Window_Position(hWnd);
  Sort_Table(Col, bAscending);
}

}  // namespace

void Read_Rows(HWND hWnd, HVIEW View) {
  // The directory the table shows; before any walk, the current directory.
  SetWindowText(hWnd, szTableDir.empty() ? dos::getcwd().c_str() : szTableDir.c_str());
  for (auto& label : Labels) label.clear();
  nNumRows = static_cast<int>(SendMessage(hDataTbl, DT_GETNUMROWS, 0, 0));
  if (SendMessage(hDataTbl, DT_SETCURRENTCELL, 0, 0) == 0) {
    for (int i = 0;; ++i) {
      if (i == kMaxSlices) break;
      if (SendMessage(hDataTbl, DT_GETROW, DT_ADVANCE,
                      reinterpret_cast<LPARAM>(&Actual_Spreadsheet)) != 0) {
        nNumRows = i;
        break;
      }
      // A percentage of 0 ends the slices; one below 0 cannot come from 64-bit sizes, but a
      // slice needs a positive value, so it ends them too.
      if (Actual_Spreadsheet.nColPercent <= 0) {
        nNumRows = i;
        break;
      }
      Labels[i] = Label_Of(Actual_Spreadsheet.szColDirName);
      Profits[i] = Actual_Spreadsheet.nColPercent < std::numeric_limits<int>::max()
                       ? Actual_Spreadsheet.nColPercent + 1
                       : std::numeric_limits<int>::max();
    }
  } else {
    nNumRows = 0;
  }
  if (nNumRows > kMaxSlices) nNumRows = kMaxSlices;
  if (nNumRows < 0) nNumRows = 0;
  for (int k = 0; k < kLegendFields; ++k) *szDirs[k] = Labels[k];
  for (int k = 1; k <= kLegendFields; ++k) {
    VWSETFIELDCOLORS(View, 100 + k, Legend_Text_Color(k), cColor[k], kWhite, kWhite);
  }
  for (int field = IDC_LEGEND_FIRST + nNumRows; field <= 116; ++field) {
    VWSETFIELDCOLORS(View, field, kWhite, kWhite, kWhite, kWhite);
  }
  VWUPDATESCREEN(View);
}

int fnPieG(HWND hParentWnd, int /*iData*/, void* /*lpData*/) {
  hViewPieG = VWCREATEVIEW(hInst, VIEW_PIEG, hParentWnd, FNPIEGWNDPROC, 0);
  if (hViewPieG == 0) return 0;
  for (int k = 0; k < kLegendFields; ++k) VWSETFIELDVAR(hViewPieG, IDC_LEGEND_FIRST + k, szDirs[k]);
  const int result = Run_Modal_View(hViewPieG);
  hViewPieG = 0;
  return result;
}

LRESULT FNPIEGWNDPROC(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  HVIEW View = VWGETVIEW(hWnd);
  switch (wMessage) {
    case WM_INITDIALOG:
      return Pie_Init(hWnd, View);
    case WM_SIZE:
      Resize_Pie_Window(hWnd, View);
      cxWnd = LOWORD(lParam);
      cyWnd = HIWORD(lParam);
      break;
    case WM_PAINT:
      Paint_Pie(hWnd);
      return 0;
    case WM_LBUTTONDOWN:
      Pie_Click(hWnd, lParam);
      return 0;
    case WM_KEYDOWN:
      return Pie_Key(hWnd, wParam);
    case WM_COMMAND:
      if (wParam == IDC_DUMMY) {
        if (HIWORD(lParam) == 0) Open_Slice_Info(hWnd);
        return 1;
      }
      break;
    case WM_DESTROY:
      Pie_Destroy(hWnd);
      return 0;
  }
  return DEFVIEWPROC(hWnd, wMessage, wParam, lParam);
}

void Resize_Pie_Window(HWND hWnd, HVIEW View) {
  InvalidateRect(hWnd, nullptr, TRUE);
  int nHeight = VWGETVIEWHEIGHT(View);
  VWSETFIELDYPOS(View, IDC_PIE_EXIT, nHeight - kExitFromBottom, 1);
}

void Register_Pie_Views() {
  // Resize_Pie_Window puts Exit 55 view units above the reported bottom. At the template size
  // the button belongs at 167 of 182 dialog units, 15 units above the client's bottom: 22.5
  // pixels with the Arial 8 font's 12-pixel height (1.5 pixels a unit). Reporting 32 more than
  // the client height, as the old system counted its frame in, puts it there.
  // clang-format off
  ViewTemplate pie{.number = VIEW_PIEG,
                   .caption = "",
                   .x = 20,
                   .y = 20,
                   .cx = 317,
                   .cy = 182,
                   .font = "Arial",
                   .pointSize = 8,
                   .style = VS_POPUP | VS_SIZEBOX | VS_KEYBOARD,
                   .reportedExtraCy = 32,
                   // The disc's left edge lies at least a quarter of the client width in from
                   // the left at any height, so four legend widths (and a unit of gap) keep
                   // the legend off the disc; the sixteen legend fields stay in view.
                   .minCx = 4 * (8 + 60 + 1),
                   .minCy = 3 + 10 * 16};
  for (int k = 1; k <= kLegendFields; ++k) {
    pie.fields.push_back({.id = 100 + k, .kind = FieldKind::Edit, .x = 8, .y = 3 + 10 * (k - 1), .cx = 60, .cy = 10, .attributes = "@PRT()", .overflow = FieldTemplate::Overflow::Clip});
  }
  // Enter closes the pie.
  pie.fields.push_back({.id = IDC_PIE_EXIT, .kind = FieldKind::DefPushButton, .text = "Exit",  .x = 132, .y = 167, .cx = 40, .cy = 14});
  pie.fields.push_back({.id = IDC_DUMMY,    .kind = FieldKind::PushButton,    .text = "dummy", .x = 215, .y = 166, .cx = 40, .cy = 14});
  VWREGISTERVIEW(pie);
  // clang-format on
  Register_PieInfo_View();
}
