// The root disk of the recovery console: the disk whose boot layout is saved
// and restored, chosen in this run or named by the CCB.
#pragma once

// The root disk chosen in this run (at most 255 characters) and whether one
// was chosen (1) or not (0).
extern char g_root_override[256];
extern int g_root_override_set;

// The root disk's device path: the disk chosen in this run, else the CCB key
// "SetRootDrive" of the client section, else the device of the CCB key
// "_DiskCfg" ("HDA_DISK" /dev/hda ... "CCISS_DISK" /dev/cciss/c0d0; any
// other value as it is), else "". The text lives in a 128-byte buffer that
// every call overwrites.
const char* root_drive_path(void);

// The "_DiskCfg" token of a device path by the name it contains: "ida" gives
// "IDA_DISK"; else "cciss" "CCISS_DISK"; else the last of "hda" to "hdd" the
// path contains "HDA_DISK" to "HDD_DISK"; else the first of "sda", "sdb",
// "sdc" "SDA_DISK" to "SDC_DISK"; else NULL. The text is static.
const char* disk_cfg_token(const char* path);

// Asks for the root disk with the line editor, the current root disk as the
// default: "Enter the new root disk: " (mode 0) or "Enter the disk to backup:
// " (mode 1). The same path: 1 (mode 0 says "Root disk not changed!"). A
// different path that does not exist: an error box and -1. A different,
// existing path: the CCB key "_DiskCfg" of client_section becomes its token
// (disk_cfg_token; no token leaves the key alone), and 0. With 0 and 1 the
// path (at most 255 characters) becomes the root disk of this run and the
// CCB key "SetRootDrive".
int choose_root_drive(int mode);
