#include "platform/cmdline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>

namespace platform {

namespace {

// The toolkit's own options of QGuiApplication and QApplication: with a value, then without.
// Strings of the program's own text, so that a parse makes none of them.
const QString kToolkitValueOptions[] = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("style"),           QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger"),   QStringLiteral("qwindowscreen")};
const QString kToolkitFlagOptions[] = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                       QStringLiteral("nograb"), QStringLiteral("dograb"),
                                       QStringLiteral("sync")};

// The toolkit's options, made once: each parser holds shared copies of them.
const QList<QCommandLineOption>& ToolkitOptions() {
  static const QList<QCommandLineOption> options = [] {
    QList<QCommandLineOption> list;
    for (const QString& name : kToolkitValueOptions) {
      QCommandLineOption o(name, QString(), QStringLiteral("value"));
      o.setFlags(QCommandLineOption::HiddenFromHelp);
      list << o;
    }
    for (const QString& name : kToolkitFlagOptions) {
      QCommandLineOption o(name);
      o.setFlags(QCommandLineOption::HiddenFromHelp);
      list << o;
    }
    return list;
  }();
  return options;
}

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
  // Each name is made a string once and asked for by that string. Descriptions only show in
  // the help, and of a value's name only whether there is one counts here.
  std::vector<QString> names;
  names.reserve(options.size());
  for (const CommandLineOption& o : options) {
    QStringList all;
    for (const std::string& n : o.names) all << Q(n);
    names.push_back(all.isEmpty() ? QString() : all.back());
    if (all.isEmpty()) continue;
    parser.addOption(o.valueName.empty()
                         ? QCommandLineOption(all)
                         : QCommandLineOption(all, QString(), QStringLiteral("value")));
  }
  parser.addOptions(ToolkitOptions());
  QStringList list;
  list.reserve(qsizetype(args.size()) + 1);
  for (const std::string& a : args) list << Q(a);
  if (list.isEmpty()) list << QStringLiteral("bexlor");
  if (!parser.parse(list)) {
    result.error = S(parser.errorText());
    return result;
  }
  result.ok = true;
  for (size_t i = 0; i < options.size(); ++i) {
    const CommandLineOption& o = options[i];
    if (o.names.empty() || !parser.isSet(names[i])) continue;
    result.given.push_back(o.names.back());
    if (!o.valueName.empty()) result.values[o.names.back()] = S(parser.value(names[i]));
  }
  for (const QString& p : parser.positionalArguments()) result.positional.push_back(S(p));
  for (const QString& name : kToolkitValueOptions) {
    for (const QString& v : parser.values(name)) {
      result.toolkitArgs.push_back("-" + S(name));
      result.toolkitArgs.push_back(S(v));
    }
  }
  for (const QString& name : kToolkitFlagOptions) {
    if (parser.isSet(name)) result.toolkitArgs.push_back("-" + S(name));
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
