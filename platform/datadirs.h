// Where the program's data is found (help pages, icons): relative to the program itself, never
// by a path fixed when it was built.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folders searched, first to last: share/ beside the program's bin/ (an install under any
// prefix), share/ in the program's own folder (the build directory), then the XDG data folders
// ($XDG_DATA_HOME, $XDG_DATA_DIRS).
std::vector<std::string> DataDirectories();

// The first existing file `relative` (for example "bexlor/help/index.html") below one of them;
// empty when none holds it.
std::string FindDataFile(const std::string& relative);

}  // namespace platform
