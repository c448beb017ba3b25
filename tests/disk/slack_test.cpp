/*
 * Checks that ProcessFile adds a file's size to bytecount and its unused cluster space to the six
 * overhang totals, which run on until Init_Efficiency clears them.
 */
#include "disk/figures/slack.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

dos::ffblk File(std::int64_t size) {
  dos::ffblk f;
  f.ff_fsize = size;
  return f;
}

}  // namespace

TEST(ProcessFile, AddsTheSlackOfEveryClusterSize) {
  // 100000 bytes fill 49 clusters of 2K (100352), leaving 352; at 32K and at 64K they take 131072,
  // leaving 31072 both times. Empty files and exact multiples add nothing.
  struct Case {
    std::int64_t size;
    std::uint64_t slack[6];
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},
      {1, {2047, 4095, 8191, 16383, 32767, 65535}},
      {2048, {0, 2048, 6144, 14336, 30720, 63488}},
      {100000, {352, 2400, 6496, 14688, 31072, 31072}},
      {65536, {0, 0, 0, 0, 0, 0}},
      // Past 4 GiB the sums stay exact.
      {(std::int64_t{1} << 33) + 1, {2047, 4095, 8191, 16383, 32767, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Init_Efficiency();
    ProcessFile(File(c.size));
    EXPECT_EQ(bytecount, static_cast<std::uint64_t>(c.size));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(overhang[i], c.slack[i]) << "cluster index " << i;
  }
}

TEST(ProcessFile, ResetStartsTheTotalsAgain) {
  Init_Efficiency();
  ProcessFile(File(1));
  ProcessFile(File(10));
  EXPECT_EQ(bytecount, 11u);
  EXPECT_EQ(overhang[0], 2047u + 2038u);
  Init_Efficiency();
  ProcessFile(File(2048));
  EXPECT_EQ(bytecount, 2048u);
  EXPECT_EQ(overhang[0], 0u);
  // 65536 - 2048, with nothing left of the earlier files.
  EXPECT_EQ(overhang[5], 63488u);
}
