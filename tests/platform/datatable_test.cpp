#include "platform/datatable.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QRawFont>
#include <QRegion>
#include <QScrollBar>
#include <QTableView>
#include <QTextLayout>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/control.h"
#include "platform/dialogs.h"
#include "platform/view.h"
#include "platform/win.h"
#include "tests/platform/control_view.h"
#include "tests/platform/dark_theme.h"

namespace {

constexpr int kView = 9100;
constexpr int kGrid = 101;

// The record of the test configuration: a name, two numbers and a date, plus the hidden text.
struct Rec {
  std::string name;
  std::int64_t size = 0;
  std::int64_t files = 0;
  std::string date;
  std::string hidden;
};

void RegisterTestConfig() {
  DTConfig config;
  config.columns = {{"Name", "Directory", DTType::Text, 60},
                    {"Size", "Size", DTType::Integer, 40},
                    {"Files", "FileTotal", DTType::Integer, 20},
                    {"Date", "Date", DTType::Text, 35}};
  config.fromRecord = [](const void* record, std::vector<DTCell>& cells, std::string& hidden) {
    const Rec& r = *static_cast<const Rec*>(record);
    cells.resize(4);
    cells[0].text = r.name;
    cells[1].number = r.size;
    cells[2].number = r.files;
    cells[3].text = r.date;
    hidden = r.hidden;
  };
  config.toRecord = [](const std::vector<DTCell>& cells, const std::string& hidden, void* record) {
    Rec& r = *static_cast<Rec*>(record);
    r.name = cells.at(0).text;
    r.size = cells.at(1).number;
    r.files = cells.at(2).number;
    r.date = cells.at(3).text;
    r.hidden = hidden;
  };
  DTRegisterConfig("TestGrid", std::move(config));
}

// A notification as the view's procedure saw it, with the current cell it read back at once.
struct Note {
  WORD code;
  LRESULT row;
  LRESULT col;
};
std::vector<Note> g_notes;
// When set, the procedure answers title notifications as the program does: 18 sorts ascending,
// 11 descending, by the column of the current cell.
bool g_sortOnTitle = false;

LRESULT GridTestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && LOWORD(wParam) == kGrid) {
    const HWND grid = GetDlgItem(hwnd, kGrid);
    const LRESULT row = SendMessage(grid, DT_GETCURRENTROW, 0, 0);
    const LRESULT col = SendMessage(grid, DT_GETCURRENTCOL, 0, 0);
    g_notes.push_back({HIWORD(lParam), row, col});
    if (g_sortOnTitle && row == DT_TITLEROW) {
      SendMessage(grid, DT_SORTCOLUMN, static_cast<WPARAM>(col), 1);
      SendMessage(grid, DT_SORTPREPARE, 1, 1);
      SendMessage(grid, DT_SORT, HIWORD(lParam) == DTN_ENTER ? 0 : 1, 1);
    }
    return 0;
  }
  return DEFVIEWPROC(hwnd, msg, wParam, lParam);
}

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestConfig();
    g_notes.clear();
    g_sortOnTitle = false;
    ASSERT_TRUE(cv_.open(kView, kGrid, "DataTbl", "TestGrid", 300, 200, GridTestProc));
    grid_ = cv_.control;
    table_ = qobject_cast<QTableView*>(cv_.widget);
    ASSERT_NE(table_, nullptr);
  }

  LRESULT send(UINT msg, WPARAM w, LPARAM l) { return SendMessage(grid_, msg, w, l); }
  LRESULT append(const Rec& r) {
    send(DT_SETCURRENTCELL, 0, DT_APPENDROW);
    return send(DT_ADDROW, 0, reinterpret_cast<LPARAM>(&r));
  }
  LRESULT read(WPARAM flag, Rec* r) { return send(DT_GETROW, flag, reinterpret_cast<LPARAM>(r)); }
  // Every row in display order, read the way the program's loops read them.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    Rec r;
    for (LRESULT s = send(DT_SETCURRENTCELL, 0, 0); s == 0;) {
      s = read(DT_ADVANCE, &r);
      if (s == 0) out.push_back(r.name);
    }
    return out;
  }
  void sortBy(int column, int order) {
    send(DT_SORTCOLUMN, static_cast<WPARAM>(column), 1);
    send(DT_SORTPREPARE, 1, 1);
    send(DT_SORT, static_cast<WPARAM>(order), 1);
  }
  QString shown(int row, int col) { return table_->model()->index(row, col).data().toString(); }

  // Synthetic mouse and key input, delivered as Qt would deliver the user's.
  void mouse(QWidget* target, QEvent::Type type, QPoint pos) {
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
  QPoint cellCenter(int row, int col) {
    return table_->visualRect(table_->model()->index(row, col)).center();
  }
  void clickCell(int row, int col) {
    const QPoint p = cellCenter(row, col);
    mouse(table_->viewport(), QEvent::MouseButtonPress, p);
    mouse(table_->viewport(), QEvent::MouseButtonRelease, p);
  }
  void doubleClickCell(int row, int col) {
    const QPoint p = cellCenter(row, col);
    mouse(table_->viewport(), QEvent::MouseButtonPress, p);
    mouse(table_->viewport(), QEvent::MouseButtonRelease, p);
    mouse(table_->viewport(), QEvent::MouseButtonDblClick, p);
    mouse(table_->viewport(), QEvent::MouseButtonRelease, p);
  }
  void clickTitle(int col) {
    QHeaderView* h = table_->horizontalHeader();
    const QPoint p(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2);
    mouse(h->viewport(), QEvent::MouseButtonPress, p);
    mouse(h->viewport(), QEvent::MouseButtonRelease, p);
  }
  void key(int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(table_, &press);
  }

  ControlView cv_;
  HWND grid_ = 0;
  QTableView* table_ = nullptr;
};

const Rec kSentinel{"untouched", -7, -7, "x", "h"};

void ExpectUntouched(const Rec& r) {
  EXPECT_EQ(r.name, kSentinel.name);
  EXPECT_EQ(r.size, kSentinel.size);
  EXPECT_EQ(r.hidden, kSentinel.hidden);
}

TEST_F(GridTest, ReadsFromAnEmptyTableFailAndLeaveTheRecord) {
  EXPECT_EQ(send(DT_GETNUMROWS, 0, 0), 0);
  EXPECT_NE(send(DT_SETCURRENTCELL, 0, 0), 0) << "an empty table has no first row";
  for (WPARAM flag : {DT_CURRENT, DT_NOTIFYROW, DT_ADVANCE}) {
    SCOPED_TRACE(flag);
    Rec r = kSentinel;
    EXPECT_NE(read(flag, &r), 0);
    ExpectUntouched(r);
  }
  Rec r = kSentinel;
  EXPECT_NE(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r)), 0) << "nothing was read";
  EXPECT_NE(send(DT_GOTOROW, 0, 0), 0);
}

