#include "platform/datadirs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <string>

#include "tests/support/fstree.h"

namespace {

std::string Clean(const QString& path) {
  return QDir::cleanPath(path).toStdString();
}

// The program's own places come first: share/ beside bin/ as installed, then share/ in its own
// folder as in the build directory, and only then the XDG data folders.
TEST(DataDirs, BesideTheProgramFirstThenXdg) {
  const QString program = QCoreApplication::applicationDirPath();
  const auto dirs = platform::DataDirectories();
  ASSERT_GE(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], Clean(program + "/../share"));
  EXPECT_EQ(dirs[1], Clean(program + "/share"));
}

TEST(DataDirs, FindsTheBuildsHelpAndXdgFilesAndNothingElse) {
  // The test programs sit one folder below the build directory, whose share/ holds the pages.
  const std::string index = platform::FindDataFile("bexlor/help/index.html");
  EXPECT_EQ(index,
            Clean(QCoreApplication::applicationDirPath() + "/../share/bexlor/help/index.html"));

  TempTree tree;
  tree.file("bexlor/only-in-xdg", 1);
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", tree.root().c_str(), 1);
  EXPECT_EQ(platform::FindDataFile("bexlor/only-in-xdg"), tree.root() + "/bexlor/only-in-xdg");
  EXPECT_EQ(platform::FindDataFile("bexlor/nowhere"), "");
  tree.dir("bexlor/a-folder");
  EXPECT_EQ(platform::FindDataFile("bexlor/a-folder"), "");
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
