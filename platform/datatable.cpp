// The grid control (class "DataTbl"). The rows live in a store of our own, in the order they were
// appended; a permutation gives the display order, so a sort can always be put back. Row numbers
// in messages are display positions. The program's "current cell" is a cursor of the store,
// separate from the view's selection, so the program's loops over the rows neither scroll nor
// repaint the view; only the user's clicks and keys move the selection.
#include "platform/datatable.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/control.h"
#include "platform/dialogs.h"
#include "platform/dosfs.h"
#include "platform/logfont.h"
#include "platform/lstr.h"
#include "platform/window_impl.h"

namespace {

using platform::impl::ToQColor;

// Column configurations by name; names compare without regard to ASCII case, as resource names
// did ("DATATABLE" is found by the field text "DataTable").
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return ascii::CompareNoCase(a, b) < 0;
  }
};
// Every configuration registered with DTRegisterConfig.
std::map<std::string, DTConfig, CaseLess> g_configs;

// What the view shows of a text: control characters (a newline in a file name) become '?', so
// every row stays one line. The stored text is not touched.
QString DisplayText(std::string_view text) {
  const std::string shown = dos::PrintableName(text);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// Takes every member of `in` that is not DT_UNCHANGED.
void MergeColors(DTCOLORSTRUCT& into, const DTCOLORSTRUCT& in) {
  if (in.BkgrdColor != DT_UNCHANGED) into.BkgrdColor = in.BkgrdColor;
  if (in.TextColor != DT_UNCHANGED) into.TextColor = in.TextColor;
  if (in.SelBkgrdColor != DT_UNCHANGED) into.SelBkgrdColor = in.SelBkgrdColor;
  if (in.SelTextColor != DT_UNCHANGED) into.SelTextColor = in.SelTextColor;
}

// A colour chosen in order of precedence: the first member that is set, else `fallback`.
QColor Pick(std::initializer_list<COLORREF> choices, const QColor& fallback) {
  for (COLORREF c : choices) {
    if (c != DT_UNCHANGED) return ToQColor(c);
  }
  return fallback;
}

// Where a row keeps each column's value: its slot among the row's numbers (a numeric column) or
// among its texts (a text column). Worked out once from the column configuration.
struct RowLayout {
  explicit RowLayout(const std::vector<DTColumnDef>& columns) {
    for (const DTColumnDef& c : columns) {
      const bool isNumber = c.type == DTType::Integer;
      numeric.push_back(isNumber);
      slot.push_back(isNumber ? numbers++ : texts++);
    }
  }
  std::size_t columns() const { return slot.size(); }

  std::vector<std::uint8_t> numeric;  // a byte each: read for every cell of every row
  std::vector<std::size_t> slot;
  std::size_t numbers = 0;
  std::size_t texts = 0;
};

// One row of the store in one heap block, so that a table costs little more than its texts (a
// vector of cells with a string each, and the hidden string, cost some 400 bytes a row). The block:
//   the row's colours (set with 1122 on this row), a DTCOLORSTRUCT
//   its form: 0 compact, 1 full (a uint32, then 4 bytes of padding so the numbers are aligned)
//   the numbers, int64 each
//   where each text ends, counted from the first text byte, a uint32 each; the hidden text last
//   the texts' bytes end to end (any byte, NUL included)
// Compact holds the numbers of the numeric columns and the texts of the text columns. A record
// that puts a text in a numeric column's cell or a number in a text column's cell is kept full,
// a number and a text for every column, so every record reads back as it was written.
class Row {
 public:
  // Packs the cells (one per column) and the hidden text into `out`, in the block it has when
  // that is of the size needed. False, with `out` untouched, when the texts of one row pass
  // 4 GiB together, which the offsets cannot address.
  static bool Pack(const RowLayout& layout, const std::vector<DTCell>& cells,
                   const std::string& hidden, const DTCOLORSTRUCT& colors, Row& out) {
    const std::size_t n = layout.columns();
    bool full = false;
    for (std::size_t c = 0; c < n && !full; ++c) {
      full = layout.numeric[c] ? !cells[c].text.empty() : cells[c].number != 0;
    }
    const std::size_t numbers = full ? n : layout.numbers;
    const std::size_t texts = full ? n : layout.texts;
    std::size_t bytes = hidden.size();
    for (std::size_t c = 0; c < n; ++c) {
      if (full || !layout.numeric[c]) bytes += cells[c].text.size();
    }
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return false;

    const std::size_t endsAt = kNumbersAt + numbers * sizeof(std::int64_t);
    const std::size_t textAt = endsAt + (texts + 1) * sizeof(std::uint32_t);
    // A row written again with texts of the same length (the percent loop) keeps its block.
    std::unique_ptr<unsigned char[]> block;
    if (!out.block_ || out.size(layout) != textAt + bytes)
      block = std::make_unique_for_overwrite<unsigned char[]>(textAt + bytes);
    unsigned char* p = block ? block.get() : out.block_.get();
    std::memcpy(p, &colors, sizeof colors);
    const std::uint32_t form = full ? 1 : 0;
    std::memcpy(p + kFormAt, &form, sizeof form);
    std::memset(p + kFormAt + sizeof form, 0, kNumbersAt - kFormAt - sizeof form);
    std::uint32_t end = 0;
    auto putText = [&](std::size_t i, const std::string& text) {
      if (!text.empty()) std::memcpy(p + textAt + end, text.data(), text.size());
      end += static_cast<std::uint32_t>(text.size());
      std::memcpy(p + endsAt + i * sizeof end, &end, sizeof end);
    };
    for (std::size_t c = 0; c < n; ++c) {
      if (full || layout.numeric[c]) {
        const std::size_t i = full ? c : layout.slot[c];
        std::memcpy(p + kNumbersAt + i * sizeof(std::int64_t), &cells[c].number,
                    sizeof(std::int64_t));
      }
    }
    for (std::size_t c = 0; c < n; ++c) {
      if (full || !layout.numeric[c]) putText(full ? c : layout.slot[c], cells[c].text);
    }
    putText(texts, hidden);
    if (block) out.block_ = std::move(block);
    return true;
  }

  // The bytes of the row's block.
  std::size_t size(const RowLayout& layout) const {
    return kNumbersAt + numbers(layout) * sizeof(std::int64_t) +
           (texts(layout) + 1) * sizeof(std::uint32_t) + endOf(layout, texts(layout));
  }

  // The cells, one per column, and the hidden text, as they were packed.
  void unpack(const RowLayout& layout, std::vector<DTCell>& cells, std::string& hidden) const {
    const std::size_t n = layout.columns();
    const bool all = full();
    const std::size_t numberCount = all ? n : layout.numbers, textCount = all ? n : layout.texts;
    const unsigned char* numbers = block_.get() + kNumbersAt;
    const unsigned char* ends = numbers + numberCount * sizeof(std::int64_t);
    const char* bytes =
        reinterpret_cast<const char*>(ends + (textCount + 1) * sizeof(std::uint32_t));
    auto textOf = [&](std::size_t i) {
      std::uint32_t begin = 0, end;
      if (i > 0) std::memcpy(&begin, ends + (i - 1) * sizeof begin, sizeof begin);
      std::memcpy(&end, ends + i * sizeof end, sizeof end);
      return std::string_view(bytes + begin, end - begin);
    };
    cells.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t i = all ? c : layout.slot[c];
      cells[c].number = 0;
      if (all || layout.numeric[c])
        std::memcpy(&cells[c].number, numbers + i * sizeof(std::int64_t), sizeof(std::int64_t));
      if (all || !layout.numeric[c])
        cells[c].text = textOf(i);
      else
        cells[c].text.clear();
    }
    hidden = textOf(textCount);
  }

  // The number of numeric column c.
  std::int64_t number(const RowLayout& layout, std::size_t c) const {
    std::int64_t v;
    std::memcpy(&v, block_.get() + kNumbersAt + slotOf(layout, c) * sizeof v, sizeof v);
    return v;
  }
  // The text of text column c, valid until the row is next written.
  std::string_view text(const RowLayout& layout, std::size_t c) const {
    return textAt(layout, slotOf(layout, c));
  }

  DTCOLORSTRUCT colors() const {
    DTCOLORSTRUCT c;
    std::memcpy(&c, block_.get(), sizeof c);
    return c;
  }
  void mergeColors(const DTCOLORSTRUCT& in) {
    DTCOLORSTRUCT c = colors();
    MergeColors(c, in);
    std::memcpy(block_.get(), &c, sizeof c);
  }

 private:
  static_assert(std::is_trivially_copyable_v<DTCOLORSTRUCT>);
  static constexpr std::size_t kFormAt = sizeof(DTCOLORSTRUCT);
  static constexpr std::size_t kNumbersAt = (kFormAt + sizeof(std::uint32_t) + 7) / 8 * 8;

  bool full() const {
    std::uint32_t form;
    std::memcpy(&form, block_.get() + kFormAt, sizeof form);
    return form != 0;
  }
  std::size_t slotOf(const RowLayout& layout, std::size_t c) const {
    return full() ? c : layout.slot[c];
  }
  std::size_t numbers(const RowLayout& layout) const {
    return full() ? layout.columns() : layout.numbers;
  }
  std::size_t texts(const RowLayout& layout) const {
    return full() ? layout.columns() : layout.texts;
  }
  std::uint32_t endOf(const RowLayout& layout, std::size_t i) const {
    std::uint32_t end;
    std::memcpy(&end,
                block_.get() + kNumbersAt + numbers(layout) * sizeof(std::int64_t) + i * sizeof end,
                sizeof end);
    return end;
  }
  // Text i of the row (i == texts(): the hidden text).
  std::string_view textAt(const RowLayout& layout, std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : endOf(layout, i - 1);
    const std::uint32_t end = endOf(layout, i);
    const unsigned char* bytes = block_.get() + kNumbersAt +
                                 numbers(layout) * sizeof(std::int64_t) +
                                 (texts(layout) + 1) * sizeof(std::uint32_t);
    return {reinterpret_cast<const char*>(bytes) + begin, end - begin};
  }

  std::unique_ptr<unsigned char[]> block_;
};

