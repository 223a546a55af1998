// Save and restore of the root disk's boot layout: the MBR with its chain of
// extended boot records (EBRs), or the GPT (gpt_table.h), in the save file
// "/etc/ExtendedBootInfo", with the device nodes the backup reads and the
// boot-loader area (grub2_area.h).
//
// The flag of the node-making operations is 0 on the backup side (a
// partition whose device cannot be examined is excluded) and 1 on the
// restore side. Everything is reported through the console log.
#pragma once

#include "console/app/boot_save_file.h"

// True when the disk holds a GPT: a protective MBR (an entry of type 0xEE)
// and "EFI PART" at byte 512. False (logged) when the disk cannot be read.
bool IsGptDisk(const char* path);

// n 0: makes "/dev/MasterBoot" for the root disk and the node of each used
// primary slot of the MBR block; -1 when MasterBoot was excluded (before the
// slots) or any slot was. n above 4: makes the node of logical partition n
// from entry 0 of the EBR block; -1 when its type is 0 (no node, no message)
// or the partition was excluded. 0 otherwise.
int make_mbr_nodes(int flag, int n, const BootRecordBlock& block);

// Saves the root disk's boot layout and makes its nodes: save_gpt's result
// for a GPT disk; otherwise 0 when every node was made, -1 when a node was
// not made or the save failed, -2 when the first EBR of the chain is invalid
// (the extended partition is then excluded). The nodes are validated after
// the save and the boot-loader area saved.
int save_boot_layout(int flag);
// Writes the saved layout back to the root disk: the GPT form, else the MBR,
// the saved EBRs (except those of excluded partitions; the MBR not when
// "/dev/MasterBoot" is excluded) and the boot-loader area; the partition
// table is then re-read and the nodes made. -1 on failure.
int restore_boot_info(int flag);
// Writes block 1 of the save file (the first 4096 bytes of the disk, of
// either form) and the boot-loader area back to the root disk. 0 or -1.
int replace_mbr(void);
