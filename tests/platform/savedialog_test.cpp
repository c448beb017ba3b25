#include "platform/savedialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/boundedwrite.h"
#include "platform/faults.h"
#include "tests/support/fstree.h"
#include "tests/support/serve.h"

namespace {

using platform::SaveDialog;
using platform::SaveRequest;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

const QString kNotAnswering = QStringLiteral("The file system is not answering");

class SaveDialogUse : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("Zeta");
    tree.dir("sub/inner");
    tree.file("sub/kept.txt", 5);
    tree.file("notes.txt", 3);
    tree.file("plain", 3);
    tree.dir("home");
  }
  void TearDown() override { faults::Clear(); }

  // A dialog shown on the tree's root, once that is listed.
  std::unique_ptr<SaveDialog> Open(bool confirmOverwrite = true, const QString& suffix = {}) {
    SaveRequest r;
    r.title = QStringLiteral("Save Bexlor Table");
    r.filters = {{QStringLiteral("text file (*.TXT)"), {QStringLiteral("*.TXT")}},
                 {QStringLiteral("All files (*)"), {QStringLiteral("*")}}};
    r.folder = Q(tree.root());
    r.home = Q(tree.path("home"));
    r.places = {{QStringLiteral("C:  /"), QStringLiteral("/")}};
    r.confirmOverwrite = confirmOverwrite;
    r.defaultSuffix = suffix;
    auto d = std::make_unique<SaveDialog>(r);
    d->show();
    EXPECT_TRUE(ServeUntil([&] { return !d->looking(); }));
    EXPECT_EQ(d->folder(), Q(tree.root()));
    return d;
  }
  static void Type(SaveDialog* d, const QString& text) {
    d->nameEdit()->setText(text);
    d->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
  }
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
  }

  TempTree tree;
};

// Whatever is typed: a folder path (relative, absolute, "..", "~", a trailing '/') goes there,
// and a name is saved in the folder shown, with the default extension added to a bare name.
TEST_F(SaveDialogUse, TypedFoldersGoThereAndNamesSave) {
  struct Case {
    const char* typed;
    const char* suffix;
    const char* folder;  // where the dialog goes, or nullptr
    const char* saved;   // what it saves, or nullptr
  } cases[] = {
      {"sub", "", "sub", nullptr},
      {"sub/", "", "sub", nullptr},
      {"sub/inner/..", "", "sub", nullptr},
      {"~", "", "home", nullptr},
      {"report", "", nullptr, "report"},
      {"report", "txt", nullptr, "report.txt"},
      {"report.log", "txt", nullptr, "report.log"},
      {"sub", "txt", "sub", nullptr},  // a folder before a file with the extension added
      {"sub/../new.txt", "", nullptr, "new.txt"},
      {"~/r.txt", "", nullptr, "home/r.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto d = Open(true, QString::fromLatin1(c.suffix));
    Type(d.get(), QString::fromLatin1(c.typed));
    ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
    if (c.folder) {
      EXPECT_EQ(d->folder(), Q(tree.path(c.folder)));
      EXPECT_TRUE(d->isVisible());
      EXPECT_TRUE(d->nameEdit()->text().isEmpty());
    } else {
      EXPECT_EQ(d->result(), QDialog::Accepted);
      EXPECT_EQ(d->chosenPath(), Q(tree.path(c.saved)));
    }
  }
  // An absolute path to a folder, a name in a folder that is not there, no name.
  auto d = Open();
  Type(d.get(), Q(tree.path("sub/inner")));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("sub/inner")));
  Type(d.get(), QStringLiteral("nowhere/x.txt"));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->message(),
            QStringLiteral("The folder %1 does not exist.").arg(Q(tree.path("sub/inner/nowhere"))));
  // No name, and a folder chosen in the view: Save opens it.
  Type(d.get(), QStringLiteral(".."));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  auto* view = d->findChild<QTreeView*>();
  view->selectionModel()->select(view->model()->index(0, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Type(d.get(), QString());
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("sub/inner")));
}

// Folders first, then the files the type takes (without case), hidden ones left out; choosing
// another type lists the folder again.
TEST_F(SaveDialogUse, ListsFoldersFirstAndTheTypesFiles) {
  tree.file("x.TXT", 1);
  tree.file(".hidden.txt", 1);
  tree.dir(".cache");
  tree.symlink("sub", "linked");
  tree.symlink("notes.txt", "alias.txt");
  tree.symlink("gone", "broken.txt");
  auto d = Open();
  EXPECT_EQ(d->entries(),
            (QStringList{"home/", "linked/", "sub/", "Zeta/", "alias.txt", "notes.txt", "x.TXT"}));
  d->findChild<QComboBox*>()->setCurrentIndex(1);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->entries(), (QStringList{"home/", "linked/", "sub/", "Zeta/", "alias.txt",
                                       "notes.txt", "plain", "x.TXT"}));
}

// The keyboard alone: Enter on a folder of the view opens it (it does not save), Backspace goes
// up (back onto the folder left), Enter on a place goes there, Enter in the name field saves, Esc
// cancels. Every control a user reaches with Tab has a name a screen reader says.
TEST_F(SaveDialogUse, WorksFromTheKeyboard) {
  auto d = Open();
  auto* view = d->findChild<QTreeView*>();
  view->setFocus();
  auto row = [view](const char* name) {
    return view->model()
        ->match(view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly)
        .value(0);
  };
  view->setCurrentIndex(row("sub"));
  Key(view, Qt::Key_Return);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("sub")));
  EXPECT_TRUE(d->isVisible());
  Key(view, Qt::Key_Backspace);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.root()));
  EXPECT_EQ(view->currentIndex(), row("sub")) << "the folder left is where the keys go on";

  auto* places = d->findChild<QListWidget*>();
  places->setCurrentRow(0);
  Key(places, Qt::Key_Enter);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("home")));

  for (QWidget* w : d->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }

  d->nameEdit()->setText(QStringLiteral("r.txt"));
  Key(d->nameEdit(), Qt::Key_Return);
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), Q(tree.path("home/r.txt")));

  auto e = Open();
  Key(e->nameEdit(), Qt::Key_Escape);
  EXPECT_EQ(e->result(), QDialog::Rejected);
  EXPECT_FALSE(e->isVisible());
}

