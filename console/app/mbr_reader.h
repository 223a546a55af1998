// A reader of the classic MBR partition table of a whole disk with its chain
// of extended boot records, the table of MBR partition-type names, and the
// drive information file.
//
// The reader keeps the geometry, the entries of the last table read and the
// type-name text in process-wide state (not thread-safe).
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/aplist.h"
#include "runtime/fd.h"

// Most partition slots read: 4 primary and 56 logical.
inline constexpr int kMaxPartitionSlots = 60;

// Reads the partition table of the whole-disk device (or image) at path.
// Returns a new list of newly allocated 16-byte MbrEntry records (the list
// owns them; free it with DestroyAP): element 0 a pseudo-record of type 0xFE
// whose sector count is the disk's sectors per track, elements 1 to 4 the
// primary slots (all zero when empty), then the logical partitions of the
// first type-0x05 chain in chain order, so that element i is partition i.
// A non-empty record's sector count is measured on its partition device
// ("%s%d"): the readable size of a type-0x05 device, else the count cut to
// where the device can still be read. NULL when the disk cannot be opened or
// read or has no 0xAA55 signature (logged).
APLIST read_partition_table(const char* path);

// The name of an MBR partition type (low 8 bits of id), or its decimal text.
// The text is valid until the next call.
const char* partition_type_name(unsigned id);

// The heads, sectors per track and cylinders of the last table read (kept
// from an earlier read when the disk gave none; 0 before any). NULL outputs
// are skipped.
void get_disk_geometry(unsigned* heads, unsigned* sectors, unsigned* cylinders);

// Writes the "DEVICE:" and "PARTITION:" description of the last table read,
// under the device name `name`, to the stream. The counts are those of the
// table, not the measured ones.
void write_disk_description(FILE* stream, const char* name);

// The drive information file.
inline constexpr char kDriveInfoPath[] = "/tmp/driveinfo";
// Writes "/tmp/driveinfo", made anew (tmp_files.h): device, geometry, size
// and model of each of the fixed disks hda, hdb, hdc, hdd, sda, sdb, sdc,
// ida/c0d0 and cciss/c0d0 that opens. Returns the result of closing the
// file, -1 when it cannot be created (logged). *kept (when given) receives
// the file open for reading, for paging it (PageTmpFile).
int drive_info_report(UniqueFd* kept = nullptr);
