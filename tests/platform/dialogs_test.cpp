/*
 * Exercises the save, font and help dialogs through their Windows-style calls, acting on the real
 * widgets as a user would. GetSaveFileName and ChooseFont return only when their dialog closes, so
 * a test first arms a WhenModal timer, then makes the call; the callback runs inside the dialog's
 * own event loop, and the results are checked after the call returns. WinHelp returns with its
 * window up, so the help tests look the window up and check it directly. Some state outlives a
 * single call: the hidden-files choice, the help window and the BEXLOR_HELP_DIR variable, which
 * the help tests set and remove.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/savedialog.h"
#include "platform/testseam.h"
#include "platform/view.h"
#include "tests/support/fstree.h"
#include "tests/support/serve.h"

namespace {

// Acts on the next modal widget of type T once it is up (the dialogs run their own loops).
template <typename T>
std::unique_ptr<QTimer> WhenModal(std::function<void(T*)> act) {
  // The caller owns the timer and must keep it until the dialog has closed: destroying it ends the
  // polling, and a discarded return value would mean that act never runs.
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(10);
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, act] {
    // The cast gives null when no modal widget is up or when it is of another type, so polling
    // goes on every 10 ms until a T appears.
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopped before acting, because act may open a further modal loop (a click on Save can
      // bring up a message box); a timer still running would fire in there and could call act a
      // second time.
      t->stop();
      act(w);
    }
  });
  timer->start();
  return timer;
}

using platform::SaveDialog;

// Once the dialog's first folder is listed: types `name` and presses Save.
void SaveAs(SaveDialog* d, const QString& name) {
  if (!ServeUntil([d] { return !d->looking(); })) return ADD_FAILURE() << "never listed";
  d->nameEdit()->setText(name);
  d->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
}

const char kFilter[] = "text file (*.txt)\0*.TXT\0";  // the literal's own NUL ends the list

// One save request with the strings it fills. ofn points at this object's own file and title, so a
// copy would still write into the original; dir is borrowed as well and must outlive the call.
struct SaveCall {
  std::string file;
  std::string title;
  OPENFILENAME ofn;
  SaveCall(const std::string& dir, DWORD flags) {
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.file = &file;
    ofn.fileTitle = &title;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.lpstrTitle = "Save table to disk";
    ofn.Flags = flags;
  }
};

// The caller gets the absolute path and the bare name; a relative name belongs to the folder
// shown, and the default extension is added only where the caller gives one.
TEST(SaveDialogTest, TheChosenPathComesBackAbsolute) {
  TempTree tree;
  tree.dir("sub");
  // Makes the check meaningful: were the working directory the tree itself, a name resolved
  // against it would give the same path as one resolved against the folder shown.
  ASSERT_NE(QDir::currentPath(), QString::fromStdString(tree.root()));
  struct Case {
    const char* initial;  // the name offered (absolute: its folder is where the dialog opens)
    const char* defExt;
    const char* typed;
    const char* saved;
  } cases[] = {
      {"", nullptr, "report", "report"},
      {"", "txt", "report", "report.txt"},
      {"", nullptr, "sub/../a.txt", "a.txt"},
      {"@/sub/old.txt", nullptr, "b.txt", "sub/b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SaveCall call(tree.root(), OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY);
    // A leading "@" stands for the tree's root, known only at run time: "@/sub/old.txt" becomes
    // the root followed by "/sub/old.txt".
    call.file = c.initial[0] == '@' ? tree.root() + (c.initial + 1) : c.initial;
    call.ofn.lpstrDefExt = c.defExt;
    QString title, type, offered;
    auto timer = WhenModal<SaveDialog>([&](SaveDialog* d) {
      title = d->windowTitle();
      type = d->findChild<QComboBox*>()->currentText();
      offered = d->nameEdit()->text();
      SaveAs(d, QString::fromLatin1(c.typed));
    });
    ASSERT_TRUE(GetSaveFileName(&call.ofn));
    EXPECT_EQ(title, "Save table to disk");
    // The filter's label says "(*.txt)" but its pattern is "*.TXT"; the entry shown carries the
    // pattern's spelling.
    EXPECT_EQ(type, "text file (*.TXT)");
    if (c.initial[0] == '@') {
      // Only the bare name is offered. Its folder decides where the dialog opens, ahead of
      // lpstrInitialDir, which is why typing "b.txt" gives "sub/b.txt".
      EXPECT_EQ(offered, "old.txt");
    }
    EXPECT_EQ(call.file, tree.path(c.saved));
    EXPECT_EQ(call.title, QFileInfo(QString::fromStdString(call.file)).fileName().toStdString());
  }
  auto cancel = WhenModal<SaveDialog>([](SaveDialog* d) { d->reject(); });
  SaveCall call(tree.root(), OFN_OVERWRITEPROMPT);
  EXPECT_FALSE(GetSaveFileName(&call.ofn));
}

// A folder or a name offered that is not text is used as given, and the path comes back with its
// bytes; whether hidden files are listed is kept from one Save to the next.
TEST(SaveDialogTest, BytesComeBackAsTheyAreAndTheHiddenChoiceIsKept) {
  TempTree tree;
  // The byte E9 on its own is not valid UTF-8, so this folder name cannot pass through text and
  // back unchanged.
  const std::string latin = "caf\xE9";
  tree.dir(latin);
  tree.file(latin + "/.hidden.txt", 1);
  bool shown = true;
  auto toggle = WhenModal<SaveDialog>([&](SaveDialog* d) {
    shown = d->showsHidden();
    d->findChild<QCheckBox*>()->setChecked(true);
    SaveAs(d, QStringLiteral("r.txt"));
  });
  const std::string folder = tree.path(latin);
  SaveCall call(folder, 0);
  ASSERT_TRUE(GetSaveFileName(&call.ofn));
  EXPECT_FALSE(shown) << "hidden files listed before anyone asked";
  EXPECT_EQ(call.file, tree.path(latin + "/r.txt"));
  EXPECT_EQ(call.title, "r.txt");

  QStringList listed;
  auto again = WhenModal<SaveDialog>([&](SaveDialog* d) {
    if (!ServeUntil([d] { return !d->looking(); })) return;
    listed = d->entries();
    // The choice carries over to later dialogs, so the box is cleared again before leaving.
    d->findChild<QCheckBox*>()->setChecked(false);
    d->reject();
  });
  SaveCall second(folder, 0);
  EXPECT_FALSE(GetSaveFileName(&second.ofn));
  // "r.txt" was chosen by the first call yet is not listed: the call returns a path and creates no
  // file.
  EXPECT_EQ(listed, QStringList{".hidden.txt"});

  // A name offered that is not text, saved as it is offered: that name.
  QString offered;
  auto keep = WhenModal<SaveDialog>([&](SaveDialog* d) {
    offered = d->nameEdit()->text();
    SaveAs(d, offered);
  });
  SaveCall third(folder, 0);
  third.file = tree.path(latin + "/old\xE9.txt");
  ASSERT_TRUE(GetSaveFileName(&third.ofn));
  // The stray byte is shown as U+FFFD, from which it cannot be recovered. The path checked next
  // must therefore come from the name the caller offered, not from the text in the field.
  EXPECT_EQ(offered, QStringLiteral("old") + QChar(0xFFFD) + QStringLiteral(".txt"));
  EXPECT_EQ(third.file, tree.path(latin + "/old\xE9.txt"));
}

// The files of the folder the dialog lists: none of them is opened to tell its type or icon
// (on a share that stops answering, opening one holds whoever opens it).
TEST(SaveDialogTest, ListingAFolderOpensNoneOfItsFiles) {
  TempTree tree;
  // Created before the watch is set, so opening them for writing is not counted.
  for (const char* name : {"plain", "notes.txt", "data.s", "x.TXT"}) tree.file(name, 64);
  // Non-blocking, so that the read loop below ends with an error once the queue is drained instead
  // of waiting for another event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tree.root().c_str(), IN_OPEN), 0);
  SaveCall call(tree.root(), OFN_HIDEREADONLY);
  QStringList listed;
  auto timer = WhenModal<SaveDialog>([&](SaveDialog* d) {
    ServeUntil([d] { return !d->looking(); });
    listed = d->entries();
    // Paints at once, so that whatever drawing the entries needs happens before the dialog goes
    // and the events are read.
    d->repaint();
    d->reject();
  });
  EXPECT_FALSE(GetSaveFileName(&call.ofn));
  EXPECT_EQ(listed, (QStringList{"notes.txt", "x.TXT"})) << "the two whose names the filter takes";
  std::vector<std::string> opened;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // An event on the watched folder itself, such as opening it to list it, has no name and a
      // len of 0; only events on its files count.
      if (e->len > 0) opened.push_back(e->name);
      // Records vary in size: len covers the name with its padding, so the next header starts
      // right after it.
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  EXPECT_TRUE(opened.empty()) << opened.size() << " opened, the first "
                              << (opened.empty() ? "" : opened[0]);
}

TEST(SaveDialogTest, OverwritingAskedOnlyWhenTheFlagSaysSo) {
  TempTree tree;
  tree.file("old.txt", 10);
  struct Case {
    DWORD flags;
    QMessageBox::StandardButton answer;
    bool asked;
    BOOL result;
  } cases[] = {
      {OFN_OVERWRITEPROMPT, QMessageBox::Yes, true, TRUE},
      {OFN_OVERWRITEPROMPT, QMessageBox::No, true, FALSE},
      {0, QMessageBox::Yes, false, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SaveCall call(tree.root(), c.flags);
    bool asked = false;
    bool stayed = false;
    std::unique_ptr<QTimer> boxTimer;
    auto timer = WhenModal<SaveDialog>([&](SaveDialog* d) {
      // Armed before SaveAs presses Save, since the box runs its own loop within that click. With
      // flags of 0 no box comes, the timer never acts and asked stays false.
      boxTimer = WhenModal<QMessageBox>([&, d](QMessageBox* box) {
        asked = true;
        box->button(c.answer)->click();
        // Declined: the dialog stays up; leave it.
        if (c.answer == QMessageBox::No)
          QTimer::singleShot(0, d, [&, d] {
            // Runs from the event loop after the click has been handled, so it sees whether the
            // dialog outlived the answer; with d as context, it is dropped if d is gone.
            stayed = d->isVisible();
            d->reject();
          });
      });
      SaveAs(d, QStringLiteral("old.txt"));
    });
    EXPECT_EQ(GetSaveFileName(&call.ofn), c.result);
    EXPECT_EQ(asked, c.asked);
    if (c.result) {
      EXPECT_EQ(call.file, tree.path("old.txt"));
    } else {
      EXPECT_TRUE(stayed) << "declined: the dialog stays up";
    }
  }
}

TEST(FontDialogTest, TheChosenFontComesBackAsALogFont) {
  LOGFONT lf;
  // A negative height gives the character size in pixels: -14 asks for 14 pixels, and the 20
  // chosen below comes back as -20.
  lf.lfHeight = -14;
  lf.lfWeight = 400;
  std::strcpy(lf.lfFaceName, "Liberation Mono");
  CHOOSEFONT cf;
  cf.lStructSize = sizeof(cf);
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_EFFECTS;
  QString initialFamily;
  auto timer = WhenModal<QFontDialog>([&](QFontDialog* d) {
    initialFamily = d->currentFont().family();
    QFont chosen(QStringLiteral("Liberation Sans"));
    chosen.setPixelSize(20);
    chosen.setBold(true);
    chosen.setItalic(true);
    d->setCurrentFont(chosen);
    d->accept();
  });
  ASSERT_TRUE(ChooseFont(&cf));
  EXPECT_EQ(initialFamily, "Liberation Mono");
  EXPECT_STREQ(lf.lfFaceName, "Liberation Sans");
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_TRUE(lf.lfItalic);
  EXPECT_EQ(cf.nFontType, SCREEN_FONTTYPE);

  // Cancelled: the record is left alone.
  const LOGFONT before = lf;
  auto cancel = WhenModal<QFontDialog>([](QFontDialog* d) { d->reject(); });
  EXPECT_FALSE(ChooseFont(&cf));
  EXPECT_EQ(lf.lfHeight, before.lfHeight);
  EXPECT_STREQ(lf.lfFaceName, before.lfFaceName);
}

// ---- help ----

QTextBrowser* HelpBrowser() {
  // Hidden windows are among the top-level widgets too, so the help is still found after it has
  // been put away; null means that no such window exists.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QLatin1String("Bexlor Help")) return w->findChild<QTextBrowser*>();
  }
  return nullptr;
}

TEST(HelpTest, OpensTheContentsOrTheContextPage) {
  TempTree tree;
  std::ofstream(tree.path("index.html"))
      << "<html><body><a href='context-1.html'>Waste</a></body></html>";
  std::ofstream(tree.path("context-1.html")) << "<html><body>Disk Waste</body></html>";
  setenv("BEXLOR_HELP_DIR", tree.root().c_str(), 1);
  struct Case {
    UINT command;
    DWORD data;
    const char* page;
  } cases[] = {{HELP_CONTENTS, 0, "index.html"},
               {HELP_CONTEXT, 1, "context-1.html"},
               {HELP_CONTEXT, 42, "index.html"}};  // no such page: the contents
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_TRUE(WinHelp(0, "BEXLOR.HLP", c.command, c.data));
    QTextBrowser* browser = HelpBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->window()->isVisible());
    EXPECT_EQ(browser->source().fileName(), c.page);
  }
  EXPECT_TRUE(WinHelp(0, "BEXLOR.HLP", HELP_QUIT, 0));
  EXPECT_FALSE(HelpBrowser()->window()->isVisible());

  std::string hooked;
  // The hook takes the call in place of the window, which stays hidden. It refers to the local
  // string, so it must be removed before the test ends.
  testseam::SetWinHelpHook([&](const char* file, UINT command, DWORD data) {
    hooked = std::string(file) + ":" + std::to_string(command) + ":" + std::to_string(data);
  });
  EXPECT_TRUE(WinHelp(0, "BEXLOR.HLP", HELP_CONTEXT, 1));
  EXPECT_EQ(hooked, "BEXLOR.HLP:1:1");
  EXPECT_FALSE(HelpBrowser()->window()->isVisible());
  testseam::ResetAll();
  unsetenv("BEXLOR_HELP_DIR");
}

// The help opens beside the window that asked for it, not over it; its Close button, Esc and
// Ctrl+W put it away.
TEST(HelpTest, OpensBesideItsOwnerAndCloseEscAndCtrlWPutItAway) {
  TempTree tree;
  std::ofstream(tree.path("index.html")) << "<html><body>Contents</body></html>";
  setenv("BEXLOR_HELP_DIR", tree.root().c_str(), 1);
  ViewTemplate t;
  t.number = 9400;
  t.caption = "owner";
  t.cx = 60;
  t.cy = 40;
  VWREGISTERVIEW(t);
  const HVIEW view = VWCREATEVIEW(1, 9400, 0, DEFVIEWPROC, 0);
  const HWND owner = VWSHOWVIEW(view);
  ASSERT_NE(owner, 0u);
  const RECT screen = GetScreenRect(0);
  const struct {
    const char* how;
    std::function<void(QWidget*)> close;
  } ways[] = {
      {"Close button",
       [](QWidget* w) {
         for (QPushButton* b : w->findChildren<QPushButton*>()) {
           // The text includes the "&" that marks the shortcut letter.
           if (b->text() == "C&lose") b->click();
         }
       }},
      {"Esc",
       [](QWidget* w) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         // Delivered directly and handled before it returns, so visibility can be checked straight
         // away without the window having focus.
         QApplication::sendEvent(w->findChild<QTextBrowser*>(), &key);
       }},
      {"Ctrl+W",
       [](QWidget* w) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
         QApplication::sendEvent(w->findChild<QTextBrowser*>(), &key);
       }},
  };
  // A small owner leaves the help its own width; a wide one leaves it a narrower room beside.
  const int widths[] = {120, static_cast<int>(screen.right - screen.left) - 430};
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    for (int width : widths) {
      const auto& way = ways[i];
      SCOPED_TRACE(testing::Message() << way.how << ", owner " << width << " wide");
      // On a screen 1920 wide the second width is 1490; starting 10 from the left, the owner ends
      // at 1500 and leaves 420 for the help.
      MoveWindow(owner, screen.left + 10, screen.top + 10, width, 90, TRUE);
      QApplication::processEvents();
      RECT o;
      GetWindowRect(owner, &o);
      ASSERT_TRUE(WinHelp(owner, "BEXLOR.HLP", HELP_CONTENTS, 0));
      QWidget* help = HelpBrowser()->window();
      ASSERT_TRUE(help->isVisible());
      const QRect h = help->frameGeometry();
      // RECT's right and bottom lie just past the window, so plain differences give the width and
      // height QRect takes.
      EXPECT_FALSE(h.intersects(QRect(o.left, o.top, o.right - o.left, o.bottom - o.top)))
          << "beside its owner";
      EXPECT_GE(h.left(), o.right);
      EXPECT_LE(h.left(), o.right + 20);
      EXPECT_LE(h.right(), screen.right) << "on the screen";
      way.close(help);
      EXPECT_FALSE(help->isVisible());
    }
  }
  DestroyWindow(owner);
  unsetenv("BEXLOR_HELP_DIR");
}

}  // namespace
