#include "platform/savedialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/bounded.h"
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
    r.folder = (tree.root());
    r.home = (tree.path("home"));
    r.places = {{QStringLiteral("C:  /"), "/"}};
    r.confirmOverwrite = confirmOverwrite;
    r.defaultSuffix = suffix;
    auto d = std::make_unique<SaveDialog>(r);
    d->show();
    EXPECT_TRUE(ServeUntil([&] { return !d->looking(); }));
    EXPECT_EQ(d->folder(), tree.root());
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
  // Makes the dialog the active window, as a user's click would, so that focus and shortcuts
  // work as on a desktop.
  static void Activate(SaveDialog* d) {
    d->activateWindow();
    ASSERT_TRUE(ServeUntil([d] { return d->isActiveWindow(); }));
  }
  static QModelIndex Row(QTreeView* view, const QString& shown) {
    return view->model()
        ->match(view->model()->index(0, 0), Qt::DisplayRole, shown, 1, Qt::MatchExactly)
        .value(0);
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
      EXPECT_EQ(d->folder(), tree.path(c.folder));
      EXPECT_TRUE(d->isVisible());
      EXPECT_TRUE(d->nameEdit()->text().isEmpty());
    } else {
      EXPECT_EQ(d->result(), QDialog::Accepted);
      EXPECT_EQ(d->chosenPath(), tree.path(c.saved));
    }
  }
  // An absolute path to a folder, a name in a folder that is not there, no name.
  auto d = Open();
  Type(d.get(), Q(tree.path("sub/inner")));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.path("sub/inner"));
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
  EXPECT_EQ(d->folder(), tree.path("sub/inner"));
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
  EXPECT_EQ(d->folder(), tree.path("sub"));
  EXPECT_TRUE(d->isVisible());
  Key(view, Qt::Key_Backspace);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.root());
  EXPECT_EQ(view->currentIndex(), row("sub")) << "the folder left is where the keys go on";

  auto* places = d->findChild<QListWidget*>();
  places->setCurrentRow(0);
  Key(places, Qt::Key_Enter);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.path("home"));

  for (QWidget* w : d->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }

  d->nameEdit()->setText(QStringLiteral("r.txt"));
  Key(d->nameEdit(), Qt::Key_Return);
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), tree.path("home/r.txt"));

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
  d->goTo(tree.path("sub"));
  EXPECT_TRUE(d->looking());
  ASSERT_TRUE(ServeUntil([&] { return faults::Hanging() == 1; }));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_GT(turns, 5) << "the event loop stood still while the listing hung";
  const QString dead = QStringLiteral("Cannot open %1: %2").arg(Q(tree.path("sub")), kNotAnswering);
  EXPECT_EQ(d->message(), dead);
  EXPECT_EQ(d->folder(), tree.root());
  EXPECT_EQ(faults::Hanging(), 1) << "the listing was given up, not ended";

  d->goTo(tree.path("sub"));
  EXPECT_FALSE(d->looking()) << "a folder that still hangs was waited for again";
  EXPECT_EQ(d->message(), dead);

  d->findChild<QToolButton*>(QStringLiteral("homeButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.path("home"));
  EXPECT_TRUE(d->message().isEmpty());
  d->findChild<QToolButton*>(QStringLiteral("upButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.root());

  // Left for another folder before the bound, a listing that hangs is still given up then, so
  // going back there leaves no second worker stuck on it.
  faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 600000);
  d->goTo(tree.path("Zeta"));
  ASSERT_TRUE(ServeUntil([&] { return faults::Hanging() == 2; }));
  d->goTo(tree.path("home"));
  ASSERT_TRUE(ServeUntil([&] { return DirectoryLane(tree.path("Zeta"))->hanging.load() == 1; }));
  d->goTo(tree.path("Zeta"));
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
  d->goTo(tree.path("slow"));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_EQ(d->folder(), tree.path("slow")) << d->message().toStdString();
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
  EXPECT_TRUE(d->chosenPath().empty());
  faults::Clear();
  Type(d.get(), QStringLiteral("notes.txt"));  // another folder's lane: answered
  std::unique_ptr<QTimer> yes = std::make_unique<QTimer>();
  QObject::connect(yes.get(), &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Yes)->click();
  });
  yes->start(10);
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), tree.path("notes.txt"));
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
    r.folder = (tree.path(c.folder));
    r.home = (tree.path("home"));
    SaveDialog d(r);
    d.show();
    EXPECT_TRUE(d.looking() || !c.hang);
    ASSERT_TRUE(ServeUntil([&] { return !d.folder().empty() && !d.looking(); }));
    EXPECT_EQ(d.folder(), tree.path("home"));
    EXPECT_EQ(d.message(), c.said);
    faults::Clear();
  }
}

