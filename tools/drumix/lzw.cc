// LZW block packer and unpacker (see lzw.h).
#include "tools/drumix/lzw.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kHashSize = 15787;  // prime
constexpr int kClearCode = 256;
constexpr int kFirstFree = 257;
constexpr int kTableFull = 1 << kBlkMaxBits;  // 8192
constexpr int kInitBits = 9;
constexpr int64_t kCheckGap = 10000;
constexpr int64_t kAnalysisBytes = 2000;
constexpr int kInitialFrequentByte = 0x20;
constexpr int kStackSize = 8000;
constexpr size_t kHeaderSize = 3;
constexpr unsigned char kMagic0 = 0x1F;
constexpr unsigned char kMagic1 = 0x9D;
constexpr unsigned char kBlockMode = 0x80;

char g_message[256];

// ---- Packer state ----------------------------------------------------------

std::unique_ptr<int32_t[]> g_hash_keys;  // key per slot, -1 when empty
uint16_t g_hash_codes[kHashSize];        // code of the string in the slot
uint16_t g_frequent_codes[kTableFull];   // code of (prefix + frequent byte), 0 when none
int64_t g_byte_counts[256];              // kept across calls
int g_frequent_byte = kInitialFrequentByte;
bool g_analysis_done;

unsigned char* g_out_start;  // start of the output (the header)
unsigned char* g_group;      // start of the group being filled
unsigned char* g_limit;      // a group may not end at or beyond this
int g_bit_offset;            // bits used in the current group
int g_width = kInitBits;     // bits per code
int g_max_code;              // largest code of this width (8192 at 13 bits)
int g_next_code = kFirstFree;
int g_result;
int64_t g_in_count;
int64_t g_out_count;
int64_t g_checkpoint;
double g_best_ratio;

// Bytes holding codes so far, a partly filled last byte included.
int64_t OutputBytes() {
  return (g_group - g_out_start) + ((g_bit_offset + 7) >> 3);
}

// Moves on to the group after the current one, stopping the packing when it
// would end at or beyond the limit.
void NextGroup() {
  g_group += g_width;
  g_bit_offset = 0;
  if (g_group >= g_limit) {
    snprintf(g_message, sizeof g_message,
             "blk_compress(): Fatal - compression exceeded output size limit [%d]\n",
             static_cast<int32_t>(OutputBytes()));
    g_result = BLK_OVERFLOW;
  }
}

