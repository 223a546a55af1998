// sparlo | unsparlo: round trips over sparse files (checked with cmp, du and
// SEEK_DATA), the stream bytes, compare mode, and every way a stream can be
// bad.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tests/tools/tool_run.h"
#include "tools/sparlo/sparse_stream.h"

using zqtest::Q;
using zqtest::RunBash;
using zqtest::RunResult;
using zqtest::TempDir;

namespace {

// Runs the built sparlo and unsparlo binaries through bash and judges them by exit status, printed
// text, stream bytes and restored files. A Shape describes a sparse file, MakeFile creates it, and
// ExpectedHoles and ExpectHoles work out and verify which ranges must still be holes after a
// restore. HeaderBlock and StreamOfBytes build streams independently of the tools, to compare with
// or to feed in damaged form. The last tests call the zqsparse library directly. Each test works
// in a temporary directory of its own.
const std::string kSparlo = ZQ_BINARY_DIR "/tools/sparlo/sparlo";
const std::string kUnsparlo = ZQ_BINARY_DIR "/tools/sparlo/unsparlo";

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

// A range of the source file that is really written; whatever no extent covers stays a hole.
struct Extent {
  uint64_t off;
  uint64_t len;
  bool zeros = false;  // written zeros (allocated, but empty blocks to sparlo)
};

// Extents must end within size: MakeFile sets the length first, and a write past it would make the
// file longer than the tests assume. They may overlap or come in any order.
struct Shape {
  const char* name;
  uint64_t size;
  std::vector<Extent> extents;
};

// Non-zero bytes that depend on the offset.
uint8_t DataByte(uint64_t off) { return static_cast<uint8_t>((off * 131 + off / 977) % 251 + 1); }

// The assertions return from this helper only, not from the test that called it.
void MakeFile(const std::string& path, const Shape& shape) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Sets the length without writing, so the file starts as one single hole. O_TRUNC has already
  // dropped the blocks of an earlier shape at the same path.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(shape.size)), 0);
  for (const Extent& e : shape.extents) {
    std::string bytes(e.len, '\0');
    if (!e.zeros) {
      for (uint64_t i = 0; i < e.len; ++i) bytes[i] = static_cast<char>(DataByte(e.off + i));
    }
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(e.off)),
              static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

// Disk space in use rather than length; st_blocks counts units of 512 bytes whatever the file
// system's block size. A failed stat gives the largest value, so an upper bound on a missing
// output file does not pass by accident.
uint64_t Allocated(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size);
}

// Every 4 KiB-aligned stretch of a zero gap in the shape that must be a hole
// after a restore with this block size.
std::vector<std::pair<uint64_t, uint64_t>> ExpectedHoles(const Shape& shape, uint64_t bsize) {
  // Written zeros are left out here, so they join the gaps around them: sparlo goes by content,
  // and such a range must come back as a hole.
  std::vector<Extent> data;
  for (const Extent& e : shape.extents) {
    if (!e.zeros) data.push_back(e);
  }
  std::sort(data.begin(), data.end(), [](const Extent& a, const Extent& b) { return a.off < b.off; });
  // Whole blocks only; a trailing hole ends in the one zero byte written.
  uint64_t limit = shape.size / bsize * bsize;
  // A short last block is always stored, so holes end at the last whole block. If the size is an
  // exact multiple, the closing zero byte occupies the end instead: 1 MiB in blocks of 1024 gives
  // a limit of 1048575.
  if (limit == shape.size && limit > 0) limit -= 1;
  std::vector<std::pair<uint64_t, uint64_t>> holes;
  uint64_t at = 0;
  auto add = [&](uint64_t a, uint64_t b) {
    b = std::min(b, limit);
    // Rounds inwards to 4096, so partly used file-system blocks are not claimed as holes. In
    // "hole-at-end" the gap from 10000 to 2 MiB becomes 12288 to 2093056.
    uint64_t A = (a + 4095) / 4096 * 4096;
    uint64_t B = b / 4096 * 4096;
    // Gaps with fewer than three whole 4 KiB pieces are not checked. Adding to A instead of
    // subtracting from B keeps the unsigned arithmetic right when the limit has pushed B below A.
    if (B >= A + 3 * 4096) holes.emplace_back(A, B);
  };
  for (const Extent& e : data) {
    if (e.off > at) add(at, e.off);
    // The maximum keeps the position from moving back when one extent lies inside an earlier one.
    at = std::max(at, e.off + e.len);
  }
  if (shape.size > at) add(at, shape.size);
  return holes;
}

