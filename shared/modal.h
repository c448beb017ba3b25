// Running a secondary window modally, as every opener does.
#pragma once

#include "platform/win.h"

// Shows the view modally and returns its result; when it cannot be shown, says "Unable to
// display view" (caption "System Error") and returns 0.
int Run_Modal_View(HVIEW view);
