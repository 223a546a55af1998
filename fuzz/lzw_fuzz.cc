// zq-fuzz-libs: zqdrumix
// blk_decompress over arbitrary bytes, with an output buffer whose size comes
// from the first input byte, then a pack and unpack round trip of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/drumix/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t cap = size > 0 ? static_cast<size_t>(data[0]) * 512 : 0;
  std::vector<unsigned char> out(cap);
  size_t n = 0;
  int rc = blk_decompress(data, size, out.data(), cap, &n);
  if (n > cap || rc < 0 || rc > 5) abort();

  iovec v{const_cast<uint8_t*>(data), size};
  std::vector<unsigned char> packed(size * 2 + 64);
  size_t len = packed.size();
  rc = blk_compress(&v, 1, packed.data(), &len);
  if (len > packed.size()) abort();
  if (rc == BLK_PACKED || rc == BLK_NO_GAIN) {
    std::vector<unsigned char> back(size + 1);
    rc = blk_decompress(packed.data(), len, back.data(), size, &n);
    if (rc != BLK_UNPACKED || n != size || (size && memcmp(back.data(), data, size) != 0)) abort();
  }
  return 0;
}