void ExpectHoles(const std::string& path, const std::vector<std::pair<uint64_t, uint64_t>>& holes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (auto [a, b] : holes) {
    // SEEK_DATA returns the first data at or after a, and fails with ENXIO when there is none up
    // to the end of the file. The range is a hole if that data begins at b or later. The temporary
    // directory must therefore lie on a file system that reports holes.
    off_t d = lseek(fd, static_cast<off_t>(a), SEEK_DATA);
    bool hole = (d < 0 && errno == ENXIO) || static_cast<uint64_t>(d) >= b;
    EXPECT_TRUE(hole) << "data at " << d << " inside the hole " << a << ".." << b;
  }
  close(fd);
}

// A stream built by hand: header text, NUL, blanks to 128 bytes, then the rest.
std::string HeaderBlock(const std::string& text) {
  std::string block = text;
  block.push_back('\0');
  // The header used in HeaderAndMapBytes has 35 characters, so with the NUL 92 blanks follow. A
  // text longer than 127 characters would lose its end here.
  block.resize(128, ' ');
  return block;
}

// Built once and shared by the round-trip and stream tests. The sizes cover no blocks at all,
// exact multiples of the block size and short last blocks, with and without data in them.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"empty", 0, {}},
      {"only-holes", 1 * MiB, {}},
      {"only-holes-short-tail", 1 * MiB + 300, {}},
      {"one-byte", 1, {{0, 1}}},
      {"short-zero-file", 100, {}},
      {"hole-at-start", 1 * MiB + 777, {{1 * MiB - 5000, 5777}}},
      {"hole-at-end", 2 * MiB, {{0, 10000}}},
      {"no-holes", 100003, {{0, 100003}}},
      {"mixed",
       900123,
       {{0, 3000}, {3000, 67000, true}, {200000, 5000}, {700001, 99}, {900122, 1}}},
      {"data-and-hole-ends-short", 3 * MiB + 4095, {{65536, 4096}, {2 * MiB, 1}}},
  };
  return shapes;
}

}  // namespace

TEST(SparseRoundTrip, ShapesBlockSizesAndTapeBlock) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  // The output is not removed between rounds, so a restore must also shed the length and blocks of
  // a larger file left by the round before.
  const std::string out = dir.file("out");
  for (const Shape& shape : Shapes()) {
    MakeFile(src, shape);
    for (uint64_t bsize : {512u, 1024u, 4096u}) {
      for (bool tape : {false, true}) {
        SCOPED_TRACE(std::string(shape.name) + " bsize " + std::to_string(bsize) + (tape ? " -t" : ""));
        std::string b = bsize == 1024 ? "" : " -b " + std::to_string(bsize);  // 1024 is the default
        std::string t = tape ? " -t" : "";
        RunResult r = RunBash(kSparlo + b + t + " " + Q(src) + " | " + kUnsparlo + t + " " + Q(out));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Size mismatch"), std::string::npos) << r.out;
        RunResult c = RunBash("cmp " + Q(src) + " " + Q(out));
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(FileSize(out), shape.size);
        // Nothing is allocated that the source did not have, beyond the one
        // file-system block of a closing zero byte.
        EXPECT_LE(Allocated(out), Allocated(src) + 4096);
        ExpectHoles(out, ExpectedHoles(shape, bsize));
      }
    }
  }
}

TEST(SparseRoundTrip, OneGibibyteFileKeepsItsHoles) {
  TempDir dir("sparlo");
  const std::string src = dir.file("big");
  const std::string stream = dir.file("stream");
  const std::string out = dir.file("out");
  // Seven stored blocks of 1024: four for the first 4096 bytes, two for the 1000 bytes that start
  // 100 into a block and cross its end, and one for the last ten bytes.
  const Shape shape{"1GiB", 1024 * MiB, {{0, 4096}, {512 * MiB + 100, 1000}, {1024 * MiB - 10, 10}}};
  MakeFile(src, shape);
  RunResult r = RunBash(kSparlo + " -v " + Q(src) + " >" + Q(stream) + " && " + kUnsparlo + " -v -f " +
                        Q(stream) + " " + Q(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Total blocks: 1048576"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total blocks of actual data: 7"), std::string::npos) << r.out;
  // Header, map of 1 Mi bits, seven blocks.
  EXPECT_EQ(FileSize(stream), 128 + 128 * KiB + 7 * KiB);
  EXPECT_EQ(RunBash("cmp " + Q(src) + " " + Q(out)).status, 0);
  RunResult du = RunBash("du -k " + Q(out) + " | cut -f1");
  ASSERT_EQ(du.status, 0);
  EXPECT_LE(std::stoul(du.out), 64u) << "du -k says " << du.out;
  ExpectHoles(out, ExpectedHoles(shape, 1024));
}

