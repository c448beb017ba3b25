/*
 * Checks Convert's comma grouping and returned length from 0 to the largest 64-bit value, across
 * the 32-bit limit.
 */
#include "disk/figures/diskfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(Convert, GroupsDigitsByThreesAndReturnsTheLength) {
  struct Case {
    std::uint64_t num;
    const char* text;
    int length;
  } cases[] = {
      {0, "0", 1},
      {999, "999", 3},
      {1000, "1,000", 5},
      {1234567, "1,234,567", 9},
      {4294967295u, "4,294,967,295", 13},
      {4294967296u, "4,294,967,296", 13},
      {18446744073709551615u, "18,446,744,073,709,551,615", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    // Old text shows that Convert replaces the buffer's content and does not append.
    std::string buffer = "stale";
    EXPECT_EQ(Convert(c.num, buffer), c.length);
    EXPECT_EQ(buffer, c.text);
  }
}
