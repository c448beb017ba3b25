// The main window's layout: at the template size the button row and the table land where the
// template puts them and no two fields overlap; taller and wider windows move and stretch the
// fields by the same amounts.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/control.h"
#include "platform/datatable.h"
#include "platform/logfont.h"
#include "platform/view.h"
#include "shell/bexlor.h"
#include "shell/layout.h"
#include "tests/support/fstree.h"
#include "tests/support/mainwindow.h"

namespace {

struct Box {
  int id, x, y, cx, cy;
};

const int kFields[] = {IDC_SCAN,        IDC_EXIT,   IDC_TABLE,   IDC_DRIVES,      IDC_DIRLIST,
                       IDC_PERCENTBAR,  IDC_TOTDIR, IDC_TOTSIZE, IDC_TOTFILES,    IDC_TOTSUBDIRS,
                       IDC_SCANSTARTUP, IDC_GRAPH,  IDC_WASTE,   IDC_TOTALSLABEL, IDC_HELP};

std::vector<Box> Boxes(HVIEW view) {
  std::vector<Box> boxes;
  for (int id : kFields) {
    boxes.push_back({id, VWGETFIELDXPOS(view, id), VWGETFIELDYPOS(view, id),
                     VWGETFIELDWIDTH(view, id), VWGETFIELDHEIGHT(view, id)});
  }
  return boxes;
}

// A window's outer width and height.
std::pair<int, int> SizeOf(const RECT& r) {
  return {r.right - r.left, r.bottom - r.top};
}
std::pair<int, int> SizeOf(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return SizeOf(r);
}

const Box& Get(const std::vector<Box>& boxes, int id) {
  for (const Box& b : boxes) {
    if (b.id == id) return b;
  }
  ADD_FAILURE() << "no field " << id;
  return boxes.front();
}

void ExpectNoOverlap(const std::vector<Box>& boxes, int width) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    EXPECT_LE(a.x + a.cx, width) << "field " << a.id << " runs past the right edge";
    EXPECT_GE(a.cx, 0);
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      const bool apart =
          a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
      EXPECT_TRUE(apart) << "fields " << a.id << " (" << a.x << "," << a.y << " " << a.cx << "x"
                         << a.cy << ") and " << b.id << " (" << b.x << "," << b.y << " " << b.cx
                         << "x" << b.cy << ") overlap";
    }
  }
}

TEST(Layout, TemplateSizePutsButtonsAndTableWhereTheTemplateDoes) {
  const HWND window = TestMainWindow();
  const HVIEW view = VWGETVIEW(window);
  Resize_Window(view);
  const std::vector<Box> boxes = Boxes(view);
  const Box& scan = Get(boxes, IDC_SCAN);
  EXPECT_NEAR(scan.y, VWDLGUNITSY(view, 205), 2);
  const Box& table = Get(boxes, IDC_TABLE);
  EXPECT_EQ(table.x, VWDLGUNITSX(view, 122));
  EXPECT_EQ(table.y, VWDLGUNITSY(view, 7));
  // The layout's constants do not reproduce the template exactly: the table ends 30 units
  // and the percent bar 5 units short of the right edge, and the table a little below its
  // template height.
  EXPECT_NEAR(table.cy, VWDLGUNITSY(view, 177), 12);
  const Box& bar = Get(boxes, IDC_PERCENTBAR);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(table.x + table.cx, client.right - 30);
  EXPECT_EQ(bar.x + bar.cx, client.right - 5);
  EXPECT_LT(table.y + table.cy, scan.y);
  std::vector<Box> visible;
  for (const Box& b : boxes) {
    if (b.id != IDC_DRIVES) visible.push_back(b);  // its dropped-down height is not drawn
  }
  ExpectNoOverlap(visible, client.right);
}

