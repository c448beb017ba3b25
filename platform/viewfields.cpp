// The fields of a view: the texts they show and their tooltips, the program's variables bound to
// them, their places, sizes and colours, and the messages a field passes to its control.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <variant>

#include "platform/view.h"
#include "platform/window_impl.h"

namespace platform::impl {

// ---- texts ----

QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

QString ToQ(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
QString ToQ(const char* s) {
  return QString::fromUtf8(s ? s : "");
}
std::string FromQ(const QString& s) {
  return s.toUtf8().toStdString();
}

namespace {

// Fields whose texts wait to be shown, by handle (a field may go meanwhile).
std::vector<HWND>& PendingTexts() {
  static auto* pending = new std::vector<HWND>;
  return *pending;
}

// A field's tooltip: its whole text when what it shows is cut, and the program's note.
QString FieldToolTip(const Field& f, bool cut, const QString& whole) {
  QString tip = cut ? whole : QString();
  if (!f.note.empty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ToQ(f.note);
  return tip.isEmpty() ? QString() : PlainToolTip(tip);
}

// The width a line edit has for its text: its contents less the margins its style and the
// widget itself keep on both sides.
int TextRoom(const QLineEdit* e) {
  QStyleOptionFrame option;
  option.initFrom(e);
  option.rect = e->rect();
  option.lineWidth =
      e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
  const QMargins margins = e->textMargins();
  constexpr int kInnerMargin = 2;  // QLineEdit's own, each side
  return contents.width() - margins.left() - margins.right() - 2 * kInnerMargin;
}

}  // namespace

void ShowFieldText(Field& f) {
  f.textPending = false;
  f.shownMs = FrameClockMs();
  QWidget* w = f.widget;
  if (!w) return;
  const QString q = ToQ(f.lastText);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(q);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(q);
    // A text longer than its label (a long name in the status line) keeps the label's size
    // and is read whole in the tooltip.
    const bool cut = l->fontMetrics().horizontalAdvance(q) > l->contentsRect().width();
    l->setToolTip(FieldToolTip(f, cut, q));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->isReadOnly()) {
      FitReadOnlyText(f, e);
    } else {
      e->setText(q);
      e->setCursorPosition(0);
    }
  }
}

// A read-only field's text, shown whole where it fits: the field keeps its template width as a
// minimum and grows, as the old fields' formats did, as far as its view's right edge. What does
// not fit even then is elided, and the whole text becomes the tooltip; the field's text as the
// program reads it stays whole. A field that clips keeps its size and elides at the end.
void FitReadOnlyText(Field& f, QLineEdit* e) {
  const QString whole = ToQ(f.lastText);
  const QFontMetrics metrics = e->fontMetrics();
  const int advance = metrics.horizontalAdvance(whole);
  if (f.tmpl.overflow == FieldTemplate::Overflow::Grow) {
    const int needed = advance + (e->width() - TextRoom(e)) + 1;
    const QWidget* area = e->parentWidget();
    const int room = area ? area->width() - e->x() - 2 : needed;
    const int width = std::min(needed, std::max(room, e->width()));
    if (width > e->width()) e->resize(width, e->height());
  }
  const int room = TextRoom(e);
  QString shown = whole;
  if (advance > room) {
    const bool clip = f.tmpl.overflow == FieldTemplate::Overflow::Clip;
    shown = metrics.elidedText(whole, clip ? Qt::ElideRight : Qt::ElideMiddle, std::max(room, 0));
  }
  e->setText(shown);
  e->setCursorPosition(0);
  e->setToolTip(FieldToolTip(f, shown != whole, whole));
}

namespace {

// Shows the texts that wait. While frames are paced (a walk), a field shown within the last
// frame waits on for its next one; whatever waits is looked at again then.
void ShowPendingTexts() {
  std::vector<HWND> pending;
  pending.swap(PendingTexts());
  const bool paced = PacingFrames();
  const std::int64_t now = FrameClockMs();
  std::int64_t wait = kFrameMs;
  for (HWND h : pending) {
    Field* f = nullptr;
    if (!ViewOfHandle(h, &f) || !f || !f->textPending) continue;
    const std::int64_t due = f->shownMs + kFrameMs - now;
    if (paced && due > 0) {
      PendingTexts().push_back(h);
      wait = std::min(wait, due);
      continue;
    }
    ShowFieldText(*f);
  }
  if (!PendingTexts().empty())
    QTimer::singleShot(static_cast<int>(wait), QCoreApplication::instance(), ShowPendingTexts);
}

}  // namespace

void SetFieldText(Field& f, const std::string& text, bool soon) {
  f.lastText = text;
  if (!f.widget) return;
  // Laying a text out costs far more than the rest of a scan's row: a figure changed again
  // within a frame is shown at the next look at the events (in a walk: at its next frame),
  // with its latest text.
  if (soon && FrameClockMs() - f.shownMs < kFrameMs && QCoreApplication::instance()) {
    if (f.textPending) return;
    f.textPending = true;
    if (PendingTexts().empty())
      QMetaObject::invokeMethod(QCoreApplication::instance(), ShowPendingTexts,
                                Qt::QueuedConnection);
    PendingTexts().push_back(f.hwnd);
    return;
  }
  ShowFieldText(f);
}

std::string FieldText(const Field& f) {
  QWidget* w = f.widget;
  if (!w || f.textPending) return f.lastText;
  QString q;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    q = b->text();
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    q = l->text();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // A read-only field may show its text elided; the user cannot change it.
    if (e->isReadOnly()) return f.lastText;
    q = e->text();
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->currentIndex() < 0) return {};
    return c->itemData(c->currentIndex(), kBytesRole).toByteArray().toStdString();
  } else {
    return f.lastText;
  }
  if (q == ToQ(f.lastText)) return f.lastText;
  return FromQ(q);
}

