// LZW block packer and unpacker (see lzw.h).
#include "tools/drumix/lzw.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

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

// The string table: a string is a prefix code and one more byte, its key
// (byte << 13) + prefix. An open-addressing hash of codes finds the code of a
// key; the key of each code sits in a table of its own, so that a probe loads
// the code at once and checks the key beside it. Which slot a string takes
// changes no output byte. With it the frequent-byte table: for each prefix,
// the code of the prefix followed by the frequent byte, or 0.
constexpr int kSlotBits = 17;
constexpr uint32_t kSlots = 1u << kSlotBits;  // at most a sixteenth in use
struct StringTable {
  uint16_t slot[kSlots];          // code, 0 when empty
  uint32_t key_of[kTableFull];    // key of each code in the table
  uint16_t frequent[kTableFull];  // code of (prefix + frequent byte), 0 when none
};

std::unique_ptr<StringTable> g_table;  // allocated on the first call
int64_t g_byte_counts[256];            // kept across calls

// Of the last call, for blk_counts and blk_stats.
int g_width = kInitBits;  // bits per code at the end
int g_next_code = kFirstFree;
int g_result;
int64_t g_in_count;
int64_t g_out_count;

// A scattered slot number for each byte value (splitmix64 of the value).
struct ByteSlots {
  uint32_t of[256];
};
constexpr ByteSlots MakeByteSlots() {
  ByteSlots m{};
  uint64_t x = 0;
  for (int i = 0; i < 256; i++) {
    x += 0x9E3779B97F4A7C15u;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    m.of[i] = static_cast<uint32_t>((z ^ (z >> 31)) >> (64 - kSlotBits));
  }
  return m;
}
constexpr ByteSlots kByteSlots = MakeByteSlots();

// Home slot of a string: its byte's slot number with the prefix mixed in by
// one exclusive or, so that the slot is known one step after the prefix.
inline uint32_t HomeSlot(uint32_t byte, uint32_t prefix) { return kByteSlots.of[byte] ^ prefix; }

// Clears the frequent-byte entries of the prefixes below `below`.
void ClearFrequentTable(StringTable* t, int below) {
  memset(t->frequent, 0, sizeof(uint16_t) * static_cast<size_t>(below));
}

// Puts codes into the output, least significant bit first, in groups of 8
// codes of the current width (as many bytes as the width has bits). Codes
// gather in a 64-bit accumulator and go out 4 bytes at a time, never past
// the end of the group in hand, so the output is written byte for byte as
// if each code had been stored on its own.
class CodeWriter {
 public:
  CodeWriter(unsigned char* out, size_t len)
      : start_(out), at_(out + kHeaderSize), limit_(out + len - kBlkLimitMargin) {}

  int width() const { return width_; }
  void SetWidth(int width) { width_ = width; }

  // Puts one code; false when the group it completes reaches the limit
  // (packing stops there).
  bool Put(uint32_t code) {
    acc_ |= static_cast<uint64_t>(code) << acc_bits_;
    acc_bits_ += width_;
    if (acc_bits_ >= 32) {
      Store(4);
      acc_ >>= 32;
      acc_bits_ -= 32;
    }
    if (--left_ != 0) return true;
    Store(acc_bits_ >> 3);  // a full group ends on a byte boundary
    return NextGroup();
  }

  // Pads the group in hand with zero bytes to its full size; nothing when
  // no code is in it. false when the next group would start at the limit.
  bool FlushGroup() {
    if (left_ == kGroupCodes) return true;
    int used = ((kGroupCodes - left_) * width_ + 7) >> 3;  // bytes holding codes
    Store((acc_bits_ + 7) >> 3);
    memset(at_, 0, static_cast<size_t>(width_ - used));
    at_ += width_ - used;
    return NextGroup();
  }

  // Puts the bits still held into the output (the last byte zero-padded).
  void Finish() {
    Store((acc_bits_ + 7) >> 3);
    acc_ = 0;
    acc_bits_ = 0;
  }

  // Bytes holding codes so far, a partly filled last byte included.
  int64_t OutputBytes() const { return (at_ - start_) + ((acc_bits_ + 7) >> 3); }

 private:
  static constexpr int kGroupCodes = 8;

  // Writes the low n bytes of the accumulator (n <= 4) and moves past them.
  void Store(int n) {
    if (n == 4) {
      unsigned char b[4] = {static_cast<unsigned char>(acc_), static_cast<unsigned char>(acc_ >> 8),
                            static_cast<unsigned char>(acc_ >> 16), static_cast<unsigned char>(acc_ >> 24)};
      memcpy(at_, b, 4);
    } else {
      for (int i = 0; i < n; i++) at_[i] = static_cast<unsigned char>(acc_ >> (8 * i));
    }
    at_ += n;
  }
  bool NextGroup() {
    acc_ = 0;
    acc_bits_ = 0;
    left_ = kGroupCodes;
    return at_ < limit_;
  }

  unsigned char* start_;  // the header
  unsigned char* at_;     // where the accumulator's bits go
  unsigned char* limit_;  // a group may not end at or beyond this
  uint64_t acc_ = 0;
  int acc_bits_ = 0;
  int left_ = kGroupCodes;  // codes still to go into the group in hand
  int width_ = kInitBits;
};

int MaxCode(int width) { return width == kBlkMaxBits ? kTableFull : (1 << width) - 1; }

