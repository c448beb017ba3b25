// For the fuzz targets: a property that must hold for every input, and the trimming the settings
// file does to names and values.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property that does not hold names itself before the fuzzer keeps the input.
#define Check(ok)                                                                 \
  do {                                                                            \
    if (!(ok)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #ok); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// Blanks and tabs at both ends cut off, as the settings file reads a value.
inline std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
