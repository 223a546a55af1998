// Block writes of the image stream.
#include "tools/drumix/image_stream.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/strings.h"
#include "tools/drumix/crc32.h"
#include "tools/drumix/lzw.h"

// Sizes every buffer for blocks of n clusters. On false the sizes are already set but some buffers
// may be missing, so the object must not be used for blocks.
bool ImageBuffers::Allocate(uint32_t cluster_size, uint32_t n, bool packing) {
  clusters = n;
  data_size = static_cast<size_t>(cluster_size) * n;
  try {
    data.assign(data_size, 0);
    if (packing) packed.assign(data_size + 2048, 0);
    bitmap.assign((n + 7) / 8, 0xFF);
    // Stored clusters that follow each other share one run, so a block needs at most n runs.
    gather.assign(static_cast<size_t>(n) + 1, iovec{nullptr, 0});
    // Room for the tag, the bitmap and up to n runs, so building the write list in
    // write_image_block doesn't allocate again.
    out.reserve(static_cast<size_t>(n) + 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  runs = 0;
  return true;
}

void ImageBuffers::SetAllStored() { memset(bitmap.data(), 0xFF, bitmap.size()); }

// Moves on to the next sequence number and clears the fields of the block just written, so it must
// come after that write.
void next_image_block(ImageBlock* block, ImageBuffers* buf, int kind) {
  // Taken before the fields are reset. A block written without holes leaves both at 0, and the
  // bitmap refill is skipped. A message block zeroes them too, which is why WriteFullBlock calls
  // SetAllStored itself before it sends a message.
  bool had_map = block->bitmap_bits > 0 || block->empty_clusters > 0;
  block->sequence += 1;
  block->kind = kind;
  block->bitmap_bits = buf->clusters;
  block->data_length = 0;
  block->written_length = 0;
  block->crc = 0;
  block->crc_present = 0;
  block->compressed = 0;
  block->empty_clusters = 0;
  buf->runs = 0;
  buf->gather[0] = iovec{buf->data.data(), 0};
  if (had_map) buf->SetAllStored();
}

// Returns the bytes written; fewer than the total means failure, with errno telling why.
size_t WriteGather(int fd, const struct iovec* iov, int count) {
  size_t done = 0;
  int i = 0;
  size_t skip = 0;  // bytes of iov[i] already written
  while (i < count) {
    // Passes finished entries and also empty ones, for which skip is 0.
    if (iov[i].iov_len == skip) {
      i++;
      skip = 0;
      continue;
    }
    iovec part[64];
    int k = 0;
    part[k++] = iovec{static_cast<char*>(iov[i].iov_base) + skip, iov[i].iov_len - skip};
    for (int j = i + 1; j < count && k < 64; j++) part[k++] = iov[j];
    ssize_t w = writev(fd, part, k);
    if (w < 0) {
      // Nothing was written, so the same position is tried again.
      if (errno == EINTR) continue;
      return done;
    }
    if (w == 0) {
      // Without this a write that makes no progress would loop forever, and the caller would see a
      // stale errno.
      errno = EIO;
      return done;
    }
    done += static_cast<size_t>(w);
    size_t left = static_cast<size_t>(w);
    // Turns the byte count into a position. With entries of 32, 10 and 1024 bytes and w = 40, the
    // first is finished and skip becomes 8 in the second, so the next call starts with its last 2
    // bytes.
    while (left > 0 && i < count) {
      size_t rest = iov[i].iov_len - skip;
      if (left < rest) {
        skip += left;
        left = 0;
      } else {
        left -= rest;
        i++;
        skip = 0;
      }
    }
  }
  return done;
}

int write_image_block(int fd, ImageBlock* block, ImageBuffers* buf, bool crc, bool compress,
                      int debug, double* bytes_written, char* msg, size_t msg_size) {
  // A block without holes goes out with no bitmap, marked by zero bits.
  if (block->empty_clusters == 0) block->bitmap_bits = 0;
  block->bitmap_bytes = (block->bitmap_bits + 7) / 8;
  // The bitmap starts as all ones, so the unused high bits of its last byte must be cleared. For
  // 13 clusters that is 2 bytes, and the second is masked with 0x1F.
  if (block->bitmap_bits % 8 != 0) {
    // Bits past the last cluster of the block say nothing is stored there.
    buf->bitmap[block->bitmap_bytes - 1] &=
        static_cast<unsigned char>((1u << (block->bitmap_bits % 8)) - 1);
  }
  block->written_length = block->data_length;
  block->compressed = compress ? 1 : 0;

  const iovec* runs = buf->gather.data();
  int nruns = buf->runs;
  iovec packed_run;
  if (compress) {
    // len goes in as the room for output and is read back as the packed length.
    size_t len = buf->data_size + 1024;
    int rc = blk_compress(runs, nruns, buf->packed.data(), &len);
    if (rc == BLK_PACKED) {
      packed_run = iovec{buf->packed.data(), len};
      runs = &packed_run;
      nruns = 1;
      block->written_length = static_cast<uint32_t>(len);
      if (debug >= 1) blk_stats();
    } else {
      // The gather list and written_length still describe the raw data, so only the mark has to be
      // taken back.
      block->compressed = 0;
      if (debug >= 1) fprintf(stderr, "No compression acheived\n");
    }
  }

  // Done after packing, because the sum is taken over the runs that will really be written.
  if (crc) {
    crc32_buf(nullptr, 0);
    if (block->bitmap_bits > 0) block->crc = crc32_buf(buf->bitmap.data(), block->bitmap_bytes);
    if (block->written_length > 0) block->crc = crc32_iov(runs, nruns);
    block->crc_present = 1;
    if (debug >= 3) fprintf(stderr, "Seq: %.0f  CRC: %u\n", block->sequence, block->crc);
  } else {
    block->crc_present = 0;
    block->crc = 0;
  }

  size_t sum = 0;
  for (int i = 0; i < nruns; i++) sum += runs[i].iov_len;
  // Checked before any output, so a block whose runs and length disagree leaves no partial bytes
  // in the stream.
  if (block->written_length > 0 && sum != block->written_length) {
    fprintf(stderr, "FATAL ERROR: Vector sizes do not match data sizes [%d != %d]\n",
            static_cast<int32_t>(sum), static_cast<int32_t>(block->written_length));
    snprintf(msg, msg_size, "FATAL ERROR: Vector sizes do not match data sizes [%d != %d]",
             static_cast<int32_t>(sum), static_cast<int32_t>(block->written_length));
    return -1;
  }

  // Tag, bitmap and data go out in one gathering write; when it stops short,
  // the bytes it got out tell which part failed.
  ImageTag tag;
  // The tag is built from the block, so its lengths, flags and checksum must be final by now.
  tag_write(block, &tag);
  size_t map_bytes = block->bitmap_bits > 0 ? block->bitmap_bytes : 0;
  size_t data_bytes = block->written_length > 0 ? block->written_length : 0;
  std::vector<iovec>& out = buf->out;
  out.clear();
  out.push_back(iovec{&tag, sizeof tag});
  if (map_bytes > 0) out.push_back(iovec{buf->bitmap.data(), map_bytes});
  if (data_bytes > 0) out.insert(out.end(), runs, runs + nruns);
  size_t done = WriteGather(fd, out.data(), static_cast<int>(out.size()));
  int err = errno;
  // The tests go in stream order, and a part is counted only when it is complete. With a 32-byte
  // tag and a 15-byte bitmap, done = 40 counts the tag and reports the bitmap.
  if (done < sizeof tag) {
    snprintf(msg, msg_size, "Error writing %d byte data tag\n", static_cast<int>(sizeof tag));
    return -1;
  }
  *bytes_written += sizeof tag;
  if (done < sizeof tag + map_bytes) {
    snprintf(msg, msg_size, "Error writing %d byte bitmap\n", static_cast<int32_t>(map_bytes));
    return -1;
  }
  *bytes_written += static_cast<double>(map_bytes);
  if (done < sizeof tag + map_bytes + data_bytes) {
    snprintf(msg, msg_size, "Error %d writing output because ... %s\n", err, strerror(err));
    return -1;
  }
  *bytes_written += static_cast<double>(data_bytes);
  return 0;
}

// Builds the text at the start of buf->data, overwriting what is there. data_size must be at least
// 1, or the room calculation wraps around.
void fill_message_block(ImageBlock* block, ImageBuffers* buf, int kind, const char* text,
                        bool with_prefix) {
  char* data = reinterpret_cast<char*>(buf->data.data());
  size_t room = buf->data_size;  // prefix, text and NUL
  size_t used = 0;
  if (with_prefix) {
    char when[128];
    time_t now = time(nullptr);
    struct tm tmv;
    if (strftime(when, sizeof when, "%c", localtime_r(&now, &tmv)) == 0) when[0] = '\0';
    char prefix[256];
    // A date of at most 127 characters keeps the line well below 256 bytes, so n is also the
    // length really stored.
    int n = snprintf(prefix, sizeof prefix, "The following information was generated on %s\n", when);
    used = n > 0 ? static_cast<size_t>(n) : 0;
    if (used >= room) used = room - 1;
    memcpy(data, prefix, used);
  }
  // One byte is kept for the NUL. With room 512 and used 70, up to 441 text bytes fit and length
  // reaches 512 at most.
  size_t max_text = room - used - 1;
  if (max_text > INT_MAX) max_text = INT_MAX;
  StrNCopy(data + used, text != nullptr ? text : "", static_cast<int>(max_text));
  size_t length = used + strlen(data + used) + 1;
  block->kind = kind;
  block->data_length = static_cast<uint32_t>(length);
  block->bitmap_bits = 0;
  block->empty_clusters = 0;
  block->compressed = 0;
  block->crc_present = 0;
  block->crc = 0;
  buf->gather[0] = iovec{buf->data.data(), length};
  buf->runs = 1;
}

// Messages go out unpacked and without a checksum, whatever the run's options. The sequence number
// stays as it is until next_image_block.
int write_message_block(int fd, ImageBlock* block, ImageBuffers* buf, int kind, bool with_prefix,
                        const char* text, double* bytes_written, char* msg, size_t msg_size) {
  fill_message_block(block, buf, kind, text, with_prefix);
  return write_image_block(fd, block, buf, false, false, 0, bytes_written, msg, msg_size);
}

// Returns 1 when every whole 32-bit word equals value. Up to 3 trailing bytes are not compared,
// and fewer than 4 bytes give 1.
int is_fill_cluster(const void* words, size_t nbytes, uint32_t value) {
  // 128 bytes at a time in 16-byte vector lanes, then word by word. Two
  // host-order words in one 64-bit lane compare against the doubled value.
  using Lanes = uint64_t __attribute__((vector_size(16)));
  const unsigned char* p = static_cast<const unsigned char*>(words);
  size_t n = nbytes / 4 * 4;
  uint64_t pair = value | (static_cast<uint64_t>(value) << 32);
  const Lanes pattern = {pair, pair};
  // Gives zero lanes for a match. memcpy lets the data have any alignment.
  auto differ = [&](size_t at) {
    Lanes v;
    memcpy(&v, p + at, sizeof v);
    return v ^ pattern;
  };
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    // The differences are ORed together so that each 128 bytes need only one branch.
    Lanes diff = (differ(i) | differ(i + 16)) | (differ(i + 32) | differ(i + 48));
    diff |= (differ(i + 64) | differ(i + 80)) | (differ(i + 96) | differ(i + 112));
    if ((diff[0] | diff[1]) != 0) return 0;
  }
  for (; i < n; i += 4) {
    uint32_t w;
    memcpy(&w, p + i, 4);
    if (w != value) return 0;
  }
  return 1;
}
