/*
 * Builds a throwaway directory tree for tests and deletes it when the object goes. Names are given
 * relative to the root, and missing parent directories are made on the way for files and links.
 * Failures are reported through GoogleTest; an ASSERT here leaves only the method, not the test
 * that called it.
 */
#include "tests/support/fstree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The error is dropped because the open or link call that follows fails and reports it.
void makeParents(const std::string& p) {
  std::error_code ec;
  fs::create_directories(fs::path(p).parent_path(), ec);
}

// Lets the removal reach into directories a test made unreadable.
void restorePermissions(const fs::path& p) {
  ::chmod(p.c_str(), 0700);
  std::error_code ec;
  for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // Links are skipped because chmod follows them and would change modes outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) restorePermissions(it->path());
  }
}

}  // namespace

TempTree::TempTree() {
  std::string tmpl = (fs::temp_directory_path() / "bexlor-tree-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl itself, which is why root_ is taken from
  // there.
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr) << std::strerror(errno);
  root_ = tmpl;
}

TempTree::~TempTree() {
  restorePermissions(root_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempTree::dir(const std::string& rel) {
  std::error_code ec;
  fs::create_directories(path(rel), ec);
  EXPECT_FALSE(ec) << rel << ": " << ec.message();
}

// Unless dense, the file only gets its length and no data is written, so huge sizes are cheap.
void TempTree::file(const std::string& rel, std::int64_t size, bool dense) {
  std::string p = path(rel);
  makeParents(p);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << rel << ": " << std::strerror(errno);
  if (dense) {
    std::string block(65536, 'x');
    std::int64_t left = size;
    while (left > 0) {
      ssize_t n =
          ::write(fd, block.data(), static_cast<size_t>(std::min<std::int64_t>(left, 65536)));
      ASSERT_GT(n, 0);
      left -= n;
    }
  } else {
    ASSERT_EQ(::ftruncate(fd, size), 0) << rel << ": " << std::strerror(errno);
  }
  ::close(fd);
}

void TempTree::hardlink(const std::string& target, const std::string& rel) {
  makeParents(path(rel));
  ASSERT_EQ(::link(path(target).c_str(), path(rel).c_str()), 0) << std::strerror(errno);
}

// The target is stored as given, not placed under the root, so it may be relative or dangling.
void TempTree::symlink(const std::string& target, const std::string& rel) {
  makeParents(path(rel));
  ASSERT_EQ(::symlink(target.c_str(), path(rel).c_str()), 0) << std::strerror(errno);
}

void TempTree::date(const std::string& rel, int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Noon local time keeps the day clear of shifts around midnight; -1 below lets mktime work out
  // daylight saving.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << std::strerror(errno);
}

void TempTree::chmod(const std::string& rel, unsigned mode) {
  // The leading :: picks the system call over this method.
  ASSERT_EQ(::chmod(path(rel).c_str(), mode), 0) << std::strerror(errno);
}