// Puts one code at the current bit offset, least significant bits first. The
// bits of the current byte below the offset stay; the bytes the code reaches
// are written whole, so bits above the code are zero.
void blk_output(int code) {
  unsigned char* p = g_group + (g_bit_offset >> 3);
  int shift = g_bit_offset & 7;
  uint32_t v = static_cast<uint32_t>(code) << shift;
  int nbytes = (shift + g_width + 7) >> 3;
  p[0] = static_cast<unsigned char>((p[0] & ((1u << shift) - 1)) | (v & 0xFF));
  for (int i = 1; i < nbytes; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
  g_bit_offset += g_width;
  if (g_bit_offset == g_width * 8) NextGroup();
}

// Pads the current group with zero bytes to its full size (width bytes); does
// nothing when no code has been put into it.
void FlushGroup() {
  if (g_bit_offset == 0) return;
  int used = (g_bit_offset + 7) >> 3;
  memset(g_group + used, 0, static_cast<size_t>(g_width - used));
  NextGroup();
}

void SetWidth(int width) {
  g_width = width;
  g_max_code = width == kBlkMaxBits ? kTableFull : (1 << width) - 1;
}

// Clears the frequent-byte entries of the prefixes below `below`.
void ClearFrequentTable(int below) {
  memset(g_frequent_codes, 0, sizeof(uint16_t) * static_cast<size_t>(below));
}

void ClearHash() {
  for (int i = 0; i < kHashSize; i++) g_hash_keys[i] = -1;
}

// Counts byte c while the frequent-byte analysis runs and ends the analysis
// once more than 2,000 bytes were seen.
void AnalyseByte(int c) {
  g_byte_counts[c]++;
  if (g_in_count <= kAnalysisBytes) return;
  g_analysis_done = true;
  int best = 0;
  for (int b = 1; b < 256; b++)
    if (g_byte_counts[b] >= g_byte_counts[best]) best = b;  // ties go to the higher byte
  if (best != kInitialFrequentByte) {
    ClearFrequentTable(((g_next_code + 15) / 16) * 16);
  }
  g_frequent_byte = best;
}

// Table full: at every checkpoint compare the ratio so far with the best one;
// when it did not improve, clear the table and start again at 9 bits.
void Checkpoint() {
  g_checkpoint = g_in_count + kCheckGap;
  int64_t out = OutputBytes();
  double ratio = out > 0 ? static_cast<double>(g_in_count) / static_cast<double>(out) : 0.0;
  bool improved = ratio > g_best_ratio;
  g_best_ratio = ratio;
  if (improved) return;
  ClearHash();
  memset(g_hash_codes, 0, sizeof g_hash_codes);
  ClearFrequentTable(kTableFull);
  g_next_code = kFirstFree;
  blk_output(kClearCode);
  if (g_result != BLK_PACKED) return;
  FlushGroup();
  SetWidth(kInitBits);
}

void ResetPacker(unsigned char* out, size_t len) {
  g_result = BLK_PACKED;
  g_bit_offset = 0;
  g_in_count = 1;
  g_out_count = 0;
  g_out_start = out;
  g_limit = out + len - kBlkLimitMargin;
  g_next_code = kFirstFree;
  g_best_ratio = 0.0;
  g_checkpoint = kCheckGap;
  SetWidth(kInitBits);
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = static_cast<unsigned char>(kBlockMode | kBlkMaxBits);
  g_group = out + kHeaderSize;
  g_analysis_done = false;
  g_frequent_byte = kInitialFrequentByte;
  ClearFrequentTable(kTableFull);
  ClearHash();
}

// Packs byte c behind the current prefix `ent`; returns the new prefix.
inline int PackByte(int ent, int c) {
  g_in_count++;
  if (!g_analysis_done) AnalyseByte(c);
  if (c == g_frequent_byte && g_frequent_codes[ent] != 0) return g_frequent_codes[ent];

  int32_t key = (c << kBlkMaxBits) + ent;
  int i = key % kHashSize;
  if (g_hash_keys[i] == key) return g_hash_codes[i];
  if (g_hash_keys[i] >= 0) {
    int step = i == 0 ? 1 : kHashSize - i;
    for (;;) {
      i -= step;
      if (i < 0) i += kHashSize;
      if (g_hash_keys[i] == key) return g_hash_codes[i];
      if (g_hash_keys[i] < 0) break;
    }
  }

  // A string not in the table: send its prefix and define it.
  blk_output(ent);
  if (g_result != BLK_PACKED) return c;
  if (g_next_code > g_max_code) {
    FlushGroup();
    if (g_result != BLK_PACKED) return c;
    SetWidth(g_width + 1);
  }
  if (g_next_code < kTableFull) {
    g_hash_codes[i] = static_cast<uint16_t>(g_next_code);
    g_hash_keys[i] = key;
    if (c == g_frequent_byte) g_frequent_codes[ent] = static_cast<uint16_t>(g_next_code);
    g_next_code++;
  } else if (g_in_count >= g_checkpoint) {
    Checkpoint();
  }
  return c;
}

// ---- Unpacker state --------------------------------------------------------

uint16_t g_prefix[1 << kBlkDecodeMaxBits];
unsigned char g_suffix[1 << kBlkDecodeMaxBits];
unsigned char g_stack[kStackSize];

// Reads codes group by group, as compress(1) writes them: a group is as many
// bytes as the width has bits; a new group is loaded when the current one is
// used up, when the width grows and after CLEAR.
struct CodeReader {
  const unsigned char* p;
  const unsigned char* end;
  unsigned char group[kBlkDecodeMaxBits + 4];
  int offset = 0;  // bit offset of the next code in group
  int usable = 0;  // a code may start below this bit offset
  int width = kInitBits;
  int max_code = (1 << kInitBits) - 1;
  int max_bits = kBlkDecodeMaxBits;
  int table_size = 1 << kBlkDecodeMaxBits;
  bool clear = false;

  void SetWidth(int bits) {
    width = bits;
    max_code = bits == max_bits ? table_size : (1 << bits) - 1;
  }

  // Next code, or -1 at the end of the input.
  int blk_input(int next_free) {
    if (clear || offset >= usable || next_free > max_code) {
      if (next_free > max_code) SetWidth(width + 1);
      if (clear) {
        SetWidth(kInitBits);
        clear = false;
      }
      if (width > kBlkDecodeMaxBits) return -1;
      size_t avail = static_cast<size_t>(end - p);
      size_t take = avail < static_cast<size_t>(width) ? avail : static_cast<size_t>(width);
      memset(group, 0, sizeof group);
      memcpy(group, p, take);
      p += take;
      offset = 0;
      usable = static_cast<int>(take) * 8 - (width - 1);
      if (usable <= 0) return -1;
    }
    int byte = offset >> 3;
    uint32_t v = group[byte] | (static_cast<uint32_t>(group[byte + 1]) << 8) |
                 (static_cast<uint32_t>(group[byte + 2]) << 16);
    int code = static_cast<int>((v >> (offset & 7)) & ((1u << width) - 1));
    offset += width;
    return code;
  }
};

int Corrupt(unsigned code, unsigned next_free) {
  snprintf(g_message, sizeof g_message, "encountered corrupt data [%u > %u]", code, next_free);
  return BLK_CORRUPT;
}

}  // namespace

