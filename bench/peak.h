// What both benchmark programs report of their own memory.
#pragma once

#include <cstdio>

// The peak of this process's resident memory in KiB (VmHWM). getrusage's ru_maxrss is no
// good here: it keeps the peak of the process that started this one, across exec.
inline long PeakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  std::fclose(f);
  return kb;
}
