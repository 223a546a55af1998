// The scan that tells the flush blocks ending a data stream from copies of
// the pattern in the stream's own bytes, as a table: copies and runs in the
// data, a block of the reader's size or larger, a smaller writer's block
// (decided by the quiet after it), its blocks arriving together, blocks of
// whole copies, runs that reach over a block's end by a byte or two. For
// every case, what a scan of each first part of the bytes decides stands
// when the rest comes.
#include "protocol/flush_block.h"

#include <gtest/gtest.h>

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

FlushScan Scan(const std::string& bytes, size_t block) {
  return ScanForFlush(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), block);
}

constexpr size_t kNone = static_cast<size_t>(-1);

struct Case {
  const char* name;
  size_t block;       // the reader's flush block
  std::string bytes;  // what arrived
  size_t found;       // where the flush is found (kNone: not)
  size_t data;        // else: the bytes known to be data
  size_t quiet_at;    // where the flush begins if the channel stays quiet (kNone: nowhere)
  size_t smaller;     // the writer's block the bytes show (smaller_block)
};

TEST(FlushScan, Table) {
  const std::string p = Pattern();
  const Case cases[] = {
      // Copies and runs in the data stay data.
      {"no pattern", 768, Data(1000), kNone, 1000, kNone, 0},
      {"the start of a copy at the end", 768, Data(100) + p.substr(0, 10), kNone, 100, kNone, 0},
      {"27 bytes of a copy at the end", 768, Data(100) + p.substr(0, 27), kNone, 100, kNone, 0},
      {"a copy followed by data", 768, Data(100) + p + Data(50), kNone, 178, kNone, 0},
      {"a copy at the start followed by data", 768, p + Data(50), kNone, 78, kNone, 0},
      {"27 copies followed by data", 768, Data(100) + Copies(756) + Data(10), kNone, 866, kNone, 0},
      {"200 copies followed by data, at 65536", 65536, Data(100) + Copies(5600) + Data(10), kNone, 5710,
       kNone, 0},
      {"a smaller block's run followed by data", 768, Data(100) + Copies(500) + Data(10), kNone, 610, kNone,
       0},
      {"a run of 127 at the end", 768, Data(100) + Copies(127), kNone, 100, kNone, 0},
      {"four copies at the end", 768, Data(100) + Copies(112), kNone, 100, kNone, 0},
      // A block of the reader's size, or a run as long, decides at once.
      {"a block of ours", 768, Data(100) + Copies(768), 100, 0, kNone, 0},
      {"a run as long as our block in the data", 768, Data(100) + Copies(768) + Data(10), 100, 0, kNone, 0},
      {"a larger writer's block, its first 768 bytes", 768, Data(100) + Copies(768), 100, 0, kNone, 0},
      {"a larger writer's whole block (122880 under 768)", 768, Data(100) + Copies(122880), 100, 0, kNone, 0},
      {"a block of 784 under 768", 768, Data(100) + Copies(784), 100, 0, kNone, 0},
      // A smaller writer's first block: the flush if the channel stays quiet.
      {"the smallest block (128 under 768)", 768, Data(100) + Copies(128), kNone, 100, 100, 0},
      {"a block of 500 under 768", 768, Data(100) + Copies(500), kNone, 100, 100, 0},
      {"a block of 768 under 65536", 65536, Data(100) + Copies(768), kNone, 100, 100, 0},
      {"a block of 784, whole copies, under 65536", 65536, Data(100) + Copies(784), kNone, 100, 100, 0},
      {"a block of 5068, whole copies, under 65536", 65536, Data(100) + Copies(5068), kNone, 100, 100, 0},
      {"a block of 65535 under 65536", 65536, Data(100) + Copies(65535), kNone, 100, 100, 0},
      {"the first bytes of a smaller block", 65536, Data(100) + Copies(300), kNone, 100, 100, 0},
      {"a block alone", 65536, Copies(768), kNone, 0, 0, 0},
      // Copies that end where the data ends join the block.
      {"two copies at the data's end and a block of 500", 768, Data(100) + Copies(56) + Copies(500), kNone,
       100, 100, 0},
      // A run that ends inside a copy before a block is data.
      {"a run of 150 and a block of 500", 768, Data(100) + Copies(150) + Copies(500), kNone, 100, 250, 500},
      {"a run of 150 and a block of 128", 768, Data(100) + Copies(150) + Copies(128), kNone, 100, 250, 128},
      // A smaller writer's blocks that arrived together.
      {"two blocks of 500 under 65536", 65536, Data(100) + Blocks(2, 500), kNone, 100, 100, 500},
      {"two copies and two blocks of 768 under 65536", 65536, Data(100) + Copies(56) + Blocks(2, 768), kNone,
       100, 156, 768},
      {"two blocks of 138 (a run two bytes over each)", 768, Data(100) + Blocks(2, 138), kNone, 100, 100,
       138},
      {"two blocks of 139 (a run two bytes over each)", 768, Data(100) + Blocks(2, 139), kNone, 100, 100,
       139},
      {"two blocks of 141 (a run a byte over each)", 768, Data(100) + Blocks(2, 141), kNone, 100, 100, 141},
      {"two blocks of 500 and the first bytes of a third", 65536,
       Data(100) + Blocks(2, 500) + p.substr(0, 10), kNone, 100, kNone, 0},
      {"a block of 500 and the first bytes of the next", 65536, Data(100) + Copies(500) + p.substr(0, 10),
       kNone, 100, kNone, 0},
      {"a block of 500 and 100 bytes of the next", 65536, Data(100) + Copies(500) + Copies(100), kNone, 100,
       kNone, 0},
      {"three blocks of 500", 65536, Data(100) + Blocks(3, 500), 100, 0, kNone, 500},
      {"two blocks of 500 and a third's first copy", 65536, Data(100) + Blocks(2, 500) + p, 100, 0, kNone,
       500},
      {"two blocks of whole copies (280 under 768)", 768, Data(100) + Blocks(2, 280), kNone, 100, 100, 0},
      {"three blocks of whole copies (280 under 768)", 768, Data(100) + Blocks(3, 280), 100, 0, kNone, 0},
      {"two blocks of 500 in the data", 65536, Data(100) + Blocks(2, 500) + Data(10), kNone, 1110, kNone, 0},
      {"a block of 768 in the data, then a block of ours", 65536, Data(100) + Copies(768) + Copies(65536),
       868, 0, kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlushScan scan = Scan(c.bytes, c.block);
    EXPECT_EQ(scan.found, c.found != kNone);
    EXPECT_EQ(scan.data, c.found != kNone ? c.found : c.data);
    EXPECT_EQ(scan.quiet, c.quiet_at != kNone);
    if (c.quiet_at != kNone) EXPECT_EQ(scan.quiet_at, c.quiet_at);
    EXPECT_EQ(scan.smaller_block, c.smaller);
    // Once the channel stayed quiet: the quiet verdict is the flush; any
    // other verdict stands.
    const FlushScan quiet = FlushAtQuiet(scan);
    EXPECT_EQ(quiet.found, c.found != kNone || c.quiet_at != kNone);
    if (c.found == kNone && c.quiet_at != kNone) EXPECT_EQ(quiet.data, c.quiet_at);
    if (c.found != kNone || c.quiet_at == kNone) EXPECT_EQ(quiet.data, scan.data);

    // What a scan of the first part decides stands when the rest comes:
    // its data stays data, and a flush found stays where it was.
    const size_t step = c.bytes.size() > 8000 ? 97 : 1;
    for (size_t k = 0; k <= c.bytes.size(); k += step) {
      const FlushScan part = Scan(c.bytes.substr(0, k), c.block);
      ASSERT_LE(part.data, scan.data) << "first " << k << " bytes";
      if (part.found) {
        ASSERT_TRUE(scan.found) << "first " << k << " bytes";
        ASSERT_EQ(part.data, scan.data) << "first " << k << " bytes";
      }
      if (part.quiet) ASSERT_GE(part.quiet_at, part.data) << "first " << k << " bytes";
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
