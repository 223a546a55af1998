// The boot-layout save file "/etc/ExtendedBootInfo" and its 4096-byte
// blocks, with the block reads and writes on the save file and on the disk.
//
// MBR form: block 0 the header block ("1.0.0" at 0, "4096" at 10, the rest
// zero), block 1 the first 4096 bytes of the disk, block k + 1 the 4096
// bytes at the k-th EBR of the chain. GPT form: the header block, then the
// first A * 512 + N * S bytes of the disk (gpt_table.h). Block 1 tells the
// forms apart. Every read of the file or the disk goes through the helpers
// here, which read whole blocks of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "console/disk/partition_records.h"
#include "runtime/fd.h"

inline constexpr char kBootInfoPath[] = "/etc/ExtendedBootInfo";
inline constexpr int kBootBlockSize = 4096;

// 4096 bytes (eight sectors) read where an MBR or EBR lies; the partition
// entries and the signature are those of its first sector.
struct BootRecordBlock {
  uint8_t bytes[kBootBlockSize];

  bool HasSignature() const { return HasMbrSignature(bytes); }
  MbrEntry Entry(int slot) const { return MbrEntryAt(bytes, slot); }
};
static_assert(sizeof(BootRecordBlock) == 4096, "boot record block");

// 0x05, 0x0F and 0x85.
bool is_extended_type(unsigned type);
// count * 512 / 1048576, truncated.
uint64_t sectors_to_megabytes(uint64_t count);

// Opens (creating it with mode 0755, never truncating) the save file for
// reading and writing and writes the header block at offset 0, leaving the
// file positioned after it. An invalid descriptor on failure (logged; the
// caller adds "Could not write header to file!").
UniqueFd OpenSaveFileForSave(void);
// Opens the save file read-only and reads its header block and block 1,
// which must carry the 0xAA55 signature. The descriptor, positioned after
// block 1; an invalid one on failure, logged as "Could not read header from
// file!" or as `block1_failure`.
UniqueFd OpenSaveFileForReading(BootRecordBlock* block1, const char* block1_failure);
// Reads the next 4096-byte block of the save file into *block. 0, or -1 on a
// short read or, with need_signature, a block without the 0xAA55 signature.
int read_save_block(int fd, BootRecordBlock* block, bool need_signature);
// Writes n bytes at the save file's position. 0, or -1 logged as
// "Error - can not write to file: Errno(%d)" and the system's text.
int write_save_bytes(int fd, const void* data, size_t n);
// Reads the 4096 bytes at sector `sector` of the disk; requires the
// signature. 0, or -1 logged ("llseek failed", "Could not read the EMBR",
// "Invalid MBR!!").
int read_disk_block(int fd, uint64_t sector, BootRecordBlock* block);
// Writes the block (which must carry the signature) at sector `sector` of the
// disk. 0, or -1 logged ("Invalid MBR!!", "llseek failed", "Could not write
// the EMBR").
int write_disk_block(int fd, uint64_t sector, const BootRecordBlock& block);
// Asks the kernel to read the disk's partition table again (BLKRRPART).
// 0, or -1 logged as "Could not reset partitions!: Errno(%d)".
int reread_partition_table(int fd);

// How a walk of the saved EBR chain ended.
enum class SavedChainEnd {
  kNoExtended,  // the MBR has no extended slot
  kLastLink,    // a block whose entry 1 is not extended
  kReadFailed,  // the next block is missing or has no signature
  kStopped,     // the visitor asked to stop
};
// Called for logical partition n (5, 6, ...) with the disk sector of its EBR
// and the block; returns false to stop the walk.
using SavedEbrVisitor = std::function<bool(int n, uint64_t sector, const BootRecordBlock& block)>;
// Walks the chain of the MBR-form save file from its current position (just
// after block 1), following the first extended slot of `mbr`: block k is the
// EBR at the extended start plus the previous block's entry-1 start (the
// first at the extended start itself). Reads one block at a time.
SavedChainEnd WalkSavedChain(int fd, const BootRecordBlock& mbr, const SavedEbrVisitor& visit);