// ---- messages to a field ----

LRESULT FieldMessage(View&, Field& f, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (f.control) {
    try {
      return f.control->message(msg, wParam, lParam);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bexlor: control %d failed on message %u: %s\n", f.tmpl.id, msg,
                   e.what());
      return 0;
    }
  }
  return f.widget ? StandardControlMessage(f.widget, msg, wParam, lParam) : 0;
}

}  // namespace platform::impl

using namespace platform::impl;

// ---- bound variables ----

namespace {
template <typename T>
void Bind(HVIEW view, int field, T* var) {
  auto v = ViewOf(view);
  if (!v) return;
  if (Field* f = FindField(*v, field)) f->binding = var;
}

std::int64_t ParseNumber(const std::string& text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, value);
  if (ec == std::errc::result_out_of_range) {
    return text[b] == '-' ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
  }
  return ec == std::errc() ? value : 0;
}

template <typename T>
T Clamp(std::int64_t v) {
  return static_cast<T>(
      std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
}  // namespace

void VWSETFIELDVAR(HVIEW view, int field, std::int16_t* var) {
  Bind(view, field, var);
}
void VWSETFIELDVAR(HVIEW view, int field, std::int32_t* var) {
  Bind(view, field, var);
}
void VWSETFIELDVAR(HVIEW view, int field, std::int64_t* var) {
  Bind(view, field, var);
}
void VWSETFIELDVAR(HVIEW view, int field, std::string* var) {
  Bind(view, field, var);
}

void VWUPDATESCREEN(HVIEW view) {
  auto v = ViewOf(view);
  if (!v) return;
  for (auto& fp : v->fields) {
    Field& f = *fp;
    if (std::holds_alternative<std::monostate>(f.binding)) continue;
    std::int64_t number = 0;
    std::string text;
    const bool isString = std::holds_alternative<std::string*>(f.binding);
    std::visit(
        [&](auto&& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::string*>) {
            text = *p;
          } else if constexpr (!std::is_same_v<P, std::monostate>) {
            number = *p;
            text = std::to_string(number);
          }
        },
        f.binding);
    if (auto* b = qobject_cast<QCheckBox*>(f.widget.data())) {
      b->setChecked(isString ? (!text.empty() && text != "0") : number != 0);
    } else if (auto* c = qobject_cast<QComboBox*>(f.widget.data())) {
      const QSignalBlocker block(c);
      c->setCurrentIndex(
          isString ? c->findData(QByteArray::fromStdString(text), kBytesRole)
                   : static_cast<int>(std::clamp<std::int64_t>(number, -1, c->count() - 1)));
    } else {
      SetFieldText(f, text, true);
    }
  }
}

