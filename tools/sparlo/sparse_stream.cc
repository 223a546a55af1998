/*
 * Formats and parses the text header of a sparse-file stream, keeps the map with one bit per
 * block, and buffers stream input. A parsed header must pass virtual_header_sane before
 * virtual_file_size sees it, because the size calculation divides by bsize and multiplies without
 * further checks. Map bytes read from a stream enter a BlockMap through adopt, and
 * expected_datasize then ties that map to the file size. StreamReader hands out bytes strictly in
 * stream order, whether they come from its buffer or straight from the descriptor.
 */
#include "tools/sparlo/sparse_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqsparse {

namespace {

// Also the threshold in read_full: a request at least this large bypasses the buffer.
constexpr size_t kReadAhead = 256 * 1024;

// The header text without its NUL; at most 76 characters.
std::string header_text(const VirtualFileHeader& h) {
  char text[kHeaderBlockSize];
  int n = snprintf(text, sizeof text, "datasize=%" PRIu64 "\nmapbits=%" PRIu64 "\nbsize=%" PRIu32 "\n",
                   h.datasize, h.mapbits, static_cast<uint32_t>(h.bsize));
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return std::string();
  return std::string(text, static_cast<size_t>(n));
}

// Blanks go in first, then the text and its NUL over them. The text is always shorter than
// kHeaderBlockSize, so the NUL fits in either block type.
template <typename Block>
Block format_block(const VirtualFileHeader& h) {
  Block b;
  memset(b.text, ' ', sizeof b.text);
  std::string text = header_text(h);
  memcpy(b.text, text.data(), text.size());
  b.text[text.size()] = '\0';
  return b;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor over the header text, bounded by its end.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  void skip_space() {
    while (p < end && is_space(*p)) ++p;
  }
  bool literal(const char* word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(end - p) < n || memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  // Leading white space, then decimal digits; false when there are none or
  // the value passes max.
  bool number(uint64_t max, uint64_t* out) {
    skip_space();
    const uint8_t* start = p;
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      uint64_t d = static_cast<uint64_t>(*p - '0');
      // Tests before multiplying, so v never wraps. With max 25 and v = 2, digit 5 passes since
      // (25 - 5) / 10 is 2, while digit 6 fails since (25 - 6) / 10 is 1.
      if (v > (max - d) / 10) return false;
      v = v * 10 + d;
      ++p;
    }
    if (p == start) return false;
    *out = v;
    return true;
  }
};

}  // namespace

VirtualFileHeaderBlock format_virtual_header(const VirtualFileHeader& h) {
  return format_block<VirtualFileHeaderBlock>(h);
}

TapeBlock format_tape_block(const VirtualFileHeader& h) { return format_block<TapeBlock>(h); }

int parse_virtual_header(std::span<const uint8_t> block, VirtualFileHeader* out) {
  // Without a NUL, find answers the end of the block, which then bounds the cursor.
  const uint8_t* nul = std::find(block.data(), block.data() + block.size(), uint8_t{0});
  Cursor c{block.data(), nul};
  uint64_t v = 0;
  if (!c.literal("datasize=") || !c.number(UINT64_MAX, &v)) return 0;
  out->datasize = v;
  c.skip_space();
  if (!c.literal("mapbits=") || !c.number(UINT64_MAX, &v)) return 1;
  out->mapbits = v;
  c.skip_space();
  if (!c.literal("bsize=")) return 2;
  c.skip_space();
  bool negative = false;
  if (c.p < c.end && (*c.p == '-' || *c.p == '+')) {
    negative = *c.p == '-';
    ++c.p;
  }
  // number() skips white space itself, so without this test "bsize=- 5" would be accepted.
  if (c.p < c.end && is_space(*c.p)) return 2;  // no blank between sign and digits
  // A negative value may reach 2147483648, the magnitude of INT32_MIN, so each parsed bsize fits
  // 32 bits.
  if (!c.number(uint64_t{INT32_MAX} + (negative ? 1 : 0), &v)) return 2;
  out->bsize = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return 3;
}

