// The reading side of the sparse-file stream: header and map, restore and
// compare. unsparlo's main and the stream fuzzer call these; nothing here
// exits the process (except the map's own bounds check).
#pragma once

#include <cstdint>
#include <span>

#include "tools/sparlo/sparse_stream.h"

namespace zqsparse {

struct UnsparloOptions {
  int debug = 0;         // -d, repeatable
  bool compare = false;  // -T
  bool tape = false;     // -t: the stream starts with the 512-byte tape block
  bool verbose = false;  // -v
  int result_fd = -1;    // -o / -c: where the compare result goes (> 0 only)
};

// Reads the tape block (with -t, skipped), the header block and the map from
// the stream, checks the header against sane bounds and the map against the
// header's datasize. Answers 0 with *h, *map and *file_size filled, or 1 after
// printing the reason on standard error (the caller drains and exits).
int read_virtual_header(StreamReader& in, const UnsparloOptions& opt, VirtualFileHeader* h, BlockMap* map,
                        uint64_t* file_size);

// Recreates the file on vfd (open for writing, positioned at 0): stored blocks
// are written, empty blocks skipped by seeking, a trailing hole closed by one
// zero byte. buf holds at least one block. Answers the exit status: 0 (also
// after a reported size mismatch) or 255 (stream read error, premature end,
// write error on the target; the input is drained after a write error).
int restore_file(StreamReader& in, int vfd, const VirtualFileHeader& h, const BlockMap& map, uint64_t file_size,
                 const UnsparloOptions& opt, std::span<uint8_t> buf);

// Compares the stream with the file on vfd (open for reading, at 0). Answers
// 0 when they match, -1 on an error, else the kilobyte at which the first
// differing block ends, rounded up (at least 1). The input is drained after a
// difference or a file read error.
int64_t compare_blocks(StreamReader& in, int vfd, const VirtualFileHeader& h, const BlockMap& map,
                       uint64_t file_size, const UnsparloOptions& opt, std::span<uint8_t> buf);

// The exit status for a compare result: 0 for a match, 255 for an error, and
// for a difference the kilobyte result clamped to 1..254 (the full value goes
// to the -o/-c descriptor).
int compare_exit_status(int64_t result);

// Writes the compare result to the descriptor as "<n>\n"; answers false (after
// the message) when the write fails.
bool send_compare_result(int fd, int64_t result);

}  // namespace zqsparse
