/*
 * Reads the front of a sparse stream, then either rebuilds the file from it or compares it with an
 * existing one. read_virtual_header must run first: it leaves the reader at the first stored block
 * and accepts only a map that agrees with the header, which the other two functions depend on.
 * restore_file and compare_blocks both walk the map in file order, taking bytes from the stream
 * only for blocks whose bit is 1. A restore seeks over the empty blocks, while a comparison
 * expects zeros there. The comparison's number is then turned into an exit status and, if wanted,
 * sent as text to a descriptor.
 */
#include "tools/sparlo/unsparlo_core.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace zqsparse {

namespace {

// Maps are read in pieces of this size, so that a header announcing a huge
// map costs memory only as far as the map really arrives.
constexpr size_t kMapPiece = 1024 * 1024;

// Kilobyte at which a block starts (for messages).
uint64_t block_kb(uint64_t block, uint64_t bsize) { return block * bsize / 1024; }

// The percentage is a share of blocks, not bytes: 8 blocks with 6 stored give 25.00%. A total of 0
// is handled apart to avoid dividing by zero.
void print_summary(uint64_t total, uint64_t stored) {
  uint64_t empty = total - stored;
  double saved = total == 0 ? 0.0 : static_cast<double>(empty) / static_cast<double>(total) * 100.0;
  fputs("Unsparlo: Summary ...\n", stderr);
  fprintf(stderr, "\tTotal blocks: %" PRIu64 "\n", total);
  fprintf(stderr, "\tTotal blocks of actual data: %" PRIu64 "\n", stored);
  fprintf(stderr, "\tTotal empty blocks: %" PRIu64 "\n", empty);
  fprintf(stderr, "\tSpace saved: %5.2f%%\n", saved);
}

// An err of 0 stands for a read that came up short without failing, for which strerror would have
// nothing useful to say.
void print_reason(int err) {
  if (err == 0) {
    fputs("The reason was unexpected end of file [error 0]\n", stderr);
  } else {
    fprintf(stderr, "The reason was %s [error %d]\n", strerror(err), err);
  }
}

}  // namespace

int read_virtual_header(StreamReader& in, const UnsparloOptions& opt, VirtualFileHeader* h, BlockMap* map,
                        uint64_t* file_size) {
  // The tape block lies before the header, so it has to be consumed first. Only its length is
  // checked, not its text.
  if (opt.tape) {
    TapeBlock tape;
    if (in.read_full({reinterpret_cast<uint8_t*>(tape.text), sizeof tape.text}) !=
        static_cast<ssize_t>(sizeof tape.text)) {
      fputs("unsparlo: \aInvalid virtual file header\n", stderr);
      fputs("unsparlo: the stream ends inside the tape block\n", stderr);
      return 1;
    }
  }
  uint8_t block[kHeaderBlockSize];
  ssize_t n = in.read_full(block);
  if (n != static_cast<ssize_t>(sizeof block)) {
    fputs("unsparlo: \aInvalid virtual file header\n", stderr);
    fputs("unsparlo: the stream ends inside the header block\n", stderr);
    return 1;
  }
  VirtualFileHeader hdr;
  if (parse_virtual_header(block, &hdr) < 3) {
    fputs("unsparlo: \aInvalid virtual file header\n", stderr);
    return 1;
  }
  std::string why;
  // Has to come before the two size calculations below, which need a positive bsize and products
  // that do not overflow.
  if (!virtual_header_sane(hdr, &why)) {
    fputs("unsparlo: \aInvalid virtual file header\n", stderr);
    fprintf(stderr, "unsparlo: %s\n", why.c_str());
    return 1;
  }
  const uint64_t map_bytes = map_bytes_for(hdr.mapbits);  // <= kMaxMapBytes
  const uint64_t size = virtual_file_size(hdr);
  if (opt.debug >= 2) {
    fprintf(stderr, "Mapsize is %" PRIu32 " bytes\n", static_cast<uint32_t>(map_bytes));
    fprintf(stderr, "Mapbits is %" PRIu64 " bits\n", hdr.mapbits);
    fprintf(stderr, "Real Datasize (Non Zero) is %" PRIu64 " bytes\n", hdr.datasize);
    fprintf(stderr, "Virtual Datasize  is %" PRIu64 " bytes\n", size);
    fprintf(stderr, "Block size (backed up with): %" PRId32 " bytes\n", static_cast<int32_t>(hdr.bsize));
  }
  std::vector<uint8_t> bytes;
  try {
    // The vector's current length is the place where the next piece goes. A map of 2.5 MiB arrives
    // as pieces of 1, 1 and 0.5 MiB, and a header with no blocks skips the loop.
    while (bytes.size() < map_bytes) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(kMapPiece, map_bytes - bytes.size()));
      size_t at = bytes.size();
      bytes.resize(at + piece);
      ssize_t got = in.read_full({bytes.data() + at, piece});
      if (got != static_cast<ssize_t>(piece)) {
        fputs("Bad read of virtual file map\n", stderr);
        return 1;
      }
    }
  } catch (const std::bad_alloc&) {
    fputs("Can't get enough memory\n", stderr);
    fprintf(stderr, "Mapsize is %" PRIu32 " bytes\n", static_cast<uint32_t>(map_bytes));
    fprintf(stderr, "Mapbits is %" PRIu64 " bits\n", hdr.mapbits);
    return 1;
  }
  // From here on the caller's map is replaced, even if the check below fails. *h and *file_size
  // are set only on success.
  map->adopt(hdr.mapbits, std::move(bytes));
  uint64_t expected = 0;
  // Ties the three sizes together: a map with more or fewer 1 bits than datasize accounts for
  // would make the block loops run out of step with the stream.
  if (!expected_datasize(*map, static_cast<uint32_t>(hdr.bsize), size, &expected) || expected != hdr.datasize) {
    fputs("unsparlo: \aInvalid virtual file header\n", stderr);
    fputs("unsparlo: the block map does not match the header's datasize\n", stderr);
    return 1;
  }
  *h = hdr;
  *file_size = size;
  return 0;
}