TEST_F(GridTest, ReadAndAdvanceMakesNReadsThenStops) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(append({"row" + std::to_string(i), i * 100, i, "", "host" + std::to_string(i)}), 0);
  }
  send(DT_ROWSADDED, 0, 0);
  EXPECT_EQ(send(DT_GETNUMROWS, 0, 0), 3);
  ASSERT_EQ(send(DT_SETCURRENTCELL, 0, 0), 0);
  for (int i = 0; i < 3; ++i) {
    Rec r;
    ASSERT_EQ(read(DT_ADVANCE, &r), 0) << i;
    EXPECT_EQ(r.name, "row" + std::to_string(i));
    EXPECT_EQ(r.size, i * 100);
    EXPECT_EQ(r.hidden, "host" + std::to_string(i)) << "the hidden text travels with the row";
  }
  Rec r = kSentinel;
  EXPECT_NE(read(DT_ADVANCE, &r), 0) << "the fourth read is past the last row";
  ExpectUntouched(r);
  EXPECT_NE(read(DT_CURRENT, &r), 0);
}

// The percent loop: go to the first row, then read-advance, go to row i, write back. Going to a
// row only scrolls, so the write lands in the row just read and the next read is the next row.
TEST_F(GridTest, PercentLoopRewritesEveryRowOnce) {
  const int n = 5;
  for (int i = 0; i < n; ++i) append({"d" + std::to_string(i), (i + 1) * 1000, i, "", "h"});
  const LRESULT count = send(DT_GETNUMROWS, 0, 0);
  LRESULT status = send(DT_SETCURRENTCELL, 0, 0);
  int rewritten = 0;
  Rec r;
  for (LRESULT i = 0; status == 0 && i < count; ++i) {
    ASSERT_EQ(read(DT_ADVANCE, &r), 0);
    status = send(DT_GOTOROW, 0, i);
    r.files = r.size / 100;  // stands for the percent
    r.hidden += "!";
    ASSERT_EQ(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r)), 0);
    ++rewritten;
  }
  EXPECT_EQ(rewritten, n);
  send(DT_SETCURRENTCELL, 0, 0);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(read(DT_ADVANCE, &r), 0);
    EXPECT_EQ(r.name, "d" + std::to_string(i));
    EXPECT_EQ(r.files, (i + 1) * 10) << "row " << i << " written once, with its own values";
    EXPECT_EQ(r.hidden, "h!");
  }
  EXPECT_EQ(shown(2, 2), "30") << "the view shows the rewritten value";
  EXPECT_NE(send(DT_GOTOROW, 0, n), 0);
}

// Going to every row in turn (the percent loop) scrolls nothing while the loop runs: the view
// goes to the last row asked for when the toolkit next looks at its events. Each scroll would
// lay the rows out again and ask the display where the pointer is.
TEST_F(GridTest, GoingToRowsScrollsToTheLastAskedAtTheNextEvents) {
  const int n = 200;
  for (int i = 0; i < n; ++i) append({"d" + std::to_string(i), i, i, "", ""});
  QApplication::processEvents();
  QScrollBar* bar = table_->verticalScrollBar();
  int scrolls = 0;
  QObject::connect(bar, &QScrollBar::valueChanged, [&scrolls] { ++scrolls; });
  for (int i = 0; i < n; ++i) ASSERT_EQ(send(DT_GOTOROW, 0, i), 0);
  EXPECT_EQ(scrolls, 0);
  QApplication::processEvents();
  EXPECT_GT(scrolls, 0);
  const QRect last = table_->visualRect(table_->model()->index(n - 1, 0));
  EXPECT_TRUE(table_->viewport()->rect().contains(last)) << "the last row asked for is in view";

  send(DT_GOTOROW, 0, 0);
  send(DT_DELETEALLROWS, 0, 0);  // a row deleted before the view scrolls is not scrolled to
  QApplication::processEvents();
  EXPECT_EQ(send(DT_GETNUMROWS, 0, 0), 0);
  EXPECT_EQ(bar->value(), bar->minimum());
}

TEST_F(GridTest, CurrentCellAcceptsPseudoRowsAndRefusesMissingCells) {
  append({"a", 1, 1, "", ""});
  append({"b", 2, 2, "", ""});
  ASSERT_EQ(send(DT_SETCURRENTCELL, 2, 1), 0);
  struct Case {
    int col;
    LPARAM row;
  } refused[] = {{0, 2}, {0, 99}, {0, -1}, {0, -3}, {4, 0}, {-1, 0}};
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
    EXPECT_NE(send(DT_SETCURRENTCELL, static_cast<WPARAM>(c.col), c.row), 0);
    EXPECT_EQ(send(DT_GETCURRENTROW, 0, 0), 1) << "the current cell stays";
    EXPECT_EQ(send(DT_GETCURRENTCOL, 0, 0), 2);
  }
  EXPECT_EQ(send(DT_SETCURRENTCELL, 1, DT_TITLEROW), 0);
  EXPECT_EQ(send(DT_GETCURRENTROW, 0, 0), DT_TITLEROW);
  EXPECT_EQ(send(DT_SETCURRENTCELL, 0, DT_APPENDROW), 0);
  // Rows passed as unsigned 32-bit values still name the pseudo-rows.
  EXPECT_EQ(send(DT_SETCURRENTCELL, 0, static_cast<LPARAM>(0xFFFFFFFCu)), 0);
  EXPECT_EQ(send(DT_GETCURRENTROW, 0, 0), DT_TITLEROW);
}

TEST_F(GridTest, AddAtAnExistingRowInsertsBeforeIt) {
  append({"a", 1, 0, "", "ha"});
  append({"c", 3, 0, "", "hc"});
  Rec b{"b", 2, 0, "", "hb"};
  ASSERT_EQ(send(DT_SETCURRENTCELL, 0, 1), 0);
  ASSERT_EQ(send(DT_ADDROW, 0, reinterpret_cast<LPARAM>(&b)), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  Rec r;
  send(DT_SETCURRENTCELL, 0, 1);
  read(DT_CURRENT, &r);
  EXPECT_EQ(r.hidden, "hb");
  // Inserted rows keep their place in the append order that "not sorted" restores.
  sortBy(1, 0);
  sortBy(-1, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

// Five rows with equal keys in every column, so stability shows.
class SortTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    append({"beta", 5, 2, "1996-03-15", ""});
    append({"Alpha", 3000000000, 1, "", ""});
    append({"alpha", 5, 2, "1990-01-01", ""});
    append({"b", 0, -1, "1996-03-15", ""});
    append({"Beta", 12, 1, "", ""});
  }
};

TEST_F(SortTest, EveryColumnBothWaysStableThenPutBack) {
  using V = std::vector<std::string>;
  struct Case {
    int column;
    int order;
    V expected;
  } cases[] = {
      // Text: case-insensitive, then bytewise ("Alpha" before "alpha").
      {0, 1, V{"Alpha", "alpha", "b", "Beta", "beta"}},
      {0, 0, V{"beta", "Beta", "b", "alpha", "Alpha"}},
      // Numbers by value, 64-bit; equal sizes (5) keep the append order both ways.
      {1, 1, V{"b", "beta", "alpha", "Beta", "Alpha"}},
      {1, 0, V{"Alpha", "Beta", "beta", "alpha", "b"}},
      {2, 1, V{"b", "Alpha", "Beta", "beta", "alpha"}},
      {2, 0, V{"beta", "alpha", "Alpha", "Beta", "b"}},
      // Empty dates first ascending; equal dates keep the append order.
      {3, 1, V{"Alpha", "Beta", "alpha", "beta", "b"}},
      {3, 0, V{"beta", "b", "alpha", "Alpha", "Beta"}},
  };
  const V appendOrder{"beta", "Alpha", "alpha", "b", "Beta"};
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), -1);
  EXPECT_NE(send(DT_GETSORTORDER, 0, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
    sortBy(c.column, c.order);
    EXPECT_EQ(names(), c.expected);
    EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), c.column);
    EXPECT_EQ(send(DT_GETSORTORDER, 0, 1) != 0, c.order == 1);
    EXPECT_EQ(shown(0, 0).toStdString(), c.expected.front()) << "the view follows the sort";
  }
  // What the pie window does on closing: the state it read before its own sort goes back.
  sortBy(-1, 1);
  EXPECT_EQ(names(), appendOrder);
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), -1);
  EXPECT_NE(send(DT_GETSORTORDER, 0, 1), 0);
  EXPECT_NE(send(DT_SORTCOLUMN, 9, 1), 0) << "no such column";
}

