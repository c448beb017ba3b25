// The position value reader on any text: no crash; a rectangle it accepts has an area and
// 16-bit edges, and one written by the program reads back the same.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "settings/files/winpos.h"

namespace {

bool Int16(int v) {
  return v >= -32768 && v <= 32767;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RECT r{1, 2, 3, 4};
  if (!Parse_Position_Value(text, &r)) {
    Check(r.left == 1 && r.top == 2 && r.right == 3 && r.bottom == 4);  // left as it was
    return 0;
  }
  Check(r.right > r.left && r.bottom > r.top);
  Check(Int16(r.left) && Int16(r.right) && Int16(r.top) && Int16(r.bottom));
  // Edges of five characters at most (a sign and four digits) are what a save writes.
  if (r.left > -10000 && r.top > -10000 && r.right < 100000 && r.bottom < 100000) {
    RECT again{};
    Check(Parse_Position_Value(Format_Position_Value(r), &again));
    Check(again.left == r.left && again.top == r.top && again.right == r.right &&
          again.bottom == r.bottom);
  }
  return 0;
}
