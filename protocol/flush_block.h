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
// A writer sends its first block only once the reader has acknowledged its
// flush request, and then waits: nothing follows that block on the data
// channel for 4 seconds. So a reader takes the stream's end at a run of the
// repeated pattern that begins with a whole copy and
//   - is at least as long as the reader's own flush block: a writer whose
//     block is as large or larger (the usual case, the same configuration on
//     both sides), decided as soon as that many bytes have come; or
//   - is at least 128 bytes long (the smallest block) and reaches the end of
//     what has arrived while the data channel stays quiet for a moment
//     (kFlushQuietMs): a writer with a smaller block, whatever its size,
//     decided a moment after its first block. Where its earlier blocks came
//     too (a reader that was late), the run is the last of them, and the
//     flush begins with the first; or
//   - holds two blocks of one length, from 128 bytes up to the reader's own,
//     each followed at once by the start of the next: a smaller writer's
//     blocks that arrived together, decided when the third begins. Blocks
//     whose length is a multiple of the pattern's join into one run, which
//     the first rules end.
// Any other copy of the pattern, or run of copies, is stream data: a copy or
// a run followed by more data within the quiet moment.
//
// What still ends a stream early: a run as long as the reader's block in the
// data, two blocks of a smaller size followed by the start of a third, and a
// run of 128 bytes or more after which the data pauses longer than the quiet
// moment once the flush was announced. Copies that end exactly where the
// data ends run on into the flush's first block and are taken with it.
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

// How long the data channel must stay quiet after a run that may be a
// smaller writer's flush block before the reader takes it for one. Longer
// than the gaps in a live stream's tail on a local network (a lost segment
// goes again after Linux's least retransmission time-out, 200 ms, and a
// delayed acknowledgement, 40 ms), far shorter than the 4 seconds a writer
// waits after each block. A measure of the wire, not a protocol wait: the
// test time divisor leaves it alone.
constexpr int kFlushQuietMs = 300;

// What a scan found in the bytes received and not yet handed out.
struct FlushScan {
  // The bytes from the start that are stream data. When found is false the
  // bytes from there on (none when data is the whole count) may begin the
  // flush, and more bytes decide.
  size_t data = 0;
  // The flush begins at data.
  bool found = false;
  // The writer's block where the bytes show it smaller than the reader's:
  // found by two blocks, or (with quiet) a last block whose start follows
  // the end of an earlier run. Else 0.
  size_t smaller_block = 0;
  // Not found, but the bytes from data on end with a run that is the flush
  // if nothing more arrives: it begins at quiet_at (data or later; the
  // bytes before it are then stream data).
  bool quiet = false;
  size_t quiet_at = 0;
};

// Scans the n bytes for the flush of a reader whose block is block bytes
// (FlushBlockLength). The bytes are the stream's from a point the caller has
// not handed out yet. What a scan decides stands when more bytes come: its
// data stays data and a flush found stays where it was found. Its quiet
// verdict holds only for these bytes: more bytes scan anew.
FlushScan ScanForFlush(const uint8_t* bytes, size_t n, size_t block);

// The scan's verdict once the data channel stayed quiet after the n bytes
// (or closed): the quiet verdict taken as the flush.
FlushScan FlushAtQuiet(const FlushScan& scan);

// The most bytes a scan needs from a possible start of the flush to decide
// it, for a reader's block of block bytes.
size_t FlushScanReach(size_t block);
