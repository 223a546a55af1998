// The sparse-file stream shared by sparlo (writer) and unsparlo (reader).
//
// Stream layout, byte for byte:
//   [tape block]  512 bytes, only with -t on both sides: the header text, a
//                 NUL, blanks up to 512 bytes. The reader skips it.
//   header block  128 bytes: "datasize=%llu\nmapbits=%llu\nbsize=%u\n", a NUL,
//                 blanks up to 128 bytes.
//   block map     (mapbits + 7) / 8 bytes; block i is bit (1 << (i % 8)) of
//                 byte i / 8 (least significant bit first); 1 = the block is
//                 in the stream, 0 = the block is empty (a hole). Bits past
//                 mapbits in the last byte are 1.
//   blocks        datasize bytes: the stored blocks in file order, each bsize
//                 bytes except a short last block (file size mod bsize).
// There is no binary record: numbers travel as decimal text, so the layout
// does not depend on the byte order of the machine.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/fd.h"

namespace zqsparse {

inline constexpr size_t kHeaderBlockSize = 128;
inline constexpr size_t kTapeBlockSize = 512;
inline constexpr uint32_t kDefaultBlockSize = 1024;
// Largest block size either tool accepts: both hold whole blocks in memory.
inline constexpr uint32_t kMaxBlockSize = 64u * 1024 * 1024;
// Largest block map: the map size is reported as a 32-bit number.
inline constexpr uint64_t kMaxMapBytes = UINT32_MAX;

// The 128-byte header block and the 512-byte tape block as they lie on the
// stream.
struct VirtualFileHeaderBlock {
  char text[kHeaderBlockSize];
};
static_assert(sizeof(VirtualFileHeaderBlock) == 128);
struct TapeBlock {
  char text[kTapeBlockSize];
};
static_assert(sizeof(TapeBlock) == 512);

// The values of the header block (VirtualFileHeader).
struct VirtualFileHeader {
  uint64_t datasize = 0;  // bytes of stored blocks that follow the map
  uint64_t mapbits = 0;   // blocks in the file
  int64_t bsize = 0;      // block size; parsed signed so that bad values show
};

// Formats the header text into a header block (text, NUL, blanks). The
// header's bsize must be in 1..kMaxBlockSize.
VirtualFileHeaderBlock format_virtual_header(const VirtualFileHeader& h);
// The tape block: the same text, NUL, blanks up to 512 bytes.
TapeBlock format_tape_block(const VirtualFileHeader& h);

// Parses a header block: "datasize=<n>", "mapbits=<n>", "bsize=<n>", white
// space between them matching any white space, the text ending at the first
// NUL or the end of the block. Answers the number of fields read in order
// (0..3); a number out of range ends the parse at that field.
int parse_virtual_header(std::span<const uint8_t> block, VirtualFileHeader* out);

// Checks a parsed header against sane bounds: bsize in 1..kMaxBlockSize,
// mapbits * bsize representable as a file size, datasize no more than that,
// and the map no larger than kMaxMapBytes. On failure answers false and puts
// the reason into *why.
bool virtual_header_sane(const VirtualFileHeader& h, std::string* why);

// The file size a (sane) header describes: (mapbits - 1) * bsize + datasize %
// bsize when datasize % bsize is not 0, else mapbits * bsize.
uint64_t virtual_file_size(const VirtualFileHeader& h);

// Bytes of the block map for a number of blocks.
inline uint64_t map_bytes_for(uint64_t mapbits) { return mapbits / 8 + (mapbits % 8 != 0); }

// 1 when every byte of the buffer is 0 (also for length 0).
int is_zero_block(const uint8_t* buf, size_t len);

// The block map. Starts with every bit 1 (every block stored).
class BlockMap {
 public:
  BlockMap() = default;
  // Sizes the map for mapbits blocks, every bit 1. Throws std::bad_alloc.
  explicit BlockMap(uint64_t mapbits);

  uint64_t bits() const { return bits_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Sets block's bit to 0 (an empty block).
  void clear_map_bit(uint64_t block);
  // Sets the bits of count blocks from first on to 0, as clear_map_bit does
  // for each.
  void clear_map_bits(uint64_t first, uint64_t count);
  // 1 when block's bit is 0, else 0. A byte index past the map ends the
  // program with "isbitzero: fatal bounds check" and status 1.
  int isbitzero(uint64_t block) const;
  // Number of 1 bits among the first bits() bits.
  uint64_t stored_blocks() const;
  // The first block at or after `from` whose bit is 1, or bits() when none.
  uint64_t next_stored(uint64_t from) const;

  // Filled by the stream reader: takes over map bytes read from a stream.
  void adopt(uint64_t mapbits, std::vector<uint8_t> bytes);

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

// The datasize that a file of file_size bytes with this map must carry: the
// stored blocks' lengths added up (the short last block counting its length).
// Answers false when the map is impossible for sparlo to have written (a short
// last block marked empty).
bool expected_datasize(const BlockMap& map, uint32_t bsize, uint64_t file_size, uint64_t* out);

// The one reader of a stream: every byte of the stream comes in through it,
// each read bounded by the span the caller gives. Reads ahead into its own
// buffer. Does not own the descriptor.
class StreamReader {
 public:
  explicit StreamReader(int fd);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Reads until dst is full or the input ends. Answers the bytes read, or -1
  // when the very first read fails (errno is then the read's error).
  ssize_t read_full(std::span<uint8_t> dst);
  // Reads and discards the input up to its end (or a read error), so that a
  // writer on a pipe is not cut off.
  void drain_input();
  // Bytes handed out by read_full so far.
  uint64_t consumed() const { return consumed_; }
  int fd() const { return fd_; }

 private:
  // Refills the read-ahead buffer; answers the read's result.
  ssize_t fill();

  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
};

// When fd is a pipe, asks for a 1 MiB pipe buffer (the stream's runs of
// blocks then pass without a switch between the two programs for every 64
// KiB); anything else, and a refusal, leave it as it is.
void widen_pipe(int fd);

// Reads until n bytes or the end of input from a plain descriptor (the file
// side of the tools). Answers the bytes read, or -1 when the very first read
// fails: the runtime's ReadFull. Writes go through the runtime's WriteFull.
inline ssize_t read_full(int fd, uint8_t* buf, size_t n) { return ReadFull(fd, buf, n); }

}  // namespace zqsparse
