/*
 * Runs argument lists through Read_Command_Line and compares the resulting action and fields with
 * tables of expected values. A refused line comes back as the action Usage, so bad input sits in
 * the same tables as good input. One test goes a level lower, to platform::ParseCommandLine, to
 * see which arguments are set aside for the toolkit, and the last one checks the text of
 * Usage_Text. Every list begins with the program's name, as argv does.
 */
#include "shell/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"

namespace {

// The cases are read one after another by the program's one reader: each must find only its
// own options, none left from the line before ("--format json" alone follows "--report ...").
TEST(CommandLine, FormsAndTheirFields) {
  // The fields after action count only in Report rows. In the other rows they are fillers that the
  // loop does not compare.
  struct Case {
    std::vector<std::string> args;
    Command_Line::Action action;
    // 0 means the option was not given. Letters are expected in upper case however they were
    // typed: "x:" gives 'X' and "q" gives 'Q'.
    char drive, letter;
    std::string dir, output;
    Report_Format format;
  } cases[] = {
      {{}, Command_Line::Window, 0, 0, "", "", Report_Format::Text},
      // The toolkit's options are the window's, in either spelling.
      {{"-platform", "offscreen", "-style", "fusion"},
       Command_Line::Window,
       0,
       0,
       "",
       "",
       Report_Format::Text},
      {{"--display", ":3", "-reverse"}, Command_Line::Window, 0, 0, "", "", Report_Format::Text},
      {{"--version", "--bogus-after"}, Command_Line::Usage, 0, 0, "", "", Report_Format::Text},
      {{"-v"}, Command_Line::Version, 0, 0, "", "", Report_Format::Text},
      {{"--help", "--report"}, Command_Line::Help, 0, 0, "", "", Report_Format::Text},
      {{"--report"}, Command_Line::Report, 0, 0, "", "", Report_Format::Text},
      {{"--report", "--drive", "x:"}, Command_Line::Report, 'X', 0, "", "", Report_Format::Text},
      {{"--report", "--drive=d"}, Command_Line::Report, 'D', 0, "", "", Report_Format::Text},
      {{"--report", "/srv", "--letter", "q", "-o", "r.txt", "--format", "csv"},
       Command_Line::Report,
       0,
       'Q',
       "/srv",
       "r.txt",
       Report_Format::Csv},
      // A name that looks like an option is a directory after "--".
      {{"--report", "--format", "json", "--", "-odd"},
       Command_Line::Report,
       0,
       0,
       "-odd",
       "",
       Report_Format::Json},
      // Names are bytes: one that is not UTF-8 comes through as it is.
      {{"--report", "bad\xFFname", "-o", "r\xE9.txt"},
       Command_Line::Report,
       0,
       0,
       "bad\xFFname",
       "r\xE9.txt",
       Report_Format::Text},
      {{"--report", "--drive", "C:\\"}, Command_Line::Usage, 0, 0, "", "", Report_Format::Text},
      {{"--report", "--letter", "x", "--drive", "x"},
       Command_Line::Usage,
       0,
       0,
       "",
       "",
       Report_Format::Text},
      {{"--report", "-o", ""}, Command_Line::Usage, 0, 0, "", "", Report_Format::Text},
      {{"--format", "json"}, Command_Line::Usage, 0, 0, "", "", Report_Format::Text},
      {{"-platform"}, Command_Line::Usage, 0, 0, "", "", Report_Format::Text},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"bexlor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Names the failing row by its arguments, since all rows share the same checks below.
    SCOPED_TRACE(shown);
    const Command_Line line = Read_Command_Line(args);
    EXPECT_EQ(line.action, c.action) << line.error;
    // The error text must be there for Usage and empty for the other actions, so it can be tested
    // in both directions with one comparison.
    EXPECT_EQ(line.error.empty(), c.action != Command_Line::Usage);
    if (c.action != Command_Line::Report) continue;
    EXPECT_EQ(line.drive, c.drive);
    EXPECT_EQ(line.letter, c.letter);
    EXPECT_EQ(line.dir, c.dir);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.format, c.format);
  }
}

// Without the option the field is 0, so a typed 0 must be refused rather than pass for "not
// given". The whole text has to be a number: "4x" is an error, not 4. 99999999999 does not fit a
// 32-bit int, whose largest value is 2147483647, and must be refused, not cut down. The last row
// shows that the option needs --report beside it.
TEST(CommandLine, ThreadsIsAWholeNumberOfOneOrMore) {
  const struct {
    std::vector<std::string> args;
    int threads;  // -1: a usage error
  } cases[] = {
      {{"--report"}, 0},
      {{"--report", "--threads", "1"}, 1},
      {{"--report", "--threads=16", "/tmp"}, 16},
      {{"--report", "--threads", "0"}, -1},
      {{"--report", "--threads", "-2"}, -1},
      {{"--report", "--threads", "4x"}, -1},
      {{"--report", "--threads", ""}, -1},
      {{"--report", "--threads", "99999999999"}, -1},
      {{"--threads", "2"}, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"bexlor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    const Command_Line line = Read_Command_Line(args);
    if (c.threads < 0) {
      EXPECT_EQ(line.action, Command_Line::Usage);
      continue;
    }
    EXPECT_EQ(line.action, Command_Line::Report) << line.error;
    EXPECT_EQ(line.threads, c.threads);
  }
}

TEST(CommandLine, ToolkitOptionsAreHandedOnAsGiven) {
  const platform::ParsedCommandLine parsed =
      platform::ParseCommandLine({"bexlor", "--platform", "xcb", "-display", ":7", "-reverse"}, {});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Order and values are kept, the program's name is left out, and the two-dash spelling is turned
  // into the one-dash form: "--platform" becomes "-platform".
  EXPECT_EQ(parsed.toolkitArgs,
            (std::vector<std::string>{"-platform", "xcb", "-display", ":7", "-reverse"}));
  EXPECT_TRUE(parsed.positional.empty());
}

TEST(CommandLine, HelpNamesTheProgramAndEveryOption) {
  const std::string help = Usage_Text();
  // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
  // with" check.
  EXPECT_EQ(help.rfind("Usage: bexlor [options] [DIR]\n", 0), 0u) << help;
  for (const char* option : {"--help", "--version", "--report", "--drive", "--letter", "--output",
                             "--format", "--threads"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // This also rules out "--platform", which contains the same text.
  EXPECT_EQ(help.find("-platform"), std::string::npos);
}

}  // namespace