class Grid;

class GridModel : public QAbstractTableModel {
 public:
  explicit GridModel(Grid& grid) : grid_(grid) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // The store changes through these, so the view hears of it.
  void beginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
  void endInsert() { endInsertRows(); }
  void beginReset() { beginResetModel(); }
  void endReset() { endResetModel(); }
  void rowsChanged(int first, int last) {
    emit dataChanged(index(first, 0), index(last, columnCount({}) - 1));
  }

 private:
  Grid& grid_;
};

// Paints a cell in the grid's colours: the table's, a column's or a row's, the selection's and
// the grid lines', and the disabled look while the grid is disabled.
class GridDelegate : public QStyledItemDelegate {
 public:
  explicit GridDelegate(Grid& grid) : grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(40, option.fontMetrics.height() + 4);
  }

 private:
  Grid& grid_;
};

// The row-label column: a blank strip of a fixed width. Its size hint is that width, because the
// stock hint measures the labels of the rows in view, which the table view asks for after every
// appended row.
class LabelHeader : public QHeaderView {
 public:
  explicit LabelHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}
  QSize sizeHint() const override { return QSize(minimumWidth(), 0); }
};

// The view: turns the user's clicks and keys into the grid's notifications.
class GridView : public QTableView {
 public:
  GridView(Grid& grid, QWidget* parent) : QTableView(parent), grid_(grid) {}
  void fitColumns();
  // The user dragged a column divider: the widths stay as they are until refitColumns().
  void noteUserResize() {
    if (!fitting_) userSized_ = true;
  }
  // Fits the columns afresh, forgetting widths the user set (a new walk, a new font).
  void refitColumns() {
    userSized_ = false;
    fitColumns();
  }
  // A row was appended at `pos`; any other change of the rows is a whole layout.
  void noteAppended(int pos) {
    if (!relayoutAll_ && appendedFrom_ < 0) appendedFrom_ = pos;
  }
  void noteRowsChanged() {
    relayoutAll_ = true;
    appendedFrom_ = -1;
  }
  void doItemsLayout() override;

