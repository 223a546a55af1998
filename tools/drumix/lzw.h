// LZW block compression in the compress(1) stream form.
//
// blk_compress packs one block, given as a gather list of memory runs, into a
// memory buffer with a hard output limit: the compress(1) header 1F 9D 8D,
// 9- to 13-bit codes packed least significant bit first, the CLEAR code and
// the padding of each group of 8 codes at every change of code width. Pad
// bytes are zero. The table is cleared by a rule of its own once it is full
// (see blk_compress), so a stream is byte-identical to compress(1) -b13 output
// only until the first clear; any compress(1)-compatible decoder reads it.
//
// blk_decompress unpacks one such block (up to 16-bit codes) into a buffer of
// known capacity.
//
// All state is static, one instance per process: the module is not
// re-entrant and not thread-safe. The hash table is allocated on the first
// blk_compress call and kept for the life of the process.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Result codes of blk_compress.
enum BlkCompressResult : int {
  BLK_PACKED = 0,     // packed; the output holds the stream
  BLK_TOO_SMALL = 1,  // fewer than two input bytes
  BLK_NO_GAIN = 2,    // more output bytes than input bytes
  BLK_OVERFLOW = 3,   // the output limit was reached (text in blk_message)
  BLK_NO_MEMORY = 4,  // no memory for the hash table (text in blk_message)
};

// Result codes of blk_decompress.
enum BlkDecompressResult : int {
  BLK_UNPACKED = 0,       // unpacked
  BLK_NO_DATA = 1,        // input length 0
  BLK_NOT_COMPRESSED = 2, // no 1F 9D magic
  BLK_TOO_MANY_BITS = 3,  // codes wider than 16 bits
  BLK_CORRUPT = 5,        // a bad code, an overlong chain or output past capacity
};

inline constexpr int kBlkMaxBits = 13;         // widest code written
inline constexpr int kBlkDecodeMaxBits = 16;   // widest code read
inline constexpr size_t kBlkLimitMargin = 13;  // room kept below the end of the output

// Packs the concatenation of the nruns runs into out. On entry *len is the
// usable size of out; packing stops with BLK_OVERFLOW when a group of codes
// would end at or beyond out + *len - 13, and a usable size of 16 bytes or
// less is refused at once with BLK_OVERFLOW. On return *len holds the number
// of output bytes, whatever the result (bytes past it are scratch). No runs,
// or fewer than two bytes in all, give BLK_TOO_SMALL. Reads the runs only;
// keeps no pointer to them or to out after the call.
int blk_compress(const struct iovec* runs, int nruns, unsigned char* out, size_t* len);

// Unpacks the stream of inlen bytes at in into out, which holds outcap bytes.
// *outlen receives the number of bytes unpacked (also those before a failure).
// A stream that would unpack to more than outcap bytes, or whose strings are
// longer than the 8,000-byte unwinding stack, is refused with BLK_CORRUPT.
int blk_decompress(const unsigned char* in, size_t inlen, unsigned char* out, size_t outcap,
                   size_t* outlen);

// The text of the last failure (empty after a successful call), in a static
// 256-byte buffer that the next blk_compress or blk_decompress call clears.
const char* blk_message(void);

// The low 32 bits of the input and output byte counts of the last
// blk_compress call (either pointer may be NULL).
void blk_counts(uint32_t* in, uint32_t* out);

// Writes the counts, ratios and largest code of the last blk_compress call to
// standard error.
void blk_stats(void);
