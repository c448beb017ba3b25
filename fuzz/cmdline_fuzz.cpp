// The command line on any arguments (the input split at NUL bytes): no crash; what it reads is
// one of its forms with fields in range, and a directory or file name comes back byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "shell/cmdline.h"

namespace {

bool Letter(char c) {
  return c == 0 || (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Each argument is made to its exact size, so that a read past its end is caught; the list
  // gets its room once.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t count = 2;
  for (const char *at = input.data(), *end = at + input.size();
       (at = static_cast<const char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)))); ++at)
    ++count;
  std::vector<std::string> args;
  args.reserve(count);
  args.emplace_back("bexlor");
  for (size_t at = 0; at < input.size();) {
    const size_t end = std::min(input.find('\0', at), input.size());
    args.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }

  const Command_Line line = Read_Command_Line(args);
  Check((line.action == Command_Line::Usage) == !line.error.empty());
  Check(Letter(line.drive) && Letter(line.letter));
  if (line.action != Command_Line::Report) return 0;
  Check(!(line.drive && !line.dir.empty()));
  Check(!line.letter || !line.dir.empty());
  // The names read are exactly the bytes of an argument (or of one after "--output="): read
  // again from a line that gives them plainly, they come back the same.
  if (line.dir.empty() && line.output.empty()) return 0;
  static std::vector<std::string> plain;
  plain.assign({"bexlor", "--report"});
  if (!line.output.empty()) plain.insert(plain.end(), {"-o", line.output});
  if (!line.dir.empty()) plain.insert(plain.end(), {"--", line.dir});
  const Command_Line again = Read_Command_Line(plain);
  Check(again.action == Command_Line::Report && again.dir == line.dir &&
        again.output == line.output);
  return 0;
}
