// Drive size and free space, and the grouped text of a figure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

// Drive figures of the last full scan (written by Get_Disk_Size / Get_Disk_Free).
extern std::int64_t lActualDiskSize;
extern std::int64_t lDiskFree;

// Reads the capacity of drive nDisk (1 = A:) into lActualDiskSize and shows "Drive size: %s" in
// status field 102. A failed query gives 0. Returns 0.
int Get_Disk_Size(HVIEW View, int nDisk);
// Reads the free space into lDiskFree and shows "Free: %s" in status field 103. A failed query
// gives 0 and still shows this drive's figure. Returns 1 when the query failed, else 0.
int Get_Disk_Free(HVIEW View, int nDisk);

// Grouped decimal text of num ("4,294,967,295"); returns its length.
int Convert(std::uint64_t num, std::string& buffer);
