// Writing a whole file so that a failure loses nothing: a symbolic link is written through (the
// link stays); a target that exists and is not a regular file (device, FIFO, socket, directory)
// is refused before anything is written, and so is a read-only file (one without any write
// permission bit, or that the user may not write: EACCES); otherwise the text goes to a
// temporary file beside the target, keeping an existing file's mode, which is renamed over it.
// Where the directory refuses a new file, the target itself is rewritten, every write checked.
// A temporary's name carries its writer's process id; each write first removes from the target's
// directory the temporaries of writers that are gone (killed between write and rename), never
// one whose process still runs.
#pragma once

#include <string>

// Returns true on success; otherwise false with the system's reason in *error.
bool SafeWriteFile(const std::string& path, const std::string& content, std::string* error);