bool virtual_header_sane(const VirtualFileHeader& h, std::string* why) {
  char msg[160];
  if (h.bsize <= 0 || h.bsize > int64_t{kMaxBlockSize}) {
    snprintf(msg, sizeof msg, "block size %" PRId32 " is out of range (1 to %" PRIu32 ")",
             static_cast<int32_t>(h.bsize), kMaxBlockSize);
    *why = msg;
    return false;
  }
  const uint64_t bsize = static_cast<uint64_t>(h.bsize);
  // Divides instead of multiplying, so the test itself cannot overflow. The products mapbits *
  // bsize further down and in virtual_file_size rely on it.
  if (h.mapbits > static_cast<uint64_t>(INT64_MAX) / bsize) {
    *why = "mapbits times bsize is larger than any file";
    return false;
  }
  if (map_bytes_for(h.mapbits) > kMaxMapBytes) {
    *why = "the block map would be larger than 4 GiB";
    return false;
  }
  if (h.datasize > h.mapbits * bsize) {
    *why = "datasize is larger than mapbits times bsize";
    return false;
  }
  return true;
}

uint64_t virtual_file_size(const VirtualFileHeader& h) {
  const uint64_t bsize = static_cast<uint64_t>(h.bsize);
  const uint64_t tail = h.datasize % bsize;
  // A non-zero tail means datasize is above 0, so a sane header has mapbits of at least 1 and the
  // subtraction cannot wrap. With bsize 1024, mapbits 3 and datasize 1124 the tail is 100 and the
  // size 2148.
  if (tail != 0) return (h.mapbits - 1) * bsize + tail;
  return h.mapbits * bsize;
}

int is_zero_block(const uint8_t* buf, size_t len) {
  // Word at a time, then the odd bytes.
  size_t i = 0;
  uint64_t acc = 0;
  for (; i + 32 <= len; i += 32) {
    uint64_t w[4];
    memcpy(w, buf + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) != 0) return 0;
  }
  for (; i < len; ++i) acc |= buf[i];
  return acc == 0 ? 1 : 0;
}

BlockMap::BlockMap(uint64_t mapbits) : bytes_(map_bytes_for(mapbits), 0xff), bits_(mapbits) {}

void BlockMap::clear_map_bit(uint64_t block) {
  uint64_t byte = block / 8;
  // The check works on whole bytes: a block past bits() that still falls into the last map byte
  // gets through.
  if (byte >= bytes_.size()) {
    fputs("isbitzero: fatal bounds check\n", stderr);
    exit(1);
  }
  bytes_[byte] = static_cast<uint8_t>(bytes_[byte] & ~(1u << (block % 8)));
}

void BlockMap::clear_map_bits(uint64_t first, uint64_t count) {
  if (count == 0) return;
  // Clearing the last block first ends the program on a run past the map before memset can write
  // there. For first 5 and count 20, bits 5 to 7 go singly, 8 to 23 as two bytes, and 24 singly.
  clear_map_bit(first + count - 1);  // the bounds check, once
  uint64_t b = first;
  const uint64_t end = first + count;
  for (; b < end && b % 8 != 0; ++b) clear_map_bit(b);
  if (end - b >= 8) {
    memset(bytes_.data() + b / 8, 0, static_cast<size_t>((end - b) / 8));
    b += (end - b) / 8 * 8;
  }
  for (; b < end; ++b) clear_map_bit(b);
}

int BlockMap::isbitzero(uint64_t block) const {
  uint64_t byte = block / 8;
  if (byte >= bytes_.size()) {
    fputs("isbitzero: fatal bounds check\n", stderr);
    exit(1);
  }
  return (bytes_[byte] & (1u << (block % 8))) ? 0 : 1;
}

