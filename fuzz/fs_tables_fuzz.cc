// zq-fuzz-libs: zqmd
// The readers of the mount table and the swap list (fstab goes through the
// same mount-table reader), and the superblock fields of every type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/filesys_linux.h"

namespace {

// Reads the bytes as a table with `read` until it ends (bounded: every
// answer but 0 consumes input).
template <typename Read>
void ReadAll(const uint8_t* data, size_t size, Read read) {
  std::vector<uint8_t> copy(data, data + size);
  FILE* f = fmemopen(copy.data(), copy.size() + (copy.empty() ? 1 : 0), "r");
  if (f == nullptr) return;
  for (int i = 0; i < 100000; i++) {
    filesystem fs;
    if (read(f, &fs) == 0) break;
  }
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAll(data, size, ReadMnttabEntry);
  ReadAll(data, size, ReadSwapsEntry);
  for (const SuperblockLayout* layout : {&kExt2Layout, &kReiserfsLayout, &kXfsLayout, &kSwapLayout}) {
    std::vector<uint8_t> block(layout->length, 0);
    for (size_t i = 0; i < size && i < block.size(); i++) block[i] = data[i];
    filesystem fs;
    TakeIdentity(*layout, block.data(), &fs);
    if (fs.volname.size() > layout->label_len) __builtin_trap();
    Ext2BlockMagic(block.data());
    XfsBlockMagic(block.data());
  }
  return 0;
}
