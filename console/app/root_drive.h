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
