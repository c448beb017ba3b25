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

#include <functional>
#include <string>

// For a write run on a worker while its caller waits (boundedwrite.h): `step` is called after
// each call that reached the file system, and `mayCommit` right before the call that makes the
// new text the file's (the rename, or emptying the file to rewrite it in place). False there
// gives the write up: its temporary is removed and the old file stays as it was. `committed`
// is called once the file holds the new text (what follows only makes it durable).
struct WriteSteps {
  std::function<void()> step;
  std::function<bool()> mayCommit;
  std::function<void()> committed;
};

// The directory part of `path` ("." where it has none, "/" for a name in the root).
std::string DirName(const std::string& path);

// Returns true on success; otherwise false with the system's reason in *error.
bool SafeWriteFile(const std::string& path, const std::string& content, std::string* error,
                   const WriteSteps* steps = nullptr);
