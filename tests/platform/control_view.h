// A view holding one control field, shown, for the control tests.
#pragma once

#include <QApplication>
#include <QWidget>

#include "platform/control.h"
#include "platform/view.h"
#include "platform/win.h"

struct ControlView {
  HVIEW view = 0;
  HWND window = 0;
  HWND control = 0;
  QWidget* widget = nullptr;

  // Registers view `number` with the control field `id` of class `className` and window text
  // `text`, creates it with `proc` and shows it. False when any step fails.
  bool open(int number, int id, const char* className, const char* text, int cx, int cy,
            WNDPROC proc) {
    ViewTemplate t;
    t.number = number;
    t.caption = className;
    t.cx = cx;
    t.cy = cy;
    FieldTemplate f;
    f.id = id;
    f.kind = FieldKind::Control;
    f.className = className;
    f.text = text;
    f.cx = cx;
    f.cy = cy;
    t.fields = {f};
    VWREGISTERVIEW(t);
    view = VWCREATEVIEW(0, number, 0, proc, 0);
    if (view == 0) return false;
    window = VWSHOWVIEW(view);
    control = VWGETFIELDWINDOW(view, id);
    widget = platform::WidgetOf(control);
    QApplication::processEvents();
    return window != 0 && control != 0 && widget != nullptr;
  }
  ~ControlView() {
    if (window) DestroyWindow(window);
    QApplication::processEvents();
  }
};