TEST(SparseStream, HeaderAndMapBytes) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  // Blocks: data, hole, hole, data, data, hole, hole, hole, short data.
  MakeFile(src, {"pattern", 8 * KiB + 100, {{0, 10}, {3 * KiB + 5, 1}, {4 * KiB, 1024}, {8 * KiB, 100}}});
  // Three full blocks and the short one give 3 * 1024 + 100 = 3172 bytes of data; nine blocks
  // cover 8 KiB + 100.
  const std::string header = HeaderBlock("datasize=3172\nmapbits=9\nbsize=1024\n");
  RunResult r = RunBash(kSparlo + " " + Q(src) + " > " + Q(dir.file("s")));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string s = zqtest::ReadFile(dir.file("s"));
  ASSERT_EQ(s.size(), 128u + 2 + 3172);
  EXPECT_EQ(s.substr(0, 128), header);
  // LSB first: blocks 0, 3 and 4 -> 0x19; block 8 and the unused bits -> 0xff.
  EXPECT_EQ(static_cast<uint8_t>(s[128]), 0x19);
  EXPECT_EQ(static_cast<uint8_t>(s[129]), 0xff);
  // The stored blocks in file order.
  std::string src_bytes = zqtest::ReadFile(src);
  EXPECT_EQ(s.substr(130, 1024), src_bytes.substr(0, 1024));
  // The short block 8 is the fourth one stored, so it follows three full blocks after the 130
  // bytes of header and map.
  EXPECT_EQ(s.substr(130 + 3 * 1024, 100), src_bytes.substr(8 * 1024, 100));

  // With -t: a 512-byte tape block whose first 128 bytes are the header block.
  r = RunBash(kSparlo + " -t " + Q(src) + " > " + Q(dir.file("t")));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string t = zqtest::ReadFile(dir.file("t"));
  ASSERT_EQ(t.size(), 512u + s.size());
  EXPECT_EQ(t.substr(0, 128), header);
  EXPECT_EQ(t.substr(128, 384), std::string(384, ' '));
  EXPECT_EQ(t.substr(512), s);

  // The same numbers through the library's formatter and parser.
  zqsparse::VirtualFileHeader h;
  ASSERT_EQ(zqsparse::parse_virtual_header(
                {reinterpret_cast<const uint8_t*>(header.data()), header.size()}, &h),
            3);
  EXPECT_EQ(h.datasize, 3172u);
  EXPECT_EQ(h.mapbits, 9u);
  EXPECT_EQ(h.bsize, 1024);
  // The header holds no file size; it follows from the other numbers. 3172 leaves 100 over a
  // multiple of 1024, so the last of the nine blocks has 100 bytes and the file 8 * 1024 + 100.
  EXPECT_EQ(zqsparse::virtual_file_size(h), 8 * KiB + 100);
  EXPECT_EQ(std::string(zqsparse::format_virtual_header(h).text, 128), header);
}

// The stream of a file read block by block, built here from its bytes.
std::string StreamOfBytes(const std::string& bytes, uint64_t bsize) {
  const uint64_t size = bytes.size();
  const uint64_t mapbits = (size + bsize - 1) / bsize;
  // Starts with every bit set and clears those of empty blocks, which leaves the unused bits of
  // the last byte at 1 as the format wants. An empty file has no map bytes.
  std::string map((mapbits + 7) / 8, '\xff');
  std::string blocks;
  for (uint64_t b = 0; b < mapbits; ++b) {
    std::string block = bytes.substr(b * bsize, bsize);
    // A short last block counts as stored even if it is all zeros, so a file of 100 zero bytes
    // gives a datasize of 100 and a map of 0xff.
    if (block.size() == bsize && block.find_first_not_of('\0') == std::string::npos) {
      map[b / 8] = static_cast<char>(map[b / 8] & ~(1 << (b % 8)));
    } else {
      blocks += block;
    }
  }
  return HeaderBlock("datasize=" + std::to_string(blocks.size()) + "\nmapbits=" + std::to_string(mapbits) +
                     "\nbsize=" + std::to_string(bsize) + "\n") +
         map + blocks;
}

