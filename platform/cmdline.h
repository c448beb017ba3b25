// The command line, read with Qt's parser. The program names its own options; the toolkit's
// options (-platform, -display, -style, ...) are known here too, so that they are accepted and
// can be handed on to PlatformInit, which reads them. Needs no application object: the line is
// read before the window system is opened (or not opened at all).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct CommandLineOption {
  std::vector<std::string> names;  // "o", "output": one letter is -o, longer ones --output
  std::string valueName;           // "FILE"; empty for an option without a value
  std::string description;
};

struct ParsedCommandLine {
  bool ok = false;
  std::string error;               // why the line was refused, when !ok
  std::vector<std::string> given;  // last name of each program option given, in their order
  std::vector<std::pair<std::string, std::string>> values;  // its value (the last one given)
  std::vector<std::string> positional;
  std::vector<std::string> toolkitArgs;  // the toolkit's options, as PlatformInit reads them

  bool IsSet(const std::string& name) const;
  std::string Value(const std::string& name) const;  // empty when not given
};

// A program's options made ready for reading lines: the parser, with the program's options and
// the toolkit's, is set up once, and each Read only matches the arguments against it. One line
// is read at a time (reads from several threads take turns).
class CommandLineReader {
 public:
  explicit CommandLineReader(std::vector<CommandLineOption> options);
  ~CommandLineReader();
  CommandLineReader(const CommandLineReader&) = delete;
  CommandLineReader& operator=(const CommandLineReader&) = delete;

  // Reads `args` (args[0] is the program). Options of one dash are taken as whole words
  // ("-platform"), as the toolkit spells its own; "--" ends the options.
  ParsedCommandLine Read(const std::vector<std::string>& args) const;
  const std::vector<CommandLineOption>& Options() const { return options_; }

 private:
  struct Parser;
  const std::vector<CommandLineOption> options_;
  mutable std::mutex mutex_;
  const std::unique_ptr<Parser> parser_;
};

// One line read with options made for it alone (CommandLineReader(options).Read(args)).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   const std::vector<CommandLineOption>& options);

// The usage text: "Usage: PROGRAM [options] ARGS", the description and the options, one per line.
std::string CommandLineHelp(const std::string& program, const std::string& description,
                            const std::vector<CommandLineOption>& options,
                            const std::string& argsName, const std::string& argsDescription,
                            const std::string& argsSyntax);

}  // namespace platform
