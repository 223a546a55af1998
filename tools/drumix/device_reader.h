// Reading the device for the image stream, block by block.
//
// The block reader asks for more input behind what it has in hand; the
// answer is what reading the block in quarters of its size would give: a
// read of the rest of the current quarter, and when that read fails with EIO
// the same quarter again in 512-byte pieces with the bad ones zero-filled.
// To stay near the speed of the disk, the reader reads ahead in one large
// read into a ring of whole blocks. A large read that fails or meets the end
// is simply dropped, and the quarter reads are done as they would have been
// without it, so what the block reader sees (bytes, bad-sector repairs and
// the end of the device) does not depend on the read-ahead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class DeviceReader {
 public:
  // Bytes read ahead by default: about 1 MiB, in whole blocks.
  static constexpr size_t kDefaultAhead = size_t{1} << 20;

  // What a call to ReadMore did besides bringing bytes.
  enum class Event {
    kNone,
    kRepaired,  // a quarter failed with EIO and was read again piece by piece
  };

  // fd: the device, at its start (not owned). Blocks of block_size bytes;
  // block_buffer (block_size bytes, owned by the caller) holds the blocks
  // when no ring is used. ahead: bytes to read ahead, rounded up to whole
  // blocks; 0 reads quarter by quarter only. limit: the bytes the caller
  // will take at most (anything above 2^62 means no limit).
  DeviceReader(int fd, size_t block_size, unsigned char* block_buffer, size_t ahead, double limit);
  DeviceReader(const DeviceReader&) = delete;
  DeviceReader& operator=(const DeviceReader&) = delete;

  // Makes more input of the block in hand available (filled() grows), or sets
  // ended(); after an interrupted read nothing changes. Does nothing once the
  // block is full.
  Event ReadMore();

  // The block in hand: block()[0 .. filled()) holds input.
  unsigned char* block() const { return ring_ + slot_ * block_size_; }
  size_t filled() const { return filled_; }
  // The device ended (end of file, or a read error other than EIO).
  bool ended() const { return ended_; }

  // The block in hand was used up to `used` bytes and written: the next block
  // starts behind it. Bytes of the old block may be overwritten from now on.
  void NextBlock(size_t used);

 private:
  enum class Ahead { kRead, kInterrupted, kNothing };
  // One large read behind the input in hand, when one may be tried.
  Ahead ReadAhead();
  // The quarter read (and its repair); true when a repair was done.
  bool ReadQuarter();
  // Reads [p, p + len) again in 512-byte pieces; returns the bytes that count
  // as read (all of len unless the device ends).
  size_t RepairQuarter(unsigned char* p, size_t len);

  int fd_;
  size_t block_size_;
  size_t quarter_;
  size_t blocks_ = 1;  // blocks in the ring
  std::vector<unsigned char> own_ring_;
  unsigned char* ring_;
  size_t slot_ = 0;      // ring block of the block in hand
  size_t filled_ = 0;    // input of the block in hand
  size_t ahead_ = 0;     // input in the ring from the block's start (>= filled_)
  bool ended_ = false;
  uint64_t block_at_ = 0;   // device offset of the block in hand
  uint64_t read_end_ = 0;   // the quarter reads would end here at the limit
  uint64_t retry_at_ = 0;   // no read-ahead before this offset (after a failed one)
};
