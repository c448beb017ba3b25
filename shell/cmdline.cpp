/*
 * Turns the argument list into one Command_Line and supplies the help and version texts. Reader
 * holds the option table that both the parsing and the help use, so the two stay in step.
 * Read_Command_Line works by early return: the first problem found becomes a Usage result, and the
 * checks that depend on the directory come after it is read. Whether a drive or directory exists
 * is not tested here.
 */
#include "shell/cmdline.h"

#include "platform/cmdline.h"

#include <charconv>

#if __has_include("bexlor_version.h")
#include "bexlor_version.h"
#endif
#ifndef BEXLOR_BUILD_VERSION
// Used when no build header defines the version, so Version_Text still has a string to print.
#define BEXLOR_BUILD_VERSION "unknown"
#endif

namespace {

// More threads than this walk no faster on any machine; a larger number is a typing error.
constexpr int kMaxThreads = 1024;

// The program's options, made ready for reading once.
const platform::CommandLineReader& Reader() {
  // Built on the first call and kept, so the reference returned stays valid for later callers.
  static const platform::CommandLineReader reader({
      {{"h", "help"}, "", "Show this help and exit."},
      {{"v", "version"}, "", "Show the version and exit."},
      {{"report"}, "", "Scan without a window and write the table's report."},
      {{"drive"},
       "LETTER",
       "Scan this drive (a letter of the settings' DRIVES or a local file "
       "system); default: the drive of the current directory."},
      {{"letter"},
       "LETTER",
       "The drive letter DIR is scanned under (default B:, or the first free "
       "letter)."},
      {{"o", "output"}, "FILE", "Write the report to FILE (default: standard output)."},
      {{"format"}, "FORMAT", "text (the saved table's layout, the default), json or csv."},
      {{"threads"},
       "N",
       "Walk on N threads in all (1: the plain walk, for slow spinning disks; default: "
       "one per core, less one core in six)."},
  });
  return reader;
}

// "x", "X" or "X:" as an upper-case letter; 0 for anything else.
char Drive_Letter(const std::string& text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
  // Clearing bit 0x20 turns 'x' (0x78) into 'X' (0x58). A digit such as '1' (0x31) becomes 0x11
  // and fails the range test below.
  const char c = static_cast<char>(text[0] & ~0x20);
  return c >= 'A' && c <= 'Z' ? c : 0;
}

Command_Line Usage_Error(std::string error) {
  Command_Line line;
  line.action = Command_Line::Usage;
  line.error = std::move(error);
  return line;
}

}  // namespace

Command_Line Read_Command_Line(const std::vector<std::string>& args) {
  const platform::ParsedCommandLine parsed = Reader().Read(args);
  if (!parsed.ok) return Usage_Error(parsed.error);
  Command_Line line;
  // Help comes before version and the rules on combinations, so --help wins over a wrong mix of
  // options, but not over a line the reader refused.
  if (parsed.IsSet("help")) {
    line.action = Command_Line::Help;
    return line;
  }
  if (parsed.IsSet("version")) {
    line.action = Command_Line::Version;
    return line;
  }
  if (!parsed.IsSet("report")) {
    // The first name in this order is the one reported: --threads with --format complains about
    // --format.
    for (const char* name : {"drive", "letter", "output", "format", "threads"}) {
      if (parsed.IsSet(name)) return Usage_Error(std::string("--") + name + " needs --report");
    }
    if (!parsed.positional.empty())
      return Usage_Error("unexpected argument '" + parsed.positional.front() + "'");
    return line;
  }
  line.action = Command_Line::Report;
  if (parsed.positional.size() > 1)
    return Usage_Error("one directory at most, not also '" + parsed.positional[1] + "'");
  if (!parsed.positional.empty()) {
    line.dir = parsed.positional.front();
    // An explicit "" must fail here, because further down an empty dir means that none was given.
    if (line.dir.empty()) return Usage_Error("the directory is empty");
  }
  if (parsed.IsSet("drive")) {
    if (!line.dir.empty()) return Usage_Error("--drive and a directory cannot both be given");
    line.drive = Drive_Letter(parsed.Value("drive"));
    if (!line.drive)
      return Usage_Error("--drive wants a drive letter, not '" + parsed.Value("drive") + "'");
  }
  if (parsed.IsSet("letter")) {
    // This refuses --letter beside --drive too, since no directory can be set then.
    if (line.dir.empty()) return Usage_Error("--letter names the drive of a directory given");
    line.letter = Drive_Letter(parsed.Value("letter"));
    if (!line.letter)
      return Usage_Error("--letter wants a drive letter, not '" + parsed.Value("letter") + "'");
  }
  if (parsed.IsSet("output")) {
    line.output = parsed.Value("output");
    if (line.output.empty()) return Usage_Error("-o wants a file name");
  }
  if (parsed.IsSet("format")) {
    const std::string format = parsed.Value("format");
    if (format == "text")
      line.format = Report_Format::Text;
    else if (format == "json")
      line.format = Report_Format::Json;
    else if (format == "csv")
      line.format = Report_Format::Csv;
    else
      return Usage_Error("--format is text, json or csv, not '" + format + "'");
  }
  if (parsed.IsSet("threads")) {
    const std::string text = parsed.Value("threads");
    int threads = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
    // The number must use up the whole text: "8x" stops at the x, an empty text gives an error
    // code, and 99999999999 is out of range for an int. 0 is refused because in Command_Line it
    // means the default.
    if (ec != std::errc{} || end != text.data() + text.size() || threads < 1 ||
        threads > kMaxThreads)
      return Usage_Error("--threads wants a number of 1 to " + std::to_string(kMaxThreads) +
                         ", not '" + text + "'");
    line.threads = threads;
  }
  return line;
}

// The options come from Reader, so a new entry there appears in the help without a change here.
std::string Usage_Text() {
  return platform::CommandLineHelp(
      "bexlor",
      "Bexlor shows where the space of a disk goes. Without options it opens its window;\n"
      "--report scans without one and writes the report.",
      Reader().Options(), "DIR", "With --report: scan this directory as a drive of its own.",
      "[DIR]");
}

std::string Version_Text() {
  return std::string("Bexlor 2.01\nbuild ") + BEXLOR_BUILD_VERSION + "\n";
}
