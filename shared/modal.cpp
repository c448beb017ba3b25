/*
 * Turns the failure result -1 into a message box and a plain 0.
 */
#include "shared/modal.h"

#include "platform/view.h"

int Run_Modal_View(HVIEW view) {
  const int result = VWSHOWMODALVIEW(view);
  if (result == -1) {
    MessageBox(0, "Unable to display view", "System Error", MB_ICONSTOP | MB_SYSTEMMODAL);
    return 0;
  }
  return result;
}
