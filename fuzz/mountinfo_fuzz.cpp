// The mount table reader and the choice of drive letters on any text: no crash, and the letters
// are distinct, from C: to Z:, one per mount path, none for a mapped directory, "/" only ever C:
// or the first free letter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/dosfs_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first four bytes choose the letters already mapped (from bit 2 for C:) and, in their two
  // lowest bits, whether "/" and a second directory are among the directories they stand for.
  bool taken[26] = {};
  const std::uint32_t bits = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  for (int i = 2; i < 26; ++i) taken[i] = (bits >> i) & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
  const auto mounts = dos::detail::ParseMountInfo(text);
  for (const auto& m : mounts) Check(!m.mountPoint.empty() && !m.fsType.empty());
  static const std::vector<std::string> kMapped[4] = {{"/srv/mapped"},
                                                      {"/srv/mapped", "/"},
                                                      {"/srv/mapped", "/srv/mapped2"},
                                                      {"/srv/mapped", "/", "/srv/mapped2"}};
  const std::vector<std::string>& mapped = kMapped[bits & 3];
  const auto letters = dos::detail::AssignDriveLetters(mounts, taken, mapped);
  bool seen[26] = {};
  std::string_view paths[26];
  size_t count = 0;
  for (const auto& [letter, path] : letters) {
    Check(letter >= 2 && letter < 26 && !taken[letter] && !seen[letter]);
    seen[letter] = true;
    paths[count++] = path;
    for (const std::string& dir : mapped) Check(path != dir);
    if (std::string_view(path) == "/") Check(letter == 2 || taken[2]);
  }
  // One letter for each path: each pair is compared (no more than 24 letters).
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j) Check(paths[i] != paths[j]);
  return 0;
}
