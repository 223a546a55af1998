// The flush pattern and the recognition of the flush blocks that end a data
// stream.
#include "protocol/flush_block.h"

#include <algorithm>
#include <cstring>

char FLUSH_STRING[29];
int FLUSH_STRING_LENGTH = 28;

namespace {

// The pattern, masked so that it appears nowhere whole in the binary; the
// key is read through a volatile so the compiler cannot fold it back.
const unsigned char kMaskedPattern[28] = {0x70, 0x70, 0x0e, 0x28, 0x35, 0x2c, 0x7a, 0x1c, 0x36, 0x2f,
                                          0x29, 0x32, 0x7a, 0x18, 0x36, 0x35, 0x39, 0x31, 0x7a, 0x0a,
                                          0x3b, 0x2e, 0x2e, 0x3f, 0x28, 0x34, 0x70, 0x70};
volatile unsigned char g_pattern_key = 0x5a;

constexpr size_t kPattern = sizeof kMaskedPattern;

// The pattern repeated over 256 copies, for comparing runs in large pieces.
constexpr size_t kImage = 256 * kPattern;
uint8_t g_image[kImage];

struct FlushStringInit {
  FlushStringInit() {
    unsigned char key = g_pattern_key;
    for (size_t i = 0; i < kPattern; ++i) FLUSH_STRING[i] = static_cast<char>(kMaskedPattern[i] ^ key);
    FLUSH_STRING[kPattern] = '\0';
    for (size_t i = 0; i < kImage; ++i) g_image[i] = static_cast<uint8_t>(FLUSH_STRING[i % kPattern]);
  }
} g_flush_string_init;
constexpr size_t kSmallestBlock = kFlushSmallestBlock;
constexpr size_t kLargestBlock = kFlushLargestBlock;
constexpr size_t kNone = static_cast<size_t>(-1);

// Whether a copy of the pattern begins at the offset: none, a whole one, or
// one cut by the end of the bytes.
enum class CopyAt { kNone, kWhole, kCut };

CopyAt CopyStartsAt(const uint8_t* bytes, size_t at, size_t n) {
  const size_t k = std::min(kPattern, n - at);
  if (memcmp(bytes + at, FLUSH_STRING, k) != 0) return CopyAt::kNone;
  return k == kPattern ? CopyAt::kWhole : CopyAt::kCut;
}

// The length of the run of the repeated pattern from the offset (where a
// copy begins) up to the first byte that breaks it, or up to n.
size_t RunLength(const uint8_t* bytes, size_t at, size_t n) {
  size_t i = at;
  while (i < n) {
    const size_t k = std::min(kImage, n - i);
    if (memcmp(bytes + i, g_image, k) != 0) {
      size_t j = 0;
      while (bytes[i + j] == g_image[j]) ++j;
      return i + j - at;
    }
    i += k;
  }
  return n - at;
}

// Whether the length bytes from the offset are the pattern repeated from its
// first byte (a block of that length, or its first bytes).
bool Repeats(const uint8_t* bytes, size_t at, size_t length) {
  return RunLength(bytes, at, at + length) == length;
}

// The longest end of the bytes that begins the pattern (fewer than 28).
size_t CopyStartAtEnd(const uint8_t* bytes, size_t n) {
  for (size_t k = std::min(n, kPattern - 1); k > 0; --k)
    if (memcmp(bytes + n - k, FLUSH_STRING, k) == 0) return k;
  return 0;
}

// The offset of a copy that begins within the last two bytes of a run ending
// at end (before n), or right after it (at most one whole copy can: the
// pattern begins with two characters and a third that it holds nowhere
// else), and what is there.
CopyAt CopyAtSeam(const uint8_t* bytes, size_t end, size_t n, size_t* at) {
  for (size_t q = end - 2; q <= end; ++q) {
    const CopyAt copy = CopyStartsAt(bytes, q, n);
    if (copy != CopyAt::kNone) {
      *at = q;
      return copy;
    }
  }
  return CopyAt::kNone;
}

// The first whole copy at or after c from which a first block of at least
// least bytes ends at second, no longer than the largest block: a whole
// number of copies from c. kNone where the run from c to second is too
// short.
size_t FirstBlockStart(size_t c, size_t second, size_t least) {
  const size_t over = second - c > kLargestBlock ? second - c - kLargestBlock : 0;
  const size_t start = c + (over + kPattern - 1) / kPattern * kPattern;
  return second - start >= std::max(least, kSmallestBlock) ? start : kNone;
}

// Where the flush may begin in a run from c that breaks at end (before n):
// as the first of a writer's blocks, each followed at once by the next, up
// to the end of the bytes. The first block ends in the run's last two bytes
// or right after it, a whole number of copies from c (copies before it are
// data); the next ones are as long as the second. kNone where the bytes
// show the run is not such a block. Where what follows cannot show it yet
// (the second block, or the copy that begins the third, reaches the end of
// the bytes), the earliest start it may have.
size_t ChainStart(const uint8_t* bytes, size_t n, size_t c, size_t end) {
  size_t second = 0;
  const CopyAt copy = CopyAtSeam(bytes, end, n, &second);
  if (copy == CopyAt::kNone) return kNone;
  if (copy == CopyAt::kCut) return FirstBlockStart(c, second, 0);
  const size_t end2 = second + RunLength(bytes, second, n);
  if (end2 == n) return FirstBlockStart(c, second, n - second);
  size_t third = 0;
  const CopyAt next = CopyAtSeam(bytes, end2, n, &third);
  if (next == CopyAt::kNone) return kNone;
  if (next == CopyAt::kCut) return FirstBlockStart(c, second, end2 - second - 2);
  const size_t w = third - second;
  if (w < kSmallestBlock || w > kLargestBlock || w > second - c || (second - w - c) % kPattern != 0)
    return kNone;
  size_t blocks = 2;
  for (size_t q = third; q < n; q += w)
    if (++blocks > kFlushMostBlocks || !Repeats(bytes, q, std::min(w, n - q))) return kNone;
  return second - w;
}

// The first whole copy from the offset on that begins a run reaching the end
// of the bytes, or kNone.
size_t RunToTheEnd(const uint8_t* bytes, size_t n, size_t from) {
  for (size_t pos = from;;) {
    const void* hit = pos < n ? memmem(bytes + pos, n - pos, FLUSH_STRING, kPattern) : nullptr;
    if (hit == nullptr) return kNone;
    const size_t c = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    const size_t end = c + RunLength(bytes, c, n);
    if (end == n) return c;
    pos = end - 2;
  }
}

// The first whole copy at or after c that leaves at most the undecided most
// of a run up to n.
size_t WithinMost(size_t c, size_t n) {
  const size_t over = n - c > kFlushUndecidedMost ? n - c - kFlushUndecidedMost : 0;
  return c + (over + kPattern - 1) / kPattern * kPattern;
}

// Where the stream's undecided bytes begin: the first offset from which the
// bytes may still be the first bytes of the flush.
size_t UndecidedFrom(const uint8_t* bytes, size_t n) {
  for (size_t pos = 0;;) {
    const void* hit = pos < n ? memmem(bytes + pos, n - pos, FLUSH_STRING, kPattern) : nullptr;
    if (hit == nullptr) return n - CopyStartAtEnd(bytes + pos, n - pos);
    const size_t c = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    const size_t end = c + RunLength(bytes, c, n);
    if (end == n) return WithinMost(c, n);
    const size_t start = ChainStart(bytes, n, c, end);
    if (start != kNone) return start;
    // Every copy in the run begins at a whole number of copies from c and
    // ends it at the same byte; the next copy can begin in its last two.
    pos = end - 2;
  }
}

}  // namespace

size_t FlushBlockLength(int netpacket) {
  if (netpacket < static_cast<int>(kSmallestBlock)) return kSmallestBlock;
  if (netpacket > static_cast<int>(kLargestBlock)) return kLargestBlock;
  return static_cast<size_t>(netpacket);
}

FlushScan ScanForFlush(const uint8_t* bytes, size_t n) {
  FlushScan scan;
  scan.data = UndecidedFrom(bytes, n);
  const size_t last = RunToTheEnd(bytes, n, scan.data);
  if (last == kNone || n - last < kSmallestBlock) return scan;
  // The run that reaches the end is the writer's last block; its earlier
  // blocks, of the same length, may lie before it.
  const size_t length = n - last;
  scan.candidate = true;
  scan.flush_at = WithinMost(last, n);
  scan.blocks = 1;
  if (length % kPattern == 0 || length > kLargestBlock) return scan;
  scan.block = length;
  while (scan.blocks < kFlushMostBlocks && scan.flush_at >= scan.data + length &&
         Repeats(bytes, scan.flush_at - length, length)) {
    scan.flush_at -= length;
    ++scan.blocks;
  }
  return scan;
}
