/*
 * Builds the ordered folder list afresh on each call and probes it for a file, so the earliest
 * folder holding it wins.
 */
#include "platform/datadirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace platform {

std::vector<std::string> DataDirectories() {
  QStringList dirs;
  // Qt needs the application object to know the program's folder; without one only the standard
  // folders are listed.
  if (QCoreApplication::instance()) {
    const QDir program(QCoreApplication::applicationDirPath());
    dirs << QDir::cleanPath(program.filePath(QStringLiteral("../share")));
    dirs << QDir::cleanPath(program.filePath(QStringLiteral("share")));
  }
  dirs << QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  std::vector<std::string> result;
  for (const QString& d : dirs) {
    const std::string s = QFile::encodeName(d).toStdString();
    // A repeated folder keeps its first, higher place.
    if (std::find(result.begin(), result.end(), s) == result.end()) result.push_back(s);
  }
  return result;
}

std::string FindDataFile(const std::string& relative) {
  for (const std::string& dir : DataDirectories()) {
    const std::string path = dir + "/" + relative;
    // A directory of that name does not count.
    if (QFileInfo(QFile::decodeName(path.c_str())).isFile()) return path;
  }
  return {};
}

}  // namespace platform
