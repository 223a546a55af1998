// The boot-loader area of an MBR root disk: its first 2040 sectors, saved
// into "/etc/GRUB2Bootloader" from byte 4096 on (bytes 0-4095 left unwritten)
// and written back after a restore.
#pragma once

inline constexpr char kGrub2AreaPath[] = "/etc/GRUB2Bootloader";
// Bytes of the area that the boot-layout save copies (2040 sectors).
inline constexpr int kGrub2AreaBytes = 1044480;

// Copies the first ceil(size / 512) sectors of the root disk into the file
// (created with mode 0755 when missing, never truncated). 0, or the system
// error number (logged).
int save_grub2_area(int size);
// Writes the file's whole sectors after byte 4096 back to the root disk from
// sector 0, but never at or past the start of the disk's first partition (as
// its MBR now says), and not at all on a disk with a protective GPT entry.
// 0, or the system error number (logged; ENOENT when there is no file).
int restore_grub2_area(void);
