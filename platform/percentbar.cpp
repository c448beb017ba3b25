// The percent bar (class "PICSPercentBar"): a frame whose inside is filled from the left to
// position / maximum of its width in the bar's colour, the rest in the window background. The
// position is kept as given (the scan may step past the range it announced); only the drawing
// clamps it to 0..maximum.
#include "platform/percentbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/control.h"
#include "platform/window_impl.h"

namespace {

using platform::impl::ToQColor;

struct BarState {
  std::int64_t maximum = 100;
  std::int64_t position = 0;
  COLORREF color = RGB(0, 0, 255);
  bool ownBackground = false;  // VWSETFIELDCOLORS gave a background
  COLORREF background = 0;
};

class BarWidget : public QWidget {
 public:
  BarWidget(const BarState& state, QWidget* parent) : QWidget(parent), state_(state) {}

  // The filled width for an inside `width` pixels wide.
  static int FilledWidth(const BarState& s, int width) {
    if (s.maximum <= 0 || width <= 0) return 0;
    const std::int64_t pos = std::clamp<std::int64_t>(s.position, 0, s.maximum);
    // Split so that width * pos cannot overflow, whatever the range.
    const double share = static_cast<double>(pos) / static_cast<double>(s.maximum);
    return std::clamp(static_cast<int>(share * width), 0, width);
  }

  const BarState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect outer = rect();
    if (outer.width() < 2 || outer.height() < 2) return;
    const QRect inside = outer.adjusted(1, 1, -1, -1);
    const QColor rest =
        state_.ownBackground ? ToQColor(state_.background) : palette().color(QPalette::Window);
    p.fillRect(inside, rest);
    const int filled = FilledWidth(state_, inside.width());
    if (filled > 0) {
      p.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                 ToQColor(state_.color));
    }
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawRect(outer.adjusted(0, 0, -1, -1));
  }

 private:
  const BarState& state_;
};

// What a screen reader hears of the bar: a progress bar, named by its field, whose value is the
// filled share in per cent.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  BarAccessible(QWidget* w, const BarState& state)
      : QAccessibleWidget(w, QAccessible::ProgressBar), state_(state) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QStringLiteral("%1%").arg(Percent(state_));
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return Percent(state_); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

  static int Percent(const BarState& s) { return BarWidget::FilledWidth(s, 100); }

 private:
  const BarState& state_;
};

class PercentBar : public platform::Control {
 public:
  explicit PercentBar(QWidget* parent) : widget_(new BarWidget(state_, parent)) {
    static const bool installed = [] {
      QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
        auto* bar = dynamic_cast<BarWidget*>(object);
        return bar ? new BarAccessible(bar, bar->state()) : nullptr;
      });
      return true;
    }();
    (void)installed;
  }
  ~PercentBar() override { delete widget_.data(); }
  PercentBar(const PercentBar&) = delete;
  PercentBar& operator=(const PercentBar&) = delete;

  QWidget* widget() override { return widget_; }

  void setColors(COLORREF, COLORREF background) override {
    state_.ownBackground = true;
    state_.background = background;
    widget_->update();
  }

  LRESULT message(UINT msg, WPARAM, LPARAM lParam) override {
    const BarState before = state_;
    switch (msg) {
      case PB_SETRANGE:
        state_.maximum = lParam;
        break;
      case PB_SETPOSITION: {
        const int percentBefore = BarAccessible::Percent(state_);
        state_.position = lParam;
        const int now = BarAccessible::Percent(state_);
        if (now != percentBefore && QAccessible::isActive()) {
          QAccessibleValueChangeEvent event(widget_.data(), now);
          QAccessible::updateAccessibility(&event);
        }
        break;
      }
      case PB_SETCOLOR:
        state_.color = static_cast<COLORREF>(lParam) & 0xFFFFFF;
        break;
      case PB_GETRANGE:
        return static_cast<LRESULT>(state_.maximum);
      case PB_GETPOSITION:
        return static_cast<LRESULT>(state_.position);
      case PB_GETCOLOR:
        return static_cast<LRESULT>(state_.color);
      default:
        return platform::ReportUnknown("PICSPercentBar", "message", msg);
    }
    // A walk moves the bar once per row: it is painted again only when its fill or colour
    // changes on screen.
    const int inside = std::max(0, widget_->width() - 2);
    if (state_.color != before.color ||
        BarWidget::FilledWidth(state_, inside) != BarWidget::FilledWidth(before, inside))
      widget_->update();
    return 0;
  }

 private:
  BarState state_;
  QPointer<BarWidget> widget_;  // parented to the view's field area; deleted with the control
};

}  // namespace

namespace platform {

void RegisterPercentBar() {
  RegisterControlClass("PICSPercentBar", [](HWND, QWidget* parent, const FieldTemplate&) {
    return std::make_unique<PercentBar>(parent);
  });
}

}  // namespace platform
