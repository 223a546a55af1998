// The GPT form of the boot-layout save file: save and restore of a GPT root
// disk's protective MBR, header and entry array, and the nodes of its
// partitions.
//
// GPT form of "/etc/ExtendedBootInfo": the header block, then from byte 4096
// the first A * 512 + N * S bytes of the disk (A the entry array's LBA, N
// entries of S bytes). The backup header at the end of the disk is not
// saved; after a restore sgdisk moves it to the end of the disk.
#pragma once

#include <cstdint>
#include <vector>

#include "console/app/boot_save_file.h"
#include "console/disk/partition_records.h"
#include "runtime/fd.h"

// A GPT read from the save file and checked.
struct SavedGpt {
  GptHeader header{};
  std::vector<uint8_t> array;  // the N * S bytes of the entry array
  std::vector<uint8_t> start;  // the A * 512 + N * S bytes of the disk's start
};

// Saves the root disk's GPT into the save file, makes "/dev/MasterBoot" and
// the node of each used slot (slot i is partition i + 1) and writes the
// technical-report lines. 0; -1 on a failure or when a partition was
// excluded; -16 when more than 16 slots are in use (after all nodes are
// made).
int save_gpt(int flag);
// Writes the GPT of the save file back to the root disk, re-reads the
// partition table, has sgdisk move the backup header to the end of the disk
// and makes the nodes. 0; -5 when the save file holds the MBR form (the disk
// is not touched); -1 on any other failure (logged), also when the root
// disk's path begins with "-" (refused before the disk is touched).
int restore_gpt(int flag);

// Opens the disk for reading and writing and reads its first 4096 bytes into
// *block, which must carry the 0xAA55 signature. The descriptor, or an
// invalid one on failure (logged).
UniqueFd open_disk_pmbr(const char* path, BootRecordBlock* block);
// True when block 1 of a save file holds the GPT form: a protective MBR with
// "EFI PART" at its byte 512.
bool IsGptForm(const BootRecordBlock& block1);
// Checks the header held at byte 512 of block 1, then reads and checks the
// entry array at 4096 + A * 512 and the saved bytes at 4096 of the save file
// fd. 0, or -1 (logged with the check's message).
int ReadSavedGpt(int fd, const BootRecordBlock& block1, SavedGpt* out);