// Answers 0 or 255. vfd must be an empty file at offset 0, since holes are only seeked over and
// old bytes would stay there, and buf must hold at least one block.
int restore_file(StreamReader& in, int vfd, const VirtualFileHeader& h, const BlockMap& map, uint64_t file_size,
                 const UnsparloOptions& opt, std::span<uint8_t> buf) {
  const uint64_t bsize = static_cast<uint64_t>(h.bsize);
  // Neighbouring stored blocks are read and written together, as many whole
  // blocks as buf holds.
  const uint64_t gather = std::max<uint64_t>(1, buf.size() / bsize);
  // Counts file bytes still to be accounted for, holes included, so it reaches 0 together with the
  // last block of the map.
  uint64_t remaining = file_size;
  uint64_t block = 0;
  uint64_t stored = 0;
  uint64_t skip = 0;  // bytes of holes not yet seeked over
  bool last_was_hole = false;

  // err comes in as a value because the messages printed here may change errno. The stream is
  // drained so that its writer can finish.
  auto write_failed = [&](uint64_t at_block, uint64_t actual, ssize_t cc, int err) {
    fprintf(stderr, "\nunsparlo: Error writing virtual file at offset %" PRIu64 "K\n", block_kb(at_block, bsize));
    fprintf(stderr, "The reason was %s [error %d]\n", strerror(err), err);
    if (opt.debug >= 1) {
      fprintf(stderr, "actual: %" PRIu64 ", cc=%d, vfd=%d\n", actual, static_cast<int>(cc), vfd);
    }
    in.drain_input();
    return 255;
  };

  while (remaining > 0) {
    if (map.isbitzero(block)) {
      // Empty blocks are always whole blocks (a short last block is stored),
      // and the map holds no block past the file. Neighbouring holes become
      // one seek.
      const uint64_t next = map.next_stored(block);
      if (opt.debug >= 3)
        for (uint64_t b = block; b < next; ++b)
          fprintf(stderr, "Zero block at offset: %" PRIu64 "\n", block_kb(b, bsize));
      // Six empty blocks of 1024 bytes add 6144 to skip in one step. The seek itself waits until
      // data follows, so after a trailing hole skip still holds its length when the loop ends.
      const uint64_t bytes = std::min((next - block) * bsize, remaining);
      skip += bytes;
      remaining -= bytes;
      block = next;
      last_was_hole = true;
      continue;
    }
    // The run of stored blocks from here, at most `gather` blocks.
    uint64_t want = std::min(bsize, remaining);
    // The test of want against remaining comes before the map lookup and keeps block + n within
    // the file. With bsize 1024, 2148 bytes remaining and three stored blocks, want grows from
    // 1024 to 2048 to 2148 and stops.
    for (uint64_t n = 1; n < gather && want < remaining && !map.isbitzero(block + n); ++n)
      want += std::min(bsize, remaining - want);
    ssize_t got = in.read_full(buf.first(static_cast<size_t>(want)));
    if (got < 0) {
      // This offset counts stored blocks, so it is a place in the stream's data. The write
      // messages give the place in the restored file instead.
      fprintf(stderr, "\nunsparlo: Error reading input at offset: %" PRIu64 "K\n", block_kb(stored, bsize));
      return 255;
    }
    // The loop runs only while file bytes are missing, so an end of input here is always too
    // early.
    if (got == 0) {
      fputs("\nunsparlo: Premature end of input data\n", stderr);
      return 255;
    }
    if (skip > 0) {
      // Moves from the end of the last write to the start of this run, and must come before the
      // write or the data would land inside the hole.
      if (lseek(vfd, static_cast<off_t>(skip), SEEK_CUR) < 0) return write_failed(block, bsize, -1, errno);
      skip = 0;
    }
    // Writes what arrived, even if that is less than want. Whether it was enough is decided
    // afterwards.
    ssize_t cc = WriteFull(vfd, buf.data(), static_cast<size_t>(got));
    if (cc != got) {
      // Told as the write of the block that failed: its length, and the
      // bytes of it written (or the failed write's result when none were).
      const uint64_t done = cc > 0 ? static_cast<uint64_t>(cc) : 0;
      // With bsize 1024, got 4096 and 2560 bytes written, two blocks are complete, so the third is
      // named with 512 of its 1024 bytes written.
      const uint64_t failed = done / bsize;
      const uint64_t actual = std::min<uint64_t>(bsize, static_cast<uint64_t>(got) - failed * bsize);
      const uint64_t part = done % bsize;
      if (part > 0) return write_failed(block + failed, actual, static_cast<ssize_t>(part), ENOSPC);
      // No byte of the failed block was written here. errno explains it unless the very first
      // write gave 0, which is told as a full device.
      return write_failed(block + failed, actual, done > 0 ? -1 : cc, cc < 0 || done > 0 ? errno : ENOSPC);
    }
    last_was_hole = false;
    const uint64_t whole = static_cast<uint64_t>(got) / bsize;
    stored += whole;
    block += whole;
    remaining -= whole * bsize;
    // An odd length has two causes. With bsize 1024 and want 2148, got 2148 is two blocks and the
    // file's short last one, while got 1500 means the input stopped inside the second block.
    if (static_cast<uint64_t>(got) % bsize != 0) {
      if (static_cast<uint64_t>(got) < want) {
        // What arrived is kept, but a stream that stops inside a block is
        // not a complete file.
        fputs("\nunsparlo: Premature end of input data\n", stderr);
        return 255;
      }
      ++stored;  // the short last block of the file
      ++block;
      remaining = 0;
    }
    // A stream that stopped between two blocks of the run shows it at the
    // next read, as a read error or the end.
  }
  // Seeking past the end does not lengthen a file, so a trailing hole needs one real byte. For a
  // hole of 6144 bytes the seek covers 6143 and the zero byte completes the length. skip is at
  // least 1 here, as a hole adds at least one byte.
  if (last_was_hole && file_size > 0) {
    const uint8_t zero = 0;
    // The file's length: seek to its last byte and write it.
    if (lseek(vfd, static_cast<off_t>(skip - 1), SEEK_CUR) < 0) return write_failed(block, 1, -1, errno);
    ssize_t cc = WriteFull(vfd, &zero, 1);
    if (cc != 1) return write_failed(block, 1, cc, cc < 0 ? errno : ENOSPC);
  }
  if (opt.debug > 0 || opt.verbose) print_summary(block, stored);
  // The descriptor now stands just past the last byte written, so its position is the file's
  // length. A failed seek shows as -1 in the message.
  off_t pos = lseek(vfd, 0, SEEK_CUR);
  if (pos < 0 || static_cast<uint64_t>(pos) != file_size) {
    fprintf(stderr, "\aunsparlo: Size mismatch\nActual:  %" PRId64 "\nShould have been: %" PRIu64 "\n",
            static_cast<int64_t>(pos), file_size);
  }
  return 0;
}

