// The scan that tells the flush blocks ending a data stream from copies of
// the pattern in the stream's own bytes, as a table: copies and runs in the
// data (whatever their length), a run at the end of what arrived (the flush
// if the channel stays quiet after it, whatever its length), a writer's
// blocks arriving together, blocks of whole copies, runs that reach over a
// block's end by a byte or two, more blocks than a writer sends, a run
// longer than any flush. For every case, what a scan of each first part of
// the bytes decides stands when the rest comes.
#include "protocol/flush_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/protocol/flush_bytes.h"

namespace {

using zqtest::Blocks;
using zqtest::Pattern;

// A run of copies of n bytes, or a writer's flush block of n bytes.
std::string Copies(size_t n) { return zqtest::Repeated(n); }

// Stream bytes that hold no character of the pattern's first three.
std::string Data(size_t n, char first = 'a') {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(first + i % 20));
  return out;
}

// The scan of the first n bytes (all of them by default).
FlushScan Scan(const std::string& bytes, size_t n = std::string::npos) {
  return ScanForFlush(reinterpret_cast<const uint8_t*>(bytes.data()), std::min(n, bytes.size()));
}

constexpr size_t kNone = static_cast<size_t>(-1);

struct Case {
  const char* name;
  std::string bytes;  // what arrived
  size_t data;        // the bytes known to be data
  size_t flush_at;    // where the flush begins if the channel stays quiet now (kNone: nowhere)
  size_t blocks;      // the writer's blocks that shows
};

