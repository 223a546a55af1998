// The flush that ends a data stream: the pattern, the block a writer sends,
// and how a reader tells that block from copies of the pattern inside the
// stream's own bytes.
//
// A writer ends its stream with flush blocks, each exactly its packet size
// (Netpacket, 128 to 122880 bytes) long: the pattern repeated from the
// block's first byte and cut at the block's end. It sends one, then another
// every 4 seconds until the reader confirms (13 at most); nothing else
// follows them on the data channel. The two sides read their packet sizes
// from their own configuration, and nothing on the wire tells the reader the
// writer's.
//
// So a reader takes the stream's end only at a run of the repeated pattern
// that begins with a whole copy and
//   - is at least as long as the reader's own flush block: a writer whose
//     block is as large or larger (the usual case, the same configuration on
//     both sides), decided as soon as that many bytes have come; or
//   - holds two blocks of one length, from 128 bytes up to the reader's own,
//     each followed at once by the start of the next: a writer with a
//     smaller block, decided when its third block begins (8 seconds after
//     the first). Blocks whose length is a multiple of the pattern's join
//     into one run, which the first rule ends once it is long enough.
// Any other copy of the pattern, or run of copies, is stream data.
//
// What still ends a stream early: a run as long as the reader's block in the
// data, and two blocks of a smaller size followed by the start of a third.
// Copies that end exactly where the data ends run on into the flush's run:
// where that run reaches the reader's block length before the seam of a
// smaller writer's blocks shows, they are taken with the flush.
#pragma once

#include <cstddef>
#include <cstdint>

// The flush pattern (28 characters and a NUL). It is assembled at start-up,
// so the pattern never appears whole in an executable.
extern char FLUSH_STRING[29];
extern int FLUSH_STRING_LENGTH;  // 28

// The length of the reader's own flush block for its packet size: the packet
// size kept between 128 and 122880, as the channel keeps it.
size_t FlushBlockLength(int netpacket);

// What a scan found in the bytes received and not yet handed out.
struct FlushScan {
  // The bytes from the start that are stream data. When found is false the
  // bytes from there on (none when data is the whole count) may begin the
  // flush, and more bytes decide.
  size_t data = 0;
  // The flush begins at data.
  bool found = false;
  // When found by two blocks of a smaller size: that size; else 0.
  size_t smaller_block = 0;
};

// Scans the n bytes for the flush of a reader whose block is block bytes
// (FlushBlockLength). The bytes are the stream's from a point the caller has
// not handed out yet. What a scan decides stands when more bytes come: its
// data stays data and a flush found stays where it was found.
FlushScan ScanForFlush(const uint8_t* bytes, size_t n, size_t block);

// The most bytes a scan needs from a possible start of the flush to decide
// it, for a reader's block of block bytes.
size_t FlushScanReach(size_t block);