TEST_F(SortTest, AppendingAfterASortNeverResorts) {
  sortBy(1, 0);
  append({"new", 1, 0, "", ""});
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "beta", "alpha", "b", "new"}));
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), 1) << "still sorted by size as far as the state goes";
  sortBy(-1, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"beta", "Alpha", "alpha", "b", "Beta", "new"}));
  sortBy(1, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "new", "beta", "alpha", "Beta", "Alpha"}));
}

TEST_F(SortTest, DeletingAllRowsReturnsToNotSorted) {
  sortBy(0, 0);
  EXPECT_EQ(send(DT_DELETEALLROWS, 0, 0), 0);
  EXPECT_EQ(send(DT_GETNUMROWS, 0, 0), 0);
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), -1);
  EXPECT_NE(send(DT_GETSORTORDER, 0, 1), 0);
  append({"z", 1, 0, "", ""});
  append({"a", 2, 0, "", ""});
  EXPECT_EQ(names(), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(table_->model()->rowCount(), 2);
}

TEST_F(GridTest, NumberFormatGroupsOnlyItsColumnAndTextsShowOnOneLine) {
  static const char kPicture[] = "###,###,###";
  ASSERT_EQ(send(DT_SETNUMBERFORMAT, 1, reinterpret_cast<LPARAM>(kPicture)), 0);
  append({"two\nlines\tand\x7f", 9223372036854775807, 1234567, "2001-02-03", ""});
  EXPECT_EQ(shown(0, 1), "9,223,372,036,854,775,807");
  EXPECT_EQ(shown(0, 2), "1234567") << "a column without a format shows plain decimal";
  EXPECT_EQ(shown(0, 0), "two?lines?and?");
  Rec r;
  send(DT_SETCURRENTCELL, 0, 0);
  read(DT_CURRENT, &r);
  EXPECT_EQ(r.name, "two\nlines\tand\x7f") << "only the display replaces control characters";
  EXPECT_EQ(table_->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
            Qt::AlignRight);
  EXPECT_EQ(table_->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft,
            Qt::AlignLeft);
  EXPECT_EQ(table_->model()->headerData(3, Qt::Horizontal).toString(), "Date");
}

// The style words are known and have no effect (the test main fails a run that logs an unknown
// message); a column style names an existing column.
TEST_F(GridTest, StyleWordsAreKnownAndChangeNothing) {
  append({"a", 1234, 5, "", ""});
  const int alignment = table_->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt();
  ASSERT_NE(alignment & Qt::AlignRight, 0);
  EXPECT_EQ(send(DT_SETCOLUMNSTYLE, 1, 0xC480), 0);
  EXPECT_EQ(send(DT_SETCOLUMNSTYLE, 99, 0xC480), 1);
  EXPECT_EQ(send(DT_GETCOLUMNSTYLE, 1, 0), 0);
  EXPECT_EQ(send(DT_SETTABLESTYLE, 0, 0x40F8), 0);
  EXPECT_EQ(send(DT_GETTABLESTYLE, 0, 0), 0);
  EXPECT_EQ(send(DT_SETEXTSTYLE, 0, 0x0009), 0);
  EXPECT_EQ(send(DT_GETEXTSTYLE, 0, 0), 0);
  EXPECT_EQ(table_->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(), alignment);
  EXPECT_EQ(shown(0, 1), "1234");
  EXPECT_EQ(send(DT_SETLABELWIDTH, static_cast<WPARAM>(DT_LABELCOLUMN), 16), 0);
  EXPECT_EQ(table_->verticalHeader()->width(), 16);
}

TEST_F(GridTest, ColumnsShareTheWidthInTheirProportions) {
  const int weights[] = {60, 40, 20, 35};
  for (int width : {620, 900}) {
    SCOPED_TRACE(width);
    table_->resize(width, 200);
    QApplication::processEvents();
    const int inside = table_->viewport()->width();
    QHeaderView* h = table_->horizontalHeader();
    int sum = 0;
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(h->sectionSize(c), inside * weights[c] / 155.0, 2.0) << "column " << c;
      sum += h->sectionSize(c);
    }
    EXPECT_EQ(sum, inside) << "the columns fill the width";
  }
}

// The shares are minimums: a title (with its sort arrow), a date or a number the share leaves no
// room for takes it from the names, which keep a third of their share and their title; past
// that the columns overflow the view rather than cut anything. Deleting the rows (a new walk)
// brings the proportions back. Checked in the default font and in a large bold one.
TEST_F(GridTest, ColumnsFitTheirTitlesDatesAndNumbersAndTheNamesTakeWhatIsLeft) {
  const int weights[] = {60, 40, 20, 35};
  send(DT_SETNUMBERFORMAT, 2, reinterpret_cast<LPARAM>("###,###,###"));
  QHeaderView* h = table_->horizontalHeader();
  LOGFONT large;
  large.lfHeight = -19;  // 14 points
  large.lfWeight = 700;
  std::snprintf(large.lfFaceName, sizeof large.lfFaceName, "%s", "Liberation Serif");
  for (bool big : {false, true}) {
    if (big) {
      ASSERT_EQ(send(DT_SETFONT, 0, reinterpret_cast<LPARAM>(&large)), 0);
    }
    for (int width : {900, 420, 140}) {
      SCOPED_TRACE(std::string(big ? "14-point bold, " : "") + std::to_string(width));
      table_->resize(width, 200);
      QApplication::processEvents();
      const int inside = table_->viewport()->width();
      ASSERT_EQ(append({"a", 5, 12, "1996-01-02", ""}), 0);
      ASSERT_EQ(append({"b", 7, -1234567, "2026-12-30", ""}), 0);
      send(DT_ROWSADDED, 0, 0);
      QApplication::processEvents();
      const QFontMetrics m(table_->font());
      const int need[] = {0, m.horizontalAdvance("7") + 7, m.horizontalAdvance("-1,234,567") + 7,
                          m.horizontalAdvance("2026-12-30") + 7};
      int sum = 0;
      for (int c = 0; c < 4; ++c) sum += h->sectionSize(c);
      // A title's room without the sort arrow, which only the sorted column shows.
      h->setSortIndicatorShown(false);
      int title[4];
      for (int c = 0; c < 4; ++c) title[c] = h->sectionSizeHint(c);
      h->setSortIndicatorShown(true);
      for (int c = 1; c < 4; ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_GE(h->sectionSize(c), inside * weights[c] / 155 - 1);
        EXPECT_GE(h->sectionSize(c), title[c]) << "the title fits";
        EXPECT_GE(h->sectionSize(c), need[c]) << "the values fit";
      }
      const int floor = std::max(title[0], inside * weights[0] / 155 / 3);
      EXPECT_GE(h->sectionSize(0), floor - 1);
      if (h->sectionSize(0) > floor + 1)
        EXPECT_EQ(sum, inside) << "the names took what was left";
      else
        EXPECT_GT(sum, inside) << "the columns overflow rather than cut";
      // Sorted by the files, that title has room for its arrow too.
      sortBy(2, 1);
      EXPECT_GE(h->sectionSize(2), h->sectionSizeHint(2)) << "the sorted title fits its arrow";
      send(DT_DELETEALLROWS, 0, 0);
    }
  }
  table_->resize(900, 200);
  send(DT_DELETEALLROWS, 0, 0);
  QApplication::processEvents();
  const int inside = table_->viewport()->width();
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(h->sectionSize(c), inside * weights[c] / 155.0, 2.0) << "column " << c;
}