// sparlo passes over the holes the file system reports: its stream is the
// one reading every block gives, for holes and data that do not line up with
// the blocks, written zeros and block sizes that are not powers of two.
TEST(SparseStream, HolesGiveTheSameStreamAsReadingEveryBlock) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  std::vector<Shape> shapes = Shapes();
  // The first extent puts one byte on each side of 1 MiB, so with blocks of 65536 it touches both
  // block 15 and block 16. The written zeros after it leave a hole of content that the file system
  // reports as data.
  shapes.push_back({"zeros-between-and-across-holes",
                    5 * MiB + 1234,
                    {{1 * MiB - 1, 2}, {1 * MiB + 1, 300000, true}, {2 * MiB + 4095, 8193}, {3 * MiB, 65536, true},
                     {5 * MiB, 1234}}});
  for (const Shape& shape : shapes) {
    MakeFile(src, shape);
    const std::string bytes = zqtest::ReadFile(src);
    ASSERT_EQ(bytes.size(), shape.size);
    for (uint64_t bsize : {512u, 1024u, 3000u, 65536u}) {
      SCOPED_TRACE(std::string(shape.name) + " bsize " + std::to_string(bsize));
      RunResult r = RunBash(kSparlo + " -b " + std::to_string(bsize) + " " + Q(src) + " >" + Q(dir.file("s")));
      ASSERT_EQ(r.status, 0) << r.out;
      // Compared inside EXPECT_TRUE so that a mismatch does not print the streams, which can be
      // megabytes long.
      EXPECT_TRUE(zqtest::ReadFile(dir.file("s")) == StreamOfBytes(bytes, bsize));
    }
  }
}

// Runs of stored blocks that unsparlo restores with one write, cut short at
// every kind of place: the blocks that arrived whole, and a part of a block,
// are in the file; the end is reported.
TEST(UnsparloStream, StreamsCutInsideARunKeepWhatArrived) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  // 1024-byte blocks: 0-9 data, a hole, 11-1500 data, holes, a short data block.
  MakeFile(src, {"runs", 2000 * KiB + 300, {{0, 10 * KiB}, {11 * KiB, 1490 * KiB}, {2000 * KiB, 300}}});
  const std::string stream = dir.file("stream");
  ASSERT_EQ(RunBash(kSparlo + " " + Q(src) + " >" + Q(stream)).status, 0);
  const std::string bytes = zqtest::ReadFile(src);
  // 2001 bits round up to 251 bytes. Added to c.blocks * 1024 + c.part, this is the exact place of
  // the cut.
  const uint64_t head = 128 + 251;  // header block and map of 2001 bits
  const std::string out = dir.file("out");
  // Stored blocks are not file blocks: block 10 is a hole, so the eleventh stored block is file
  // block 11. With 11 whole blocks the file ends at 12 KiB, and with 10 blocks and 1023 bytes at
  // 11 KiB + 1023. After 1500 blocks comes the long hole, so a single byte more would move the end
  // to just past 2000 KiB.
  struct Case {
    uint64_t blocks;  // whole stored blocks in the stream
    uint64_t part;    // and bytes of the next
    uint64_t length;  // of the file restored: holes before the cut are not written
  } cases[] = {
      {0, 1, 1},
      {3, 0, 3 * KiB},
      {3, 500, 3 * KiB + 500},
      {10, 0, 10 * KiB},
      {10, 1023, 11 * KiB + 1023},
      {11, 0, 12 * KiB},
      {700, 0, 701 * KiB},
      {1023, 1, 1024 * KiB + 1},
      {1500, 0, 1501 * KiB},
      {1500, 299, 2000 * KiB + 299},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks and " + std::to_string(c.part));
    RunResult r = RunBash("head -c " + std::to_string(head + c.blocks * KiB + c.part) + " " + Q(stream) + " | " +
                          kUnsparlo + " " + Q(out));
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Premature end of input data"), std::string::npos) << r.out;
    EXPECT_TRUE(zqtest::ReadFile(out) == bytes.substr(0, c.length)) << FileSize(out) << " bytes";
  }
  // The complete stream is restored over the file left by the last cut, which must not show in the
  // result.
  RunResult r = RunBash(kUnsparlo + " -f " + Q(stream) + " " + Q(out) + " && cmp " + Q(src) + " " + Q(out));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(SparseStream, TapeBlockOnlyWithTapeOnBothSides) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 50 * KiB + 3, {{10 * KiB, 3000}}});
  // The tape block begins with a valid header, so without -t the reader gets past it and takes the
  // blanks that follow for the map. Their bits do not fit the datasize. Only the status is checked
  // here.
  RunResult r = RunBash(kSparlo + " -t " + Q(src) + " | " + kUnsparlo + " " + Q(dir.file("a")));
  EXPECT_EQ(r.status, 1) << r.out;
  // The other way round, -t takes the first 512 bytes for the tape block, and what comes next is
  // file data instead of a header.
  r = RunBash(kSparlo + " " + Q(src) + " | " + kUnsparlo + " -t " + Q(dir.file("b")));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Invalid virtual file header"), std::string::npos) << r.out;
}

