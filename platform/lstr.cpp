/*
 * Groups digits in place, from right to left.
 */
#include "platform/lstr.h"

void LSTRCOMMA(std::string& text, char sep, char point) {
  const std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  std::size_t end = text.find(point, start);
  if (end == std::string::npos) end = text.size();
  // "-1234567" has start 1: inserts at 5, then 2.
  for (std::size_t digits = end - start; digits > 3; digits -= 3)
    text.insert(start + digits - 3, 1, sep);
}