// A divider the user dragged keeps its width through new rows and a resized view, until the
// font changes or the next walk empties the table.
TEST_F(GridTest, AWidthTheUserSetIsKeptUntilTheFontOrTheNextWalk) {
  table_->resize(620, 200);
  QApplication::processEvents();
  QHeaderView* h = table_->horizontalHeader();
  auto drag = [&] {
    h->resizeSection(0, 300);  // as the user's drag of the divider does
    ASSERT_EQ(h->sectionSize(0), 300);
  };
  drag();
  send(DT_SETNUMBERFORMAT, 1, reinterpret_cast<LPARAM>("###,###,###"));
  append({"a", 123456789012LL, 1, "2026-01-01", ""});
  send(DT_ROWSADDED, 0, 0);
  table_->resize(700, 200);
  QApplication::processEvents();
  EXPECT_EQ(h->sectionSize(0), 300);
  LOGFONT lf;
  lf.lfHeight = -15;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Sans");
  send(DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
  EXPECT_NE(h->sectionSize(0), 300) << "a new font fits the columns afresh";
  drag();
  send(DT_DELETEALLROWS, 0, 0);
  EXPECT_NE(h->sectionSize(0), 300) << "so does the next walk";
}

// A cell too narrow for its text has the whole text as its tooltip, in plain text; one that
// shows whole has none.
TEST_F(GridTest, ACutCellHasItsWholeTextAsTooltip) {
  table_->resize(400, 200);
  QApplication::processEvents();
  const std::string longName = "X:\\DOCS\\REPORTS\\" + std::string(200, 'N') + "\\*.*";
  append({longName, 1, 1, "2026-01-01", ""});
  append({"X:\\A\\*.*", 2, 2, "2026-01-01", ""});
  append({"<b>" + std::string(100, 'B') + "</b>", 3, 3, "", ""});
  auto tip = [&](int row, int col) {
    return table_->model()->index(row, col).data(Qt::ToolTipRole).toString().toStdString();
  };
  EXPECT_EQ(tip(0, 0), longName);
  EXPECT_EQ(tip(1, 0), "");
  EXPECT_EQ(tip(0, 1), "");
  const std::string markup = tip(2, 0);
  EXPECT_EQ(markup.find("<b>"), std::string::npos) << "shown as text, not as markup";
  EXPECT_NE(markup.find("&lt;b&gt;"), std::string::npos);
}

TEST_F(GridTest, FontFromLogFontReachesTheView) {
  LOGFONT lf;
  lf.lfHeight = -19;
  lf.lfWeight = 700;
  lf.lfItalic = 1;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Serif");
  ASSERT_EQ(send(DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf)), 0);
  const QFont f = table_->font();
  EXPECT_EQ(f.pixelSize(), 19);
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_TRUE(f.italic());
  EXPECT_EQ(f.family(), "Liberation Serif");
  EXPECT_EQ(table_->horizontalHeader()->font().pixelSize(), 19) << "the titles too";
  append({"x", 1, 1, "", ""});
  EXPECT_GE(table_->rowHeight(0), QFontMetrics(f).height()) << "rows grow with the font";
}

// The title row's black text keeps a light background under a dark desktop theme, and the
// table's white fills the view below its rows.
TEST_F(GridTest, TitlesStayBlackOnLightUnderADarkTheme) {
  DarkTheme theme;
  send(DT_SETCURRENTCELL, 0, DT_TITLEROW);
  DTCOLORSTRUCT title{DT_UNCHANGED, RGB(0, 0, 0), DT_UNCHANGED, DT_UNCHANGED};
  send(DT_SETROWCOLORS, 0, reinterpret_cast<LPARAM>(&title));
  QApplication::processEvents();
  const Shades shades = PaintedShades(table_->horizontalHeader());
  EXPECT_GT(shades.dark, 10) << "the titles are black";
  EXPECT_GT(shades.light, 4 * shades.dark) << "on a light background";
  // The table's white goes below its last row too.
  DTCOLORSTRUCT table{RGB(255, 255, 255), RGB(0, 0, 0), DT_UNCHANGED, DT_UNCHANGED};
  send(DT_SETTABLECOLORS, 0, reinterpret_cast<LPARAM>(&table));
  append({"a", 1, 1, "", ""});
  QApplication::processEvents();
  const Shades body = PaintedShades(table_->viewport());
  EXPECT_GT(body.light, 10 * body.dark) << "white below the rows";
}

// A name in a script the table font lacks (Japanese, in Liberation Serif) is drawn from a font
// that has it, never as empty boxes: every glyph laid out for it exists in the font chosen.
TEST_F(GridTest, NamesInAScriptTheFontLacksFallBackToAFontThatHasIt) {
  LOGFONT lf;
  lf.lfHeight = -16;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Liberation Serif");
  ASSERT_EQ(send(DT_SETFONT, 0, reinterpret_cast<LPARAM>(&lf)), 0);
  const std::string name = "X:\\\u65E5\u672C\u8A9E\u306E\u30D5\u30A9\u30EB\u30C0\\*.*";
  append({name, 1, 1, "2026-01-01", ""});
  const QString text = shown(0, 0);
  ASSERT_EQ(text.toStdString(), name);
  QTextLayout layout(text, table_->font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  bool fellBack = false;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes()) {
      EXPECT_NE(index, 0u) << "a missing glyph in " << run.rawFont().familyName().toStdString();
      ++glyphs;
    }
    fellBack = fellBack || run.rawFont().familyName() != "Liberation Serif";
  }
  EXPECT_GE(glyphs, static_cast<int>(text.size()));
  EXPECT_TRUE(fellBack) << "the Japanese came from another font";
}