int blk_compress(const struct iovec* runs, int nruns, unsigned char* out, size_t* len) {
  g_message[0] = '\0';
  if (!g_hash_keys) {
    g_hash_keys.reset(new (std::nothrow) int32_t[kHashSize]);
    if (!g_hash_keys) {
      snprintf(g_message, sizeof g_message, "Not enough memory.");
      g_in_count = g_out_count = 0;
      *len = 0;
      return g_result = BLK_NO_MEMORY;
    }
  }
  if (*len <= kHeaderSize + kBlkLimitMargin) {
    // Not even the header and one group fit below the limit.
    g_in_count = g_out_count = 0;
    snprintf(g_message, sizeof g_message,
             "blk_compress(): Fatal - compression exceeded output size limit [%d]\n", 0);
    *len = 0;
    return g_result = BLK_OVERFLOW;
  }
  ResetPacker(out, *len);

  // The first byte of the input is the first prefix.
  int r = 0;
  size_t pos = 0;
  while (r < nruns && runs[r].iov_len == 0) r++;
  if (r == nruns) {
    g_in_count = 0;
    g_out_count = static_cast<int64_t>(kHeaderSize);
    *len = kHeaderSize;
    return g_result = BLK_TOO_SMALL;
  }
  int ent = static_cast<const unsigned char*>(runs[r].iov_base)[0];
  pos = 1;
  for (; r < nruns && g_result == BLK_PACKED; r++, pos = 0) {
    const unsigned char* data = static_cast<const unsigned char*>(runs[r].iov_base);
    size_t n = runs[r].iov_len;
    for (; pos < n; pos++) {
      ent = PackByte(ent, data[pos]);
      if (g_result != BLK_PACKED) break;
    }
  }
  if (g_result == BLK_PACKED) blk_output(ent);
  g_out_count = OutputBytes();
  *len = static_cast<size_t>(g_out_count);
  if (g_result == BLK_PACKED) {
    if (g_in_count <= 1)
      g_result = BLK_TOO_SMALL;
    else if (g_out_count > g_in_count)
      g_result = BLK_NO_GAIN;
  }
  return g_result;
}

