// The control classes every view can name.
#include "platform/control.h"

namespace platform {

void RegisterDataTable();
void RegisterHierList();
void RegisterPercentBar();

void RegisterBuiltinControls() {
  RegisterDataTable();
  RegisterHierList();
  RegisterPercentBar();
}

}  // namespace platform
