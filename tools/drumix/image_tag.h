// The block record of an image stream and its 32-byte on-stream tag.
//
// A block on the stream is the ImageTag, then (when bitmap bits > 0) the
// cluster bitmap of (bits + 7) / 8 bytes, then the data as written. All
// multi-byte tag fields are little-endian, whatever the host.
#pragma once

#include <cstddef>
#include <cstdint>

// Block kinds.
enum ImageKind : int {
  IMAGE_DATA = 0,
  IMAGE_LABEL = 1,
  IMAGE_MESSAGE = 13,
  IMAGE_INTERRUPTED = 14,
  IMAGE_END = 63,
};

inline constexpr int kImageStreamType = 1;

// The block in hand (in memory only).
struct ImageBlock {
  int type = kImageStreamType;  // stream type, always 1
  uint32_t cluster_size = 0;    // bytes
  uint32_t data_length = 0;     // bytes of stored clusters or message text, before packing
  uint32_t bitmap_bits = 0;     // clusters covered by the bitmap; 0 = no bitmap
  int compressed = 0;           // 1 when the data were written packed
  int kind = IMAGE_DATA;
  int crc_present = 0;
  double sequence = 0;          // block sequence number (exact up to 2^53)
  uint32_t crc = 0;             // CRC-32 over bitmap and data as written, 0 when absent
  uint32_t bitmap_bytes = 0;    // (bitmap bits + 7) / 8
  uint32_t empty_clusters = 0;  // clusters of the block left out
  uint32_t written_length = 0;  // bytes of data as written
  uint64_t follow_bytes = 0;    // tag_read: bitmap bytes + written length
};

// The 32-byte tag, as bytes on the stream.
struct ImageTag {
  uint8_t magic[4];        // "VanT"
  uint8_t type;            // type in bits 0-3; bit 7 = CRC present
  uint8_t cluster;         // cluster size / 512
  uint8_t kind;            // bit 6 = compressed; bits 0-5 = kind
  uint8_t check;           // XOR of bytes 4, 5, 6 and 8 to 31
  uint8_t length[4];       // data length as written
  uint8_t bitmap_bits[4];  // 0 = no bitmap
  uint8_t sequence_lo[4];
  uint8_t sequence_hi[4];
  uint8_t crc[4];          // 0 when absent
  uint8_t unpacked[4];     // "ZZZZ", or the unpacked data length when compressed
};
static_assert(sizeof(ImageTag) == 32);
static_assert(offsetof(ImageTag, type) == 4);
static_assert(offsetof(ImageTag, cluster) == 5);
static_assert(offsetof(ImageTag, kind) == 6);
static_assert(offsetof(ImageTag, check) == 7);
static_assert(offsetof(ImageTag, length) == 8);
static_assert(offsetof(ImageTag, bitmap_bits) == 12);
static_assert(offsetof(ImageTag, sequence_lo) == 16);
static_assert(offsetof(ImageTag, sequence_hi) == 20);
static_assert(offsetof(ImageTag, crc) == 24);
static_assert(offsetof(ImageTag, unpacked) == 28);

inline constexpr uint8_t kTagCrcBit = 0x80;
inline constexpr uint8_t kTagCompressedBit = 0x40;

// Fills *tag from *block, check byte included.
void tag_write(const ImageBlock* block, ImageTag* tag);
// Fills *block from *tag for a restore side: -1 when the magic differs (the
// block is then unchanged), else 0. Sets type, CRC flag, cluster size,
// compressed flag, kind, data length (the unpacked length when compressed),
// bitmap bits, CRC, written length, sequence, bitmap bytes and follow_bytes.
// Does not test the check byte (tag_check) and trusts no field: the caller
// bounds the bytes it reads by follow_bytes and by its own limits.
int tag_read(ImageBlock* block, const ImageTag* tag);
// 0 when the check byte matches, else -1.
int tag_check(const ImageTag* tag);
// The tag's size on the stream: 32.
int tag_size(void);
