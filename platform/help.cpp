// The help viewer: a window of our own showing the bundled HTML pages, at their contents or at a
// context page, with plain navigation between them.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "platform/control.h"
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

// The help's window: Close, Esc and Ctrl+W put it away; it keeps its place and page for the
// next time it is asked for.
class HelpFrame : public QWidget {
 public:
  HelpFrame() : QWidget(nullptr, Qt::Window) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Escape && mods == Qt::NoModifier) || e->matches(QKeySequence::Close) ||
        (e->key() == Qt::Key_W && mods == Qt::ControlModifier)) {
      hide();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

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
  auto* window = new HelpFrame;
  window->setWindowTitle(QStringLiteral("Bexlor Help"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window);
  auto* buttons = new QHBoxLayout;
  auto* contents = new QPushButton(QStringLiteral("&Contents"), window);
  auto* back = new QPushButton(QStringLiteral("&Back"), window);
  auto* forward = new QPushButton(QStringLiteral("&Forward"), window);
  auto* close = new QPushButton(QStringLiteral("C&lose"), window);
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch();
  buttons->addWidget(close);
  QObject::connect(close, &QPushButton::clicked, window, &QWidget::hide);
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

// Puts the help window beside its owner's window, on the side where the owner's screen has more
// room, narrowed to that room down to a readable width; only a screen too small for that leaves
// it over the owner, as far to the side as it goes.
void PlaceBeside(QWidget* help, HWND owner) {
  QWidget* ownerWidget = owner ? platform::WidgetOf(owner) : nullptr;
  if (ownerWidget) ownerWidget = ownerWidget->window();
  if (!ownerWidget || !ownerWidget->isVisible()) return;
  const QRect o = ownerWidget->frameGeometry();
  QScreen* screen = ownerWidget->screen();
  const QRect area = screen ? screen->availableGeometry() : o;
  constexpr int kGap = 8;
  constexpr int kReadable = 360;
  const int frame = help->frameGeometry().width() - help->width();
  const int right = area.right() - o.right() - kGap;
  const int left = o.left() - area.left() - kGap;
  const int room = std::max(right, left);
  int width = help->width();
  if (room - frame >= kReadable) width = std::min(width, room - frame);
  help->resize(width, help->height());
  const int outer = width + frame;
  int x;
  if (right >= outer) {
    x = o.right() + 1 + kGap;
  } else if (left >= outer) {
    x = o.left() - kGap - outer;
  } else {
    x = right >= left ? area.right() + 1 - outer : area.left();
  }
  const int outerHeight = help->frameGeometry().height();
  const int y =
      std::clamp(o.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outerHeight));
  help->move(x, y);
}

}  // namespace

BOOL WinHelp(HWND owner, const char* file, UINT command, DWORD data) {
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
  if (!h.window->isVisible()) PlaceBeside(h.window, owner);
  h.window->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) h.window->raise();
  h.window->activateWindow();
  return TRUE;
}