TEST(Sparlo, FileSizeOptionForDevicesOnly) {
  TempDir dir("sparlo");
  // A character device has size 0: -s gives the size. All blocks but the
  // short last one are empty.
  RunResult r = RunBash(kSparlo + " -s 10000 /dev/zero | " + kUnsparlo + " " + Q(dir.file("z")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nSparlo: using file size of 10000k\n"), std::string::npos) << r.out;
  EXPECT_EQ(FileSize(dir.file("z")), 10000u);
  EXPECT_EQ(RunBash("cmp -n 10000 /dev/zero " + Q(dir.file("z"))).status, 0);

  // A regular file's own size wins.
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 5000, {{0, 10}}});
  // Process substitution needs bash. The first sparlo's messages are dropped, so the comparison
  // covers only the two streams.
  r = RunBash("cmp <(" + kSparlo + " -s 99999 " + Q(src) + " 2>/dev/null) <(" + kSparlo + " " + Q(src) + ")");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Sparlo, Failures) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 5000, {{0, 10}}});
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {Q(dir.file("missing")), 1, "Can't stat \"" + dir.file("missing") + "\""},
      {"", 1, "Can't stat \"No filename specified!!\""},
      {"-v", 1, "Can't stat \"No filename specified!!\""},
      {Q(src) + " >/dev/full", 4, "Error writing output..."},
      {"-t " + Q(src) + " >/dev/full", 4, "Error writing output..."},
      {"-b 0 " + Q(src), 1, "block size 0 is out of range"},
      {"-b 99999999999 " + Q(src), 1, "out of range"},
      {"-b 12k " + Q(src), 1, "decimal number"},
      {"-b", 1, "-b needs a value"},
      {"-s -5 " + Q(src), 1, "decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Rows that send the stream to /dev/full bring their own redirection. For the others the
    // stream is thrown away, so that r.out holds only messages.
    std::string redirect = c.args.find('>') == std::string::npos ? " >/dev/null" : "";
    RunResult r = RunBash(kSparlo + " " + c.args + redirect);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Grouped letters; the value words follow in order.
  RunResult r = RunBash(kSparlo + " -vbt 2048 " + Q(src) + " | " + kUnsparlo + " -t " + Q(dir.file("g")) +
                        " && cmp " + Q(src) + " " + Q(dir.file("g")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("using blocksize of 2048"), std::string::npos) << r.out;
}

TEST(UnsparloCompare, FindsTheFirstDifference) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 1 * MiB + 10, {{0, 2000}, {300 * KiB, 5000}, {1 * MiB, 10}}});
  // The result is the end of the first differing block in kilobytes, rounded up. Offset 1030 with
  // blocks of 512 is in block 2, which ends at 1.5 KiB, so 2 is reported; offset 4095 with blocks
  // of 4096 gives 4. The exit status is the same number up to 254, which keeps 255 free for
  // failures such as a short copy.
  struct Case {
    const char* name;
    uint64_t bsize;
    int64_t flip;  // offset of the changed byte in the copy; -1 none; -2 the copy is cut
    int status;
    std::string result;
  } cases[] = {
      {"same", 1024, -1, 0, "0\n"},
      {"first block", 1024, 5, 1, "1\n"},
      {"first block 4k", 4096, 4095, 4, "4\n"},
      // Block 255 ends at 256 KiB: the status would wrap to 0; it is clamped.
      {"in a hole at 255K", 1024, 255 * KiB + 7, 254, "256\n"},
      {"stored block at 300K", 1024, 300 * KiB + 4999, 254, "305\n"},
      {"short last block", 1024, 1 * MiB + 9, 254, "1025\n"},
      // Blocks below a kilobyte still give a non-zero result.
      {"512-byte blocks, block 0", 512, 0, 1, "1\n"},
      {"512-byte blocks, block 2", 512, 1030, 2, "2\n"},
      {"copy cut short", 1024, -2, 255, "-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir.file("copy");
    const std::string stream = dir.file("stream");
    ASSERT_EQ(RunBash(kSparlo + " -b " + std::to_string(c.bsize) + " " + Q(src) + " >" + Q(stream) +
                      " 2>/dev/null && cp --sparse=always " + Q(src) + " " + Q(copy))
                  .status,
              0);
    if (c.flip >= 0) {
      int fd = open(copy.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      uint8_t b = 0;
      ASSERT_EQ(pread(fd, &b, 1, c.flip), 1);
      // Flipping a bit changes the byte whatever it was, so the same step works for stored data
      // and for the zeros of a hole.
      b ^= 0x40;
      ASSERT_EQ(pwrite(fd, &b, 1, c.flip), 1);
      close(fd);
    } else if (c.flip == -2) {
      // 600 KiB lies in the hole between the stored range at 300 KiB and the last ten bytes, so
      // the comparison meets the end of the copy where the stream has no data to offer.
      ASSERT_EQ(truncate(copy.c_str(), 600 * KiB), 0);
    }
    const std::string result = dir.file("result");
    // The result goes to descriptor 3 and from there to a file of its own, apart from the messages
    // in r.out.
    RunResult r = RunBash(kUnsparlo + " -T -v -o 3 " + Q(copy) + " 3>" + Q(result) + " <" + Q(stream));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(zqtest::ReadFile(result), c.result);
    if (c.status != 0 && c.status != 255) {
      // The expected result ends in a newline, which is cut off before it is looked for inside the
      // message.
      EXPECT_NE(r.out.find("Bytes differ at kilobyte " + c.result.substr(0, c.result.size() - 1) + " \n"),
                std::string::npos)
          << r.out;
    }
  }
  // -c names the result descriptor as -o does.
  const std::string copy = dir.file("copy");
  ASSERT_EQ(RunBash("cp " + Q(src) + " " + Q(copy)).status, 0);
  RunResult r = RunBash(kSparlo + " " + Q(src) + " | " + kUnsparlo + " -T -c 5 " + Q(copy) + " 5>" +
                        Q(dir.file("r5")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(zqtest::ReadFile(dir.file("r5")), "0\n");
}

TEST(UnsparloStream, TruncatedStreamsAreRejected) {
  TempDir dir("sparlo");
  const std::string src = dir.file("src");
  // 5 blocks of 1024: data, hole, data, hole, short data (100 bytes).
  MakeFile(src, {"x", 4 * KiB + 100, {{0, 1024}, {2 * KiB, 1024}, {4 * KiB, 100}}});
  const std::string stream = dir.file("stream");
  ASSERT_EQ(RunBash(kSparlo + " -t " + Q(src) + " >" + Q(stream)).status, 0);
  // Tape block, header block, one map byte for five bits, and 1024 + 1024 + 100 bytes of data.
  const uint64_t full = 512 + 128 + 1 + 2148;
  ASSERT_EQ(FileSize(stream), full);
  // Streams that break off before the map is complete exit with 1. From 641 bytes on the header
  // and map are whole, restoring has begun, and the status becomes 255.
  struct Case {
    uint64_t keep;
    int status;
    const char* message;
  } cases[] = {
      {0, 1, "Invalid virtual file header"},
      {300, 1, "Invalid virtual file header"},
      {512 + 127, 1, "Invalid virtual file header"},
      {512 + 128, 1, "Bad read of virtual file map"},
      {512 + 129, 255, "Premature end of input data"},
      {512 + 129 + 1000, 255, "Premature end of input data"},
      {512 + 129 + 2048, 255, "Premature end of input data"},
      {full - 1, 255, "Premature end of input data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    RunResult r = RunBash("head -c " + std::to_string(c.keep) + " " + Q(stream) + " | " + kUnsparlo + " -t " +
                          Q(dir.file("out")));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  RunResult r = RunBash("cat " + Q(stream) + " | " + kUnsparlo + " -t " + Q(dir.file("out")) + " && cmp " +
                        Q(src) + " " + Q(dir.file("out")));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(UnsparloStream, BadHeadersAndMapsAreRejectedBeforeTheTargetIsTouched) {
  TempDir dir("sparlo");
  const std::string target = dir.file("target");
  const std::string two_blocks(2048, 'x');
  // The numbers sit just past the limits. 4294968320 is 2 to the power 32 plus 1024 and would pass
  // for 1024 if cut to 32 bits. 3000 bytes cannot come from two blocks of 1024. A datasize of 1124
  // needs a short last block of 100 bytes, yet map 0x03 marks the third block empty. 100000 bits
  // need 12500 bytes of map, of which 100 arrive.
  struct Case {
    const char* name;
    std::string stream;
    const char* message;
  } cases[] = {
      {"empty", "", "Invalid virtual file header"},
      {"garbage", HeaderBlock("hello world"), "Invalid virtual file header"},
      {"no bsize", HeaderBlock("datasize=0\nmapbits=0\n"), "Invalid virtual file header"},
      {"no digits", HeaderBlock("datasize=\nmapbits=0\nbsize=1024\n"), "Invalid virtual file header"},
      {"bsize 0", HeaderBlock("datasize=0\nmapbits=8\nbsize=0\n") + "\xff", "block size 0 is out of range"},
      {"bsize negative", HeaderBlock("datasize=0\nmapbits=8\nbsize=-1024\n") + "\xff",
       "block size -1024 is out of range"},
      {"bsize too big", HeaderBlock("datasize=0\nmapbits=1\nbsize=67108865\n") + "\xff", "out of range"},
      {"bsize past 32 bits", HeaderBlock("datasize=0\nmapbits=1\nbsize=4294968320\n"), "Invalid virtual file header"},
      {"datasize past 64 bits", HeaderBlock("datasize=18446744073709551616\nmapbits=1\nbsize=1024\n"),
       "Invalid virtual file header"},
      {"size overflows", HeaderBlock("datasize=0\nmapbits=18446744073709551615\nbsize=1024\n"),
       "larger than any file"},
      {"huge map", HeaderBlock("datasize=0\nmapbits=4611686018427387904\nbsize=1\n"), "larger than 4 GiB"},
      {"datasize beyond the blocks", HeaderBlock("datasize=3000\nmapbits=2\nbsize=1024\n") + "\xff" + two_blocks,
       "datasize is larger than mapbits times bsize"},
      {"map announces more blocks than datasize",
       HeaderBlock("datasize=1024\nmapbits=2\nbsize=1024\n") + "\x03" + two_blocks,
       "block map does not match"},
      {"map announces fewer blocks than datasize",
       HeaderBlock("datasize=2048\nmapbits=2\nbsize=1024\n") + "\x01" + two_blocks,
       "block map does not match"},
      {"short last block marked empty",
       HeaderBlock("datasize=1124\nmapbits=3\nbsize=1024\n") + "\x03" + two_blocks,
       "block map does not match"},
      {"map cut short", HeaderBlock("datasize=0\nmapbits=100000\nbsize=1024\n") + std::string(100, '\0'),
       "Bad read of virtual file map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done by one stream cannot hide or cause a failure in
    // the next. Both modes must leave it as it is.
    ASSERT_TRUE(zqtest::WriteFile(target, "precious"));
    ASSERT_TRUE(zqtest::WriteFile(dir.file("stream"), c.stream));
    for (const char* mode : {"", "-T "}) {
      RunResult r = RunBash(kUnsparlo + " " + mode + Q(target) + " <" + Q(dir.file("stream")));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_EQ(zqtest::ReadFile(target), "precious");
    }
  }
}

TEST(UnsparloStream, FailuresDrainTheInput) {
  TempDir dir("sparlo");
  // A bad header: the writer still finishes without SIGPIPE.
  RunResult r = RunBash("head -c 20000000 /dev/zero | " + kUnsparlo + " " + Q(dir.file("out")) +
                        "; echo \"status ${PIPESTATUS[*]}\"");
  EXPECT_NE(r.out.find("status 0 1\n"), std::string::npos) << r.out;

  // A write error on the target: 255, and the writer finishes too.
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 8 * MiB, {{0, 8 * MiB}}});
  // Opening /dev/full works and every write to it fails with ENOSPC, so the error comes at the
  // first block, after the header and map were accepted.
  r = RunBash(kSparlo + " " + Q(src) + " | " + kUnsparlo + " /dev/full; echo \"status ${PIPESTATUS[*]}\"");
  EXPECT_NE(r.out.find("status 0 255\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("unsparlo: Error writing virtual file at offset 0K\nThe reason was No space left on device"),
            std::string::npos)
      << r.out;

  // A target that cannot be opened: 3, input drained.
  r = RunBash(kSparlo + " " + Q(src) + " | " + kUnsparlo + " " + Q(dir.file("no/such/dir")) +
              "; echo \"status ${PIPESTATUS[*]}\"");
  EXPECT_NE(r.out.find("status 0 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Can't open virtual file: " + dir.file("no/such/dir") +
                       "\nTry checking spelling or permissions\n"),
            std::string::npos)
      << r.out;
}

TEST(UnsparloStream, CommandLine) {
  TempDir dir("sparlo");
  RunResult r = RunBash(kUnsparlo + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  r = RunBash(kUnsparlo + " -f " + Q(dir.file("missing")) + " " + Q(dir.file("out")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error opening " + dir.file("missing")), std::string::npos) << r.out;
  // The input is opened before the target, so a mistyped stream name leaves no empty file behind.
  EXPECT_FALSE(zqtest::PathExists(dir.file("out")));
  // An unknown option is only reported.
  const std::string src = dir.file("src");
  MakeFile(src, {"x", 3000, {{1500, 10}}});
  r = RunBash(kSparlo + " " + Q(src) + " | " + kUnsparlo + " -Z -d -d " + Q(dir.file("out")) + " && cmp " +
              Q(src) + " " + Q(dir.file("out")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Block size (backed up with): 1024 bytes"), std::string::npos) << r.out;
}

TEST(SparseStreamLibrary, BlockMapBits) {
  zqsparse::BlockMap map(11);
  ASSERT_EQ(map.bytes().size(), 2u);
  // A new map has all blocks stored. The five unused bits of its second byte are set as well, but
  // they do not count.
  EXPECT_EQ(map.stored_blocks(), 11u);
  map.clear_map_bit(0);
  map.clear_map_bit(9);
  EXPECT_EQ(map.bytes()[0], 0xfe);
  EXPECT_EQ(map.bytes()[1], 0xfd);
  EXPECT_EQ(map.isbitzero(0), 1);
  EXPECT_EQ(map.isbitzero(1), 0);
  EXPECT_EQ(map.isbitzero(9), 1);
  EXPECT_EQ(map.stored_blocks(), 9u);
  // 16 is the first bit beyond the two bytes. EXPECT_EXIT runs the call in a child process,
  // because the failed check ends the program.
  EXPECT_EXIT(map.isbitzero(16), testing::ExitedWithCode(1), "isbitzero: fatal bounds check");
}

TEST(SparseStreamLibrary, BlockMapRanges) {
  // The values lie around multiples of 8 and 64, where a range begins or ends inside a byte or a
  // longer word, or fills it exactly. Combinations that would run past the map are skipped, since
  // they end the process.
  for (uint64_t bits : {1u, 8u, 63u, 64u, 65u, 200u, 1000u}) {
    for (uint64_t first : {0u, 1u, 7u, 8u, 63u, 64u, 130u}) {
      for (uint64_t count : {0u, 1u, 7u, 8u, 9u, 64u, 129u}) {
        if (first + count > bits) continue;
        SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(first) + " " + std::to_string(count));
        zqsparse::BlockMap map(bits);
        map.clear_map_bits(first, count);
        for (uint64_t b = 0; b < bits; ++b) ASSERT_EQ(map.isbitzero(b), b >= first && b < first + count) << b;
        EXPECT_EQ(map.stored_blocks(), bits - count);
        // Compares next_stored with a plain walk over the bits. If no stored block is left it
        // returns the number of bits, and starting at that number is allowed too.
        for (uint64_t from = 0; from <= bits; ++from) {
          uint64_t want = from;
          while (want < bits && map.isbitzero(want)) ++want;
          ASSERT_EQ(map.next_stored(from), want) << from;
        }
      }
    }
  }
  zqsparse::BlockMap map(16);
  // Bits 10 to 16 would be cleared, one more than the map has.
  EXPECT_EXIT(map.clear_map_bits(10, 7), testing::ExitedWithCode(1), "isbitzero: fatal bounds check");
}

TEST(SparseStreamLibrary, ZeroBlocks) {
  std::vector<uint8_t> b(1027, 0);
  EXPECT_EQ(zqsparse::is_zero_block(b.data(), b.size()), 1);
  // A block of no bytes counts as zero.
  EXPECT_EQ(zqsparse::is_zero_block(b.data(), 0), 1);
  // The offsets are both ends of the block, both sides of byte 32, and the last byte before the
  // odd three at the end. 1027 is not a multiple of any word size, so the tail has to be examined
  // as well.
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{1023}, size_t{1026}}) {
    b[at] = 1;
    EXPECT_EQ(zqsparse::is_zero_block(b.data(), b.size()), 0) << at;
    b[at] = 0;
  }
}
