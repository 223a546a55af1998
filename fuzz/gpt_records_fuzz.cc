// zq-fuzz-libs: zqgpt
// The partition table records: the input is the start of a disk (MBR, GPT
// header at byte 512, entry array where the header puts it).
#include <cstddef>
#include <cstdint>

#include "console/disk/partition_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kSectorSize) {
    volatile unsigned sink = HasMbrSignature(data);
    for (int i = 0; i < kMbrEntries; i++) sink = sink + MbrEntryAt(data, i).Count();
  }
  IsGptLayout(data, size);
  GptHeader header;
  if (!GptHeaderAt(data, size, &header) || CheckGptHeader(header) != GptCheck::kOk) return 0;
  uint64_t offset = header.EntryLba() * kSectorSize;
  if (offset > size) return 0;
  const uint8_t* array = data + offset;
  size_t len = size - offset;
  if (len > header.EntryArrayBytes()) len = header.EntryArrayBytes();
  GptArrayCrcMatches(header, array, len);
  for (uint32_t i = 0; i < header.EntryCount(); i++) {
    GptEntry e;
    if (!GptEntryAt(array, len, header.EntrySize(), i, &e)) break;
    char type[kGuidTextLength + 1];
    FormatGuid(type, e.type_guid);
    if (CompareNullGuid(type) == 0) continue;
    GptTypeName(type);
    CompareGptBootType(type);
  }
  return 0;
}
