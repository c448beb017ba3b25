/*
 * Turns an absolute host path into a percent-encoded file URL and hands it to the installed test
 * hook or, without one, to the desktop through Qt.
 */
#include "platform/shellopen.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>

#include "platform/window_impl.h"

std::string FileUrlOf(const std::string& hostPath) {
  const QByteArray path(hostPath.data(), static_cast<qsizetype>(hostPath.size()));
  return "file://" + path.toPercentEncoding("/").toStdString();
}

BOOL ShellOpenFolder(const std::string& hostDir) {
  if (hostDir.empty() || hostDir[0] != '/') return FALSE;
  const std::string url = FileUrlOf(hostDir);
  if (auto& hook = platform::impl::OpenFolderHookRef()) return hook(url);
  return QDesktopServices::openUrl(
             QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode))
             ? TRUE
             : FALSE;
}