// Colours reach the painted cells: the table's background on a plain row, the highlight record's
// on the selected one, the grid colour on the lines.
TEST_F(GridTest, ColoursArePainted) {
  append({"a", 1, 1, "", ""});
  append({"b", 2, 2, "", ""});
  DTCOLORSTRUCT table{RGB(255, 255, 255), RGB(0, 0, 0), DT_UNCHANGED, DT_UNCHANGED};
  DTCOLORSTRUCT highlight{RGB(255, 255, 0), DT_UNCHANGED, DT_UNCHANGED, DT_UNCHANGED};
  send(DT_SETTABLECOLORS, 0, reinterpret_cast<LPARAM>(&table));
  send(DT_SETHIGHLIGHTCOLORS, 0, reinterpret_cast<LPARAM>(&highlight));
  send(DT_SETGRIDCOLOR, 0, static_cast<LPARAM>(RGB(0, 0, 255)));
  clickCell(1, 3);  // the empty date cell: its middle is background only
  QApplication::processEvents();
  const QImage image = table_->viewport()->grab().toImage();
  auto at = [&](int row, int col) {
    return QColor(image.pixel(table_->visualRect(table_->model()->index(row, col)).center()));
  };
  EXPECT_EQ(at(0, 3), QColor(255, 255, 255));
  EXPECT_EQ(at(1, 3), QColor(255, 255, 0)) << "the selected row in the highlight colour";
  const QRect cell = table_->visualRect(table_->model()->index(0, 3));
  EXPECT_EQ(QColor(image.pixel(cell.center().x(), cell.bottom())), QColor(0, 0, 255));
  // "Unchanged" members leave what was set.
  DTCOLORSTRUCT keep;
  send(DT_SETTABLECOLORS, 0, reinterpret_cast<LPARAM>(&keep));
  const QImage again = table_->viewport()->grab().toImage();
  EXPECT_EQ(QColor(again.pixel(cell.center())), QColor(255, 255, 255));
}

// A row's own colours belong to the row: they survive a rewrite of its record and move with it
// when the table is sorted, and each message changes only the members it sets.
TEST_F(GridTest, RowColoursStayWithTheirRow) {
  append({"a", 1, 0, "", ""});
  append({"b", 3, 0, "", ""});
  append({"c", 2, 0, "", ""});
  DTCOLORSTRUCT table{RGB(255, 255, 255), RGB(0, 0, 0), DT_UNCHANGED, DT_UNCHANGED};
  send(DT_SETTABLECOLORS, 0, reinterpret_cast<LPARAM>(&table));
  ASSERT_EQ(send(DT_SETCURRENTCELL, 0, 1), 0);
  DTCOLORSTRUCT red{RGB(255, 0, 0), DT_UNCHANGED, DT_UNCHANGED, DT_UNCHANGED};
  ASSERT_EQ(send(DT_SETROWCOLORS, 0, reinterpret_cast<LPARAM>(&red)), 0);
  DTCOLORSTRUCT textOnly{DT_UNCHANGED, RGB(0, 0, 255), DT_UNCHANGED, DT_UNCHANGED};
  ASSERT_EQ(send(DT_SETROWCOLORS, 0, reinterpret_cast<LPARAM>(&textOnly)), 0);
  Rec r;
  ASSERT_EQ(read(DT_ADVANCE, &r), 0);
  r.name = "b, rewritten with a longer name";
  ASSERT_EQ(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r)), 0);
  sortBy(1, 1);  // a, c, b
  ASSERT_EQ(names(), (std::vector<std::string>{"a", "c", "b, rewritten with a longer name"}));
  QApplication::processEvents();
  const QImage image = table_->viewport()->grab().toImage();
  auto background = [&](int row) {
    // The date cell is empty: its middle is background only.
    return QColor(image.pixel(table_->visualRect(table_->model()->index(row, 3)).center()));
  };
  EXPECT_EQ(background(0), QColor(255, 255, 255));
  EXPECT_EQ(background(1), QColor(255, 255, 255));
  EXPECT_EQ(background(2), QColor(255, 0, 0)) << "b's background, set before the text colour";
  // The name is written in the row's blue (the grid lines, also bluish, lie on the cell's edges).
  const QRect name = table_->visualRect(table_->model()->index(2, 0)).adjusted(2, 2, -3, -3);
  bool blueText = false;
  for (int y = name.top(); y <= name.bottom() && !blueText; ++y) {
    for (int x = name.left(); x <= name.right() && !blueText; ++x) {
      const QColor p(image.pixel(x, y));
      blueText = p.blue() > 150 && p.red() < 150;
    }
  }
  EXPECT_TRUE(blueText) << "the text colour set after the background";
}

// A title clicked, or Ctrl and the column's number pressed on the grid, raise the same
// notifications, so the program sorts one way and then the other.
TEST_F(GridTest, TitleClicksToggleAscendingAndDescending) {
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Ctrl+1 to Ctrl+4" : "clicks");
    g_sortOnTitle = true;
    send(DT_DELETEALLROWS, 0, 0);
    append({"m", 20, 0, "", ""});
    append({"k", 10, 0, "", ""});
    append({"n", 30, 0, "", ""});
    struct Step {
      int column;
      WORD code;
      std::vector<std::string> order;
    } steps[] = {
        {1, DTN_SELECT, {"k", "m", "n"}},  // not sorted yet: 18, ascending
        {1, DTN_ENTER, {"n", "m", "k"}},   // sorted ascending by this column: 11, descending
        {1, DTN_SELECT, {"k", "m", "n"}},  // descending: 18 again
        {0, DTN_SELECT, {"k", "m", "n"}},  // another column: 18
        {0, DTN_ENTER, {"n", "m", "k"}},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "title " << s.column);
      g_notes.clear();
      if (byKey) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_1 + s.column, Qt::ControlModifier);
        QApplication::sendEvent(table_, &press);
      } else {
        clickTitle(s.column);
      }
      ASSERT_EQ(g_notes.size(), 1u);
      EXPECT_EQ(g_notes[0].code, s.code);
      EXPECT_EQ(g_notes[0].row, DT_TITLEROW);
      EXPECT_EQ(g_notes[0].col, s.column);
      EXPECT_EQ(names(), s.order);
    }
  }
  // A number past the last column is no title.
  g_notes.clear();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::ControlModifier);
  QApplication::sendEvent(table_, &press);
  EXPECT_TRUE(g_notes.empty());
}

TEST_F(GridTest, TitleClickDoesNotSortByItself) {
  append({"b", 2, 0, "", ""});
  append({"a", 1, 0, "", ""});
  clickTitle(0);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), -1);
  // The program's answer to 18 may name the order alone: the clicked column is used.
  send(DT_SORT, 1, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(send(DT_GETSORTCOLUMN, 0, 1), 0);
}

