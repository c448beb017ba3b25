// The help viewer: a window of our own showing the bundled HTML pages, at their contents or at a
// context page, with plain navigation between them.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "platform/datadirs.h"
#include "platform/dialogs.h"
#include "platform/window_impl.h"

using namespace platform::impl;

namespace {

// The folder of the help pages: $BEXLOR_HELP_DIR, else bexlor/help in the first data folder
// that holds its index page (beside the program, then the XDG data folders); empty when none.
QString HelpDirectory() {
  if (const char* env = std::getenv("BEXLOR_HELP_DIR"); env && *env) {
    const QString dir = QString::fromLocal8Bit(env);
    return QFileInfo(QDir(dir).filePath(QStringLiteral("index.html"))).isFile() ? dir : QString();
  }
  const std::string index = platform::FindDataFile("bexlor/help/index.html");
  return index.empty() ? QString() : QFileInfo(QFile::decodeName(index.c_str())).absolutePath();
}

struct HelpWindow {
  QPointer<QWidget> window;
  QPointer<QTextBrowser> browser;
};

HelpWindow& Help() {
  static HelpWindow h;
  return h;
}

void EnsureWindow() {
  HelpWindow& h = Help();
  if (h.window) return;
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setWindowTitle(QStringLiteral("Bexlor Help"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  auto* buttons = new QHBoxLayout;
  auto* contents = new QPushButton(QStringLiteral("&Contents"), window);
  auto* back = new QPushButton(QStringLiteral("&Back"), window);
  auto* forward = new QPushButton(QStringLiteral("&Forward"), window);
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch();
  auto* browser = new QTextBrowser(window);
  browser->setOpenLinks(true);
  browser->setOpenExternalLinks(false);
  layout->addLayout(buttons);
  layout->addWidget(browser);
  QObject::connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
  QObject::connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
  QObject::connect(browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  QObject::connect(browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  QObject::connect(contents, &QPushButton::clicked, browser, [browser] {
    const QString dir = HelpDirectory();
    if (!dir.isEmpty())
      browser->setSource(QUrl::fromLocalFile(QDir(dir).filePath(QStringLiteral("index.html"))));
  });
  back->setEnabled(false);
  forward->setEnabled(false);
  window->resize(640, 480);
  h.window = window;
  h.browser = browser;
}

}  // namespace

BOOL WinHelp(HWND, const char* file, UINT command, DWORD data) {
  if (auto hook = WinHelpHookRef()) {
    hook(file, command, data);
    return TRUE;
  }
  if (command == HELP_QUIT) {
    if (Help().window) Help().window->hide();
    return TRUE;
  }
  EnsureWindow();
  HelpWindow& h = Help();
  const QString dir = HelpDirectory();
  if (dir.isEmpty()) {
    h.browser->setPlainText(QStringLiteral("Help is not installed."));
  } else {
    QString page = QStringLiteral("index.html");
    if (command == HELP_CONTEXT) {
      const QString context = QStringLiteral("context-%1.html").arg(data);
      if (QFileInfo(QDir(dir).filePath(context)).isFile()) page = context;
    }
    h.browser->setSearchPaths({dir});
    h.browser->setSource(QUrl::fromLocalFile(QDir(dir).filePath(page)));
  }
  h.window->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) h.window->raise();
  h.window->activateWindow();
  return TRUE;
}
