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
// channel but, where the reader does not confirm it, the next block 4
// seconds later. A reader cannot tell that block from the same bytes in the
// stream by the bytes alone (a run of copies as long as any block may lie
// in a file), only by what follows them. So the flush is a run of the
// repeated pattern that begins with a whole copy, is at least 128 bytes long
// (the smallest block) and reaches the end of what arrived, once nothing
// follows it, whatever its length: the writer closes the data channel, or
// it has answered the reader's confirmation and the data channel stays
// quiet after that (see protocol/rawio.h). Where a writer's earlier blocks
// came too (a reader that was late), the run is the last of them and the
// flush begins with the first: blocks of one length that is not a whole
// number of copies (such blocks join into one run), each followed at once by
// the next; copies of the pattern that end exactly where the data ends run
// on into the first block and are taken with it. A writer sends 13 blocks at most, so the
// flush is at most 13 blocks of the largest size long: a longer run ends
// with the flush, the copies before that are data.
//
// Bytes that more bytes may still make the flush are held, undecided; all
// others are data at once. A run followed by more data is data, whatever its
// length.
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

// A writer's blocks: 128 to 122880 bytes long, 13 at most.
constexpr size_t kFlushSmallestBlock = 128;
constexpr size_t kFlushLargestBlock = 122880;
constexpr size_t kFlushMostBlocks = 13;
// The most bytes a scan holds undecided (13 blocks of the largest size).
constexpr size_t kFlushUndecidedMost = kFlushMostBlocks * kFlushLargestBlock;

// What a scan found in the bytes received and not yet handed out.
struct FlushScan {
  // The bytes from the start that are stream data whatever follows. The
  // bytes from there on (none when data is the whole count, at most
  // kFlushUndecidedMost) may still begin the flush: more bytes, or the
  // quiet after them, decide.
  size_t data = 0;
  // The bytes end with a run that is the flush if nothing more arrives: a
  // run of the pattern at least 128 bytes long from a copy's first byte.
  bool candidate = false;
  // Then: where the flush begins (data or later: the bytes before it are
  // stream data then), the writer's blocks it shows (1, or more where its
  // earlier blocks came too) and their length (0 where they cannot be told
  // apart: whole copies, or a run longer than the largest block).
  size_t flush_at = 0;
  size_t blocks = 0;
  size_t block = 0;
};

// Scans the n bytes, which are the stream's from a point the caller has not
// handed out yet. A pure function of the bytes: what a scan decides stands
// when more bytes come (its data stays data), and its candidate holds only
// for these bytes.
FlushScan ScanForFlush(const uint8_t* bytes, size_t n);
