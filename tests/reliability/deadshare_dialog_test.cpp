// The Save dialog on a share that stops answering, for real: the tests' own FUSE file system
// with its server stopped, mounted in a folder the dialog lists. The dialog lists that folder
// (the dead mount point among its entries), says that the share does not answer when asked to go
// there or to save there, opens elsewhere when its start folder lies on the share, and stays
// usable throughout; once the server answers again, every look left waiting on it has ended.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <string>

#include "platform/faults.h"
#include "platform/savedialog.h"
#include "tests/reliability/deadmount.h"
#include "tests/reliability/hostile.h"
#include "tests/support/fstree.h"
#include "tests/support/serve.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::SaveDialog;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

TEST(DeadShareSaveDialog, AnswersAndSaysSoOnAStoppedServer) {
  hostile::Watchdog watchdog{60};
  TempTree tree;
  tree.dir("share");
  tree.dir("home");
  tree.file("notes.txt", 3);
  hostile::DeadMount share(tree.path("share"));
  if (!share.ok()) GTEST_SKIP() << share.reason();
  faults::SetBound(std::chrono::milliseconds(300));
  share.Stop();
  const QString notAnswering = QStringLiteral("The file system is not answering");

  platform::SaveRequest r;
  r.folder = (tree.root());
  r.home = (tree.path("home"));
  SaveDialog d(r);
  d.show();
  ASSERT_TRUE(ServeUntil([&] { return !d.looking(); }));
  EXPECT_EQ(d.folder(), tree.root());
  EXPECT_EQ(d.entries(), (QStringList{"home/", "share/", "notes.txt"}))
      << "the folder holding the dead mount point was not listed: " << d.message().toStdString();

  d.goTo(tree.path("share"));
  ASSERT_TRUE(ServeUntil([&] { return !d.looking(); }));
  EXPECT_EQ(d.message(),
            QStringLiteral("Cannot open %1: %2").arg(Q(tree.path("share")), notAnswering));
  EXPECT_EQ(d.folder(), tree.root());

  d.nameEdit()->setText(QStringLiteral("share/d/report.txt"));
  d.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
  EXPECT_TRUE(d.looking());
  ASSERT_TRUE(ServeUntil([&] { return !d.looking(); }));
  EXPECT_EQ(d.message(), QStringLiteral("Cannot look at %1: %2")
                             .arg(Q(tree.path("share/d/report.txt")), notAnswering));
  EXPECT_TRUE(d.isVisible());

  d.findChild<QToolButton*>(QStringLiteral("homeButton"))->click();
  ASSERT_TRUE(ServeUntil([&] { return !d.looking(); }));
  EXPECT_EQ(d.folder(), tree.path("home"));
  EXPECT_GT(hostile::DeadMount::ThreadsWaiting(), 0) << "the share was not dead after all";

  // A start folder on the share: the home directory, and why.
  platform::SaveRequest onShare = r;
  onShare.folder = tree.path("share/d/e");
  SaveDialog e(onShare);
  e.show();
  ASSERT_TRUE(ServeUntil([&] { return !e.looking() && !e.folder().empty(); }));
  EXPECT_EQ(e.folder(), tree.path("home"));
  EXPECT_EQ(e.message(), QStringLiteral("Cannot open %1: %2").arg(Q(onShare.folder), notAnswering));

  // Answered again: the looks left behind end, and the share lists once its lane is free.
  share.Cont();
  ASSERT_TRUE(ServeUntil([&] {
    if (!d.looking() && d.folder() != (tree.path("share"))) d.goTo(tree.path("share"));
    return d.folder() == (tree.path("share"));
  }));
  EXPECT_EQ(d.entries(), (QStringList{"d/", "g"}));
  EXPECT_TRUE(ServeUntil([] { return hostile::DeadMount::ThreadsWaiting() == 0; }))
      << "a look is still stuck on the share";
  faults::Clear();
}

}  // namespace
