/*
 * Checks digit grouping in two forms: LSTRCOMMA edits a string in place using the separator and
 * decimal point it is given, and GroupedDigits turns an integer into comma-grouped text.
 */
#include "platform/lstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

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
    // Groups are counted leftwards from the decimal point, so .678 stays whole, and the sign is no
    // digit: -123 gets no comma.
    LSTRCOMMA(text, ',', '.');
    EXPECT_EQ(text, c.out);
  }
}

TEST(LSTRCOMMA, GroupedDigitsOfEveryWidth) {
  struct Case {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1234, "-1,234"},
      {-999, "-999"},
      {1234567, "1,234,567"},
      {100000000000, "100,000,000,000"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The minimum's magnitude is one more than the int64_t maximum, so it cannot be negated in
    // that type.
    EXPECT_EQ(GroupedDigits(c.value), c.text);
  }
  // Passed through a signed 64-bit type, this value would come out as -1.
  EXPECT_EQ(GroupedDigits(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}
