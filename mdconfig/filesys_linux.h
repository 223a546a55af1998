// The file-system side of the operating-system layer, beyond what the
// machine description calls (oslayer.h): the table of file-system types
// with their probes and makers, the readers of the mount table, fstab and
// the active swap areas, and the superblock readers.
//
// Everything read from the machine goes through bounded reads: table lines
// through getmntent (lines of at most a few KiB) or one line of at most
// kTableLineMax bytes, superblocks into buffers of their fixed size.
#pragma once

#include <blkid/blkid.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "runtime/fd.h"

// Where the layer reads the kernel's tables.
inline constexpr const char* kMtabPath = "/etc/mtab";
inline constexpr const char* kFstabPath = "/etc/fstab";
inline constexpr const char* kProcSwapsPath = "/proc/swaps";
inline constexpr const char* kByUuidDir = "/dev/disk/by-uuid";

// The longest table line that is read; the rest of a longer line is passed
// over.
inline constexpr size_t kTableLineMax = 4096;

// ---- The type table ---------------------------------------------------------------------

using FsProbe = void (*)(filesystem*);
using FsMaker = int (*)(filesystem*);

// One row: a type name, its magic number, whether the tool mounts it, its
// superblock probe and its maker (either may be absent).
struct FsType {
  const char* name;
  uint32_t magic;
  bool mountable;
  FsProbe probe;
  FsMaker make;
};

// The rows in lookup order: ext2, ext3, ext4, hpfs, reiserfs, xfs, vfat,
// swap, none.
const std::vector<FsType>& FilesystemTypes();
// The first row of that name; none for NULL or an unknown name.
const FsType* FindFsTypeByName(const char* name);

inline constexpr uint32_t kExt2Magic = 0xEF53;
inline constexpr uint32_t kXfsMagic = 0x58465342;
inline constexpr uint32_t kSwapMagic = 1;

// ---- Table readers -------------------------------------------------------------------------
// Each fills the record from the next entry of the open table and answers
// 1 (an entry), 2 (pass over this entry) or 0 (no more).

// A mount-table entry (getmntent): device, mount path, options and type;
// a device named through /dev/disk/ becomes its real path. "rootfs" is
// passed over; any other entry gets FS_MOUNTED.
int ReadMnttabEntry(FILE* table, filesystem* fs);
// An fstab entry whose device (LABEL= and UUID= forms included) libblkid
// resolves through cache and whose real path exists; an entry that does
// not resolve is passed over. FS_FSTAB.
int ReadFstabEntry(FILE* table, blkid_cache cache, filesystem* fs);
// A line of /proc/swaps after its heading (file name, type, size): a swap
// partition becomes a record of type "swap" on mount path "none" with
// FS_SWAP; a swap file is passed over; a line without the three fields ends
// the walk.
int ReadSwapsEntry(FILE* table, filesystem* fs);
// The next line of at most kTableLineMax bytes without its newline (the
// rest of a longer line is read and dropped); false at the end.
bool ReadTableLine(FILE* table, std::string* line);
// The blank-separated words of a line (blanks: space, tab, CR, LF, VT,
// FF), at most max_words of them.
std::vector<std::string> TableWords(const std::string& line, size_t max_words = SIZE_MAX);
// Opens a kernel table for reading and passes over its heading lines; none
// after "<op>: Failed to open <path> \n" on stderr.
FilePtr OpenTable(const char* path, const char* op, int headings);

// ---- Superblocks ------------------------------------------------------------------------------
// Where each type keeps its identity, in bytes from the start of the
// partition, and what a probe takes from the block read there.

struct SuperblockLayout {
  uint64_t offset;   // where the block read starts
  size_t length;     // how much is read
  size_t uuid_at;    // the 16-byte UUID, within the block
  size_t label_at;   // the volume name, within the block
  size_t label_len;  // its size on disk (at most kVolNameMax)
};
inline constexpr SuperblockLayout kExt2Layout = {1024, 1024, 104, 120, 16};
inline constexpr SuperblockLayout kReiserfsLayout = {65536, 204, 84, 100, 16};
inline constexpr SuperblockLayout kXfsLayout = {0, 208, 32, 108, 12};
inline constexpr SuperblockLayout kSwapLayout = {0, 4096, 1036, 1052, 16};

// The magic number a block of that type carries (ext: 16-bit little-endian
// at 56; xfs: 32-bit big-endian at 0); block holds layout.length bytes.
uint32_t Ext2BlockMagic(const uint8_t* block);
uint32_t XfsBlockMagic(const uint8_t* block);
// Copies the UUID and the volume name (up to its first NUL) out of a block
// read with that layout.
void TakeIdentity(const SuperblockLayout& layout, const uint8_t* block, filesystem* fs);

// Opens path and reads the layout's block into *block; false after "Cannot
// open %s to get FS info\n" on stderr (or "Cannot read %s to get FS
// info\n" when the block is not all there).
bool ReadSuperblock(const char* path, const SuperblockLayout& layout, std::vector<uint8_t>* block);
// The path a probe opens: the partition's, else the record's device path;
// NULL when neither is known.
const char* FsDevicePath(const filesystem* fs);

// ---- Probes and makers ---------------------------------------------------------------------
// A probe returns at once when the record has FS_PROBED. A maker returns at
// once when it has FS_MADE; otherwise it shows what it makes, brings the
// partition in place (OSApplyPartitionConfig), makes the file system with
// the saved volume name and UUID (the label option only when the name is
// not empty, the UUID option only when the UUID is not all zero), marks the
// record FS_MADE and returns the status of its last command. Commands run
// by argv with their output on stderr, none in dry-run.

void Ext2GetInfo(filesystem* fs);
void ReiserfsGetInfo(filesystem* fs);
void XfsGetInfo(filesystem* fs);
void VfatGetInfo(filesystem* fs);
void SwapGetInfo(filesystem* fs);

int Ext2ApplyConfig(filesystem* fs);
int ReiserfsApplyConfig(filesystem* fs);
int XfsApplyConfig(filesystem* fs);
int VfatApplyConfig(filesystem* fs);
int SwapApplyConfig(filesystem* fs);

// The first steps of a maker: "Applying <type> to <mount path> on
// <partition>" on stderr (followed by a newline when `newline`) and, with
// `module` not NULL, in the log as "<module> <line>: Applying ...". The
// partition's path, or NULL when the file system has none.
const char* AnnounceMaker(const filesystem* fs, const char* type, bool newline, const char* module, int line);

// True when the description that owns the file system is in dry-run.
bool FilesystemDryRun(const filesystem* fs);
// The path of the file system's partition, or NULL.
const char* FsPartitionPath(const filesystem* fs);

// The label and UUID options of a relabelling command: label_flag and the
// volume name when it is not empty, uuid_flag and the dashed UUID when it
// is not all zero. `words` gets them as separate argument words, `shown` as
// "<flag> '<value>'" texts (empty when left out).
struct IdentityOptions {
  std::vector<std::string> words;
  std::string label_shown;
  std::string uuid_shown;
};
IdentityOptions MakeIdentityOptions(const filesystem* fs, const char* label_flag, const char* uuid_flag);
