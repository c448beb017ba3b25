// The grid control (class "DataTbl"): a table view over a row store of its own, driven by the
// old DataTable library's messages. Rows count from 0 in the order they were appended; sorting is
// stable, and "not sorted" is a state of its own (1184 answers -1) that brings the append order
// back. A row travels in and out as the program's record, through a column configuration
// registered by name; the grid finds it by the window text of its field ("DataTable").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win.h"

// Messages, with the library's numbers.
constexpr UINT DT_GETTABLESTYLE = 1026;
constexpr UINT DT_SETTABLESTYLE = 1027;
constexpr UINT DT_DELETEALLROWS = 1025;
constexpr UINT DT_GETCOLUMNSTYLE = 1033;
constexpr UINT DT_SETCOLUMNSTYLE = 1034;
constexpr UINT DT_SETLABELWIDTH = 1040;    // (-5, 16) at set-up
constexpr UINT DT_SETNUMBERFORMAT = 1042;  // (column, const char* picture)
constexpr UINT DT_GETNUMROWS = 1054;
constexpr UINT DT_ROWSADDED = 1057;
constexpr UINT DT_GOTOROW = 1062;         // (0, row): 0 when the row exists
constexpr UINT DT_SETCURRENTCELL = 1065;  // (column, row): 0 when the cell exists
constexpr UINT DT_GETROW = 1066;          // (flag 0/1/4, record*)
constexpr UINT DT_PUTROW = 1067;          // (1, record*): into the row last read with flag 4
constexpr UINT DT_ADDROW = 1068;          // (0, record*): at the current place
constexpr UINT DT_GETCURRENTROW = 1107;
constexpr UINT DT_GETCURRENTCOL = 1108;
constexpr UINT DT_SETTABLECOLORS = 1121;   // (0, DTCOLORSTRUCT*)
constexpr UINT DT_SETROWCOLORS = 1122;     // current row
constexpr UINT DT_SETCOLUMNCOLORS = 1123;  // current column
constexpr UINT DT_SETFONT = 1145;          // (0, LOGFONT*)
constexpr UINT DT_GETSORTORDER = 1148;     // non-zero: ascending
constexpr UINT DT_SETHIGHLIGHTCOLORS = 1160;
constexpr UINT DT_SETGRIDCOLOR = 1174;
constexpr UINT DT_GETEXTSTYLE = 1175;
constexpr UINT DT_SETEXTSTYLE = 1176;
constexpr UINT DT_SORTCOLUMN = 1183;     // (column, 1): the column to sort by
constexpr UINT DT_GETSORTCOLUMN = 1184;  // the column, -1 when not sorted
constexpr UINT DT_SORT = 1198;           // (order, 1): 1 ascending, 0 descending
constexpr UINT DT_SORTPREPARE = 1200;    // (1, 1)

// Our own: acts as the user would on cell (column, row): wParam the column, lParam the row, and
// the notification in DTUSERACTION (tests, and the keyboard of the program's own windows).
constexpr UINT DT_USERACTION = 1300;  // (0, DTUSERACTION*)
struct DTUSERACTION {
  int column = 0;
  std::int64_t row = 0;      // DT_TITLEROW for a column title
  bool doubleClick = false;  // false: a click (18, or 11/18 on a title); true: double-click (11)
};
// Our own: the display position of the row under the view's cursor, the row the user sees as
// current (the program's current cell moves with every read, this one only with the user's
// clicks and keys); -1 when there is none.
constexpr UINT DT_GETCURSORROW = 1301;

// 1066 flags.
constexpr WPARAM DT_CURRENT = 0;    // the current row's record
constexpr WPARAM DT_NOTIFYROW = 1;  // the row of the last notification; the current row stays
constexpr WPARAM DT_ADVANCE = 4;    // the current row's record, then the next row is current

// Pseudo-rows and -columns.
constexpr LPARAM DT_APPENDROW = -2;
constexpr LPARAM DT_TITLEROW = -4;
constexpr int DT_LABELCOLUMN = -5;

// Notifications (WM_COMMAND high word).
// Ctrl+1 to Ctrl+9 on the grid act as a click on the title of column 1 to 9.
constexpr WORD DTN_ENTER =
    11;  // double-click or Enter on a cell; a title click when sorted ascending
constexpr WORD DTN_SELECT = 18;  // click on a cell or a title
constexpr WORD DTN_MOVED = 28;   // the current cell moved with the keyboard

// A colour member with this value leaves that colour unchanged.
constexpr COLORREF DT_UNCHANGED = 0x676981;
struct DTCOLORSTRUCT {
  COLORREF BkgrdColor = DT_UNCHANGED;
  COLORREF TextColor = DT_UNCHANGED;
  COLORREF SelBkgrdColor = DT_UNCHANGED;
  COLORREF SelTextColor = DT_UNCHANGED;
};

// One cell's value: a number for numeric columns, a text otherwise.
struct DTCell {
  std::int64_t number = 0;
  std::string text;
};
enum class DTType { Text, Integer };

struct DTColumnDef {
  std::string title;  // shown in the title row
  std::string name;   // the column's name in the configuration
  DTType type = DTType::Text;
  int width = 10;  // proportional: the columns share the grid's width in these proportions
};

// A column configuration: the columns, and how a record maps onto a row. A row also carries
// `hidden`, a text the grid never shows, copied with the record by every read and write.
struct DTConfig {
  std::vector<DTColumnDef> columns;
  std::function<void(const void* record, std::vector<DTCell>& cells, std::string& hidden)>
      fromRecord;
  std::function<void(const std::vector<DTCell>& cells, const std::string& hidden, void* record)>
      toRecord;
};
void DTRegisterConfig(const char* name, DTConfig config);

// Reads every row of `grid` into `record`, first to last in the order it shows, and calls
// visit() after each read. Each read makes the next row current, so a visit may write the row
// it was given back with DT_PUTROW (1, ...). An empty grid calls nothing.
template <class Record, class Visit>
void DTForEachRow(HWND grid, Record& record, Visit visit) {
  if (SendMessage(grid, DT_SETCURRENTCELL, 0, 0) != 0) return;
  while (SendMessage(grid, DT_GETROW, DT_ADVANCE, reinterpret_cast<LPARAM>(&record)) == 0) visit();
}
