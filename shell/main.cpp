// The executable: reads its options, then runs the window or a report without one.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win.h"
#include "shell/bexlor.h"
#include "shell/cmdline.h"
#include "shell/headless.h"

#ifndef BEXLOR_APP_ID
// Fallback when the build defines no id; main passes it on as the desktop file name.
#define BEXLOR_APP_ID "bexlor"
#endif

// The options are read before PlatformInit, so help, version and usage errors need no display. A
// usage error returns 2; the report and the window return their own status.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const Command_Line line = Read_Command_Line(args);
  PlatformOptions options;
  options.desktopFileName = BEXLOR_APP_ID;
  switch (line.action) {
    case Command_Line::Help:
      std::fputs(Usage_Text().c_str(), stdout);
      return 0;
    case Command_Line::Version:
      std::fputs(Version_Text().c_str(), stdout);
      return 0;
    case Command_Line::Usage:
      std::fprintf(stderr, "bexlor: %s\n\n%s", line.error.c_str(), Usage_Text().c_str());
      return 2;
    case Command_Line::Report: {
      // The report needs no display: the window it scans with is never shown.
      char platform[] = "-platform", offscreen[] = "offscreen";
      // Only the program name comes from the real line, so a -platform given there cannot replace
      // offscreen. The count of 3 leaves out the closing nullptr.
      char* reportArgs[] = {argc > 0 ? argv[0] : nullptr, platform, offscreen, nullptr};
      PlatformInit(3, reportArgs, options);
      return Run_Report(line);
    }
    case Command_Line::Window:
      break;
  }
  options.noDisplayMessage =
      "bexlor: cannot open a display: start it in a desktop session (DISPLAY or WAYLAND_DISPLAY "
      "set), or use 'bexlor --report' for the table without a window";
  // Gets the user's whole line, including the toolkit options that Read_Command_Line left alone.
  const HINSTANCE instance = PlatformInit(argc, argv, options);
  return WINMAIN(instance, 0, "", 0);
}
