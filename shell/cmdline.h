// Bexlor's command line: what it asks for, read before the window system is opened. Without any
// option the program starts its window as always.
#pragma once

#include <string>
#include <vector>

enum class Report_Format { Text, Json, Csv };

struct Command_Line {
  enum Action { Window, Help, Version, Report, Usage } action = Window;
  std::string error;   // Usage: what is wrong with the line
  char drive = 0;      // --drive, upper case; 0 = none
  std::string dir;     // the DIR to scan as a drive of its own
  char letter = 0;     // --letter for DIR, upper case; 0 = default
  std::string output;  // -o FILE; empty = standard output
  Report_Format format = Report_Format::Text;
  int threads = 0;  // --threads; 0 = the default
};

// Reads the whole line; args[0] is the program. The toolkit's own options (-platform, ...) are
// accepted and left to it.
Command_Line Read_Command_Line(const std::vector<std::string>& args);

// The help text (--help, and after a usage error).
std::string Usage_Text();
// "Bexlor 2.01" and the build's own version, one line each.
std::string Version_Text();
