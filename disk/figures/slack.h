// Cluster slack accounting: for every file of a full scan, the tail of its last cluster that
// would be lost at cluster sizes 2K to 64K.
#pragma once

#include <cstdint>

#include "platform/dosfs.h"

// overhang[i]: slack in bytes at a cluster size of 2048 << i; bytecount: bytes of all files;
// allocbytes: the bytes the host file system allocated to them (each file with several links
// once, as its size).
extern std::uint64_t overhang[6];
extern std::uint64_t bytecount;
extern std::uint64_t allocbytes;

void ProcessFile(const dos::ffblk& fileinfo);
void Init_Efficiency();
// The cluster size of the current drive in bytes: 512 << shift; 512 when the query fails.
std::uint64_t GetClusterSize();
