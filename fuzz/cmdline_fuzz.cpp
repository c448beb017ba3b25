// The command line on any arguments (the input split at NUL bytes): no crash; what it reads is
// one of its forms with fields in range, and a directory or file name comes back byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "shell/cmdline.h"

namespace {

bool Letter(char c) {
  return c == 0 || (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::string> args = {"bexlor"};
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (!arg.empty()) args.push_back(arg);

  const Command_Line line = Read_Command_Line(args);
  Check((line.action == Command_Line::Usage) == !line.error.empty());
  Check(Letter(line.drive) && Letter(line.letter));
  if (line.action != Command_Line::Report) return 0;
  Check(!(line.drive && !line.dir.empty()));
  Check(!line.letter || !line.dir.empty());
  // The names read are exactly the bytes of an argument (or of one after "--output="): read
  // again from a line that gives them plainly, they come back the same.
  if (line.dir.empty() && line.output.empty()) return 0;
  std::vector<std::string> plain = {"bexlor", "--report"};
  if (!line.output.empty()) plain.insert(plain.end(), {"-o", line.output});
  if (!line.dir.empty()) plain.insert(plain.end(), {"--", line.dir});
  const Command_Line again = Read_Command_Line(plain);
  Check(again.action == Command_Line::Report && again.dir == line.dir &&
        again.output == line.output);
  return 0;
}
