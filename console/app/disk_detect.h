// Disk detection of the recovery console: which kind of root disk the
// machine has (the CCB key "_DiskCfg"), whether the kernel sees SCSI
// devices, and whether a device is an IDE CD-ROM drive.
#pragma once

// Disk presence bits, from the names in /dev.
enum : int {
  DISK_HDA = 0x1,
  DISK_SDA = 0x2,
  DISK_IDA = 0x4,
  DISK_CCISS = 0x8,
  DISK_HDB = 0x10,
  DISK_HDC = 0x20,
  DISK_SDB = 0x40,
  DISK_SDC = 0x80,
  DISK_HDD = 0x100,
};

// The presence bits of the names in the directory (exact names: "hda",
// "sda", "ida", "cciss", ...). -1 when it cannot be read.
int disk_presence_bits(const char* dev_dir);

// Records the root disk's kind as "_DiskCfg" of the client section: without
// "IsScsi" the first IDE disk of hda, hdb, hdc, hdd; with it sda, sdb or sdc
// when the kernel sees SCSI devices, else an "ida" or "cciss" controller;
// nothing when no such disk is there. Returns 0. host is not used.
int configure_disks(const char* host);

// 1 when /proc/scsi/scsi (its first 79 bytes) does not say "devices: none",
// 0 when it does or cannot be read (logged).
int scsi_devices_available(void);

// Whether the device is an IDE CD-ROM drive: 1 when the first word of
// /proc/ide/<name>/media (name: the path after its last "/", at most 5
// characters) begins with "cdrom" in any case; 0 when not, for a path without
// "/", a longer name or a missing file; -1 for no path.
int IsIdeCdrom(const char* path);