uint64_t BlockMap::stored_blocks() const {
  uint64_t whole = bits_ / 8;
  uint64_t n = 0;
  size_t i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t w;
    memcpy(&w, bytes_.data() + i, sizeof w);
    n += static_cast<uint64_t>(std::popcount(w));
  }
  for (; i < whole; ++i) n += static_cast<uint64_t>(std::popcount(bytes_[i]));
  if (bits_ % 8 != 0) {
    // The padding bits are 1 and must not be counted. With 10 blocks, one whole byte is counted
    // above and the mask 3 keeps two bits of the next.
    unsigned mask = (1u << (bits_ % 8)) - 1;
    n += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(bytes_[whole] & mask)));
  }
  return n;
}

uint64_t BlockMap::next_stored(uint64_t from) const {
  uint64_t b = from;
  for (; b < bits_ && b % 64 != 0; ++b)
    if (bytes_[b / 8] & (1u << (b % 8))) return b;
  // Whole 64-bit words of the map, least significant byte first.
  while (b + 64 <= bits_) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | bytes_[b / 8 + static_cast<uint64_t>(i)];
    // Bit k of w stands for block b + k on any machine, so the lowest 1 bit is the nearest stored
    // block.
    if (w != 0) return b + static_cast<uint64_t>(std::countr_zero(w));
    b += 64;
  }
  for (; b < bits_; ++b)
    if (bytes_[b / 8] & (1u << (b % 8))) return b;
  return bits_;
}

// The vector must hold map_bytes_for(mapbits) bytes: stored_blocks and next_stored index it by
// bits_ without a bounds check.
void BlockMap::adopt(uint64_t mapbits, std::vector<uint8_t> bytes) {
  bits_ = mapbits;
  bytes_ = std::move(bytes);
}

// With bsize 1024, a size of 2148 and three blocks of which the middle one is empty, stored is 2
// and the answer is 1024 + 100 = 1124.
bool expected_datasize(const BlockMap& map, uint32_t bsize, uint64_t file_size, uint64_t* out) {
  const uint64_t stored = map.stored_blocks();
  const uint64_t tail = file_size % bsize;
  if (tail == 0) {
    *out = stored * bsize;
    return true;
  }
  // A short last block is always stored.
  if (map.bits() == 0 || map.isbitzero(map.bits() - 1)) return false;
  *out = (stored - 1) * bsize + tail;
  return true;
}

StreamReader::StreamReader(int fd) : fd_(fd), buf_(kReadAhead) {}

// Overwrites the buffer from its start, so call it only when pos_ equals end_. At the end of input
// or on an error both stay as they are.
ssize_t StreamReader::fill() {
  for (;;) {
    ssize_t n = read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return n;
  }
}

// An error after some bytes have arrived gives a short count instead of -1, so callers must
// compare the count with what they asked for.
ssize_t StreamReader::read_full(std::span<uint8_t> dst) {
  size_t got = 0;
  while (got < dst.size()) {
    if (pos_ == end_) {
      // Large reads go straight into the caller's buffer.
      size_t want = dst.size() - got;
      // Reached only with the buffer empty, so reading around it cannot put bytes out of order.
      if (want >= buf_.size()) {
        ssize_t n = read(fd_, dst.data() + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return got == 0 ? -1 : static_cast<ssize_t>(got);
        if (n == 0) break;
        got += static_cast<size_t>(n);
        consumed_ += static_cast<uint64_t>(n);
        continue;
      }
      ssize_t n = fill();
      if (n < 0) return got == 0 ? -1 : static_cast<ssize_t>(got);
      if (n == 0) break;
    }
    size_t take = std::min(end_ - pos_, dst.size() - got);
    memcpy(dst.data() + got, buf_.data() + pos_, take);
    pos_ += take;
    got += take;
    consumed_ += take;
  }
  return static_cast<ssize_t>(got);
}

void StreamReader::drain_input() {
  // Buffered bytes are dropped too, and none of the discarded input counts in consumed_.
  pos_ = end_ = 0;
  while (fill() > 0) pos_ = end_ = 0;
}

void widen_pipe(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);  // best effort
}

}  // namespace zqsparse
