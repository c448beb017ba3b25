// Files of state kept between runs, under the user's state directory ($XDG_STATE_HOME/bexlor/,
// by default ~/.local/state/bexlor/), as the XDG rules place what a program learns by itself
// and may lose without harm. Written as safely as the settings (safewrite.h); read whole, with
// a bound on their size, never through a FIFO or a device put in their place.
#pragma once

#include <cstddef>
#include <string>

// The directory: $XDG_STATE_HOME/bexlor when that is absolute, else ~/.local/state/bexlor.
std::string StateDir();

enum class StateRead { Ok, Missing, Unreadable, TooLarge, NotAnswering };
// Reads the file `name` of the state directory whole into *content (empty unless Ok). A file
// larger than `maxBytes`, or one that is not a regular file, is not read; a directory that does
// not answer within the bound gives NotAnswering.
StateRead ReadStateFile(const std::string& name, std::size_t maxBytes, std::string* content);

// Replaces the file `name` of the state directory (made, private to the user, when missing),
// within the bound (boundedwrite.h). False with the reason in *error; the old file is then whole.
bool WriteStateFile(const std::string& name, const std::string& content, std::string* error);