TEST(Layout, TallerAndWiderMovesAndStretchesByTheSameAmount) {
  const HWND window = TestMainWindow();
  const HVIEW view = VWGETVIEW(window);
  RECT r;
  GetWindowRect(window, &r);
  Resize_Window(view);
  const std::vector<Box> before = Boxes(view);
  const int h0 = VWGETVIEWHEIGHT(view), w0 = VWGETVIEWWIDTH(view);
  MoveWindow(window, r.left, r.top, r.right - r.left + 200, r.bottom - r.top + 120, TRUE);
  RunEventsUntil([&] { return VWGETVIEWHEIGHT(view) != h0 && VWGETVIEWWIDTH(view) != w0; });
  RunPendingEvents();
  const int dh = VWGETVIEWHEIGHT(view) - h0, dw = VWGETVIEWWIDTH(view) - w0;
  ASSERT_EQ(dh, 120);
  ASSERT_EQ(dw, 200);
  const std::vector<Box> after = Boxes(view);
  for (const Box& b : before) {
    SCOPED_TRACE(b.id);
    const Box& a = Get(after, b.id);
    const bool movesDown = b.id != IDC_TABLE && b.id != IDC_DRIVES && b.id != IDC_DIRLIST;
    EXPECT_EQ(a.y, b.y + (movesDown ? dh : 0));
    EXPECT_EQ(a.x, b.x);
    const bool tall = b.id == IDC_TABLE || b.id == IDC_DIRLIST;
    EXPECT_EQ(a.cy, b.cy + (tall ? dh : 0));
    const bool wide = b.id == IDC_TABLE || b.id == IDC_PERCENTBAR;
    EXPECT_EQ(a.cx, b.cx + (wide ? dw : 0));
  }
  std::vector<Box> visible;
  for (const Box& b : after) {
    if (b.id != IDC_DRIVES) visible.push_back(b);
  }
  RECT client;
  GetClientRect(window, &client);
  ExpectNoOverlap(visible, client.right);
  MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  EXPECT_TRUE(RunEventsUntil([&] { return SizeOf(window) == SizeOf(r); }));
  RunPendingEvents();
}

// Made as small as the desktop lets it, the window stops at a size where no field overlaps
// another or runs out of the window, and the table still shows rows.
TEST(Layout, MinimumSizeKeepsEveryFieldApartAndInside) {
  const HWND window = TestMainWindow();
  const HVIEW view = VWGETVIEW(window);
  RECT r;
  GetWindowRect(window, &r);
  MoveWindow(window, r.left, r.top, 40, 40, TRUE);
  RunEventsUntil([&] { return SizeOf(window) != SizeOf(r); });
  RunPendingEvents();
  RECT small;
  GetWindowRect(window, &small);
  EXPECT_GT(small.right - small.left, 40);
  EXPECT_LT(small.right - small.left, r.right - r.left);
  EXPECT_LT(small.bottom - small.top, r.bottom - r.top);
  Resize_Window(view);
  const std::vector<Box> boxes = Boxes(view);
  std::vector<Box> visible;
  for (const Box& b : boxes) {
    if (b.id != IDC_DRIVES) visible.push_back(b);
  }
  const int height = VWGETVIEWHEIGHT(view) - 59;  // the fields' area
  ExpectNoOverlap(visible, VWGETVIEWWIDTH(view));
  for (const Box& b : visible) EXPECT_LE(b.y + b.cy, height) << "field " << b.id;
  EXPECT_GE(Get(boxes, IDC_TABLE).cy, VWDLGUNITSY(view, 40));
  EXPECT_GE(Get(boxes, IDC_PERCENTBAR).cx, VWDLGUNITSX(view, 40));
  MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  EXPECT_TRUE(RunEventsUntil([&] { return SizeOf(window) == SizeOf(r); }));
  RunPendingEvents();
}

// At the template size, in Liberation Serif Bold 14 points, every title, every date and the
// widest number of a full scan show whole in their columns, and the columns still fit the table.
TEST(Layout, TableAtTheTemplateSizeFitsA14PointBoldFont) {
  TestMainWindow();
  TempTree tree;
  tree.file("DOCS/a", 123456789);
  tree.file("MUSIC/b", 1000);
  tree.date("DOCS", 1996, 1, 15);
  LOGFONT lf;
  lf.lfHeight = -19;
  lf.lfWeight = 700;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Serif");
  SendMessage(hDataTbl, DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
  ScanDrive(tree.root());
  RunPendingEvents();
  auto* table = qobject_cast<QTableView*>(platform::WidgetOf(hDataTbl));
  ASSERT_NE(table, nullptr);
  QHeaderView* h = table->horizontalHeader();
  const QFontMetrics m(table->font());
  // What the header itself says a title needs; the sort arrow only where it shows.
  h->setSortIndicatorShown(false);
  int title[6];
  for (int c = 0; c < 6; ++c) title[c] = h->sectionSizeHint(c);
  h->setSortIndicatorShown(true);
  int sum = 0;
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    sum += h->sectionSize(c);
    EXPECT_GE(h->sectionSize(c), title[c]) << "the title fits";
    for (int r = 0; r < table->model()->rowCount() && c > 0; ++r) {
      const QString cell = table->model()->index(r, c).data().toString();
      EXPECT_GE(h->sectionSize(c), m.horizontalAdvance(cell) + 7) << cell.toStdString();
    }
  }
  EXPECT_LE(sum, table->viewport()->width()) << "no sideways scrolling";
}

}  // namespace
