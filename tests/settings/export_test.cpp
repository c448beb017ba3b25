/*
 * Runs byte strings through Valid_Utf8 and compares the text it returns and the flag it sets with
 * the expected ones.
 */
#include "settings/export.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Export, ValidUtf8KeepsGoodSequencesAndReplacesEachBadByte) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE",
       true},
      {"\xEF\x81\x9C", "\xEF\x81\x9C", true},  // U+F05C, the backslash's stand-in
      {"bad\xFFname", "bad" + R + "name", false},
      {"\xC0\xAF", R + R, false},                  // overlong '/'
      {"\xED\xA0\x80", R + R + R, false},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false},  // past U+10FFFF
      {"cut\xE2\x82", "cut" + R + R, false},       // a sequence cut off at the end
      {"\xC3(", R + "(", false},
  };
  // In "\xC3(" the lead byte lacks its continuation byte and becomes U+FFFD, while the '(' after
  // it is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts as the opposite of the expected flag, so a call that leaves it unset fails.
    bool valid = !c.valid;
    EXPECT_EQ(Valid_Utf8(c.in, &valid), c.out);
    EXPECT_EQ(valid, c.valid);
  }
}

}  // namespace