void VWUPDATEAPP(HVIEW view) {
  auto v = ViewOf(view);
  if (!v) return;
  for (auto& fp : v->fields) {
    Field& f = *fp;
    if (std::holds_alternative<std::monostate>(f.binding)) continue;
    std::string text;
    std::int64_t number = 0;
    if (auto* b = qobject_cast<QCheckBox*>(f.widget.data())) {
      number = b->isChecked() ? 1 : 0;
      text = std::to_string(number);
    } else if (auto* c = qobject_cast<QComboBox*>(f.widget.data())) {
      number = c->currentIndex();
      text = FieldText(f);
    } else {
      text = FieldText(f);
      number = ParseNumber(text);
    }
    std::visit(
        [&](auto&& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::string*>) {
            *p = text;
          } else if constexpr (!std::is_same_v<P, std::monostate>) {
            *p = Clamp<std::remove_pointer_t<P>>(number);
          }
        },
        f.binding);
  }
}

// ---- places, sizes and colours ----

namespace {

QWidget* FieldWidget(HVIEW view, int field) {
  auto v = ViewOf(view);
  if (!v) return nullptr;
  Field* f = FindField(*v, field);
  return f ? f->widget.data() : nullptr;
}

void ApplyFieldColors(Field& f) {
  QWidget* w = f.widget;
  if (!w) return;
  QPalette pal = w->palette();
  const QColor text = ToQColor(f.text);
  const QColor back = ToQColor(f.background);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    pal.setColor(role, text);
  }
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) pal.setColor(role, back);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

}  // namespace

int VWGETFIELDXPOS(HVIEW view, int field) {
  QWidget* w = FieldWidget(view, field);
  return w ? w->x() : 0;
}
int VWGETFIELDYPOS(HVIEW view, int field) {
  QWidget* w = FieldWidget(view, field);
  return w ? w->y() : 0;
}
int VWGETFIELDWIDTH(HVIEW view, int field) {
  QWidget* w = FieldWidget(view, field);
  return w ? w->width() : 0;
}
int VWGETFIELDHEIGHT(HVIEW view, int field) {
  QWidget* w = FieldWidget(view, field);
  return w ? w->height() : 0;
}
void VWSETFIELDXPOS(HVIEW view, int field, int value, int) {
  if (QWidget* w = FieldWidget(view, field)) w->move(value, w->y());
}
void VWSETFIELDYPOS(HVIEW view, int field, int value, int) {
  if (QWidget* w = FieldWidget(view, field)) w->move(w->x(), value);
}
void VWSETFIELDWIDTH(HVIEW view, int field, int value, int) {
  if (QWidget* w = FieldWidget(view, field)) w->resize(std::max(0, value), w->height());
}
void VWSETFIELDHEIGHT(HVIEW view, int field, int value, int) {
  if (QWidget* w = FieldWidget(view, field)) w->resize(w->width(), std::max(0, value));
}
void VWHIDEFIELD(HVIEW view, int field) {
  if (QWidget* w = FieldWidget(view, field)) w->hide();
}
void VWUNHIDEFIELD(HVIEW view, int field) {
  if (QWidget* w = FieldWidget(view, field)) w->show();
}
BOOL VWISFIELDVISIBLE(HVIEW view, int field) {
  QWidget* w = FieldWidget(view, field);
  return w && !w->isHidden() ? TRUE : FALSE;
}

void VWSETFIELDCOLORS(HVIEW view, int field, COLORREF text, COLORREF background, COLORREF,
                      COLORREF) {
  auto v = ViewOf(view);
  if (!v) return;
  Field* f = FindField(*v, field);
  if (!f) return;
  f->text = text;
  f->background = background;
  ApplyFieldColors(*f);
  // A field whose text is the colour of its background is meant to show nothing: its frame
  // goes too.
  if (auto* e = qobject_cast<QLineEdit*>(f->widget.data())) e->setFrame(text != background);
  if (f->control) f->control->setColors(text, background);
}

void VWGETFIELDCOLORS(HVIEW view, int field, COLORREF* text, COLORREF* background) {
  auto v = ViewOf(view);
  Field* f = v ? FindField(*v, field) : nullptr;
  if (text) *text = f ? f->text : 0;
  if (background) *background = f ? f->background : 0;
}