// A name that is not text (any bytes make a Linux name) is shown as the results table shows it,
// told apart in its tooltip and to a reader, and opened or chosen by its exact bytes: by the
// keyboard, by a click, and typed as shown, even where two names are shown alike.
TEST_F(SaveDialogUse, NamesThatAreNotTextAreShownAsTheTableShowsThemAndUsedExactly) {
  const std::string latin = "caf\xE9";  // "café" written in Latin-1
  tree.dir(latin);
  tree.file(latin + "/a\xE9.txt", 1);
  tree.file(latin + "/a\xE8.txt", 1);
  tree.file("line\nbreak.txt", 1);
  const QString cafe = QStringLiteral("caf") + QChar(0xFFFD);
  const QString alike = QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral(".txt");
  auto d = Open(false);
  EXPECT_EQ(d->entries(),
            (QStringList{cafe + "/", "home/", "sub/", "Zeta/", "line?break.txt", "notes.txt"}));
  auto* view = d->findChild<QTreeView*>();
  const QModelIndex folder = Row(view, cafe);
  ASSERT_TRUE(folder.isValid());
  EXPECT_EQ(folder.data(Qt::ToolTipRole).toString().section('\n', 0, 0), "caf\\xE9");
  EXPECT_EQ(folder.data(Qt::AccessibleDescriptionRole).toString(),
            "Folder, its name holds bytes that are not text");
  EXPECT_TRUE(Row(view, "notes.txt").data(Qt::ToolTipRole).isNull());

  view->setFocus();
  view->setCurrentIndex(folder);
  Key(view, Qt::Key_Return);
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  ASSERT_EQ(d->folder(), tree.path(latin)) << d->message().toStdString();
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("folderLabel"))->text(),
            Q(tree.root()) + "/" + cafe);
  EXPECT_EQ(d->entries(), (QStringList{alike, alike}));

  // A click on the second of the two names shown alike (in bytewise order, a\xE9), then Save.
  view->selectionModel()->select(view->model()->index(1, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(d->nameEdit()->text(), alike);
  d->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), tree.path(latin + "/a\xE9.txt"));

  // Typed as shown, the way the completer puts it: the folder of that name.
  auto e = Open(false);
  Type(e.get(), cafe + "/new.txt");
  ASSERT_TRUE(ServeUntil([&] { return !e->isVisible(); })) << e->message().toStdString();
  EXPECT_EQ(e->chosenPath(), tree.path(latin + "/new.txt"));
}

