/*
 * Accumulates file sizes, slack and host allocation in shared totals; ProcessFile just adds, so
 * Init_Efficiency must run before a new count.
 */
#include "disk/figures/slack.h"

std::uint64_t overhang[6] = {};
std::uint64_t bytecount = 0;
std::uint64_t allocbytes = 0;

void ProcessFile(const dos::ffblk& fileinfo) {
  const auto s = static_cast<std::uint64_t>(fileinfo.ff_fsize);
  bytecount = dos::AddCounts(bytecount, s);
  dos::AddSlack(s, overhang);
  allocbytes = dos::AddCounts(allocbytes, static_cast<std::uint64_t>(fileinfo.ff_falloc));
}

void Init_Efficiency() {
  for (auto& o : overhang) o = 0;
  bytecount = 0;
  allocbytes = 0;
}

std::uint64_t GetClusterSize() {
  int shift = 0;
  // A shift outside 0 to 20 counts as a failed query, keeping the result within 512 bytes to 512
  // MiB; shift 3 gives 4096.
  if (!dos::GetClusterShift(dos::getdisk(), &shift) || shift < 0 || shift > 20) shift = 0;
  return std::uint64_t{512} << shift;
}
