// The disk and md-array side of the operating-system layer, beyond what the
// machine description calls (oslayer.h): the readers of sysfs, of the
// /dev/disk links, of partition tables and of md superblocks, and the apply
// steps of disks and md arrays.
//
// Everything read from the machine (sysfs files, link names and targets,
// disk sectors, superblocks) goes through bounded reads: sysfs values are
// read whole up to kSysValueMax bytes, sectors and superblocks into buffers
// of their fixed size, and a GPT entry array only after the header has
// passed its checks and asks for at most kGptMaxArrayBytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mdconfig/bmconfig.h"

// Where the layer finds the kernel's block devices and the udev links.
inline constexpr const char* kSysBlockDir = "/sys/block";
inline constexpr const char* kByIdDir = "/dev/disk/by-id";
inline constexpr const char* kByPathDir = "/dev/disk/by-path";

// The most bytes of a sysfs value that are read.
inline constexpr size_t kSysValueMax = 4096;

// ---- sysfs values ---------------------------------------------------------------------------------------
// The parsers take the text of a sysfs file. Each gives false when the text
// does not hold the value (a scan failure).

// A decimal number after optional blanks (and sign), as "%lld" reads it;
// false also when it does not fit 64 bits.
bool ParseSysNumber(const std::string& text, int64_t* value);
// "major:minor", two decimal numbers of 32 bits.
bool ParseSysMajorMinor(const std::string& text, int32_t* major, int32_t* minor);
// The first blank-separated word.
bool ParseSysWord(const std::string& text, std::string* word);
// The RAID5 layout name of a sysfs layout number (0 left-asymmetric, 1
// right-asymmetric, 2 left-symmetric, 3 right-symmetric); the word itself
// for any other text (after "Unknown layout value for RAID5: %d\n" on stderr
// for another number).
std::string Raid5LayoutName(const std::string& word);

// ---- Block devices ---------------------------------------------------------------------------------------

// The id name of a device number: the text after the last '_' of the first
// /dev/disk/by-id entry (in directory order; "edd-" and "dm-name-" entries
// skipped) whose block device node has that number and whose name holds a
// '_'. None when no entry matches ("GetDeviceId: Failed to open
// /dev/disk/by-id \n" on stderr when the directory cannot be opened).
Text GetDeviceId(int32_t major, int32_t minor);
// The name of the last /dev/disk/by-path entry (in directory order) whose
// block device node has that number; none when there is none.
Text GetDevicePathLink(int32_t major, int32_t minor);
// Each entry of /sys/block/<base>/slaves joins the device as slave
// (AddDeviceSlave). Nothing when the directory cannot be opened.
void GetDeviceSlaves(device* d);

// ---- Partition tables
// ---------------------------------------------------------------------------------------

// 0 when fdisk lists the disk at devpath as GPT, else 1 (also when fdisk
// cannot be run).
int IsGptDevice(const char* devpath);
// Reads the partition table of the disk open on fd into the partitions of
// the description that owns d: GPT when fdisk says so, else MBR with its
// chain of extended boot records. base and offset are byte positions (0 and
// 0 for the disk itself), number the number of the first entry. Messages
// as the reader below.
void GetPartitionTableDetails(device* d, int fd, uint64_t base, uint64_t offset, int number);
// The reader itself, told whether the disk is GPT. GPT entries are numbered
// by their slot (slot 0 is partition 1) and named by PartitionDevicePath;
// MBR entries are numbered from `number` up, one per entry, and logical
// partitions from 5. A partition of that name must exist in the description
// ("Can't find a partiton for %s\n" on stderr otherwise). The header checks
// report on stdout; the extended chain is followed for at most
// kMaxExtendedChain boot records.
void ReadPartitionTable(device* d, int fd, uint64_t base, uint64_t offset, int number, bool gpt);
inline constexpr int kMaxExtendedChain = 256;

// ---- md arrays
// -----------------------------------------------------------------------------------------------

// Attaches new md data to the md device d and fills it from
// /sys/block/<base>/md (level, layout, chunk size, RAID disks) and from the
// superblock of its first member. Problems set DEV_ERROR with a message.
void OSGetMDConfig(device* d);
// Looks for an md superblock on the member open on fd, size bytes long
// (0.90 near its end, then 1.0, 1.1 and 1.2), and fills the metadata
// version, name, UUID and superblock-1.x flag of md from the first found.
// member names the member in messages.
void ReadMDSuperblock(mddevice* md, int fd, uint64_t size, const char* member);
// The magic number that begins every md superblock (little-endian).
inline constexpr uint32_t kMdMagic = 0xa92b4efc;
// Members smaller than this hold no superblock.
inline constexpr uint64_t kMdMinMemberBytes = 65536;

// ---- Apply
// ------------------------------------------------------------------------------------------------------ Each
// shows its commands on stderr; unless the owning description is in dry-run it runs them (standard output to
// stderr) and logs them. The device is marked DEV_IN_PLACE when done, in dry-run too. The result is 0, or the
// exit code of the command that failed.

// True when the description that owns the device is in dry-run.
bool DeviceDryRun(const device* d);
// Writes the partition table of a disk: an sfdisk script for "mbr", sgdisk
// commands for "gpt".
int OSApplyPartitionTable(device* d);
// Stops the md array and creates it again from its md data and members.
int OSApplyMDDeviceConfig(device* d);

// ---- Utilities
// ----------------------------------------------------------------------------------------------

// Reads characters up to and including the next newline, or to the end.
void SkipLine(FILE* file);
