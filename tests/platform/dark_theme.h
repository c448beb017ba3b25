// A dark desktop theme for the tests of what stays readable under one, and a count of the dark
// and light pixels a widget paints.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>

// Sets a dark application palette for its life (light texts on dark backgrounds).
class DarkTheme {
 public:
  DarkTheme() : saved_(QApplication::palette()) {
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
      dark.setColor(role, QColor(40, 40, 40));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      dark.setColor(role, QColor(230, 230, 230));
    QApplication::setPalette(dark);
  }
  ~DarkTheme() { QApplication::setPalette(saved_); }
  DarkTheme(const DarkTheme&) = delete;
  DarkTheme& operator=(const DarkTheme&) = delete;

 private:
  QPalette saved_;
};

struct Shades {
  int dark = 0;   // lightness below 80
  int light = 0;  // lightness above 200
};

// The dark and light pixels of what the widget paints now.
inline Shades PaintedShades(QWidget* w) {
  const QImage shot = w->grab().toImage();
  Shades s;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const int l = QColor(shot.pixel(x, y)).lightness();
      s.dark += l < 80;
      s.light += l > 200;
    }
  return s;
}