TEST_F(GridTest, CellClicksDoubleClicksAndKeysNotify) {
  for (int i = 0; i < 4; ++i) append({"r" + std::to_string(i), i, i, "", "h" + std::to_string(i)});
  QApplication::processEvents();

  clickCell(2, 1);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].code, DTN_SELECT);
  EXPECT_EQ(g_notes[0].row, 2);
  EXPECT_EQ(g_notes[0].col, 1);

  g_notes.clear();
  doubleClickCell(1, 0);
  ASSERT_EQ(g_notes.size(), 2u) << "the first click's 18, then 11; the closing release is no click";
  EXPECT_EQ(g_notes[0].code, DTN_SELECT);
  EXPECT_EQ(g_notes[1].code, DTN_ENTER);
  EXPECT_EQ(g_notes[1].row, 1);

  // The row of the notifying cell, read twice, while the program's own cursor goes elsewhere.
  send(DT_SETCURRENTCELL, 0, 3);
  Rec r;
  ASSERT_EQ(read(DT_NOTIFYROW, &r), 0);
  EXPECT_EQ(r.name, "r1");
  EXPECT_EQ(r.hidden, "h1");
  ASSERT_EQ(read(DT_NOTIFYROW, &r), 0);
  EXPECT_EQ(r.name, "r1");
  EXPECT_EQ(send(DT_GETCURRENTROW, 0, 0), 3) << "reading the notifying row does not move";

  g_notes.clear();
  key(Qt::Key_Down);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].code, DTN_MOVED);
  EXPECT_EQ(g_notes[0].row, 2);
  EXPECT_EQ(g_notes[0].col, 0);

  g_notes.clear();
  key(Qt::Key_Return);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].code, DTN_ENTER);
  EXPECT_EQ(g_notes[0].row, 2);

  g_notes.clear();
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  key(Qt::Key_Up);  // already on the first row: no move, no notification
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[1].row, 0);
}

// The stand-in for the user's mouse that the program's own tests use.
TEST_F(GridTest, UserActionRaisesWhatTheMouseWould) {
  append({"a", 1, 1, "", ""});
  append({"b", 2, 2, "", ""});
  struct Case {
    int column;
    std::int64_t row;
    bool doubleClick;
    LRESULT result;
    std::vector<WORD> codes;
  } cases[] = {
      {2, 1, false, 0, {DTN_SELECT}},
      {0, 0, true, 0, {DTN_ENTER}},
      {1, DT_TITLEROW, false, 0, {DTN_SELECT}},
      {0, 2, false, 1, {}},  // no such row
      {4, 0, false, 1, {}},  // no such column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
    g_notes.clear();
    DTUSERACTION action;
    action.column = c.column;
    action.row = c.row;
    action.doubleClick = c.doubleClick;
    EXPECT_EQ(send(DT_USERACTION, 0, reinterpret_cast<LPARAM>(&action)), c.result);
    std::vector<WORD> codes;
    for (const Note& n : g_notes) {
      codes.push_back(n.code);
      EXPECT_EQ(n.row, c.row);
      EXPECT_EQ(n.col, c.column);
    }
    EXPECT_EQ(codes, c.codes);
  }
  EXPECT_EQ(table_->currentIndex().row(), 0) << "the view selects the cell as a click would";
}

TEST_F(GridTest, DisabledGridRaisesNothing) {
  append({"a", 1, 1, "", ""});
  EnableWindow(grid_, FALSE);
  clickCell(0, 0);
  clickTitle(0);
  EXPECT_TRUE(g_notes.empty());
  EnableWindow(grid_, TRUE);
  clickCell(0, 0);
  EXPECT_EQ(g_notes.size(), 1u);
}

// Counts how often a header's titles are measured.
class TitleMeasures : public QProxyStyle {
 public:
  int count = 0;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type == CT_HeaderSection) ++const_cast<TitleMeasures*>(this)->count;
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }
};

// A walk appends its rows one at a time, each followed by 1057 and going to the first row: the
// columns are fitted again (their titles measured) only when a row widens one, not per row.
TEST_F(GridTest, RowsThatWidenNoColumnFitNothing) {
  send(DT_SETNUMBERFORMAT, 1, reinterpret_cast<LPARAM>("###,###,###"));
  append({"widest", 999999999, 9999, "2026-12-31", ""});
  send(DT_ROWSADDED, 0, 0);
  QApplication::processEvents();
  auto* measures = new TitleMeasures;
  QHeaderView* h = table_->horizontalHeader();
  h->setStyle(measures);
  for (int i = 0; i < 500; ++i) {
    append({"d" + std::to_string(i), i, i % 100, "2026-01-01", ""});
    send(DT_ROWSADDED, 0, 0);
    send(DT_GOTOROW, 0, 0);
  }
  EXPECT_EQ(measures->count, 0);
  append({"wider", 99999999999LL, 1, "2026-01-01", ""});
  EXPECT_GT(measures->count, 0) << "a row that widens a column fits the columns";
  h->setStyle(nullptr);
  delete measures;
}

// Thousands of rows: appends, the percent loop and sorts stay linear or n log n.
// A walk's pattern over many rows (append, redisplay and go to the top after each; rewrite every
// row; sort three ways) costs the view a constant amount per row: the rows the model announces as
// inserted, changed or laid out again, the times the columns are fitted and the scrolls are
// counted, not timed.
TEST_F(GridTest, ManyRowsStayCheap) {
  const int n = 20000;
  QAbstractItemModel* model = table_->model();
  std::int64_t touched = 0, fits = 0, scrolls = 0;
  const auto span = [&touched](int first, int last) { touched += last - first + 1; };
  QObject::connect(model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { span(first, last); });
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex& b) { span(a.row(), b.row()); });
  QObject::connect(model, &QAbstractItemModel::layoutChanged,
                   [&] { touched += model->rowCount(); });
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { touched += model->rowCount(); });
  QObject::connect(table_->horizontalHeader(), &QHeaderView::sectionResized, [&] { ++fits; });
  QObject::connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, [&] { ++scrolls; });
  Rec r;
  for (int i = 0; i < n; ++i) {
    r = {"dir" + std::to_string((i * 7919) % n), (i * 104729) % 100000, i, "", ""};
    append(r);
    send(DT_ROWSADDED, 0, 0);
    send(DT_GOTOROW, 0, 0);
  }
  QApplication::processEvents();
  LRESULT status = send(DT_SETCURRENTCELL, 0, 0);
  for (LRESULT i = 0; status == 0 && i < n; ++i) {
    read(DT_ADVANCE, &r);
    status = send(DT_GOTOROW, 0, i);
    r.files = 1;
    send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r));
  }
  QApplication::processEvents();
  sortBy(1, 0);
  sortBy(0, 1);
  sortBy(-1, 1);
  QApplication::processEvents();
  EXPECT_EQ(send(DT_GETNUMROWS, 0, 0), n);
  EXPECT_LE(touched, 6 * n) << "rows inserted once, rewritten once, laid out once per sort";
  EXPECT_LE(fits, 100) << "the columns are fitted when a row widens one, not at every row";
  EXPECT_LE(scrolls, 10) << "going to every row in turn scrolls once, to the last";
  send(DT_SETCURRENTCELL, 0, n - 1);
  read(DT_CURRENT, &r);
  EXPECT_EQ(r.files, 1);
}

