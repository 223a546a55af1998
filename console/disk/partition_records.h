// On-disk records of the two partition table layouts: the 16-byte MBR/EBR
// partition entry and the GPT header and entry, with the checks that tell
// the layouts apart. Shared by the recovery console and the disk
// configuration tool.
//
// The records are byte images of the disk (packed, little-endian); read
// their numbers through the accessors, which convert to host order. Every
// decoder here takes a buffer of a stated size and never reads outside it.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>

inline constexpr int kSectorSize = 512;

// ---- MBR and EBR ------------------------------------------------------------

inline constexpr int kMbrEntryOffset = 446;       // four 16-byte entries
inline constexpr int kMbrSignatureOffset = 510;   // 0x55 0xAA
inline constexpr int kMbrEntries = 4;
inline constexpr uint8_t kMbrTypeProtective = 0xEE;  // the GPT's protective entry

// One MBR or EBR partition entry: boot flag (0x80 active), CHS of the first
// sector, type, CHS of the last sector, first sector and sector count.
struct __attribute__((packed)) MbrEntry {
  uint8_t boot_flag;
  uint8_t start_head;
  uint8_t start_sector;
  uint8_t start_cylinder;
  uint8_t type;
  uint8_t end_head;
  uint8_t end_sector;
  uint8_t end_cylinder;
  uint32_t start_le;
  uint32_t count_le;

  uint32_t Start() const { return le32toh(start_le); }
  uint32_t Count() const { return le32toh(count_le); }
};
static_assert(sizeof(MbrEntry) == 16, "MBR entry layout");
static_assert(offsetof(MbrEntry, type) == 4 && offsetof(MbrEntry, start_le) == 8 &&
                  offsetof(MbrEntry, count_le) == 12,
              "MBR entry layout");

// Entry `slot` (0 to 3) of the 512-byte sector; an out-of-range slot gives
// an all-zero entry.
MbrEntry MbrEntryAt(const uint8_t* sector, int slot);
// True when bytes 510 and 511 of the 512-byte sector are 0x55 0xAA.
bool HasMbrSignature(const uint8_t* sector);

// ---- GPT --------------------------------------------------------------------

inline constexpr uint32_t kGptRevision = 0x00010000;
inline constexpr uint32_t kGptHeaderSize = 92;
inline constexpr int kGuidTextLength = 36;  // without the NUL

// Limits on what a header (which may come from a damaged disk or save file)
// may ask for before anything is allocated: the entry array at most 1 MiB,
// starting at most at LBA 2048, its entries at least 128 bytes (the size
// that holds the fields read here).
inline constexpr uint64_t kGptMaxArrayBytes = 1u << 20;
inline constexpr uint64_t kGptMaxArrayLba = 2048;
inline constexpr uint32_t kGptMinEntrySize = 128;

// The GPT header at byte 512 of the disk (LBA 1).
struct __attribute__((packed)) GptHeader {
  char signature[8];  // "EFI PART"
  uint32_t revision_le;
  uint32_t header_size_le;
  uint32_t header_crc_le;
  uint32_t reserved_le;
  uint64_t my_lba_le;
  uint64_t alternate_lba_le;
  uint64_t first_usable_lba_le;
  uint64_t last_usable_lba_le;
  uint8_t disk_guid[16];
  uint64_t entry_lba_le;
  uint32_t entry_count_le;
  uint32_t entry_size_le;
  uint32_t entry_array_crc_le;