// Which names count as text: each valid form of UTF-8 does, and every byte sequence a decoder
// must reject does not (its tooltip spells its bytes out). A name counted as text is shown byte
// for byte; each, chosen in the view, is saved under its own bytes.
TEST_F(SaveDialogUse, EachByteSequenceIsToldTextOrNotAndSavedAsItIs) {
  struct Case {
    const char* name;
    const char* spelled;  // nullptr: text
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9.txt", nullptr},                    // two bytes: "été"
      {"\xE2\x82\xAC.txt", nullptr},                         // three: the euro sign
      {"\xF4\x8F\xBF\xBF.txt", nullptr},                     // four: the last code point
      {"\xC0\xAF.txt", "\\xC0\\xAF.txt"},                    // an overlong '/'
      {"\xE0\x80\xAF.txt", "\\xE0\\x80\\xAF.txt"},           // overlong in three bytes
      {"\xED\xA0\x80.txt", "\\xED\\xA0\\x80.txt"},           // a surrogate
      {"\xF4\x90\x80\x80.txt", "\\xF4\\x90\\x80\\x80.txt"},  // past U+10FFFF
      {"\xE2\x82.txt", "\\xE2\\x82.txt"},                    // cut short
      {"\x80.txt", "\\x80.txt"},                             // a continuation byte alone
      {"tab\there.txt", "tab\\x09here.txt"},                 // a control character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelled ? c.spelled : c.name);
    const std::string folder = "one/" + std::to_string(&c - cases);
    tree.file(folder + "/" + c.name, 1);
    auto d = Open(false);
    d->goTo(tree.path(folder));
    ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
    ASSERT_EQ(d->entries().size(), 1);
    auto* view = d->findChild<QTreeView*>();
    const QModelIndex row = view->model()->index(0, 0);
    const QString tip = row.data(Qt::ToolTipRole).toString();
    if (c.spelled) {
      EXPECT_EQ(tip.section('\n', 0, 0), QString::fromUtf8(c.spelled));
    } else {
      EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
      EXPECT_EQ(row.data().toString().toStdString(), c.name);
    }
    view->selectionModel()->select(row,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    d->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
    EXPECT_EQ(d->chosenPath(), tree.path(folder + "/" + c.name));
  }
}

// Names starting with '.' are left out until Ctrl+H (or the check box) shows them, and Ctrl+H
// again hides them, at once and without looking at the folder again (it may have stopped
// answering since), the keyboard staying on its entry; a hidden name typed in full is saved all
// the same.
TEST_F(SaveDialogUse, HiddenNamesShowOnCtrlHAndCanBeTyped) {
  tree.file(".profile.txt", 1);
  tree.dir(".cache");
  auto d = Open(false);
  Activate(d.get());
  auto* view = d->findChild<QTreeView*>();
  const QStringList plain{"home/", "sub/", "Zeta/", "notes.txt"};
  EXPECT_EQ(d->entries(), plain);
  EXPECT_FALSE(d->showsHidden());
  view->setCurrentIndex(Row(view, "sub"));
  faults::SetBound(std::chrono::milliseconds(200));
  faults::Inject(faults::Call::OpenDir, faults::kHang, 1, false, 600000);
  QTest::keyClick(d->nameEdit(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(d->looking()) << "the folder was looked at again";
  EXPECT_TRUE(d->showsHidden());
  EXPECT_TRUE(d->findChild<QCheckBox*>()->isChecked());
  EXPECT_EQ(d->entries(),
            (QStringList{".cache/", "home/", "sub/", "Zeta/", ".profile.txt", "notes.txt"}));
  EXPECT_EQ(view->currentIndex(), Row(view, "sub"));
  QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(d->entries(), plain);
  EXPECT_EQ(view->currentIndex(), Row(view, "sub"));
  EXPECT_EQ(faults::Hanging(), 0);
  faults::Clear();

  Type(d.get(), QStringLiteral(".profile.txt"));
  ASSERT_TRUE(ServeUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->chosenPath(), tree.path(".profile.txt"));
}

// An empty folder says so, and says why where entries were left out; while the keyboard is on
// it, the view looks otherwise than without, so the focus is seen. Tab goes round every control,
// each with a name a reader says and, where it has a label, that label.
TEST_F(SaveDialogUse, TheFocusIsSeenEverywhereAndTabReachesEveryControl) {
  tree.dir("empty");
  tree.file("dotted/.only.txt", 1);
  tree.file("dotted/other.log", 1);
  tree.file("logs/a.log", 1);
  auto d = Open();
  Activate(d.get());
  auto* view = d->findChild<QTreeView*>();
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(view);
  struct Case {
    const char* folder;
    const char* said;
  } cases[] = {
      {"empty", "This folder is empty"},
      {"dotted", "Only hidden files here (Ctrl+H shows them)"},
      {"logs", "No folders here, and no files of this type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    d->goTo(tree.path(c.folder));
    ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
    EXPECT_EQ(reader->text(QAccessible::Description), c.said);
  }
  d->nameEdit()->setFocus();
  ASSERT_TRUE(ServeUntil([&] { return d->nameEdit()->hasFocus(); }));
  const QImage away = view->grab().toImage();
  view->setFocus();
  ASSERT_TRUE(ServeUntil([&] { return view->hasFocus(); }));
  EXPECT_NE(view->grab().toImage(), away) << "the focus on the empty view cannot be seen";

  // Tab from the name field round to it again.
  std::vector<QWidget*> reached;
  d->nameEdit()->setFocus();
  ASSERT_TRUE(ServeUntil([&] { return d->nameEdit()->hasFocus(); }));
  for (int i = 0; i < 30; ++i) {
    reached.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == d->nameEdit()) break;
  }
  ASSERT_EQ(QApplication::focusWidget(), d->nameEdit()) << "Tab did not come round";
  for (QWidget* w : d->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
    EXPECT_EQ(std::count(reached.begin(), reached.end(), w), 1) << "not reached once by Tab";
    QAccessibleInterface* it = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(it->text(QAccessible::Name).isEmpty());
  }
  for (QWidget* w : std::initializer_list<QWidget*>{d->nameEdit(), d->findChild<QComboBox*>(), view,
                                                    d->findChild<QListWidget*>()}) {
    SCOPED_TRACE(w->metaObject()->className());
    bool labelled = false;
    for (QLabel* label : d->findChildren<QLabel*>())
      for (const auto& [other, how] :
           QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled))
        labelled = labelled || other->object() == w;
    EXPECT_TRUE(labelled) << "no label says it is this control's";
  }
}

// A reader hears the message where the keyboard is (the name field, the view, the places) and
// on the message line, and hears of each row whether it is a folder or a file.
TEST_F(SaveDialogUse, AReaderHearsTheMessageAndTheKindOfEachRow) {
  auto d = Open();
  auto* view = d->findChild<QTreeView*>();
  QAccessibleTableInterface* rows = QAccessible::queryAccessibleInterface(view)->tableInterface();
  ASSERT_NE(rows, nullptr);
  auto kind = [&](const QString& shown) {
    const QModelIndex at = Row(view, shown);
    QAccessibleInterface* cell = rows->cellAt(at.row(), 0);
    return cell ? cell->text(QAccessible::Description) : QString();
  };
  EXPECT_EQ(kind("sub"), "Folder");
  EXPECT_EQ(kind("notes.txt"), "File");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(d->findChild<QLabel*>("folderLabel"))
                ->text(QAccessible::Name),
            Q(tree.root()))
      << "a reader is not told which folder is shown";

  d->goTo(tree.path("missing"));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  const QString said = d->message();
  EXPECT_TRUE(said.startsWith("Cannot open " + Q(tree.path("missing")))) << said.toStdString();
  for (QWidget* w :
       std::initializer_list<QWidget*>{d->nameEdit(), view, d->findChild<QListWidget*>()}) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description), said)
        << w->metaObject()->className();
  }
  QAccessibleInterface* line =
      QAccessible::queryAccessibleInterface(d->findChild<QLabel*>(QStringLiteral("message")));
  EXPECT_EQ(line->text(QAccessible::Description), said);
  d->goTo(tree.path("sub"));
  ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(d->nameEdit())
                  ->text(QAccessible::Description)
                  .isEmpty());
}

// Going from folder to folder many times runs the looks on a few threads kept for them, not on
// a thread each.
TEST_F(SaveDialogUse, ManyQuickLooksShareAFewThreads) {
  auto d = Open();
  const std::uint64_t before = bounded::ThreadsStarted();
  for (int i = 0; i < 20; ++i) {
    d->goTo(tree.path("sub"));
    ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
    d->goTo(tree.root());
    ASSERT_TRUE(ServeUntil([&] { return !d->looking(); }));
  }
  EXPECT_EQ(d->folder(), tree.root());
  EXPECT_LE(bounded::ThreadsStarted() - before, 4u);
}

}  // namespace
