// zq-fuzz-libs: zqdrumix
// A restore side's walk over an image stream of arbitrary bytes: tag_read and
// tag_check on each 32-byte tag, the following bytes bounded by follow_bytes,
// and packed data blocks unpacked into a buffer of the tag's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/drumix/image_tag.h"
#include "tools/drumix/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= sizeof(ImageTag)) {
    ImageTag tag;
    memcpy(&tag, data + pos, sizeof tag);
    pos += sizeof tag;
    ImageBlock b;
    if (tag_read(&b, &tag) != 0 || tag_check(&tag) != 0) break;
    if (b.follow_bytes > size - pos) break;
    const uint8_t* body = data + pos + b.bitmap_bytes;
    if (b.compressed && b.data_length <= (1u << 20)) {
      std::vector<unsigned char> out(b.data_length);
      size_t n = 0;
      blk_decompress(body, b.written_length, out.data(), out.size(), &n);
      if (n > out.size()) abort();
    }
    pos += b.follow_bytes;
    if (b.kind == IMAGE_END) break;
  }
  return 0;
}
