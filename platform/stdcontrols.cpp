// The standard controls of a view's fields: push buttons, check boxes, edit fields and the
// drop-down combo box, and the messages each of them answers.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdint>

#include "platform/control.h"
#include "platform/controls.h"
#include "platform/window_impl.h"

namespace platform::impl {

namespace {

// A hint drawn after an entry's text in the combo box's list (CB_SETITEMHINT).
constexpr int kHintRole = Qt::UserRole + 1;
// The hint is joined to the text at drawing time and is not part of the entry's own text, so
// CB_SELECTSTRING does not match against it.
class HintDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString hint = index.data(kHintRole).toString();
    if (!hint.isEmpty()) option->text += QStringLiteral("    ") + hint;
  }
};

LRESULT ComboMessage(QComboBox* c, UINT msg, WPARAM wParam, LPARAM lParam) {
  constexpr LRESULT kErr = -1;
  // Going through the signed type lets a caller's -1 arrive as -1, which the range checks below
  // rely on.
  const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
  const QSignalBlocker block(c);  // the program's own changes notify nobody
  switch (msg) {
    case CB_ADDSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      // The original bytes go in as the entry's user data (Qt::UserRole) beside the shown text.
      // CB_GETLBTEXT reads them through kBytesRole, so the two roles must stay the same and
      // kHintRole must differ from them.
      c->addItem(ToQ(text), QByteArray(text ? text : ""));
      return c->count() - 1;
    }
    case CB_GETLBTEXT: {
      if (index < 0 || index >= c->count() || !lParam) return kErr;
      // Here lParam points to a std::string, not to a character buffer; the result is its length
      // in bytes.
      auto* out = reinterpret_cast<std::string*>(lParam);
      *out = c->itemData(index, kBytesRole).toByteArray().toStdString();
      return static_cast<LRESULT>(out->size());
    }
    case CB_RESETCONTENT:
      c->clear();
      return 0;
    case CB_SELECTSTRING: {
      const QString prefix = ToQ(reinterpret_cast<const char*>(lParam));
      const int n = c->count();
      // The search starts after `index`, wraps round and tries `index` itself last: with 4 entries
      // and index 2 the order is 3, 0, 1, 2. An index out of range becomes -1, giving 0, 1, 2, 3.
      // An empty list skips the loop, so there is no modulo by zero.
      const int start = index < 0 || index >= n ? -1 : index;
      for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        if (c->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
          c->setCurrentIndex(i);
          return i;
        }
      }
      return kErr;
    }
    case CB_SETCURSEL:
      // Passing -1 is how a caller clears the selection; it still gets kErr back.
      if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        return kErr;
      }
      c->setCurrentIndex(index);
      return index;
    case CB_GETCURSEL:
      return c->currentIndex();
    case CB_GETCOUNT:
      return c->count();
    case CB_SETITEMHINT:
      if (index < 0 || index >= c->count()) return kErr;
      c->setItemData(index, ToQ(reinterpret_cast<const char*>(lParam)), kHintRole);
      return 0;
    default:
      return ReportUnknown("ComboBox", "message", msg);
  }
}

}  // namespace

// The widget belongs to `area`. `rect` is the caller's to apply afterwards, and the drop-down list
// may lower its height first. Kinds not handled here give null.
QWidget* CreateStandardControl(const FieldTemplate& ft, HWND self, QWidget* area, const QFont& font,
                               bool readOnly, QRect* rect) {
  const QString text = ToQ(ft.text);
  switch (ft.kind) {
    case FieldKind::PushButton:
    case FieldKind::DefPushButton: {
      auto* b = new QPushButton(text, area);
      // Enter is handled by ViewWindow::keyPressEvent, which finds the default button by its field
      // kind, not by Qt's auto-default.
      b->setAutoDefault(false);
      b->setDefault(ft.kind == FieldKind::DefPushButton);
      QObject::connect(b, &QPushButton::clicked, [self] { NotifyParent(self, BN_CLICKED); });
      return b;
    }
    case FieldKind::CheckBox: {
      auto* b = new QCheckBox(text, area);
      // Connected to clicked and not toggled: setChecked() from BM_SETCHECK emits no clicked, so
      // the program's own change does not notify the parent.
      QObject::connect(b, &QCheckBox::clicked, [self] { NotifyParent(self, BN_CLICKED); });
      return b;
    }
    case FieldKind::Edit:
    case FieldKind::Numeric: {
      auto* e = new QLineEdit(text, area);
      e->setReadOnly(readOnly);
      // A read-only figure is never a tab stop and never takes the focus when its window
      // opens; readers reach it through its accessible name.
      if (readOnly) e->setFocusPolicy(Qt::NoFocus);
      if (ft.maxChars > 0) e->setMaxLength(ft.maxChars);
      if (ft.kind == FieldKind::Numeric) {
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The pattern also takes an empty field and a lone "-", so a reader of the field must cope
        // with both. It limits what the user types, not text set by the program.
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), e));
      } else {
        e->setAlignment(AlignmentOf(ft.align));
      }
      // Qt leaves the cursor after the text; at 0 a text too long for the field shows its
      // beginning.
      e->setCursorPosition(0);
      return e;
    }
    case FieldKind::ComboDropList: {
      auto* c = new QComboBox(area);
      c->setEditable(false);
      // setItemDelegate() does not take ownership; the combo box as parent frees the delegate.
      c->setItemDelegate(new HintDelegate(c));
      // Must come before sizeHint(), which depends on the font. A template height of 60 with a
      // hint of 24 becomes 24; one of 20 stays 20.
      c->setFont(font);
      rect->setHeight(std::min(rect->height(), c->sizeHint().height()));
      // Only the user's choice notifies; the program's CB_SETCURSEL goes through a blocker.
      QObject::connect(c, &QComboBox::activated,
                       [self](int) { NotifyParent(self, CBN_SELCHANGE); });
      return c;
    }
    default:
      return nullptr;
  }
}

// Chosen by the widget's Qt class, not its field kind. Push buttons share the check messages: not
// being checkable, they report 0 and ignore BM_SETCHECK.
LRESULT StandardControlMessage(QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (auto* c = qobject_cast<QComboBox*>(w)) return ComboMessage(c, msg, wParam, lParam);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (msg == BM_GETCHECK) return b->isChecked() ? 1 : 0;
    if (msg == BM_SETCHECK) {
      b->setChecked(wParam != 0);
      return 0;
    }
    return ReportUnknown("Button", "message", msg);
  }
  return ReportUnknown(qobject_cast<QLineEdit*>(w) ? "Edit" : "Static", "message", msg);
}

}  // namespace platform::impl