// Answers 0 when all blocks match, -1 on an error, and otherwise the kilobyte at which the first
// differing block ends. vfd must be at offset 0, as both inputs are read in step from their
// current positions.
int64_t compare_blocks(StreamReader& in, int vfd, const VirtualFileHeader& h, const BlockMap& map,
                       uint64_t file_size, const UnsparloOptions& opt, std::span<uint8_t> buf) {
  const uint64_t bsize = static_cast<uint64_t>(h.bsize);
  std::vector<uint8_t> file_buf;
  try {
    file_buf.resize(static_cast<size_t>(bsize));
  } catch (const std::bad_alloc&) {
    fputs("Can't get enough memory\n", stderr);
    return -1;
  }
  uint64_t remaining = file_size;
  uint64_t block = 0;
  while (remaining > 0) {
    const uint64_t chunk = std::min(bsize, remaining);
    bool differ = false;
    if (map.isbitzero(block)) {
      if (opt.debug >= 3) fprintf(stderr, "Zero block at offset: %" PRIu64 "\n", block_kb(block, bsize));
      errno = 0;
      // A whole block can be asked for even at the end of the file, because read_virtual_header
      // rejects a map that marks a short last block empty.
      ssize_t m = read_full(vfd, file_buf.data(), static_cast<size_t>(bsize));
      if (m != static_cast<ssize_t>(bsize)) {
        int err = m < 0 ? errno : 0;
        fprintf(stderr, "\nunsparlo: Error reading virtual file hole at offset %" PRIu64 "K\n",
                block_kb(block, bsize));
        print_reason(err);
        in.drain_input();
        return -1;
      }
      // Only the content counts: a real hole and zeros written to disk both read as zeros and
      // match.
      differ = !is_zero_block(file_buf.data(), file_buf.size());
    } else {
      ssize_t n = in.read_full(buf.first(static_cast<size_t>(chunk)));
      if (n < 0) {
        fprintf(stderr, "\nunsparlo: Error reading tape input at offset: %" PRIu64 "K\n", block_kb(block, bsize));
        return -1;
      }
      // Unlike a restore, a comparison has no use for part of a block, so each short read ends it.
      if (static_cast<uint64_t>(n) < chunk) {
        fputs("\nunsparlo: Premature end of tape input data\n", stderr);
        fprintf(stderr, "unsparlo: at offset %" PRIu64 "K\n", block_kb(block, bsize));
        return -1;
      }
      errno = 0;
      ssize_t m = read_full(vfd, file_buf.data(), static_cast<size_t>(n));
      if (m != n) {
        int err = m < 0 ? errno : 0;
        fprintf(stderr, "\nunsparlo: Error reading virtual file at offset %" PRIu64 "K\n", block_kb(block, bsize));
        print_reason(err);
        in.drain_input();
        return -1;
      }
      differ = memcmp(buf.data(), file_buf.data(), static_cast<size_t>(n)) != 0;
    }
    if (differ) {
      if (opt.verbose) fprintf(stderr, "Bytes differ at offset %" PRIu64 "K\n", block_kb(block, bsize));
      // The first difference settles the result, but the rest of the stream is still read so that
      // its writer can finish.
      in.drain_input();
      // The kilobyte at which the differing block ends, rounded up so that
      // blocks smaller than a kilobyte still give a non-zero result.
      uint64_t end = (block + 1) * bsize;
      // Block 2 of 1024 bytes ends at 3072 and gives 3, while block 0 of 512 bytes ends at 512 and
      // gives 1. The result is never 0, which would mean no difference.
      return static_cast<int64_t>(end / 1024 + (end % 1024 != 0));
    }
    remaining -= chunk;
    ++block;
  }
  return 0;
}

// An exit status keeps only 8 bits, so a result of 256 passed on unchanged would look like 0.
// Differences are capped at 254, which leaves 255 for errors.
int compare_exit_status(int64_t result) {
  if (result < 0) return 255;
  if (result == 0) return 0;
  return static_cast<int>(std::min<int64_t>(result, 254));
}

// Sends the uncapped number as decimal text with a newline and without the NUL. The longest
// int64_t takes 20 characters, so text has room to spare, and a short write counts as a failure.
bool send_compare_result(int fd, int64_t result) {
  char text[32];
  int len = snprintf(text, sizeof text, "%" PRId64 "\n", result);
  ssize_t cc = WriteFull(fd, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(len));
  if (cc != len) {
    fprintf(stderr, "unsparlo: Error communicating with calling program[%d]\n", static_cast<int>(cc));
    return false;
  }
  return true;
}

}  // namespace zqsparse