 protected:
  void changeEvent(QEvent* event) override;
  void reset() override {
    noteRowsChanged();
    QTableView::reset();
  }
  bool event(QEvent* event) override {
    // What changes the size of every row lays them all out again.
    const QEvent::Type t = event->type();
    if (t == QEvent::FontChange || t == QEvent::StyleChange || t == QEvent::LayoutDirectionChange)
      noteRowsChanged();
    return QTableView::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override {
    suppressClick_ = false;
    QTableView::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override {
    QTableView::resizeEvent(event);
    fitColumns();
  }

 private:
  Grid& grid_;
  // The release that ends a double-click is not a click of its own: it would raise 18 after the
  // 11 and overwrite what the program showed for the double-click.
  bool suppressClick_ = false;
  bool fitting_ = false;    // fitColumns is setting the widths
  bool userSized_ = false;  // a width the user dragged is kept
  // Since the last layout: the first row appended (-1: none), and whether anything else changed.
  int appendedFrom_ = -1;
  bool relayoutAll_ = false;
  // While a walk runs, appended rows are laid out once per frame: when that was last, and
  // whether a layout waits for the next one.
  std::int64_t laidOutMs_ = std::numeric_limits<std::int64_t>::min() / 2;
  bool layoutDue_ = false;
};

class Grid : public platform::Control {
 public:
  Grid(HWND self, QWidget* parent, const FieldTemplate& field);
  ~Grid() override { delete view_.data(); }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  QWidget* widget() override { return view_; }
  LRESULT message(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // For the model, the delegate and the view.
  int columns() const { return static_cast<int>(config_.columns.size()); }
  int displayed() const { return static_cast<int>(order_.size()); }
  // The rows the view has been told of: all but those appended since the last announcement.
  int announced() const { return unannouncedFrom_ >= 0 ? unannouncedFrom_ : displayed(); }
  const Row& rowAt(int pos) const { return rows_[order_[static_cast<std::size_t>(pos)]]; }
  const DTColumnDef& column(int c) const { return config_.columns[static_cast<std::size_t>(c)]; }
  QString cellText(int pos, int col) const;
  // The longest text a number column has shown since its rows were last deleted ("" for a text
  // column): the view never makes that column too narrow for it.
  const std::string& widestNumber(int col) const { return widest_[static_cast<std::size_t>(col)]; }
  // The column that gives room to the others and takes what is left: the text column of the
  // largest share (the names). -1 when there is no text column.
  int nameColumn() const { return nameColumn_; }
  // The cell's whole text as a tooltip, when its column is too narrow to show it; else empty.
  QString cellToolTip(int pos, int col) const;
  void cellColors(int pos, int col, bool selected, const QPalette& palette, QColor* background,
                  QColor* text) const;
  QColor gridColor() const { return ToQColor(gridColor_); }
  void userSelectedCell(int pos, int col, WORD code);
  void userClickedTitle(int col);
  // Tells the view of the rows appended and rewritten since it last heard of them.
  void tellView();

 private:
  bool rowExists(std::int64_t pos) const { return pos >= 0 && pos < displayed(); }
  bool columnExists(WPARAM col) const {
    const int c = static_cast<int>(static_cast<std::int16_t>(col));
    return c >= 0 && c < columns();
  }
  // Columns are 16-bit and rows 32-bit, both signed, whatever width the caller passed them in.
  static int SignedColumn(WPARAM w) { return static_cast<std::int16_t>(w & 0xFFFF); }
  static std::int64_t RowArgument(LPARAM l) { return static_cast<std::int32_t>(l & 0xFFFFFFFF); }

  LRESULT setCurrentCell(WPARAM col, std::int64_t row);
  LRESULT addRow(const void* record);
  LRESULT getRow(WPARAM flag, void* record);
  LRESULT putRow(WPARAM flag, const void* record);
  LRESULT gotoRow(std::int64_t row);
  void scrollToTarget();
  LRESULT deleteAll();
  LRESULT sort(WPARAM order);
  LRESULT setPartColors(UINT msg, const DTCOLORSTRUCT* colors);
  LRESULT setNumberFormat(WPARAM col, const char* picture);
  LRESULT setFont(const LOGFONT* lf);
  LRESULT userAction(const DTUSERACTION* action);
  void copyOut(const Row& row, void* record) const;
  std::string numberText(std::size_t col, std::int64_t number) const;
  bool noteWidths(const Row& row);
  bool packRecord(const void* record, const DTCOLORSTRUCT& colors, Row& out) const;
  void rebuildPositions();
  void applyHeaderColors();
  void showSortState();
  void notify(WORD code);

  HWND self_;
  DTConfig config_;
  RowLayout layout_;                   // where a row keeps each column's value
  std::vector<Row> rows_;              // in append order
  std::vector<std::size_t> order_;     // display position -> index into rows_
  std::vector<std::size_t> position_;  // index into rows_ -> display position
  int sortColumn_ = -1;                // -1: not sorted (append order)
  bool ascending_ = true;
  int nextSortColumn_ = -1;             // chosen by 1183 or a title click, used by 1198
  std::int64_t curRow_ = DT_APPENDROW;  // the program's current cell
  int curCol_ = 0;
  std::int64_t notifyRow_ = -1;    // display position of the cell of the last notification
  std::int64_t lastRead_ = -1;     // index into rows_ of the row last read, -1 none
  std::int64_t scrollTarget_ = 0;  // the row the view scrolls to at its next look at the events
  bool scrollPending_ = false;
  // While the grid is disabled (a walk runs), rows appended from this display position on (-1:
  // none) are told to the view together, at its next look at the events, before any message
  // that needs the view to know them, or when the grid is enabled again: telling the view of one
  // row costs more than the rest of appending it.
  int unannouncedFrom_ = -1;
  // The display positions of the rows rewritten since the view last heard of it (-1: none),
  // told together in the same way: the percent loop rewrites every row in turn.
  int changedFirst_ = -1, changedLast_ = -1;
  bool tellQueued_ = false;
  void tellViewSoon();
  // Reused by every read and write of a record, so that a row costs no allocation of its own
  // beyond its block.
  mutable std::vector<DTCell> cells_;
  mutable std::string hidden_;
  std::vector<std::uint8_t> grouped_;  // the column shows numbers grouped by threes
  std::vector<std::string> widest_;
  std::vector<DTCOLORSTRUCT> columnColors_;
  DTCOLORSTRUCT tableColors_, titleColors_, labelColors_, highlightColors_;
  COLORREF gridColor_ = RGB(192, 192, 192);
  int labelWidth_ = 16;
  int nameColumn_ = -1;
  GridModel* model_;
  QPointer<GridView> view_;  // owned by its parent widget; deleted with the control otherwise
};

// ---- model --------------------------------------------------------------------------------

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.announced();
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.columns();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return grid_.cellText(index.row(), index.column());
  if (role == Qt::ToolTipRole) {
    const QString tip = grid_.cellToolTip(index.row(), index.column());
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  if (role == Qt::TextAlignmentRole) {
    const bool numeric = grid_.column(index.column()).type == DTType::Integer;
    return static_cast<int>(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) return {};  // the row-label column is a narrow blank strip
  if (section < 0 || section >= grid_.columns()) return {};
  if (role == Qt::DisplayRole) return DisplayText(grid_.column(section).title);
  if (role == Qt::TextAlignmentRole) {
    const bool numeric = grid_.column(section).type == DTType::Integer;
    return static_cast<int>(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

// ---- delegate -----------------------------------------------------------------------------

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const bool enabled = option.state & QStyle::State_Enabled;
  const bool selected = option.state & QStyle::State_Selected;
  QColor background, text;
  if (enabled) {
    grid_.cellColors(index.row(), index.column(), selected, option.palette, &background, &text);
  } else {
    const QPalette::ColorGroup g = QPalette::Disabled;
    background = option.palette.color(g, selected ? QPalette::Highlight : QPalette::Base);
    text = option.palette.color(g, selected ? QPalette::HighlightedText : QPalette::Text);
  }
  painter->save();
  const QRect r = option.rect;
  painter->fillRect(r, background);
  painter->setPen(enabled ? grid_.gridColor()
                          : option.palette.color(QPalette::Disabled, QPalette::Mid));
  painter->drawLine(r.topRight(), r.bottomRight());
  painter->drawLine(r.bottomLeft(), r.bottomRight());

  const QRect textRect = r.adjusted(3, 0, -4, -1);
  const Qt::Alignment align =
      Qt::AlignVCenter |
      (grid_.column(index.column()).type == DTType::Integer ? Qt::AlignRight : Qt::AlignLeft);
  const QString shown = option.fontMetrics.elidedText(grid_.cellText(index.row(), index.column()),
                                                      Qt::ElideRight, textRect.width());
  painter->setFont(option.font);
  painter->setPen(text);
  painter->drawText(textRect, static_cast<int>(align) | Qt::TextSingleLine, shown);
  if ((option.state & QStyle::State_HasFocus) && enabled) {
    painter->setPen(QPen(text, 1, Qt::DotLine));
    painter->drawRect(r.adjusted(0, 0, -2, -2));
  }
  painter->restore();
}

// ---- view ---------------------------------------------------------------------------------

// The cell's text is drawn 3 pixels in from its left and 4 from its right (the delegate).
constexpr int kCellPadding = 8;

// The columns share the viewport's width in the proportions of the configuration, and those
// shares are minimums: every title fits (the sorted column's with its arrow), and every column
// but the names fits its widest value present (numbers, dates) in the table's font. The names take
// what is left, which elides them, down to a third of their share or their title; beyond that the
// columns overflow the view and it scrolls sideways. A number is never cut. Widths the user
// dragged are kept until the columns are fitted afresh.
void GridView::fitColumns() {
  const int n = grid_.columns();
  if (n == 0 || userSized_) return;
  int total = 0;
  for (int c = 0; c < n; ++c) total += std::max(1, grid_.column(c).width);
  const int width = viewport()->width();
  std::vector<int> widths(static_cast<std::size_t>(n));
  int used = 0;
  for (int c = 0; c < n; ++c) {
    int w = (c == n - 1) ? width - used : width * std::max(1, grid_.column(c).width) / total;
    w = std::max(w, 8);
    widths[static_cast<std::size_t>(c)] = w;
    used += w;
  }
  QHeaderView* header = horizontalHeader();
  // A title's own room: its text and margins, and the arrow's only where the arrow shows (the
  // header's hint counts it for every column).
  std::vector<int> titles(static_cast<std::size_t>(n));
  const bool arrow = header->isSortIndicatorShown();
  header->setSortIndicatorShown(false);
  for (int c = 0; c < n; ++c) titles[static_cast<std::size_t>(c)] = header->sectionSizeHint(c);
  header->setSortIndicatorShown(arrow);
  const int sorted = header->sortIndicatorSection();
  if (arrow && sorted >= 0 && sorted < n)
    titles[static_cast<std::size_t>(sorted)] = header->sectionSizeHint(sorted);
  const int name = grid_.nameColumn();
  int lacking = 0;
  for (int c = 0; c < n; ++c) {
    if (c == name) continue;
    int& w = widths[static_cast<std::size_t>(c)];
    int need = titles[static_cast<std::size_t>(c)];
    const std::string& widest = grid_.widestNumber(c);
    if (!widest.empty())
      need =
          std::max(need, fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + kCellPadding);
    if (w < need) {
      lacking += need - w;
      w = need;
    }
  }
  if (name >= 0) {
    int& w = widths[static_cast<std::size_t>(name)];
    const int floor = std::max(titles[static_cast<std::size_t>(name)], std::max(8, w / 3));
    w = std::max(floor, w - lacking);
  }
  fitting_ = true;
  for (int c = 0; c < n; ++c) header->resizeSection(c, widths[static_cast<std::size_t>(c)]);
  fitting_ = false;
}

// The toolkit's layout paints the whole view again. When rows were only appended since the last
// one (a walk appends a row per directory, mostly below what is in view), the scroll range
// follows them and only the part of the view they land in is painted again. While a walk runs
// (the grid is disabled), that is done once per frame: laying out looks at every row's place.
void GridView::doItemsLayout() {
  const int from = appendedFrom_;
  const bool all = relayoutAll_;
  if (!all && from >= 0 && from < grid_.announced() && !isEnabled()) {
    const std::int64_t wait =
        laidOutMs_ + platform::impl::kFrameMs - platform::impl::FrameClockMs();
    if (wait > 0) {
      if (!layoutDue_) {
        layoutDue_ = true;
        // A timer may fire a little early: the layout then waits again for the rest of the
        // frame instead of being dropped until the walk ends.
        QTimer::singleShot(static_cast<int>(wait), Qt::PreciseTimer, this, [this] {
          if (!layoutDue_) return;
          layoutDue_ = false;
          doItemsLayout();
        });
      }
      return;
    }
  }
  appendedFrom_ = -1;
  relayoutAll_ = false;
  layoutDue_ = false;
  if (all || from < 0 || from >= grid_.announced()) {
    QTableView::doItemsLayout();
    return;
  }
  laidOutMs_ = platform::impl::FrameClockMs();
  updateGeometries();
  const int top = std::max(0, rowViewportPosition(from));
  if (top < viewport()->height())
    viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
}

void GridView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // The walk is over: what it appended since the last frame is laid out at once.
  if (event->type() == QEvent::EnabledChange && isEnabled()) {
    grid_.tellView();
    if (layoutDue_) doItemsLayout();
  }
}

void GridView::keyPressEvent(QKeyEvent* event) {
  // Ctrl+1 to Ctrl+9: the title of that column, as a click on it (keys of our own).
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
    const int column = event->key() - Qt::Key_1;
    if (column < grid_.columns()) {
      grid_.userClickedTitle(column);
      event->accept();
      return;
    }
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
      grid_.userSelectedCell(current.row(), current.column(), DTN_ENTER);
      event->accept();
      return;
    }
  }
  const QPersistentModelIndex before = currentIndex();
  QTableView::keyPressEvent(event);
  const QModelIndex after = currentIndex();
  if (after.isValid() && after != before) {
    grid_.userSelectedCell(after.row(), after.column(), DTN_MOVED);
  }
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !index.isValid()) {
    QTableView::mouseDoubleClickEvent(event);
    return;
  }
  suppressClick_ = true;
  event->accept();
  grid_.userSelectedCell(index.row(), index.column(), DTN_ENTER);
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const bool click = event->button() == Qt::LeftButton && index.isValid() && !suppressClick_ &&
                     index == currentIndex();
  suppressClick_ = false;
  QPointer<GridView> alive(this);
  QTableView::mouseReleaseEvent(event);
  if (alive && click) grid_.userSelectedCell(index.row(), index.column(), DTN_SELECT);
}

// ---- grid ---------------------------------------------------------------------------------

// The configuration registered under the field's text; an empty one when there is none.
DTConfig FindConfig(const FieldTemplate& field) {
  auto found = g_configs.find(field.text ? field.text : "");
  if (found != g_configs.end()) return found->second;
  platform::ReportUnknown("DataTbl", "column configuration", field.text ? field.text : "");
  return {};
}

Grid::Grid(HWND self, QWidget* parent, const FieldTemplate& field)
    : self_(self), config_(FindConfig(field)), layout_(config_.columns) {
  const std::size_t n = config_.columns.size();
  grouped_.assign(n, false);
  widest_.assign(n, std::string());
  columnColors_.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const DTColumnDef& def = config_.columns[c];
    if (def.type == DTType::Text &&
        (nameColumn_ < 0 ||
         def.width > config_.columns[static_cast<std::size_t>(nameColumn_)].width))
      nameColumn_ = static_cast<int>(c);
  }

  view_ = new GridView(*this, parent);
  model_ = new GridModel(*this);
  model_->setParent(view_);
  view_->setModel(model_);
  // The view does not own its delegate: parented to the view, it goes with it.
  auto* delegate = new GridDelegate(*this);
  delegate->setParent(view_);
  view_->setItemDelegate(delegate);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setTabKeyNavigation(false);
  view_->setShowGrid(false);  // the delegate draws the lines in the grid colour
  view_->setWordWrap(false);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setFrameShape(QFrame::StyledPanel);

  QHeaderView* top = view_->horizontalHeader();
  top->setSectionsClickable(true);
  top->setSectionsMovable(false);
  top->setHighlightSections(false);
  top->setSectionResizeMode(QHeaderView::Interactive);
  top->setStretchLastSection(false);
  top->setSortIndicatorShown(true);
  top->setSortIndicator(-1, Qt::AscendingOrder);
  QObject::connect(top, &QHeaderView::sectionClicked, view_,
                   [this](int section) { userClickedTitle(section); });
  QObject::connect(top, &QHeaderView::sectionResized, view_,
                   [this](int, int, int) { view_->noteUserResize(); });

  view_->setVerticalHeader(new LabelHeader(view_));
  QHeaderView* left = view_->verticalHeader();
  left->setSectionResizeMode(QHeaderView::Fixed);  // rows of one height: cheap with many rows
  left->setMinimumSectionSize(1);
  left->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  left->setFixedWidth(labelWidth_);
  left->setSectionsClickable(false);
  left->setHighlightSections(false);
}

QString Grid::cellText(int pos, int col) const {
  if (col < 0 || col >= columns()) return {};
  const Row& row = rowAt(pos);
  const std::size_t c = static_cast<std::size_t>(col);
  if (layout_.numeric[c]) return QString::fromStdString(numberText(c, row.number(layout_, c)));
  return DisplayText(row.text(layout_, c));
}

QString Grid::cellToolTip(int pos, int col) const {
  const QString text = cellText(pos, col);
  const int room = view_->horizontalHeader()->sectionSize(col) - kCellPadding + 1;
  if (text.isEmpty() || view_->fontMetrics().horizontalAdvance(text) <= room) return {};
  return platform::impl::PlainToolTip(text);
}

void Grid::cellColors(int pos, int col, bool selected, const QPalette& palette, QColor* background,
                      QColor* text) const {
  const DTCOLORSTRUCT rc = rowAt(pos).colors();
  const DTCOLORSTRUCT& cc = columnColors_[static_cast<std::size_t>(col)];
  const QColor base =
      Pick({rc.BkgrdColor, cc.BkgrdColor, tableColors_.BkgrdColor}, palette.color(QPalette::Base));
  const QColor plain =
      Pick({rc.TextColor, cc.TextColor, tableColors_.TextColor}, palette.color(QPalette::Text));
  if (!selected) {
    *background = base;
    *text = plain;
    return;
  }
  // The selected row: the highlight record first, then the table's selection colours.
  *background = Pick({highlightColors_.BkgrdColor, tableColors_.SelBkgrdColor},
                     palette.color(QPalette::Highlight));
  const bool ownBackground =
      highlightColors_.BkgrdColor != DT_UNCHANGED || tableColors_.SelBkgrdColor != DT_UNCHANGED;
  // A selection background of the program's without a text colour of its own: black or white,
  // whichever reads on it (the default highlight text is meant for the default highlight).
  const QColor readable = background->lightness() > 127 ? QColor(Qt::black) : QColor(Qt::white);
  *text = Pick({highlightColors_.TextColor, tableColors_.SelTextColor},
               ownBackground ? readable : palette.color(QPalette::HighlightedText));
}

void Grid::copyOut(const Row& row, void* record) const {
  if (!config_.toRecord) return;
  row.unpack(layout_, cells_, hidden_);
  config_.toRecord(cells_, hidden_, record);
}

// The record as a row of this grid, one cell per column (cells the configuration leaves out are
// empty, cells past the last column dropped). False when the row cannot be stored.
bool Grid::packRecord(const void* record, const DTCOLORSTRUCT& colors, Row& out) const {
  for (DTCell& cell : cells_) {
    cell.number = 0;
    cell.text.clear();
  }
  hidden_.clear();
  config_.fromRecord(record, cells_, hidden_);
  cells_.resize(layout_.columns());
  return Row::Pack(layout_, cells_, hidden_, colors, out);
}

void Grid::rebuildPositions() {
  position_.assign(rows_.size(), 0);
  for (std::size_t pos = 0; pos < order_.size(); ++pos) position_[order_[pos]] = pos;
}

void Grid::tellViewSoon() {
  if (tellQueued_) return;
  tellQueued_ = true;
  QMetaObject::invokeMethod(
      view_,
      [this] {
        tellQueued_ = false;
        tellView();
      },
      Qt::QueuedConnection);
}

void Grid::tellView() {
  if (const int from = unannouncedFrom_; from >= 0) {
    model_->beginInsert(from, displayed() - 1);
    unannouncedFrom_ = -1;
    model_->endInsert();
    view_->noteAppended(from);
  }
  if (changedFirst_ >= 0) {
    const int first = changedFirst_, last = std::min(changedLast_, displayed() - 1);
    changedFirst_ = changedLast_ = -1;
    if (first <= last) model_->rowsChanged(first, last);
  }
}

void Grid::notify(WORD code) {
  platform::NotifyParent(self_, code);
}

// A data cell chosen by the user: it becomes the current cell and the notifying cell.
void Grid::userSelectedCell(int pos, int col, WORD code) {
  if (!rowExists(pos)) return;
  curRow_ = pos;
  curCol_ = col;
  notifyRow_ = pos;
  notify(code);
}

// A title clicked: the title cell becomes current and the column the one the next sort uses.
// The grid does not sort by itself: the program answers 18 or 11 with the sort messages. 11
// when the table is already sorted ascending by this column, so repeated clicks toggle.
void Grid::userClickedTitle(int col) {
  if (col < 0 || col >= columns()) return;
  curRow_ = DT_TITLEROW;
  curCol_ = col;
  nextSortColumn_ = col;
  const bool toggle = sortColumn_ == col && ascending_;
  QPointer<GridView> alive(view_);
  notify(toggle ? DTN_ENTER : DTN_SELECT);
  if (alive) showSortState();  // the header flips its arrow on a click; show the real state
}

LRESULT Grid::setCurrentCell(WPARAM wParam, std::int64_t row) {
  const int col = SignedColumn(wParam);
  if (col == DT_LABELCOLUMN) {
    // The row-label column is made current only to give it colours; it exists on every row.
    curCol_ = col;
    if (rowExists(row) || row == DT_APPENDROW || row == DT_TITLEROW) curRow_ = row;
    return 0;
  }
  if (!columnExists(wParam)) return 1;
  if (!rowExists(row) && row != DT_APPENDROW && row != DT_TITLEROW) return 1;
  curCol_ = col;
  curRow_ = row;
  return 0;
}

// Appends at the append position (never re-sorting, even when sorted) or inserts before the
// current row.
LRESULT Grid::addRow(const void* record) {
  if (!record || !config_.fromRecord) return 1;
  if (curRow_ != DT_APPENDROW && !rowExists(curRow_)) return 1;
  Row row;
  if (!packRecord(record, DTCOLORSTRUCT{}, row)) return 1;
  if (noteWidths(row)) view_->fitColumns();
  if (curRow_ == DT_APPENDROW) {
    const int pos = displayed();
    const bool later = !view_->isEnabled();
    if (later && unannouncedFrom_ < 0) {
      unannouncedFrom_ = pos;
      tellViewSoon();
    }
    if (!later) model_->beginInsert(pos, pos);
    rows_.push_back(std::move(row));
    order_.push_back(rows_.size() - 1);
    position_.push_back(static_cast<std::size_t>(pos));
    if (!later) {
      model_->endInsert();
      view_->noteAppended(pos);
    }
    return 0;
  }
  tellView();
  const int pos = static_cast<int>(curRow_);
  // Not sorted, the append order is the display order, so the row goes there too; sorted, it
  // joins the append order at its end and the display order before the current row.
  const std::size_t at = sortColumn_ < 0 ? order_[static_cast<std::size_t>(pos)] : rows_.size();
  view_->noteRowsChanged();
  model_->beginInsert(pos, pos);
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  for (std::size_t& i : order_) {
    if (i >= at) ++i;
  }
  order_.insert(order_.begin() + pos, at);
  if (lastRead_ >= static_cast<std::int64_t>(at)) ++lastRead_;
  rebuildPositions();
  model_->endInsert();
  if (notifyRow_ >= pos) ++notifyRow_;
  ++curRow_;  // the current row keeps pointing at the row it named
  return 0;
}

LRESULT Grid::getRow(WPARAM flag, void* record) {
  if (!record) return 1;
  std::int64_t pos;
  switch (flag) {
    case DT_CURRENT:
    case DT_ADVANCE:
      pos = curRow_;
      break;
    case DT_NOTIFYROW:
      pos = notifyRow_;
      break;
    default:
      platform::ReportUnknown("DataTbl", "DT_GETROW flag", static_cast<unsigned>(flag));
      return 1;
  }
  if (!rowExists(pos)) return 1;
  const std::size_t index = order_[static_cast<std::size_t>(pos)];
  copyOut(rows_[index], record);
  lastRead_ = static_cast<std::int64_t>(index);
  if (flag == DT_ADVANCE) ++curRow_;
  return 0;
}

LRESULT Grid::putRow(WPARAM flag, const void* record) {
  if (flag != 1 || !record || !config_.fromRecord) return 1;
  if (lastRead_ < 0 || lastRead_ >= static_cast<std::int64_t>(rows_.size())) return 1;
  Row& row = rows_[static_cast<std::size_t>(lastRead_)];
  // A row that cannot be stored is refused before anything of it is written: the old one stays
  // as it was.
  if (!packRecord(record, row.colors(), row)) return 1;
  if (noteWidths(row)) view_->fitColumns();
  // A row the view has not been told of yet is shown as it is when it is.
  const int pos = static_cast<int>(position_[static_cast<std::size_t>(lastRead_)]);
  if (pos < announced()) {
    changedFirst_ = changedFirst_ < 0 ? pos : std::min(changedFirst_, pos);
    changedLast_ = std::max(changedLast_, pos);
    tellViewSoon();
  }
  return 0;
}

// Brings the row into view; the current cell stays where it is. The view scrolls at the
// toolkit's next look at its events, to the row asked for last: the program goes to every row
// of the table in turn when it rewrites them, and each scroll lays the rows out again and asks
// the display where the pointer is.
LRESULT Grid::gotoRow(std::int64_t row) {
  if (!rowExists(row)) return 1;
  scrollTarget_ = row;
  if (!scrollPending_) {
    scrollPending_ = true;
    QMetaObject::invokeMethod(
        view_, [this] { scrollToTarget(); }, Qt::QueuedConnection);
  }
  return 0;
}

void Grid::scrollToTarget() {
  scrollPending_ = false;
  tellView();
  const std::int64_t row = scrollTarget_;
  if (!rowExists(row)) return;  // deleted since
  // A row already in view stays where it is.
  const QScrollBar* bar = view_->verticalScrollBar();
  if (row == 0 && bar->value() == bar->minimum()) return;
  const QHeaderView* rows = view_->verticalHeader();
  const int top = rows->sectionViewportPosition(static_cast<int>(row));
  if (top >= 0 && top + rows->sectionSize(static_cast<int>(row)) <= view_->viewport()->height())
    return;
  const int col = std::max(0, view_->columnAt(0));
  view_->scrollTo(model_->index(static_cast<int>(row), col));
}

LRESULT Grid::deleteAll() {
  model_->beginReset();
  rows_.clear();
  order_.clear();
  position_.clear();
  sortColumn_ = -1;
  ascending_ = true;
  nextSortColumn_ = -1;
  curRow_ = DT_APPENDROW;
  notifyRow_ = -1;
  lastRead_ = -1;
  model_->endReset();
  showSortState();
  widest_.assign(widest_.size(), std::string());
  view_->refitColumns();
  return 0;
}

std::string Grid::numberText(std::size_t col, std::int64_t number) const {
  return grouped_[col] ? GroupedDigits(number) : std::to_string(number);
}

// Keeps the longest number text of each column; true when one grew (the columns are to be
// fitted again).
bool Grid::noteWidths(const Row& row) {
  bool grew = false;
  for (std::size_t c = 0; c < widest_.size(); ++c) {
    if (static_cast<int>(c) == nameColumn_) continue;
    if (!layout_.numeric[c]) {
      // The dates: a text column of its own width, whose longest text is the widest.
      const std::string_view text = row.text(layout_, c);
      if (text.size() <= widest_[c].size()) continue;
      widest_[c] = dos::PrintableName(text);
      grew = true;
      continue;
    }
    // Grouping adds at most a comma for every three digits after the first: a number whose
    // text cannot pass the widest is not formatted at all.
    const std::int64_t number = row.number(layout_, c);
    std::size_t digits = 1;
    for (std::uint64_t rest = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                         : static_cast<std::uint64_t>(number);
         rest >= 10; rest /= 10)
      ++digits;
    const std::size_t most = digits + (number < 0 ? 1 : 0) + (grouped_[c] ? (digits - 1) / 3 : 0);
    if (most <= widest_[c].size()) continue;
    std::string text = numberText(c, number);
    if (text.size() <= widest_[c].size()) continue;
    widest_[c] = std::move(text);
    grew = true;
  }
  return grew;
}

// Sorts by the column chosen last (1183 or a title click); column -1 puts the append order back
// and the table is "not sorted" again. Stable with respect to the append order in both
// directions: equal keys keep the order in which their rows were appended.
LRESULT Grid::sort(WPARAM order) {
  const int col = nextSortColumn_;
  if (col >= columns()) return 1;
  model_->beginReset();
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  if (col < 0) {
    sortColumn_ = -1;
    ascending_ = true;
  } else {
    const bool ascending = order != 0;
    const bool numeric = column(col).type == DTType::Integer;
    const std::size_t c = static_cast<std::size_t>(col);
    auto compare = [&](std::size_t a, std::size_t b) {
      if (numeric) {
        const std::int64_t x = rows_[a].number(layout_, c), y = rows_[b].number(layout_, c);
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      return platform::CompareText(rows_[a].text(layout_, c), rows_[b].text(layout_, c));
    };
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      const int r = compare(a, b);
      return ascending ? r < 0 : r > 0;
    });
    sortColumn_ = col;
    ascending_ = ascending;
  }
  rebuildPositions();
  notifyRow_ = -1;  // its display position now names another row
  model_->endReset();
  showSortState();
  view_->fitColumns();  // the sort arrow moved to another title
  return 0;
}

