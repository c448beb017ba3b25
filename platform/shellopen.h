// Showing a directory in the desktop's file manager, as the old shell's "open" of a folder did.
// The directory goes to the desktop as a file URL; nothing is run through a shell, and the
// path's bytes travel percent-encoded, so any name (spaces, quotes, bytes that are not UTF-8)
// arrives as itself. Nothing is changed on the disk.
#pragma once

#include <string>

#include "platform/win.h"

// "file://" and the host path with every byte but the unreserved ones and "/" percent-encoded.
std::string FileUrlOf(const std::string& hostPath);

// Asks the desktop to show the directory `hostDir` (an absolute host path). FALSE when the path
// is not absolute or the desktop has nothing that opens it. The file manager starts on its own:
// success means the request was handed over, not that a window appeared.
BOOL ShellOpenFolder(const std::string& hostDir);
