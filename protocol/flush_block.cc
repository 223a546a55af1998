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
constexpr size_t kSmallestBlock = 128;
constexpr size_t kLargestBlock = 122880;

// Whether a copy of the pattern begins at the offset: none, a whole one, or
// one cut by the end of the bytes.
enum class CopyAt { kNone, kWhole, kCut };

CopyAt CopyStartsAt(const uint8_t* bytes, size_t at, size_t n) {
  const size_t k = std::min(kPattern, n - at);
  if (memcmp(bytes + at, FLUSH_STRING, k) != 0) return CopyAt::kNone;
  return k == kPattern ? CopyAt::kWhole : CopyAt::kCut;
}

// The length of the run of the repeated pattern from the offset (where a
// whole copy begins) up to the first byte that breaks it, or up to n.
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

// The longest end of the bytes that begins the pattern (fewer than 28).
size_t CopyStartAtEnd(const uint8_t* bytes, size_t n) {
  for (size_t k = std::min(n, kPattern - 1); k > 0; --k)
    if (memcmp(bytes + n - k, FLUSH_STRING, k) == 0) return k;
  return 0;
}

// The offset of a copy that begins within the last two bytes of a run ending
// at end, or right after it (at most one can: the pattern begins with two
// characters and a third that it holds nowhere else), and what is there.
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

enum class Verdict { kData, kFlush, kOpen };

// Where a smaller writer's flush begins: at, in blocks of length bytes.
struct Blocks {
  size_t at = 0;
  size_t length = 0;
};

// The blocks of length w (the last of them ending at last_end) whose first
// lies in the run that begins at c and breaks at second: the first block
// begins w before second, at a whole number of copies from c (the copies
// before it are data). False when the run cannot hold such a block.
bool FirstBlockInRun(size_t c, size_t second, size_t w, Blocks* blocks) {
  if (w < kSmallestBlock || w > second - c || (second - w - c) % kPattern != 0) return false;
  blocks->at = second - w;
  blocks->length = w;
  return true;
}

// The second rule: the run from c to end (a broken run, shorter than the
// reader's block) holds a first block of a smaller writer, the next block
// follows at once, and the start of a third follows that. The first block
// begins at a copy of the run, so the copies before it are data. Open: more
// bytes decide; where the next block reaches the end of the bytes and is 128
// bytes or more, *quiet holds where the flush begins if nothing more comes
// (that block is the writer's last, and its length the writer's block).
Verdict TwoBlocks(const uint8_t* bytes, size_t n, size_t c, size_t end, size_t block, Blocks* flush,
                  Blocks* quiet) {
  size_t second = 0;
  const CopyAt copy = CopyAtSeam(bytes, end, n, &second);
  if (copy == CopyAt::kNone || second - c < kSmallestBlock) return Verdict::kData;
  if (copy == CopyAt::kCut) return Verdict::kOpen;
  const size_t end2 = second + RunLength(bytes, second, n);
  // A run at the second copy as long as a block of ours is the flush by
  // itself: the run before it is data.
  if (end2 - second >= block) return Verdict::kData;
  if (end2 == n) {
    const size_t last = n - second;
    if (last >= kSmallestBlock && !FirstBlockInRun(c, second, last, quiet)) *quiet = {second, last};
    return Verdict::kOpen;
  }
  size_t third = 0;
  const CopyAt next = CopyAtSeam(bytes, end2, n, &third);
  if (next == CopyAt::kNone) return Verdict::kData;
  if (next == CopyAt::kCut) return Verdict::kOpen;
  return FirstBlockInRun(c, second, third - second, flush) ? Verdict::kFlush : Verdict::kData;
}

}  // namespace

size_t FlushBlockLength(int netpacket) {
  if (netpacket < static_cast<int>(kSmallestBlock)) return kSmallestBlock;
  if (netpacket > static_cast<int>(kLargestBlock)) return kLargestBlock;
  return static_cast<size_t>(netpacket);
}

size_t FlushScanReach(size_t block) {
  // Two runs shorter than a block and the third block's first copy.
  return 2 * block + kPattern;
}

FlushScan ScanForFlush(const uint8_t* bytes, size_t n, size_t block) {
  block = std::max(block, kSmallestBlock);
  size_t pos = 0;
  for (;;) {
    const void* hit = pos < n ? memmem(bytes + pos, n - pos, FLUSH_STRING, kPattern) : nullptr;
    if (hit == nullptr) return {n - CopyStartAtEnd(bytes + pos, n - pos), false, 0};
    const size_t c = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    const size_t end = c + RunLength(bytes, c, n);
    if (end - c >= block) return {c, true, 0};
    if (end == n) {
      // A run up to the end: the flush if nothing follows and it can be a
      // block.
      FlushScan open{c, false, 0};
      if (n - c >= kSmallestBlock) {
        open.quiet = true;
        open.quiet_at = c;
      }
      return open;
    }
    Blocks flush;
    Blocks quiet;
    switch (TwoBlocks(bytes, n, c, end, block, &flush, &quiet)) {
      case Verdict::kFlush:
        return {flush.at, true, flush.length};
      case Verdict::kOpen:
        return {c, false, quiet.length, quiet.length > 0, quiet.at};
      case Verdict::kData:
        break;
    }
    // Every copy in the run begins at a whole number of copies from c and
    // ends it at the same byte; the next copy can begin in its last two.
    pos = end - 2;
  }
}

FlushScan FlushAtQuiet(const FlushScan& scan) {
  if (scan.found || !scan.quiet) return scan;
  return {scan.quiet_at, true, scan.smaller_block};
}