// While a walk runs (the grid disabled), the rows it appends reach the view together, at its next
// look at the events: telling the view of each row on its own cost more than the rest of the
// row. A message that needs the view to know every row, and enabling the grid, tell it at once.
TEST_F(GridTest, AWalksRowsReachTheViewTogether) {
  QAbstractItemModel* model = table_->model();
  int insertions = 0;
  QObject scope;  // the count ends with the test
  QObject::connect(model, &QAbstractItemModel::rowsInserted, &scope, [&] { ++insertions; });
  EnableWindow(grid_, FALSE);
  const auto walk = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      append({"d" + std::to_string(i), i, i, "", ""});
      send(DT_ROWSADDED, 0, 0);
      send(DT_GOTOROW, 0, 0);
    }
  };
  walk(0, 1000);
  QApplication::processEvents();
  EXPECT_EQ(model->rowCount(), 1000);
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(shown(999, 0), "d999");

  walk(1000, 1500);
  sortBy(1, 0);
  EXPECT_EQ(model->rowCount(), 1500) << "a sort is shown with every row";
  EXPECT_EQ(shown(0, 0), "d1499");
  sortBy(-1, 1);

  walk(1500, 1600);
  EnableWindow(grid_, TRUE);
  EXPECT_EQ(model->rowCount(), 1600) << "the walk is over: the view has every row";
  EXPECT_EQ(insertions, 3);
  append({"after", 1, 1, "", ""});
  EXPECT_EQ(model->rowCount(), 1601) << "an enabled grid shows a row as it comes";
}

// The percent loop rewrites every row in turn: the view hears of them together, at its next look
// at the events, as one range.
TEST_F(GridTest, RewrittenRowsReachTheViewTogether) {
  const int n = 300;
  for (int i = 0; i < n; ++i) append({"d" + std::to_string(i), i, i, "", ""});
  QApplication::processEvents();
  int changes = 0, first = -1, last = -1;
  QObject scope;  // the count ends with the test
  QObject::connect(table_->model(), &QAbstractItemModel::dataChanged, &scope,
                   [&](const QModelIndex& a, const QModelIndex& b) {
                     ++changes;
                     first = a.row();
                     last = b.row();
                   });
  Rec r;
  LRESULT status = send(DT_SETCURRENTCELL, 0, 0);
  for (LRESULT i = 0; status == 0 && i < n; ++i) {
    ASSERT_EQ(read(DT_ADVANCE, &r), 0);
    status = send(DT_GOTOROW, 0, i);
    r.files = 7;
    ASSERT_EQ(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r)), 0);
  }
  QApplication::processEvents();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, n - 1);
  EXPECT_EQ(shown(n - 1, 2), "7");
}

// A walk appends a row per directory, most of them below what is in view: what is in view is
// painted again only where new rows land, and the scroll range still follows every row. A row
// inserted above the others lays the whole view out again.
TEST_F(GridTest, AppendedRowsRepaintOnlyWhereTheyLand) {
  struct Painted : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } painted;
  // A layout asks for its paint, and a scroll bar that appears for a resize and another paint,
  // each at the next look at the events.
  const auto settle = [] {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  };
  table_->resize(300, 200);
  append({"first", 5, 5, "", ""});
  settle();
  table_->viewport()->installEventFilter(&painted);
  const auto rowRect = [&](int row) {
    return table_->visualRect(table_->model()->index(row, 0)).adjusted(0, 1, 0, -1);
  };
  const auto appendRows = [&](int from, int to) {
    painted.region = QRegion();
    for (int i = from; i < to; ++i) {
      append({"row" + std::to_string(i), 5, 5, "", ""});
      send(DT_ROWSADDED, 0, 0);
      send(DT_GOTOROW, 0, 0);
    }
    settle();
  };
  appendRows(1, 2);
  EXPECT_TRUE(painted.region.contains(rowRect(1))) << "a row appended in view is painted";
  EXPECT_FALSE(painted.region.intersects(rowRect(0))) << "the row above it is not";

  const int shown = table_->viewport()->height() / table_->rowHeight(0);
  appendRows(2, shown + 2);
  appendRows(shown + 2, shown + 40);
  EXPECT_TRUE(painted.region.isEmpty()) << "rows appended below the view paint nothing in it";
  const QScrollBar* bar = table_->verticalScrollBar();
  EXPECT_EQ(bar->maximum() - bar->minimum() + bar->pageStep(), shown + 40)
      << "the scroll range covers every row";

  painted.region = QRegion();
  ASSERT_EQ(send(DT_SETCURRENTCELL, 0, 0), 0);
  const Rec before{"before", 0, 0, "", ""};
  ASSERT_EQ(send(DT_ADDROW, 0, reinterpret_cast<LPARAM>(&before)), 0);
  settle();
  EXPECT_TRUE(painted.region.contains(rowRect(0))) << "an insertion above lays everything out";
}

// While a walk runs (the grid disabled), the rows it appends are laid out at most once per frame,
// however often the events are looked at; enabling the grid lays out what waits at once.
TEST_F(GridTest, AWalksRowsAreLaidOutOncePerFrame) {
  table_->resize(300, 200);
  QApplication::processEvents();
  EnableWindow(grid_, FALSE);
  const QScrollBar* bar = table_->verticalScrollBar();
  int layouts = 0;
  // Let go of before the test ends: the grid outlives it, and lays out again when it goes.
  const QMetaObject::Connection counting =
      QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++layouts; });
  QElapsedTimer clock;
  clock.start();
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    append({"row" + std::to_string(i), 5, 5, "", ""});
    QApplication::processEvents();
  }
  // The scroll range also moves when the toolkit counts the rows itself, so a frame may see two
  // changes; laying out at every look at the events would move it for every row past the view.
  const std::int64_t frames = clock.elapsed() / 40 + 1;
  EXPECT_LE(layouts, 2 * frames + 2) << n << " rows in " << clock.elapsed() << " ms";
  EnableWindow(grid_, TRUE);
  EXPECT_EQ(bar->maximum() - bar->minimum() + bar->pageStep(), n) << "laid out when enabled";
  QObject::disconnect(counting);
}

// A configuration of many columns whose record is the cells themselves, so a row can carry any
// cell: a text in a numeric column, a number in a text column, texts with NUL bytes.
struct CellsRec {
  std::vector<DTCell> cells;
  std::string hidden;
};
constexpr int kWideColumns = 40;
constexpr int kWideView = 9101;

void RegisterWideConfig() {
  DTConfig config;
  for (int c = 0; c < kWideColumns; ++c) {
    const std::string name = "c" + std::to_string(c);
    config.columns.push_back({name, name, c % 3 == 1 ? DTType::Integer : DTType::Text, 5});
  }
  config.fromRecord = [](const void* record, std::vector<DTCell>& cells, std::string& hidden) {
    const CellsRec& r = *static_cast<const CellsRec*>(record);
    cells = r.cells;
    hidden = r.hidden;
  };
  config.toRecord = [](const std::vector<DTCell>& cells, const std::string& hidden, void* record) {
    CellsRec& r = *static_cast<CellsRec*>(record);
    r.cells = cells;
    r.hidden = hidden;
  };
  DTRegisterConfig("WideGrid", std::move(config));
}

bool IsNumeric(int c) {
  return c % 3 == 1;
}

