// Writing a file that may live on a share that stops answering (a report saved to a dead NFS or
// SMB folder, the state directory in a home on such a share): the write runs on a worker of its
// own while the window's thread waits and goes on repainting its windows. The wait lasts as long
// as the write moves and ends once it has not moved for the bound (faults::Bound()); such a
// write fails with kNotAnswering and never becomes the file's text later, so a failure told to
// the user stays true. While it still hangs, the next write into the same directory fails at
// once instead of waiting again.
#pragma once

#include <string>

#include "platform/bounded.h"

// The reason given for a write or read that did not answer.
extern const char kNotAnswering[];

// SafeWriteFile (safewrite.h) within the bound: true on success, else false with the reason in
// *error.
bool SafeWriteFileBounded(const std::string& path, const std::string& content, std::string* error);

// The calls made in directory `dir` (the lane of its file system, as far as we can tell without
// asking it): writes there, and reads of other callers that share it.
bounded::LanePtr DirectoryLane(const std::string& dir);