TEST(FlushScan, Table) {
  const std::string p = Pattern();
  const size_t most = kFlushUndecidedMost;
  const Case cases[] = {
      // Copies and runs followed by data are data, whatever their length.
      {"no pattern", Data(1000), 1000, kNone, 0},
      {"the start of a copy at the end", Data(100) + p.substr(0, 10), 100, kNone, 0},
      {"27 bytes of a copy at the end", Data(100) + p.substr(0, 27), 100, kNone, 0},
      {"a copy followed by data", Data(100) + p + Data(50), 178, kNone, 0},
      {"a copy at the start followed by data", p + Data(50), 78, kNone, 0},
      {"27 copies followed by data", Data(100) + Copies(756) + Data(10), 866, kNone, 0},
      {"200 copies followed by data", Data(100) + Copies(5600) + Data(10), 5710, kNone, 0},
      {"a run of 768 followed by data", Data(100) + Copies(768) + Data(10), 878, kNone, 0},
      {"a run of 65536 followed by data", Data(100) + Copies(65536) + Data(10), 65646, kNone, 0},
      {"a run of 500 followed by data", Data(100) + Copies(500) + Data(10), 610, kNone, 0},
      {"a run of 127 at the end", Data(100) + Copies(127), 100, kNone, 0},
      {"four copies at the end", Data(100) + Copies(112), 100, kNone, 0},
      // A run of 128 bytes or more at the end: the flush if the channel
      // stays quiet, whatever its length.
      {"the smallest block", Data(100) + Copies(128), 100, 100, 1},
      {"a block of 500", Data(100) + Copies(500), 100, 100, 1},
      {"a block of 768", Data(100) + Copies(768), 100, 100, 1},
      {"a block of 784, whole copies", Data(100) + Copies(784), 100, 100, 1},
      {"a block of 5068, whole copies", Data(100) + Copies(5068), 100, 100, 1},
      {"a block of 65536", Data(100) + Copies(65536), 100, 100, 1},
      {"the largest block", Data(100) + Copies(122880), 100, 100, 1},
      {"the first bytes of a block", Data(100) + Copies(300), 100, 100, 1},
      {"200 copies at the end", Data(100) + Copies(5600), 100, 100, 1},
      {"a block alone", Copies(768), 0, 0, 1},
      // Copies that end where the data ends join the block.
      {"two copies at the data's end and a block of 500", Data(100) + Copies(56) + Copies(500), 100, 100, 1},
      // A run that ends inside a copy before a block is data.
      {"a run of 150 and a block of 500", Data(100) + Copies(150) + Copies(500), 250, 250, 1},
      {"a run of 150 and a block of 128 (blocks of 150 may follow)", Data(100) + Copies(150) + Copies(128),
       100, 250, 1},
      // A writer's blocks that arrived together: the flush begins with the
      // first.
      {"two blocks of 500", Data(100) + Blocks(2, 500), 100, 100, 2},
      {"three blocks of 500", Data(100) + Blocks(3, 500), 100, 100, 3},
      {"two copies and two blocks of 768", Data(100) + Copies(56) + Blocks(2, 768), 100, 156, 2},
      {"two copies and two blocks of 500", Data(100) + Copies(56) + Blocks(2, 500), 100, 156, 2},
      {"two blocks of 138 (a run two bytes over each)", Data(100) + Blocks(2, 138), 100, 100, 2},
      {"two blocks of 139 (a run two bytes over each)", Data(100) + Blocks(2, 139), 100, 100, 2},
      {"two blocks of 141 (a run a byte over each)", Data(100) + Blocks(2, 141), 100, 100, 2},
      {"two blocks of 65535", Data(100) + Blocks(2, 65535), 100, 100, 2},
      {"two blocks of 500 and the first bytes of a third", Data(100) + Blocks(2, 500) + p.substr(0, 10), 100,
       kNone, 0},
      {"two blocks of 500 and a third's first copy", Data(100) + Blocks(2, 500) + p, 100, kNone, 0},
      {"a block of 500 and the first bytes of the next", Data(100) + Copies(500) + p.substr(0, 10), 100,
       kNone, 0},
      {"a block of 500 and 100 bytes of the next", Data(100) + Copies(500) + Copies(100), 100, kNone, 0},
      {"two blocks of whole copies (280)", Data(100) + Blocks(2, 280), 100, 100, 1},
      {"three blocks of whole copies (280)", Data(100) + Blocks(3, 280), 100, 100, 1},
      {"two blocks of 500 in the data", Data(100) + Blocks(2, 500) + Data(10), 1110, kNone, 0},
      {"a run of 768 in the data, then a block of 65536", Data(100) + Copies(768) + Copies(65536), 868, 868,
       1},
      // A writer sends 13 blocks at most: a 14th before them is data, and
      // the flush is at most 13 of the largest blocks long.
      {"14 blocks of 500", Data(100) + Blocks(14, 500), 600, 600, 13},
      {"a run longer than 13 of the largest blocks", Data(100) + Copies(most + 100), 212, 212, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlushScan scan = Scan(c.bytes);
    EXPECT_EQ(scan.data, c.data);
    EXPECT_EQ(scan.candidate, c.flush_at != kNone);
    if (c.flush_at != kNone) {
      EXPECT_EQ(scan.flush_at, c.flush_at);
      EXPECT_EQ(scan.blocks, c.blocks);
    }
    EXPECT_LE(c.bytes.size() - scan.data, most);

    // What a scan of the first part decides stands when the rest comes: its
    // data stays data, and the flush it would find lies among the bytes it
    // has not decided.
    const size_t step = c.bytes.size() > 8000 ? c.bytes.size() / 100 + 1 : 1;
    for (size_t k = 0; k <= c.bytes.size(); k += step) {
      const FlushScan part = Scan(c.bytes, k);
      ASSERT_LE(part.data, scan.data) << "first " << k << " bytes";
      if (part.candidate) {
        ASSERT_GE(part.flush_at, part.data) << "first " << k << " bytes";
        ASSERT_LE(part.flush_at + kFlushSmallestBlock, k) << "first " << k << " bytes";
      }
    }
  }
}

// The reader's own block: its packet size kept between 128 and 122880.
TEST(FlushScan, BlockLength) {
  EXPECT_EQ(FlushBlockLength(0), 128u);
  EXPECT_EQ(FlushBlockLength(127), 128u);
  EXPECT_EQ(FlushBlockLength(768), 768u);
  EXPECT_EQ(FlushBlockLength(122880), 122880u);
  EXPECT_EQ(FlushBlockLength(200000), 122880u);
}

}  // namespace