// Packs the runs from the second byte on. The state lives in locals, so
// that the output writes cannot be taken to change it, and the bytes are
// taken in segments: the first 2,000 (the frequent-byte analysis) and then
// whole runs, each through the same loop.
void PackRuns(const struct iovec* runs, int nruns, int r, size_t pos, unsigned char* out, size_t len) {
  StringTable* const t = g_table.get();
  CodeWriter w(out, len);
  bool overflow = false;
  int64_t in_count = 1;  // bytes before the segment in hand
  int64_t checkpoint = kCheckGap;
  double best_ratio = 0.0;
  uint32_t next_code = kFirstFree;
  uint32_t max_code = MaxCode(kInitBits);
  uint32_t frequent_byte = kInitialFrequentByte;
  bool analysis_done = false;
  uint32_t ent = static_cast<const unsigned char*>(runs[r].iov_base)[0];

  for (; r < nruns && !overflow; r++, pos = 0) {
    const unsigned char* p = static_cast<const unsigned char*>(runs[r].iov_base) + pos;
    const unsigned char* const end = static_cast<const unsigned char*>(runs[r].iov_base) + runs[r].iov_len;
    while (p < end && !overflow) {
      const unsigned char* seg_end = end;
      if (!analysis_done) {
        if (in_count == kAnalysisBytes) {
          // The next byte ends the analysis: the most frequent byte (ties to
          // the higher value) gets the shortcut table from it on.
          g_byte_counts[*p]++;
          analysis_done = true;
          uint32_t best = 0;
          for (uint32_t b = 1; b < 256; b++)
            if (g_byte_counts[b] >= g_byte_counts[best]) best = b;
          if (best != kInitialFrequentByte) ClearFrequentTable(t, static_cast<int>((next_code + 15) / 16 * 16));
          frequent_byte = best;
        } else if (end - p > kAnalysisBytes - in_count) {
          seg_end = p + (kAnalysisBytes - in_count);
        }
      }
      const unsigned char* const seg_start = p;
      for (; p < seg_end; p++) {
        const uint32_t c = *p;
        if (c == frequent_byte) {
          uint32_t f = t->frequent[ent];
          if (f != 0) {
            ent = f;
            continue;
          }
        }
        const uint32_t key = (c << kBlkMaxBits) + ent;
        uint32_t i = HomeSlot(c, ent);
        uint32_t code;
        while ((code = t->slot[i]) != 0 && t->key_of[code] != key) i = (i + 1) & (kSlots - 1);
        if (code != 0) {
          ent = code;
          continue;
        }

        // A string not in the table: send its prefix and define it.
        if (!w.Put(ent)) {
          overflow = true;
          break;
        }
        if (next_code > max_code) {
          if (!w.FlushGroup()) {
            overflow = true;
            break;
          }
          w.SetWidth(w.width() + 1);
          max_code = MaxCode(w.width());
        }
        if (next_code < kTableFull) {
          t->slot[i] = static_cast<uint16_t>(next_code);
          t->key_of[next_code] = key;
          if (c == frequent_byte) t->frequent[ent] = static_cast<uint16_t>(next_code);
          next_code++;
        } else if (int64_t count = in_count + (p - seg_start) + 1; count >= checkpoint) {
          // Table full: at every checkpoint compare the ratio so far with
          // the best one; when it did not improve, clear the table and start
          // again at 9 bits.
          checkpoint = count + kCheckGap;
          int64_t so_far = w.OutputBytes();
          double ratio = so_far > 0 ? static_cast<double>(count) / static_cast<double>(so_far) : 0.0;
          bool improved = ratio > best_ratio;
          best_ratio = ratio;
          if (!improved) {
            memset(t->slot, 0, sizeof t->slot);
            ClearFrequentTable(t, kTableFull);
            next_code = kFirstFree;
            if (!w.Put(kClearCode)) {
              overflow = true;
              break;
            }
            bool flushed = w.FlushGroup();
            w.SetWidth(kInitBits);
            max_code = MaxCode(kInitBits);
            if (!flushed) {
              overflow = true;
              break;
            }
          }
        }
        ent = c;
      }
      // On an overflow p is the byte that stopped the packing: it counts.
      const unsigned char* const done = p + (overflow ? 1 : 0);
      if (!analysis_done)
        for (const unsigned char* q = seg_start; q < done; q++) g_byte_counts[*q]++;
      in_count += done - seg_start;
    }
  }
  if (!overflow && !w.Put(ent)) overflow = true;
  w.Finish();
  if (overflow) {
    snprintf(g_message, sizeof g_message,
             "blk_compress(): Fatal - compression exceeded output size limit [%d]\n",
             static_cast<int32_t>(w.OutputBytes()));
  }
  g_next_code = static_cast<int>(next_code);
  g_width = w.width();
  g_result = overflow ? BLK_OVERFLOW : BLK_PACKED;
  g_in_count = in_count;
  g_out_count = w.OutputBytes();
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
  if (!g_table) {
    g_table.reset(new (std::nothrow) StringTable);
    if (!g_table) {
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
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = static_cast<unsigned char>(kBlockMode | kBlkMaxBits);
  g_next_code = kFirstFree;
  g_width = kInitBits;
  ClearFrequentTable(g_table.get(), kTableFull);
  memset(g_table->slot, 0, sizeof g_table->slot);

  // The first byte of the input is the first prefix.
  int r = 0;
  while (r < nruns && runs[r].iov_len == 0) r++;
  if (r == nruns) {
    g_in_count = 0;
    g_out_count = static_cast<int64_t>(kHeaderSize);
    *len = kHeaderSize;
    return g_result = BLK_TOO_SMALL;
  }
  PackRuns(runs, nruns, r, 1, out, *len);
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
