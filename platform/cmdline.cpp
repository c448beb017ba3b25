#include "platform/cmdline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <iterator>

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
// Straight into the string: every character of such a text is one byte.
std::string S(const QString& s) {
  std::string out(size_t(s.size()), '\0');
  const QChar* from = s.constData();
  for (char& c : out) c = static_cast<char>((from++)->unicode());
  return out;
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

constexpr int kToolkitValueCount = int(std::size(kToolkitValueOptions));
constexpr int kToolkitCount = kToolkitValueCount + int(std::size(kToolkitFlagOptions));

}  // namespace

// The parser set up once. Every name it knows maps to what it stands for: a program option
// (its index) or one of the toolkit's (kToolkitValueOptions, then kToolkitFlagOptions).
struct CommandLineReader::Parser {
  QCommandLineParser qt;
  struct Name {
    QString name;
    int option;  // < the program's option count: that option; else the toolkit's, in order
  };
  std::vector<Name> names;
  std::vector<QString> lastNames;  // each program option's last name, by which it is asked for
  std::vector<bool> seen;          // of a read: each option given, by its number in `names`
};

CommandLineReader::CommandLineReader(std::vector<CommandLineOption> options)
    : options_(std::move(options)), parser_(std::make_unique<Parser>()) {
  Parser& p = *parser_;
  p.qt.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const int count = int(options_.size());
  // Descriptions only show in the help, and of a value's name only whether there is one counts
  // here.
  for (int i = 0; i < count; ++i) {
    const CommandLineOption& o = options_[size_t(i)];
    QStringList all;
    for (const std::string& n : o.names) {
      all << Q(n);
      p.names.push_back({all.back(), i});
    }
    p.lastNames.push_back(all.isEmpty() ? QString() : all.back());
    if (all.isEmpty()) continue;
    p.qt.addOption(o.valueName.empty()
                       ? QCommandLineOption(all)
                       : QCommandLineOption(all, QString(), QStringLiteral("value")));
  }
  p.qt.addOptions(ToolkitOptions());
  for (int k = 0; k < kToolkitValueCount; ++k)
    p.names.push_back({kToolkitValueOptions[k], count + k});
  for (int k = kToolkitValueCount; k < kToolkitCount; ++k)
    p.names.push_back({kToolkitFlagOptions[k - kToolkitValueCount], count + k});
}

CommandLineReader::~CommandLineReader() = default;

bool ParsedCommandLine::IsSet(const std::string& name) const {
  return std::find(given.begin(), given.end(), name) != given.end();
}

std::string ParsedCommandLine::Value(const std::string& name) const {
  for (const auto& [n, v] : values)
    if (n == name) return v;
  return std::string();
}

ParsedCommandLine CommandLineReader::Read(const std::vector<std::string>& args) const {
  ParsedCommandLine result;
  QStringList list;
  list.reserve(qsizetype(args.size()) + 1);
  for (const std::string& a : args) list << Q(a);
  if (list.isEmpty()) list << QStringLiteral("bexlor");

  std::lock_guard<std::mutex> lock(mutex_);
  Parser& p = *parser_;
  // Each parse starts afresh: the parser forgets what the one before found.
  if (!p.qt.parse(list)) {
    result.error = S(p.qt.errorText());
    return result;
  }
  result.ok = true;
  // Which options were given, from the names as they stood on the line; reported in the order
  // the options are declared.
  const int count = int(options_.size());
  std::vector<bool>& seen = p.seen;
  seen.assign(size_t(count + kToolkitCount), false);
  const QStringList names = p.qt.optionNames();
  for (const QString& given : names) {
    for (const Parser::Name& n : p.names) {
      if (n.name != given) continue;
      seen[size_t(n.option)] = true;
      break;
    }
  }
  result.given.reserve(size_t(names.size()));
  for (int i = 0; i < count; ++i) {
    if (!seen[size_t(i)]) continue;
    const CommandLineOption& o = options_[size_t(i)];
    result.given.push_back(o.names.back());
    if (!o.valueName.empty())
      result.values.emplace_back(o.names.back(), S(p.qt.value(p.lastNames[size_t(i)])));
  }
  const QStringList positional = p.qt.positionalArguments();
  result.positional.reserve(size_t(positional.size()));
  for (const QString& a : positional) result.positional.push_back(S(a));
  for (int k = 0; k < kToolkitCount; ++k) {
    if (!seen[size_t(count + k)]) continue;
    if (k < kToolkitValueCount) {
      const QString& name = kToolkitValueOptions[k];
      for (const QString& v : p.qt.values(name)) {
        result.toolkitArgs.push_back("-" + S(name));
        result.toolkitArgs.push_back(S(v));
      }
    } else {
      result.toolkitArgs.push_back("-" + S(kToolkitFlagOptions[k - kToolkitValueCount]));
    }
  }
  return result;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   const std::vector<CommandLineOption>& options) {
  return CommandLineReader(options).Read(args);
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
