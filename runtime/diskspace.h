// Used space of a directory, and the disk-size stubs.
#pragma once

#include <cstdint>

// *used is set to 0 first. With use_du: "/usr/bin/du -s -c -- directory" is
// run (the working directory stays as it is) and its total, in kilobytes, is
// stored divided by 1024 (megabytes); -1 when the directory does not exist or
// du gives no total. Without: the allocated sizes (512-byte blocks) of the
// regular files directly in the directory, plus those directly in its "SIS"
// subdirectory (the single-instance store) when it has one, summed and stored
// as whole megabytes; -1 (logged, *used 0) when a directory cannot be read or
// memory runs out. 0 on success.
int GetUsedSpace(const char* directory, double* used, int use_du);
// Stub: logs zero sizes at level 5, sets *size to 0 and returns 0.
int GetDiskFreeSize(const char* path, uint64_t* size);
// Sets both counts to 0; returns 0.
int ClearTwoCounts(const void* anything, uint64_t* a, uint64_t* b);