// A folder whose listing never answers: the window's thread goes on turning meanwhile, the
// dialog says so after the bound and stays where it was, and going up, home and Cancel still
// work. While that listing still hangs, going there again says so at once.
TEST_F(SaveDialogUse, AFolderThatDoesNotAnswerLeavesTheDialogUsable) {
  auto d = Open();
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 600000);
  int turns = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { ++turns; });
  ticks.start(1);
  d->goTo(Q(tree.path("sub")));
  EXPECT_TRUE(d->looking());
  ASSERT_TRUE(ServeUntil([&] { return faults::Hanging() == 1; }));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_GT(turns, 5) << "the event loop stood still while the listing hung";
  const QString dead = QStringLiteral("Cannot open %1: %2").arg(Q(tree.path("sub")), kNotAnswering);
  EXPECT_EQ(d->message(), dead);
  EXPECT_EQ(d->folder(), Q(tree.root()));
  EXPECT_EQ(faults::Hanging(), 1) << "the listing was given up, not ended";

  d->goTo(Q(tree.path("sub")));
  EXPECT_FALSE(d->looking()) << "a folder that still hangs was waited for again";
  EXPECT_EQ(d->message(), dead);

  d->findChild<QToolButton*>(QStringLiteral("homeButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("home")));
  EXPECT_TRUE(d->message().isEmpty());
  d->findChild<QToolButton*>(QStringLiteral("upButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.root()));

  // Left for another folder before the bound, a listing that hangs is still given up then, so
  // going back there leaves no second worker stuck on it.
  faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 600000);
  d->goTo(Q(tree.path("Zeta")));
  ASSERT_TRUE(ServeUntil([&] { return faults::Hanging() == 2; }));
  d->goTo(Q(tree.path("home")));
  ASSERT_TRUE(ServeUntil([&] { return DirectoryLane(tree.path("Zeta"))->hanging.load() == 1; }));
  d->goTo(Q(tree.path("Zeta")));
  EXPECT_FALSE(d->looking());
  EXPECT_EQ(faults::Hanging(), 2);

  Key(d->nameEdit(), Qt::Key_Escape);
  EXPECT_EQ(d->result(), QDialog::Rejected);
}

// A listing that goes on taking steps, each well within the bound (a large folder on a slow
// share), is waited for however long it takes in all.
TEST_F(SaveDialogUse, AListingThatMovesIsWaitedFor) {
  for (int i = 0; i < 12; ++i) tree.file("slow/f" + std::to_string(i) + ".txt", 1);
  auto d = Open();
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Stat, faults::kStall, 1, true, 25);  // 12 x 25 ms: 300 ms
  d->goTo(Q(tree.path("slow")));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), Q(tree.path("slow"))) << d->message().toStdString();
  EXPECT_EQ(d->entries().size(), 12);
}

// A typed path whose check never answers does not hold the window's thread: Save returns at
// once, the dialog tells why after the bound, and nothing is chosen.
TEST_F(SaveDialogUse, ATypedPathThatDoesNotAnswerDoesNotBlock) {
  auto d = Open();
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::Stat, faults::kHang, 1, false, 600000);
  Type(d.get(), QStringLiteral("sub/report.txt"));
  EXPECT_TRUE(d->looking());
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(faults::Hanging(), 1);
  EXPECT_EQ(
      d->message(),
      QStringLiteral("Cannot look at %1: %2").arg(Q(tree.path("sub/report.txt")), kNotAnswering));
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->chosenPath().isEmpty());
  faults::Clear();
  Type(d.get(), QStringLiteral("notes.txt"));  // another folder's lane: answered
  std::unique_ptr<QTimer> yes = std::make_unique<QTimer>();
  QObject::connect(yes.get(), &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Yes)->click();
  });
  yes->start(10);
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), Q(tree.path("notes.txt")));
}

// A start folder that does not answer: the dialog opens at once, shows the home directory after
// the bound and says why; one that is not there gives the home directory without a word.
TEST_F(SaveDialogUse, AStartFolderThatDoesNotAnswerGivesTheHome) {
  struct Case {
    bool hang;
    const char* folder;
    QString said;
  } cases[] = {
      {true, "sub", QStringLiteral("Cannot open %1: %2").arg(Q(tree.path("sub")), kNotAnswering)},
      {false, "missing", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    faults::SetBound(std::chrono::milliseconds(200));
    if (c.hang) faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 600000);
    SaveRequest r;
    r.folder = Q(tree.path(c.folder));
    r.home = Q(tree.path("home"));
    SaveDialog d(r);
    d.show();
    EXPECT_TRUE(d.looking() || !c.hang);
    ASSERT_TRUE(ServeUntil([&] { return !d.folder().isEmpty() && !d.looking(); }));
    EXPECT_EQ(d.folder(), Q(tree.path("home")));
    EXPECT_EQ(d.message(), c.said);
    faults::Clear();
  }
}

}  // namespace