// Records of every shape a row may have to hold; the last ones carry cells of the other kind.
std::vector<CellsRec> WideRecords() {
  using namespace std::string_literals;
  std::vector<CellsRec> out;
  CellsRec plain;  // every cell of its own kind, every text different
  for (int c = 0; c < kWideColumns; ++c) {
    DTCell cell;
    if (IsNumeric(c))
      cell.number = (c % 2 ? -1 : 1) * (std::int64_t{1} << (c % 63));
    else
      cell.text = std::string(static_cast<std::size_t>(c), static_cast<char>('a' + c % 26));
    plain.cells.push_back(cell);
  }
  plain.hidden = "/host/dir";
  out.push_back(plain);

  out.push_back({std::vector<DTCell>(kWideColumns), ""});  // all empty, all zero

  CellsRec odd = plain;  // NUL bytes, a long text beside empty ones, the extreme numbers
  odd.cells[0].text = "\0lead"s;
  odd.cells[2].text = "mid\0dle\0"s;
  odd.cells[3].text.clear();
  odd.cells[5].text = std::string(1 << 20, 'L');
  odd.cells[6].text.clear();
  odd.cells[1].number = std::numeric_limits<std::int64_t>::min();
  odd.cells[4].number = std::numeric_limits<std::int64_t>::max();
  odd.hidden = "\0hidden\0"s;
  out.push_back(odd);

  CellsRec crossed = plain;  // a text in a numeric cell and a number in a text cell
  crossed.cells[1].text = "text of a numeric column";
  crossed.cells[3].number = 42;
  crossed.cells[kWideColumns - 1].number = -1;
  out.push_back(crossed);

  CellsRec shortRec;  // fewer cells than columns: the rest read back empty
  shortRec.cells = {plain.cells[0], plain.cells[1]};
  shortRec.hidden = "short";
  out.push_back(shortRec);
  return out;
}

void ExpectSameRecord(const CellsRec& got, const CellsRec& want) {
  ASSERT_EQ(got.cells.size(), static_cast<std::size_t>(kWideColumns));
  for (int c = 0; c < kWideColumns; ++c) {
    SCOPED_TRACE(c);
    const DTCell expected = static_cast<std::size_t>(c) < want.cells.size()
                                ? want.cells[static_cast<std::size_t>(c)]
                                : DTCell{};
    EXPECT_EQ(got.cells[static_cast<std::size_t>(c)].number, expected.number);
    EXPECT_EQ(got.cells[static_cast<std::size_t>(c)].text, expected.text);
  }
  EXPECT_EQ(got.hidden, want.hidden);
}

class WideGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterWideConfig();
    ASSERT_TRUE(cv_.open(kWideView, kGrid, "DataTbl", "WideGrid", 600, 200, DEFVIEWPROC));
    grid_ = cv_.control;
  }
  LRESULT send(UINT msg, WPARAM w, LPARAM l) { return SendMessage(grid_, msg, w, l); }
  std::vector<CellsRec> readAll() {
    std::vector<CellsRec> out;
    CellsRec r;
    for (LRESULT s = send(DT_SETCURRENTCELL, 0, 0); s == 0;) {
      s = send(DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&r));
      if (s == 0) out.push_back(r);
    }
    return out;
  }
  QString shown(int row, int col) {
    return qobject_cast<QTableView*>(cv_.widget)->model()->index(row, col).data().toString();
  }

  ControlView cv_;
  HWND grid_ = 0;
};

// Every record reads back cell for cell, after appending and after each row is rewritten with a
// record of another shape.
TEST_F(WideGridTest, EveryRecordReadsBackAsWritten) {
  const std::vector<CellsRec> records = WideRecords();
  for (const CellsRec& r : records) {
    send(DT_SETCURRENTCELL, 0, DT_APPENDROW);
    ASSERT_EQ(send(DT_ADDROW, 0, reinterpret_cast<LPARAM>(&r)), 0);
  }
  std::vector<CellsRec> got = readAll();
  ASSERT_EQ(got.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "appended record " << i);
    ExpectSameRecord(got[i], records[i]);
  }
  EXPECT_EQ(shown(2, 2), "mid?dle?");
  EXPECT_EQ(shown(3, 1), "-2") << "a numeric column shows its number, whatever text it carries";
  EXPECT_EQ(shown(3, 3), "ddd") << "a text column shows its text, whatever number it carries";

  // Row i takes record i + 1 (the last the first): each row changes shape.
  send(DT_SETCURRENTCELL, 0, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    CellsRec r;
    ASSERT_EQ(send(DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&r)), 0);
    const CellsRec& next = records[(i + 1) % records.size()];
    ASSERT_EQ(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&next)), 0);
  }
  got = readAll();
  ASSERT_EQ(got.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "rewritten row " << i);
    ExpectSameRecord(got[i], records[(i + 1) % records.size()]);
  }

  // Written once more with texts of the same lengths (reversed) and other numbers: the row
  // keeps its block, and reads back as written all the same.
  std::vector<CellsRec> mirrored = got;
  for (CellsRec& r : mirrored) {
    for (DTCell& cell : r.cells) {
      std::reverse(cell.text.begin(), cell.text.end());
      cell.number = cell.number == 0 ? 0 : ~cell.number;  // the same cells stay 0: the same form
    }
    std::reverse(r.hidden.begin(), r.hidden.end());
  }
  send(DT_SETCURRENTCELL, 0, 0);
  for (const CellsRec& r : mirrored) {
    CellsRec old;
    ASSERT_EQ(send(DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&old)), 0);
    ASSERT_EQ(send(DT_PUTROW, 1, reinterpret_cast<LPARAM>(&r)), 0);
  }
  got = readAll();
  ASSERT_EQ(got.size(), mirrored.size());
  for (std::size_t i = 0; i < mirrored.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row written in place " << i);
    ExpectSameRecord(got[i], mirrored[i]);
  }
}

// Sorting reads the packed cells: numbers by value, texts with NUL bytes bytewise past the NUL.
TEST_F(WideGridTest, SortsByNumbersAndByTextsWithNulBytes) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"a\0c"s, 3}, {"a\0b"s, std::numeric_limits<std::int64_t>::min()}, {"a"s, -1}, {""s, 0}};
  for (const auto& [text, number] : rows) {
    CellsRec r{std::vector<DTCell>(kWideColumns), ""};
    r.cells[3].text = text;
    r.cells[4].number = number;
    r.hidden = text;
    send(DT_SETCURRENTCELL, 0, DT_APPENDROW);
    ASSERT_EQ(send(DT_ADDROW, 0, reinterpret_cast<LPARAM>(&r)), 0);
  }
  auto hiddenOrder = [&] {
    std::vector<std::string> out;
    for (const CellsRec& r : readAll()) out.push_back(r.hidden);
    return out;
  };
  auto sortBy = [&](int column, int order) {
    send(DT_SORTCOLUMN, static_cast<WPARAM>(column), 1);
    send(DT_SORTPREPARE, 1, 1);
    send(DT_SORT, static_cast<WPARAM>(order), 1);
  };
  sortBy(3, 1);
  EXPECT_EQ(hiddenOrder(), (std::vector<std::string>{""s, "a"s, "a\0b"s, "a\0c"s}));
  sortBy(4, 1);
  EXPECT_EQ(hiddenOrder(), (std::vector<std::string>{"a\0b"s, "a"s, ""s, "a\0c"s}));
}

}  // namespace