  uint32_t Revision() const { return le32toh(revision_le); }
  uint32_t HeaderSize() const { return le32toh(header_size_le); }
  uint32_t HeaderCrc() const { return le32toh(header_crc_le); }
  uint64_t MyLba() const { return le64toh(my_lba_le); }
  uint64_t AlternateLba() const { return le64toh(alternate_lba_le); }
  uint64_t FirstUsableLba() const { return le64toh(first_usable_lba_le); }
  uint64_t LastUsableLba() const { return le64toh(last_usable_lba_le); }
  uint64_t EntryLba() const { return le64toh(entry_lba_le); }
  uint32_t EntryCount() const { return le32toh(entry_count_le); }
  uint32_t EntrySize() const { return le32toh(entry_size_le); }
  uint32_t EntryArrayCrc() const { return le32toh(entry_array_crc_le); }
  // N * S in 64 bits (no overflow for any 32-bit N and S).
  uint64_t EntryArrayBytes() const { return uint64_t{EntryCount()} * EntrySize(); }
};
static_assert(sizeof(GptHeader) == 92, "GPT header layout");
static_assert(offsetof(GptHeader, revision_le) == 8 && offsetof(GptHeader, header_size_le) == 12 &&
                  offsetof(GptHeader, header_crc_le) == 16 && offsetof(GptHeader, my_lba_le) == 24 &&
                  offsetof(GptHeader, alternate_lba_le) == 32 &&
                  offsetof(GptHeader, first_usable_lba_le) == 40 &&
                  offsetof(GptHeader, last_usable_lba_le) == 48 && offsetof(GptHeader, disk_guid) == 56 &&
                  offsetof(GptHeader, entry_lba_le) == 72 && offsetof(GptHeader, entry_count_le) == 80 &&
                  offsetof(GptHeader, entry_size_le) == 84 && offsetof(GptHeader, entry_array_crc_le) == 88,
              "GPT header layout");

// The first 128 bytes of a GPT partition entry (an entry may be larger).
struct __attribute__((packed)) GptEntry {
  uint8_t type_guid[16];  // all zero: the slot is empty
  uint8_t unique_guid[16];
  uint64_t first_lba_le;
  uint64_t last_lba_le;
  uint64_t attributes_le;
  uint16_t name_le[36];  // UTF-16LE

  uint64_t FirstLba() const { return le64toh(first_lba_le); }
  uint64_t LastLba() const { return le64toh(last_lba_le); }
};
static_assert(sizeof(GptEntry) == 128, "GPT entry layout");
static_assert(offsetof(GptEntry, first_lba_le) == 32 && offsetof(GptEntry, last_lba_le) == 40,
              "GPT entry layout");

// True when the 512-byte sector begins with "EFI PART".
bool HasGptSignature(const uint8_t* sector);
// True when the first `size` bytes of a disk (or of the copy of its start)
// hold a GPT: a valid MBR signature with an entry of type 0xEE (the
// protective MBR) and "EFI PART" at byte 512. False when size < 1024.
bool IsGptLayout(const uint8_t* start, size_t size);
// The header at byte 512 of the first `size` bytes of a disk; false (and
// *out untouched) when size < 512 + 92.
bool GptHeaderAt(const uint8_t* start, size_t size, GptHeader* out);

// The first failed check of a header, in the order they are made.
enum class GptCheck {
  kOk,
  kSignature,   // not "EFI PART"
  kHeaderCrc,   // CheckGptHeaderCrc failed
  kRevision,    // not 0x00010000
  kHeaderSize,  // not 92
  kArrayLimit,  // entry array beyond the limits above
};
// Checks signature, header CRC, revision, header size, then the limits of
// the entry array, in this order.
GptCheck CheckGptHeader(const GptHeader& header);
// 0 when the header's CRC-32 matches: the CRC of a copy of the 92 bytes with
// the CRC field zeroed, over the header-size field's count of bytes but at
// most the 92 held. -1 otherwise.
int CheckGptHeaderCrc(const GptHeader* header);
// True when the CRC-32 of the array (len bytes) equals the header's array
// CRC.
bool GptArrayCrcMatches(const GptHeader& header, const uint8_t* array, size_t len);
// Entry `index` of an entry array of array_len bytes whose entries are
// entry_size bytes apart. false (and *out untouched) when entry_size is
// below 128 or the entry does not lie wholly inside the array.
bool GptEntryAt(const uint8_t* array, size_t array_len, uint32_t entry_size, uint32_t index,
                GptEntry* out);

// ---- GUID texts -------------------------------------------------------------

// Writes the 36-character lower-case text of a 16-byte GUID, NUL-terminated,
// into text (at least 37 bytes): the first three fields little-endian, the
// last eight bytes in order. Returns text.
char* FormatGuid(char* text, const uint8_t* guid);
// 0 when the text is the zero GUID "00000000-0000-0000-0000-000000000000",
// else non-zero.
int CompareNullGuid(const char* text);
// 0 when the first 36 characters of the text equal the type GUID of one of
// the boot partition types (EFI system, BIOS boot and the like), else
// non-zero.
int CompareGptBootType(const char* text);
// The short name of a type GUID text (first row of the table whose 36
// characters equal it; the text is lower case, so upper case never
// matches), or "Unknown". A static text.
const char* GptTypeName(const char* text);