int blk_decompress(const unsigned char* in, size_t inlen, unsigned char* out, size_t outcap,
                   size_t* outlen) {
  g_message[0] = '\0';
  *outlen = 0;
  if (inlen == 0) {
    snprintf(g_message, sizeof g_message, "No data to decompress [buffer size is 0]");
    return BLK_NO_DATA;
  }
  if (inlen < kHeaderSize || in[0] != kMagic0 || in[1] != kMagic1) {
    snprintf(g_message, sizeof g_message, "Data is not in compressed format");
    return BLK_NOT_COMPRESSED;
  }
  int max_bits = in[2] & 0x1F;
  bool block_mode = (in[2] & kBlockMode) != 0;
  if (max_bits > kBlkDecodeMaxBits) {
    snprintf(g_message, sizeof g_message, "Data compressed with %d bits, can only handle %d bits\n",
             max_bits, kBlkDecodeMaxBits);
    return BLK_TOO_MANY_BITS;
  }
  if (max_bits < kInitBits) {
    snprintf(g_message, sizeof g_message, "Data compressed with %d bits, needs at least %d bits\n",
             max_bits, kInitBits);
    return BLK_CORRUPT;
  }
  static bool literals_set;
  if (!literals_set) {
    for (int i = 0; i < 256; i++) g_suffix[i] = static_cast<unsigned char>(i);
    literals_set = true;
  }

  CodeReader rd;
  rd.p = in + kHeaderSize;
  rd.end = in + inlen;
  rd.max_bits = max_bits;
  rd.table_size = 1 << max_bits;
  rd.SetWidth(kInitBits);
  int next_free = block_mode ? kFirstFree : 256;
  size_t n = 0;

  int code = rd.blk_input(next_free);
  if (code < 0) return BLK_UNPACKED;
  if (code > 255) return Corrupt(static_cast<unsigned>(code), 255);
  int old_code = code;
  int fin_char = code;
  if (outcap < 1) goto too_long;
  out[n++] = static_cast<unsigned char>(code);

  while ((code = rd.blk_input(next_free)) >= 0) {
    if (code == kClearCode && block_mode) {
      next_free = kFirstFree - 1;
      rd.clear = true;
      code = rd.blk_input(next_free);
      if (code < 0) break;
    }
    int in_code = code;
    int sp = 0;
    if (code >= next_free) {
      if (code > next_free) {
        *outlen = n;
        return Corrupt(static_cast<unsigned>(code), static_cast<unsigned>(next_free));
      }
      g_stack[sp++] = static_cast<unsigned char>(fin_char);
      code = old_code;
    }
    while (code >= 256) {
      if (code > next_free) {
        *outlen = n;
        return Corrupt(static_cast<unsigned>(code), static_cast<unsigned>(next_free));
      }
      if (sp >= kStackSize - 1) {
        *outlen = n;
        snprintf(g_message, sizeof g_message,
                 "encountered corrupt data [string longer than %d bytes]", kStackSize);
        return BLK_CORRUPT;
      }
      g_stack[sp++] = g_suffix[code];
      code = g_prefix[code];
    }
    fin_char = g_suffix[code];
    g_stack[sp++] = static_cast<unsigned char>(fin_char);
    if (outcap - n < static_cast<size_t>(sp)) goto too_long;
    while (sp > 0) out[n++] = g_stack[--sp];
    if (next_free < rd.table_size) {
      g_prefix[next_free] = static_cast<uint16_t>(old_code);
      g_suffix[next_free] = static_cast<unsigned char>(fin_char);
      next_free++;
    }
    old_code = in_code;
  }
  *outlen = n;
  return BLK_UNPACKED;

too_long:
  *outlen = n;
  snprintf(g_message, sizeof g_message,
           "encountered corrupt data [unpacks to more than %zu bytes]", outcap);
  return BLK_CORRUPT;
}

const char* blk_message(void) { return g_message; }

void blk_counts(uint32_t* in, uint32_t* out) {
  if (in != nullptr) *in = static_cast<uint32_t>(g_in_count);
  if (out != nullptr) *out = static_cast<uint32_t>(g_out_count);
}

void blk_stats(void) {
  double in = static_cast<double>(g_in_count);
  double out = static_cast<double>(g_out_count);
  fprintf(stderr, "%.0f chars in, %.0f chars out, ", in, out);
  if (out > 0) fprintf(stderr, "compression factor %g\n", in / out);
  if (in > 0) {
    fprintf(stderr, "\tCompression as in compact: %5.2f%%\n", (in - out) * 100.0 / in);
    fprintf(stderr, "\tLargest code was %d (%d bits)\n", g_next_code - 1, g_width);
  }
}
