// Helpers behind the console's "Zap the MBR": removal of the device nodes
// made for a disk's partitions, and the zeroing of a disk's first sector.
#pragma once

// Removes "/dev/MasterBoot" and, for each partition n of the disk's MBR
// table (read_partition_table) with a non-zero type, "/dev/Partition-%d-%s"
// with n and the type's name. A disk whose table cannot be read removes only
// "/dev/MasterBoot".
void RemovePartitionNodes(const char* disk);

// Writes 512 zero bytes at the start of path (an existing disk or file;
// nothing is created, nothing truncated). Returns the bytes written: 512, or
// 0 when the path does not exist or cannot be opened, or the write fails.
int ZeroFirstSector(const char* path);
