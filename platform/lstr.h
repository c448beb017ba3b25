// Text operations of the control library that the program calls on its own buffers.
#pragma once

#include <concepts>
#include <string>

// Inserts `sep` between each group of three digits of the decimal text in place, counted from
// `point` (or the end when there is none); a leading sign is kept in front, and a text of at
// most three digits stays as it is. Where the old operation wrote into a fixed buffer, the text
// grows as far as it needs.
void LSTRCOMMA(std::string& text, char sep, char point);

// The decimal text of a whole number of any width with ',' between its groups of three digits
// ("-1,234,567"): what the program and the grid show of every count and size.
template <std::integral Whole>
std::string GroupedDigits(Whole value) {
  std::string text = std::to_string(value);
  LSTRCOMMA(text, ',', '.');
  return text;
}
