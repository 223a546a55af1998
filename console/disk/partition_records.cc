// Partition table records, GPT checks and GUID texts.
#include "console/disk/partition_records.h"

#include <cstdio>
#include <cstring>

#include "runtime/crc32.h"

namespace {

// Interprets raw partition data held in the caller's buffers; nothing here reads a disk. Records
// are copied out with memcpy, so the buffers need no alignment. A GPT disk can be followed from
// the layout test through the header copy and its checks to the array checksum and the single
// entries. FormatGuid then turns an entry's GUID bytes into the lowercase text that the boot-type
// and name lookups compare, case-sensitively, with the tables below.
constexpr char kNullGuid[] = "00000000-0000-0000-0000-000000000000";

// Type GUIDs of partitions that boot a machine.
constexpr const char* kBootTypes[] = {
    "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "21686148-6449-6e6f-744e-656564454649",
    "83bd6b9d-7f41-11dc-be0b-001560b84f0f", "426f6f74-0000-11aa-aa11-00306543ecac",
    "6a82cb45-1dd2-11b2-99a6-080020736631", "85d5e45e-237c-11e1-b4b3-e89a8f7fc3a7",
};

struct GptTypeRow {
  const char* guid;
  const char* name;
};

// Searched in order; the first equal row wins.
constexpr GptTypeRow kGptTypes[] = {
    {"00000000-0000-0000-0000-000000000000", "Unused"},
    {"024dee41-33e7-11d3-9d69-0008c781f39f", "MBR"},
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI"},
    {"21686148-6449-6e6f-744e-656564454649", "BIOS"},
    {"d3bfe2de-3daf-11df-ba40-e3a556d89593", "IFF"},
    {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Res"},
    {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Basic"},
    {"5808c8aa-7e8f-42e0-85d2-e1e90434cfb3", "ldmm"},
    {"af9b60a0-1431-4f62-bc68-3311714a69ad", "ldm"},
    {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Recov"},
    {"37affc90-ef7d-4e96-91c3-2d7ae055b174", "IBMgpfs"},
    {"75894c1e-3aeb-11d3-b7c1-7b03a0000000", "Data"},
    {"e2a1e728-32e3-11d6-a682-7b03a0000000", "Service"},
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux"},
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", "RAID"},
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Swap"},
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", "lvm"},
    {"8da63339-0007-60c0-c436-083ac8230908", "res"},
    {"83bd6b9d-7f41-11dc-be0b-001560b84f0f", "boot"},
    {"516e7cb4-6ecf-11d6-8ff8-00022d09712b", "Data"},
    {"516e7cb5-6ecf-11d6-8ff8-00022d09712b", "Swap"},
    {"516e7cb6-6ecf-11d6-8ff8-00022d09712b", "FS"},
    {"516e7cb8-6ecf-11d6-8ff8-00022d09712b", "vvm"},
    {"516e7cba-6ecf-11d6-8ff8-00022d09712b", "ZFS"},
    {"48465300-0000-11aa-aa11-00306543ecac", "Hier"},
    {"55465300-0000-11aa-aa11-00306543ecac", "UFS"},
    {"6a898cc3-1dd2-11b2-99a6-080020736631", "ZFS"},
    {"52414944-0000-11aa-aa11-00306543ecac", "RAID"},
    {"52414944-5f4f-11aa-aa11-00306543ecac", "RAIDoff"},
    {"426f6f74-0000-11aa-aa11-00306543ecac", "Boot"},
    {"4c616265-6c00-11aa-aa11-00306543ecac", "Label"},
    {"5265636f-7665-11aa-aa11-00306543ecac", "TV"},
    {"53746f72-6167-11aa-aa11-00306543ecac", "Core"},
    {"6a82cb45-1dd2-11b2-99a6-080020736631", "Boot"},
    {"6a85cf4d-1dd2-11b2-99a6-080020736631", "Root"},
    {"6a87c46f-1dd2-11b2-99a6-080020736631", "Swap"},
    {"6a8b642b-1dd2-11b2-99a6-080020736631", "Backup"},
    {"6a8ef2e9-1dd2-11b2-99a6-080020736631", "var"},
    {"6a90ba39-1dd2-11b2-99a6-080020736631", "home"},
    {"6a9283a5-1dd2-11b2-99a6-080020736631", "Alt"},
    {"6a945a3b-1dd2-11b2-99a6-080020736631", "Res"},
    {"6a9630d1-1dd2-11b2-99a6-080020736631", "Res"},
    {"6a980767-1dd2-11b2-99a6-080020736631", "Res"},
    {"6a96237f-1dd2-11b2-99a6-080020736631", "Res"},
    {"6a8d2ac7-1dd2-11b2-99a6-080020736631", "Res"},
    {"49f48d32-b10e-11dc-b99b-0019d1879648", "Swap"},
    {"49f48d5a-b10e-11dc-b99b-0019d1879648", "FFS"},
    {"49f48d82-b10e-11dc-b99b-0019d1879648", "LFS"},
    {"49f48daa-b10e-11dc-b99b-0019d1879648", "RAID"},
    {"2db519c4-b10f-11dc-b99b-0019d1879648", "Concat"},
    {"2db519ec-b10f-11dc-b99b-0019d1879648", "Enc"},
    {"fe3a2a5d-4f32-41a7-b725-accc3285a309", "kernel"},
    {"3cb8e202-3b7e-47dd-8a3c-7ff2a13cfcec", "rootfs"},
    {"2e0a753d-9e48-43b0-8337-b15192cb1b5e", "futUse"},
    {"42465331-3ba3-10f1-802a-4861696b7521", "BFS"},
    {"85d5e45e-237c-11e1-b4b3-e89a8f7fc3a7", "Boot"},
    {"85d5e45a-237c-11e1-b4b3-e89a8f7fc3a7", "Data"},
    {"85d5e45b-237c-11e1-b4b3-e89a8f7fc3a7", "Swap"},
    {"0394ef8b-237e-11e1-b4b3-e89a8f7fc3a7", "FS"},
    {"85d5e45c-237c-11e1-b4b3-e89a8f7fc3a7", "vvm"},
    {"85d5e45d-237c-11e1-b4b3-e89a8f7fc3a7", "ZFS"},
};
// Stops the build when a row is added or dropped without changing the count here.
static_assert(sizeof(kGptTypes) / sizeof(kGptTypes[0]) == 61, "GPT type table");

// The 36 characters of a GUID text equal those of `guid` (the text may be
// shorter: strncmp stops at its NUL).
bool SameGuidText(const char* text, const char* guid) {
  // A null text equals no GUID, so the lookups built on this report no match for it. Characters
  // after the 36th are not compared.
  return text != nullptr && strncmp(text, guid, kGuidTextLength) == 0;
}

// Low byte first: the bytes 28 73 give 0x7328.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

MbrEntry MbrEntryAt(const uint8_t* sector, int slot) {
  MbrEntry e{};
  // Slots are 16 bytes apart, so slot 2 starts 32 bytes after the first. A slot out of range
  // leaves the entry all zero, and the caller gets no other sign of it.
  if (slot >= 0 && slot < kMbrEntries) memcpy(&e, sector + kMbrEntryOffset + 16 * slot, sizeof e);
  return e;
}

bool HasMbrSignature(const uint8_t* sector) {
  return sector[kMbrSignatureOffset] == 0x55 && sector[kMbrSignatureOffset + 1] == 0xAA;
}

bool HasGptSignature(const uint8_t* sector) { return memcmp(sector, "EFI PART", 8) == 0; }

bool IsGptLayout(const uint8_t* start, size_t size) {
  // The size is tested first because the signature checks take no length; two sectors are needed,
  // as the GPT signature opens the second.
  if (size < 2 * kSectorSize || !HasMbrSignature(start)) return false;
  bool protective = false;
  for (int i = 0; i < kMbrEntries; i++)
    if (MbrEntryAt(start, i).type == kMbrTypeProtective) protective = true;
  return protective && HasGptSignature(start + kSectorSize);
}

bool GptHeaderAt(const uint8_t* start, size_t size, GptHeader* out) {
  // Only the bounds are checked, not the content, so the copy still has to pass CheckGptHeader. On
  // false, *out is not written.
  if (size < kSectorSize + sizeof(GptHeader)) return false;
  memcpy(out, start + kSectorSize, sizeof(GptHeader));
  return true;
}

int CheckGptHeaderCrc(const GptHeader* header) {
  GptHeader copy;
  memcpy(&copy, header, sizeof copy);
  // The checksum is defined with its own field as zero, so that field is cleared in a copy and the
  // caller's header stays unchanged.
  copy.header_crc_le = 0;
  size_t len = header->HeaderSize();
  // The length comes from the disk and has not been checked yet when CheckGptHeader calls this;
  // the cap keeps the checksum from reading past the copy.
  if (len > sizeof copy) len = sizeof copy;
  return Crc32(&copy, len) == header->HeaderCrc() ? 0 : -1;
}

GptCheck CheckGptHeader(const GptHeader& header) {
  // The first failing check decides the result, so a header with a wrong signature and a wrong
  // checksum reports kSignature. The size and array fields are judged only once the checksum has
  // matched.
  if (memcmp(header.signature, "EFI PART", 8) != 0) return GptCheck::kSignature;
  if (CheckGptHeaderCrc(&header) != 0) return GptCheck::kHeaderCrc;
  if (header.Revision() != kGptRevision) return GptCheck::kRevision;
  if (header.HeaderSize() != kGptHeaderSize) return GptCheck::kHeaderSize;
  if (header.EntryLba() > kGptMaxArrayLba || header.EntrySize() < kGptMinEntrySize ||
      header.EntryArrayBytes() > kGptMaxArrayBytes)
    return GptCheck::kArrayLimit;
  return GptCheck::kOk;
}

bool GptArrayCrcMatches(const GptHeader& header, const uint8_t* array, size_t len) {
  // The stored value covers the entire entry array, unused entries included, so len must be its
  // full byte count.
  return Crc32(array, len) == header.EntryArrayCrc();
}

bool GptEntryAt(const uint8_t* array, size_t array_len, uint32_t entry_size, uint32_t index,
                GptEntry* out) {
  if (entry_size < sizeof(GptEntry)) return false;
  // Multiplied in 64 bits: index 33554432 with 128-byte entries gives 4294967296, which would wrap
  // to 0 in 32 bits and pass as the first entry.
  uint64_t offset = uint64_t{index} * entry_size;
  // The first test keeps the unsigned subtraction from wrapping. With a 16384-byte array and
  // 128-byte entries, index 127 starts at 16256 and has 128 bytes left, while index 128 starts at
  // 16384, has none and is refused.
  if (offset > array_len || array_len - offset < sizeof(GptEntry)) return false;
  memcpy(out, array + offset, sizeof(GptEntry));
  return true;
}

char* FormatGuid(char* text, const uint8_t* g) {
  // The first three groups are stored low byte first and get swapped, the last eight bytes print
  // as they stand: 28 73 2a c1 1f f8 d2 11 ba 4b begins "c12a7328-f81f-11d2-ba4b". The text buffer
  // must hold kGuidTextLength + 1 characters.
  snprintf(text, kGuidTextLength + 1, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Le32(g),
           Le16(g + 4), Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// 0 means equal, as with strcmp, so the result must not be used as a truth value for "is null".
int CompareNullGuid(const char* text) { return SameGuidText(text, kNullGuid) ? 0 : 1; }

int CompareGptBootType(const char* text) {
  for (const char* guid : kBootTypes)
    if (SameGuidText(text, guid)) return 0;
  return 1;
}

const char* GptTypeName(const char* text) {
  // The result points to a constant string and must not be freed; a null text ends up as
  // "Unknown".
  for (const GptTypeRow& row : kGptTypes)
    if (SameGuidText(text, row.guid)) return row.name;
  return "Unknown";
}