void Grid::showSortState() {
  view_->horizontalHeader()->setSortIndicator(
      sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void Grid::applyHeaderColors() {
  auto paint = [](QWidget* header, const DTCOLORSTRUCT& c) {
    QPalette p = header->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      // A text colour set on the theme's background would be lost on a dark theme: the
      // background is pinned with it, to the light grey of a title row.
      const COLORREF background = c.BkgrdColor != DT_UNCHANGED  ? c.BkgrdColor
                                  : c.TextColor != DT_UNCHANGED ? RGB(240, 240, 240)
                                                                : DT_UNCHANGED;
      if (background != DT_UNCHANGED) {
        p.setColor(g, QPalette::Button, ToQColor(background));
        p.setColor(g, QPalette::Window, ToQColor(background));
      }
      if (c.TextColor != DT_UNCHANGED) {
        p.setColor(g, QPalette::ButtonText, ToQColor(c.TextColor));
        p.setColor(g, QPalette::WindowText, ToQColor(c.TextColor));
      }
    }
    header->setPalette(p);
  };
  paint(view_->horizontalHeader(), titleColors_);
  paint(view_->verticalHeader(), labelColors_);
}

LRESULT Grid::setPartColors(UINT msg, const DTCOLORSTRUCT* colors) {
  if (!colors) return 1;
  switch (msg) {
    case DT_SETTABLECOLORS:
      MergeColors(tableColors_, *colors);
      break;
    case DT_SETHIGHLIGHTCOLORS:
      MergeColors(highlightColors_, *colors);
      break;
    case DT_SETROWCOLORS:
      if (curRow_ == DT_TITLEROW)
        MergeColors(titleColors_, *colors);
      else if (rowExists(curRow_))
        rows_[order_[static_cast<std::size_t>(curRow_)]].mergeColors(*colors);
      else
        return 1;
      break;
    case DT_SETCOLUMNCOLORS:
      if (curCol_ == DT_LABELCOLUMN)
        MergeColors(labelColors_, *colors);
      else if (curCol_ >= 0 && curCol_ < columns())
        MergeColors(columnColors_[static_cast<std::size_t>(curCol_)], *colors);
      else
        return 1;
      break;
    default:
      return 1;
  }
  applyHeaderColors();
  // The table's own background goes below its last row too, whatever the theme's.
  if (tableColors_.BkgrdColor != DT_UNCHANGED) {
    QPalette p = view_->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
      p.setColor(g, QPalette::Base, ToQColor(tableColors_.BkgrdColor));
    view_->setPalette(p);
  }
  view_->viewport()->update();
  return 0;
}

// A picture with ',' groups the column's numbers by threes, whatever their width; any other
// picture (or none) shows plain decimal.
LRESULT Grid::setNumberFormat(WPARAM col, const char* picture) {
  if (!columnExists(col)) return 1;
  const std::string p = picture ? picture : "";
  const std::size_t c = static_cast<std::size_t>(SignedColumn(col));
  const bool grouped = p.find(',') != std::string::npos;
  if (grouped != (grouped_[c] != 0)) {
    grouped_[c] = grouped;
    // The longest text changes with its commas: worked out again from the rows.
    widest_[c].clear();
    for (const Row& row : rows_) noteWidths(row);
    view_->fitColumns();
  }
  view_->viewport()->update();
  return 0;
}

LRESULT Grid::setFont(const LOGFONT* lf) {
  if (!lf) return 1;
  const QFont font = FontFromLogFont(*lf);
  view_->setFont(font);
  view_->horizontalHeader()->setFont(font);
  const int line = QFontMetrics(font).height() + 4;
  view_->verticalHeader()->setDefaultSectionSize(line);
  view_->horizontalHeader()->setMinimumHeight(line + 2);
  view_->refitColumns();
  view_->viewport()->update();
  return 0;
}

// What a click or double-click of the user on that cell or title does, selection included.
LRESULT Grid::userAction(const DTUSERACTION* action) {
  if (!action || action->column < 0 || action->column >= columns()) return 1;
  if (action->row == DT_TITLEROW) {
    userClickedTitle(action->column);
    return 0;
  }
  if (!rowExists(action->row)) return 1;
  const int pos = static_cast<int>(action->row);
  view_->setCurrentIndex(model_->index(pos, action->column));
  userSelectedCell(pos, action->column, action->doubleClick ? DTN_ENTER : DTN_SELECT);
  return 0;
}

LRESULT Grid::message(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A walk appends, reads and goes to rows, and the percent loop rewrites them; anything else
  // may need the view to know every row as it is.
  if (msg != DT_ADDROW && msg != DT_SETCURRENTCELL && msg != DT_GETROW && msg != DT_PUTROW &&
      msg != DT_GOTOROW && msg != DT_ROWSADDED && msg != DT_GETNUMROWS)
    tellView();
  switch (msg) {
    case DT_DELETEALLROWS:
      return deleteAll();
    case DT_SETCURRENTCELL:
      return setCurrentCell(wParam, RowArgument(lParam));
    case DT_ADDROW:
      return addRow(reinterpret_cast<const void*>(lParam));
    case DT_GETROW:
      return getRow(wParam, reinterpret_cast<void*>(lParam));
    case DT_PUTROW:
      return putRow(wParam, reinterpret_cast<const void*>(lParam));
    case DT_GOTOROW:
      return gotoRow(RowArgument(lParam));
    case DT_ROWSADDED:
      // Sent after every row a walk appends. The view already shows them: appending lays the
      // rows out at the next look at the events, and a row that widens a column fits the
      // columns as it comes in (a new walk or font fits them afresh).
      return 0;
    case DT_GETNUMROWS:
      return displayed();
    case DT_GETCURRENTROW:
      return static_cast<LRESULT>(curRow_);
    case DT_GETCURRENTCOL:
      return curCol_;
    case DT_SORTCOLUMN:
      if (SignedColumn(wParam) != -1 && !columnExists(wParam)) return 1;
      nextSortColumn_ = SignedColumn(wParam);
      return 0;
    case DT_SORTPREPARE:
      // Known and ignored: the old control set its sort buffers up here; this grid sorts its
      // row order in place and needs none.
      return 0;
    case DT_SORT:
      return sort(wParam);
    case DT_GETSORTORDER:
      return sortColumn_ < 0 || ascending_ ? 1 : 0;
    case DT_GETSORTCOLUMN:
      return sortColumn_;
    // Known and ignored: the style words of the old control, whose bits this grid gives no
    // meaning (it aligns, groups and draws by the column's type and the number format). None is
    // kept, so a read answers 0 and a write changes nothing.
    case DT_GETTABLESTYLE:
    case DT_SETTABLESTYLE:
    case DT_GETEXTSTYLE:
    case DT_SETEXTSTYLE:
      return 0;
    case DT_GETCOLUMNSTYLE:
      return 0;
    case DT_SETCOLUMNSTYLE:
      return columnExists(wParam) ? 0 : 1;
    case DT_SETNUMBERFORMAT:
      return setNumberFormat(wParam, reinterpret_cast<const char*>(lParam));
    case DT_SETLABELWIDTH:
      if (SignedColumn(wParam) != DT_LABELCOLUMN) return 1;
      labelWidth_ = std::clamp<int>(static_cast<int>(lParam), 0, 400);
      view_->verticalHeader()->setFixedWidth(labelWidth_);
      return 0;
    case DT_SETTABLECOLORS:
    case DT_SETROWCOLORS:
    case DT_SETCOLUMNCOLORS:
    case DT_SETHIGHLIGHTCOLORS:
      return setPartColors(msg, reinterpret_cast<const DTCOLORSTRUCT*>(lParam));
    case DT_SETGRIDCOLOR:
      gridColor_ = static_cast<COLORREF>(lParam);
      view_->viewport()->update();
      return 0;
    case DT_USERACTION:
      return userAction(reinterpret_cast<const DTUSERACTION*>(lParam));
    case DT_GETCURSORROW: {
      const QModelIndex cursor = view_->currentIndex();
      return cursor.isValid() && rowExists(cursor.row()) ? cursor.row() : -1;
    }
    case DT_SETFONT:
      return setFont(reinterpret_cast<const LOGFONT*>(lParam));
    default:
      return platform::ReportUnknown("DataTbl", "message", msg);
  }
}

}  // namespace

void DTRegisterConfig(const char* name, DTConfig config) {
  g_configs[name ? name : ""] = std::move(config);
}

namespace platform {

void RegisterDataTable() {
  RegisterControlClass("DataTbl", [](HWND self, QWidget* parent, const FieldTemplate& field) {
    return std::make_unique<Grid>(self, parent, field);
  });
}

}  // namespace platform
