// The device reader of the image stream (see device_reader.h).
//
// Why the read-ahead cannot change what the block reader sees: every large
// read starts where a quarter read would start (behind the input in hand)
// and ends on a quarter boundary (at the latest the end of the quarter that
// holds the size limit) or where the device gave fewer bytes; its bytes are
// the bytes the quarter reads would have brought. A large read that fails (EIO
// on a bad sector, any other error, the end of the device) is dropped: the
// quarter reads then run as they always did, bad-sector repair included, and
// no large read is tried again before the failed one's range is passed.
#include "tools/drumix/device_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t kSector = 512;
constexpr double kNoLimit = 4611686018427387904.0;  // 2^62

}  // namespace

DeviceReader::DeviceReader(int fd, size_t block_size, unsigned char* block_buffer, size_t ahead,
                           double limit)
    : fd_(fd), block_size_(block_size), quarter_(block_size / 4), ring_(block_buffer) {
  if (quarter_ == 0) quarter_ = block_size_;
  if (ahead > 0) {
    size_t blocks = (ahead + block_size_ - 1) / block_size_;
    if (blocks > 1) {
      try {
        own_ring_.resize(blocks * block_size_);
        ring_ = own_ring_.data();
        blocks_ = blocks;
      } catch (const std::bad_alloc&) {
        // Read ahead within the block in hand only.
      }
    }
  } else {
    blocks_ = 0;  // quarter reads only
  }
  // The end of the last quarter read that taking `limit` bytes would make.
  if (!(limit < kNoLimit)) {
    read_end_ = UINT64_MAX;
  } else if (limit >= 1) {
    uint64_t last = static_cast<uint64_t>(limit) - 1;
    uint64_t block = last / block_size_;
    uint64_t in_block = last - block * block_size_;
    read_end_ = block * block_size_ + std::min<uint64_t>((in_block / quarter_ + 1) * quarter_, block_size_);
  }
}

DeviceReader::Event DeviceReader::ReadMore() {
  if (ended_ || filled_ >= block_size_) return Event::kNone;
  if (ahead_ > filled_) {
    filled_ = std::min(ahead_, block_size_);
    return Event::kNone;
  }
  switch (ReadAhead()) {
    case Ahead::kRead:
    case Ahead::kInterrupted:  // the caller tests its interrupt status
      return Event::kNone;
    case Ahead::kNothing:
      break;
  }
  return ReadQuarter() ? Event::kRepaired : Event::kNone;
}

DeviceReader::Ahead DeviceReader::ReadAhead() {
  if (blocks_ == 0) return Ahead::kNothing;
  uint64_t at = block_at_ + ahead_;
  if (at < retry_at_ || at >= read_end_) return Ahead::kNothing;
  size_t ring_size = blocks_ * block_size_;
  size_t pos = (slot_ * block_size_ + ahead_) % ring_size;
  // Up to the block in hand again, within the ring, short of the limit.
  size_t len = std::min(ring_size - ahead_, ring_size - pos);
  len = static_cast<size_t>(std::min<uint64_t>(len, read_end_ - at));
  ssize_t r = read(fd_, ring_ + pos, len);
  if (r > 0) {
    ahead_ += static_cast<size_t>(r);
    filled_ = std::min(ahead_, block_size_);
    return Ahead::kRead;
  }
  if (r < 0 && errno == EINTR) return Ahead::kInterrupted;
  retry_at_ = at + len;
  return Ahead::kNothing;
}

bool DeviceReader::ReadQuarter() {
  size_t quarter_end = std::min((filled_ / quarter_ + 1) * quarter_, block_size_);
  unsigned char* p = block() + filled_;
  size_t want = quarter_end - filled_;
  bool repaired = false;
  ssize_t r = read(fd_, p, want);
  if (r > 0) {
    filled_ += static_cast<size_t>(r);
  } else if (r == 0) {
    ended_ = true;
  } else if (errno == EINTR) {
    return false;
  } else if (errno == EIO) {
    filled_ += RepairQuarter(p, want);
    repaired = !ended_;
  } else {
    ended_ = true;
  }
  ahead_ = filled_;
  return repaired;
}

size_t DeviceReader::RepairQuarter(unsigned char* p, size_t len) {
  size_t off = 0;
  while (off < len) {
    size_t piece = std::min(kSector, len - off);
    memset(p + off, 0, piece);
    off_t at = lseek(fd_, 0, SEEK_CUR);
    size_t got = 0;
    bool failed = false;
    while (got < piece) {
      ssize_t r = read(fd_, p + off + got, piece - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed = true;
        break;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    if (failed) {
      if (at < 0 || lseek(fd_, at + static_cast<off_t>(kSector), SEEK_SET) < 0) {
        ended_ = true;
        return off;
      }
      memset(p + off, 0, piece);
      got = piece;
    }
    off += got;
    if (got < piece) {  // end of the device
      ended_ = true;
      return off;
    }
  }
  return off;
}

void DeviceReader::NextBlock(size_t used) {
  if (used != block_size_ || ahead_ < used) {
    // Only the end of the input leaves a block short; nothing follows it.
    ended_ = true;
    ahead_ = filled_ = 0;
    return;
  }
  ahead_ -= used;
  block_at_ += used;
  if (blocks_ > 1) slot_ = (slot_ + 1) % blocks_;
  filled_ = std::min(ahead_, block_size_);
}
