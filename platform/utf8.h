// UTF-8 as host names meet it: a name is bytes, and not every byte string is text.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The length of the valid UTF-8 sequence that starts at text[i] (i < text.size()), or 0 where
// none does: an overlong form, a surrogate, a value past U+10FFFF, a continuation byte alone or
// a sequence cut short.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i);

}  // namespace platform
