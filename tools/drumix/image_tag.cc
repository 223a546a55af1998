// Serialisation of the image stream tag.
#include "tools/drumix/image_tag.h"

#include <cstring>

#include "console/term/sizetext.h"

namespace {

// Turns a block record into its 32-byte tag and back, moving integers one byte at a time so that
// host byte order plays no part. tag_write computes the check byte last, from the bytes it has
// just stored. tag_read tests only the magic, so a reader calls tag_check separately.
constexpr uint8_t kMagic[4] = {'V', 'a', 'n', 'T'};
constexpr uint8_t kNoUnpacked = 0x5A;  // 'Z'

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Skips the magic and byte 7, the check byte itself, so the result is the same before and after
// that byte is filled in.
uint8_t CheckByte(const ImageTag* tag) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(tag);
  uint8_t x = b[4] ^ b[5] ^ b[6];
  for (size_t i = 8; i < sizeof(ImageTag); i++) x ^= b[i];
  return x;
}

}  // namespace

void tag_write(const ImageBlock* block, ImageTag* tag) {
  memcpy(tag->magic, kMagic, sizeof kMagic);
  tag->type = static_cast<uint8_t>((block->type & 0x0F) | (block->crc_present ? kTagCrcBit : 0));
  // One byte in units of 512: the size must be a multiple of 512 and at most 130560 to survive the
  // round trip; 4096 is stored as 8.
  tag->cluster = static_cast<uint8_t>(block->cluster_size / 512);
  tag->kind = static_cast<uint8_t>((block->kind & 0x3F) | (block->compressed ? kTagCompressedBit : 0));
  Put32(tag->length, block->written_length);
  Put32(tag->bitmap_bits, block->bitmap_bits);
  uint32_t lo = 0, hi = 0;
  DoubleToHiLo(block->sequence, &lo, &hi);
  Put32(tag->sequence_lo, lo);
  Put32(tag->sequence_hi, hi);
  Put32(tag->crc, block->crc);
  if (block->compressed)
    Put32(tag->unpacked, block->data_length);
  else
    memset(tag->unpacked, kNoUnpacked, sizeof tag->unpacked);
  tag->check = CheckByte(tag);
}

int tag_read(ImageBlock* block, const ImageTag* tag) {
  if (memcmp(tag->magic, kMagic, sizeof kMagic) != 0) return -1;
  block->type = tag->type & 0x0F;
  block->crc_present = (tag->type & kTagCrcBit) ? 1 : 0;
  block->cluster_size = static_cast<uint32_t>(tag->cluster) * 512;
  block->compressed = (tag->kind & kTagCompressedBit) ? 1 : 0;
  block->kind = tag->kind & 0x3F;
  block->written_length = Get32(tag->length);
  block->data_length = block->compressed ? Get32(tag->unpacked) : block->written_length;
  block->bitmap_bits = Get32(tag->bitmap_bits);
  block->crc = Get32(tag->crc);
  block->sequence = HiLoToDouble(Get32(tag->sequence_lo), Get32(tag->sequence_hi));
  // Widened before adding 7, since 0xFFFFFFFF bits would wrap to 6 in 32 bits and give 0 bytes
  // instead of 536870912.
  block->bitmap_bytes = static_cast<uint32_t>((static_cast<uint64_t>(block->bitmap_bits) + 7) / 8);
  block->follow_bytes = static_cast<uint64_t>(block->bitmap_bytes) + block->written_length;
  return 0;
}

int tag_check(const ImageTag* tag) { return CheckByte(tag) == tag->check ? 0 : -1; }

int tag_size(void) { return static_cast<int>(sizeof(ImageTag)); }
