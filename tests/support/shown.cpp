/*
 * Reads text, tooltip and fit from the Qt widget behind a field handle, with empty or false
 * results when no suitable widget is found.
 */
#include "tests/support/shown.h"

#include <QLineEdit>
#include <QStyle>
#include <QWidget>

#include "platform/control.h"

namespace {
QLineEdit* EditOf(HWND field) {
  return qobject_cast<QLineEdit*>(platform::WidgetOf(field));
}
}  // namespace

std::string ShownText(HWND field) {
  QLineEdit* e = EditOf(field);
  return e ? e->text().toStdString() : std::string();
}

std::string ToolTipText(HWND field) {
  QWidget* w = platform::WidgetOf(field);
  return w ? w->toolTip().toStdString() : std::string();
}

bool ShowsWholeText(HWND field) {
  QLineEdit* e = EditOf(field);
  if (!e) return false;
  // The line edit's own layout of its text, unscrolled until it is next painted.
  const int kept = e->cursorPosition();
  // The cursor is moved to the end only to measure where the text stops, then put back.
  e->setCursorPosition(static_cast<int>(e->text().size()));
  const int end = e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  e->setCursorPosition(kept);
  const int frame = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
  // With width 100 and frame 2, an end at 97 fits and one at 98 does not.
  return end < e->width() - frame;
}
