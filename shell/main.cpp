// The executable: starts the platform and runs the program.
#include "platform/win.h"
#include "shell/bexlor.h"

int main(int argc, char** argv) {
  const HINSTANCE instance = PlatformInit(argc, argv);
  return WINMAIN(instance, 0, "", 0);
}
