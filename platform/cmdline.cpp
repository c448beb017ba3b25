#include "platform/cmdline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>

namespace platform {

namespace {

// The toolkit's own options of QGuiApplication and QApplication: with a value, then without.
const char* const kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",       "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display",      "geometry",
    "style",       "stylesheet",         "qmljsdebugger", "qwindowscreen"};
const char* const kToolkitFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Arguments are bytes (a file name need not be valid UTF-8): they pass through Qt as Latin-1,
// one character per byte, so that they come back exactly as given. Option names are ASCII.
QString Q(const std::string& s) {
  return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
std::string S(const QString& s) {
  return s.toLatin1().toStdString();
}
// Texts of the help are UTF-8.
QString Text(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
std::string TextBytes(const QString& s) {
  return s.toUtf8().toStdString();
}

QCommandLineOption Make(const CommandLineOption& o) {
  QStringList names;
  for (const std::string& n : o.names) names << Q(n);
  return o.valueName.empty() ? QCommandLineOption(names, Text(o.description))
                             : QCommandLineOption(names, Text(o.description), Text(o.valueName));
}

void AddProgramOptions(QCommandLineParser& parser, const std::vector<CommandLineOption>& options) {
  for (const CommandLineOption& o : options) parser.addOption(Make(o));
}

}  // namespace

bool ParsedCommandLine::IsSet(const std::string& name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

std::string ParsedCommandLine::Value(const std::string& name) const {
  const auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   const std::vector<CommandLineOption>& options) {
  ParsedCommandLine result;
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  AddProgramOptions(parser, options);
  for (const char* name : kToolkitValueOptions) {
    QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(o);
  }
  for (const char* name : kToolkitFlagOptions) {
    QCommandLineOption o(QString::fromLatin1(name));
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(o);
  }
  QStringList list;
  for (const std::string& a : args) list << Q(a);
  if (list.isEmpty()) list << QStringLiteral("bexlor");
  if (!parser.parse(list)) {
    result.error = S(parser.errorText());
    return result;
  }
  result.ok = true;
  for (const CommandLineOption& o : options) {
    if (o.names.empty() || !parser.isSet(Q(o.names.back()))) continue;
    result.given.push_back(o.names.back());
    if (!o.valueName.empty()) result.values[o.names.back()] = S(parser.value(Q(o.names.back())));
  }
  for (const QString& p : parser.positionalArguments()) result.positional.push_back(S(p));
  for (const char* name : kToolkitValueOptions) {
    for (const QString& v : parser.values(QString::fromLatin1(name))) {
      result.toolkitArgs.push_back(std::string("-") + name);
      result.toolkitArgs.push_back(S(v));
    }
  }
  for (const char* name : kToolkitFlagOptions) {
    if (parser.isSet(QString::fromLatin1(name)))
      result.toolkitArgs.push_back(std::string("-") + name);
  }
  return result;
}

std::string CommandLineHelp(const std::string& program, const std::string& description,
                            const std::vector<CommandLineOption>& options,
                            const std::string& argsName, const std::string& argsDescription,
                            const std::string& argsSyntax) {
  QCommandLineParser parser;
  parser.setApplicationDescription(Text(description));
  AddProgramOptions(parser, options);
  if (!argsName.empty())
    parser.addPositionalArgument(Text(argsName), Text(argsDescription), Text(argsSyntax));
  // Qt names the program by its path as started, or "<executable_name>" without an application
  // object; the usage names it as it is known.
  QString text = parser.helpText();
  const qsizetype start = text.indexOf(QStringLiteral("Usage: "));
  const qsizetype end = text.indexOf(QStringLiteral(" [options]"), start);
  if (start >= 0 && end > start) text.replace(start + 7, end - start - 7, Text(program));
  return TextBytes(text);
}

}  // namespace platform
