/*
 * Puts four kinds of standard control in one view and sends each of them first a message it knows,
 * then one it does not. The count of unknown-message reports is taken after each send, and each
 * take has to leave it at zero for the next expected 0 or 1 to hold.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/control.h"
#include "platform/controls.h"
#include "platform/view.h"
#include "platform/win.h"

namespace {

// Each standard control answers its own messages and reports any other, in every build.
TEST(StandardControlTest, UnknownMessagesAreReportedAndKnownOnesAreNot) {
  ViewTemplate t;
  t.number = 9320;
  t.cx = 200;
  t.cy = 120;
  // clang-format off
  t.fields = {
      {.id = 101, .kind = FieldKind::ComboDropList, .x = 4,   .y = 4,  .cx = 80, .cy = 41},
      {.id = 102, .kind = FieldKind::CheckBox,      .x = 4,   .y = 50, .cx = 80, .cy = 12},
      {.id = 103, .kind = FieldKind::PushButton,    .x = 100, .y = 50, .cx = 40, .cy = 14},
      {.id = 104, .kind = FieldKind::Edit,          .x = 4,   .y = 70, .cx = 80, .cy = 12},
  };
  // clang-format on
  VWREGISTERVIEW(t);
  const HVIEW view = VWCREATEVIEW(0, t.number, 0, DEFVIEWPROC, 0);
  ASSERT_NE(view, 0u);
  const HWND window = VWSHOWVIEW(view);
  struct Case {
    int id;
    UINT known;
  } cases[] = {{101, CB_GETCOUNT}, {102, BM_GETCHECK}, {103, BM_GETCHECK}, {104, 0}};
  // Discards reports left from creating and showing the view, which would otherwise be charged to
  // the first control.
  platform::TakeUnknownReports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const HWND field = VWGETFIELDWINDOW(view, c.id);
    ASSERT_NE(field, 0u);
    // The edit has 0 here, so only the unknown message is tried on it.
    if (c.known) {
      EXPECT_EQ(SendMessage(field, c.known, 0, 0), 0);
      EXPECT_EQ(platform::TakeUnknownReports(), 0u);
    }
    EXPECT_EQ(SendMessage(field, 0x0499, 0, 0), 0);
    EXPECT_EQ(platform::TakeUnknownReports(), 1u);
  }
  DestroyWindow(window);
  QApplication::processEvents();
}

}  // namespace
