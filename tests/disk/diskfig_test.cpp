#include "disk/diskfig.h"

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
    std::string buffer = "stale";
    EXPECT_EQ(Convert(c.num, buffer), c.length);
    EXPECT_EQ(buffer, c.text);
  }
}

TEST(LSTRCOMMA, InsertsSeparatorsInPlace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"512", "512"},
      {"1000", "1,000"},
      {"2147123200", "2,147,123,200"},
      {"1048576000", "1,048,576,000"},
      {"9223372036854775807", "9,223,372,036,854,775,807"},
      {"-1234", "-1,234"},
      {"-123", "-123"},
      {"12345.678", "12,345.678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    LSTRCOMMA(text, ',', '.');
    EXPECT_EQ(text, c.out);
  }
}
