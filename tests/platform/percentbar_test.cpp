#include "platform/percentbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "platform/control.h"
#include "platform/view.h"
#include "platform/win.h"
#include "tests/platform/control_view.h"

namespace {

constexpr int kView = 9101;
constexpr int kBar = 104;

class PercentBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cv_.open(kView, kBar, "PICSPercentBar", "", 200, 20, DEFVIEWPROC));
    bar_ = cv_.control;
    widget_ = cv_.widget;
  }

  // Columns of the middle line painted in `color`, and the inside width they are a share of.
  int filledColumns(QColor color, int* inside) {
    const QImage image = widget_->grab().toImage();
    const int y = image.height() / 2;
    int filled = 0;
    for (int x = 0; x < image.width(); ++x) {
      if (QColor(image.pixel(x, y)) == color) ++filled;
    }
    *inside = image.width() - 2;  // a one-pixel frame on each side
    return filled;
  }

  ControlView cv_;
  HWND bar_ = 0;
  QWidget* widget_ = nullptr;
};

TEST_F(PercentBarTest, FillsPositionOverRange) {
  SendMessage(bar_, PB_SETCOLOR, 0, static_cast<LPARAM>(RGB(0, 0, 255)));
  struct Case {
    LPARAM range, position;
    double share;
  } cases[] = {
      {10, 0, 0.0},
      {10, 5, 0.5},
      {4, 1, 0.25},
      {10, 10, 1.0},
      {10, 15, 1.0},  // past the range: drawn full, kept as given
      {10, -3, 0.0},
      {0, 5, 0.0},  // no range: nothing to fill
      {3000000000LL, 1500000000LL, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "/" << c.range);
    SendMessage(bar_, PB_SETRANGE, 0, c.range);
    SendMessage(bar_, PB_SETPOSITION, 0, c.position);
    EXPECT_EQ(SendMessage(bar_, PB_GETRANGE, 0, 0), c.range);
    EXPECT_EQ(SendMessage(bar_, PB_GETPOSITION, 0, 0), c.position);
    int inside = 0;
    const int filled = filledColumns(QColor(0, 0, 255), &inside);
    ASSERT_GT(inside, 50);
    EXPECT_NEAR(filled, c.share * inside, 1.0);
  }
}

// A walk sets the position once per row: the bar is painted again when its fill or colour
// changes on screen, and only then.
TEST_F(PercentBarTest, PaintsAgainOnlyWhenWhatItShowsChanges) {
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  SendMessage(bar_, PB_SETRANGE, 0, 100000);
  SendMessage(bar_, PB_SETPOSITION, 0, 0);
  QApplication::processEvents();
  widget_->installEventFilter(&paints);
  auto paintedAfter = [&](UINT msg, LPARAM value) {
    paints.count = 0;
    SendMessage(bar_, msg, 0, value);
    QApplication::processEvents();
    return paints.count > 0;
  };
  for (LPARAM pos = 1; pos <= 100; ++pos)
    EXPECT_FALSE(paintedAfter(PB_SETPOSITION, pos)) << pos << " fills no pixel more";
  EXPECT_TRUE(paintedAfter(PB_SETPOSITION, 50000));
  EXPECT_TRUE(paintedAfter(PB_SETRANGE, 60000)) << "the same position over another range";
  EXPECT_TRUE(paintedAfter(PB_SETCOLOR, RGB(255, 0, 0)));
  EXPECT_FALSE(paintedAfter(PB_SETRANGE, 60001));
}

TEST_F(PercentBarTest, DrawsInTheColourItWasGiven) {
  SendMessage(bar_, PB_SETRANGE, 0, 2);
  SendMessage(bar_, PB_SETPOSITION, 0, 1);
  SendMessage(bar_, PB_SETCOLOR, 0, static_cast<LPARAM>(RGB(255, 0, 0)));
  EXPECT_EQ(SendMessage(bar_, PB_GETCOLOR, 0, 0), static_cast<LRESULT>(RGB(255, 0, 0)));
  int inside = 0;
  const int red = filledColumns(QColor(255, 0, 0), &inside);
  EXPECT_NEAR(red, inside / 2.0, 1.0);
  EXPECT_EQ(filledColumns(QColor(0, 0, 255), &inside), 0);
  // The rest is the window background, not the bar's colour.
  const QImage image = widget_->grab().toImage();
  EXPECT_EQ(QColor(image.pixel(image.width() - 3, image.height() / 2)),
            widget_->palette().color(QPalette::Window));
}

}  // namespace
