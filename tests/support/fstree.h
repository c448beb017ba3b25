// Fixture trees built in a temporary directory: directories, files of any size (sparse), dates,
// links and odd names. Removed (permissions restored first) when the object goes.
#pragma once

#include <cstdint>
#include <string>

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Each creates what it names below the root (parents included) and fails the test on error.
  void dir(const std::string& rel);
  // A file of `size` bytes: sparse (a hole) unless `dense`.
  void file(const std::string& rel, std::int64_t size, bool dense = false);
  void hardlink(const std::string& target, const std::string& rel);
  void symlink(const std::string& target, const std::string& rel);
  // Sets the modification time to noon (local time) of that day.
  void date(const std::string& rel, int year, int month, int day);
  void chmod(const std::string& rel, unsigned mode);

 private:
  std::string root_;
};
