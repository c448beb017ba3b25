// Placeholder until the control is written: registers nothing yet.
#include "platform/control.h"

namespace platform {
void RegisterHierList() {}
}  // namespace platform
