// Writing an image stream: the block in hand, its buffers and the block
// writes (tag, cluster bitmap, data as one gathering write).
//
// One writer per process: the CRC and the LZW packer keep process-wide state.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/drumix/image_tag.h"

inline constexpr uint32_t kFillPattern = 0x0505AAAAu;

// The buffers of the block in hand, allocated once.
struct ImageBuffers {
  uint32_t clusters = 0;            // clusters per block (n)
  size_t data_size = 0;             // cluster size * n
  std::vector<unsigned char> data;  // block data; also the read buffer
  std::vector<unsigned char> packed;  // packer output: data_size + 2048 (only when packing)
  std::vector<unsigned char> bitmap;  // (n + 7) / 8 bytes, bit set = cluster stored
  std::vector<iovec> gather;        // runs of stored clusters; n + 1 entries
  int runs = 0;                     // entries of gather in use
  std::vector<iovec> out;           // a block's write: tag, bitmap, runs

  // Sizes the buffers for n clusters of cluster_size bytes; false when memory
  // runs out.
  bool Allocate(uint32_t cluster_size, uint32_t n, bool packing);
  // Marks every cluster stored.
  void SetAllStored();
};

// Starts the next block: sequence + 1, the kind, bitmap bits = n, lengths,
// CRC and empty count 0, no runs; the bitmap is set all stored again when the
// previous block had a bitmap or empty clusters.
void next_image_block(ImageBlock* block, ImageBuffers* buf, int kind);

// Writes one block to fd: tag, bitmap (when bitmap bits > 0) and data. With
// `compress` the runs are packed first (stored as they are when packing does
// not pay); with `crc` a CRC-32 over bitmap and data as written is stored.
// Adds the bytes written to *bytes_written. 0, or -1 with an error text in
// msg (msg_size bytes).
int write_image_block(int fd, ImageBlock* block, ImageBuffers* buf, bool crc, bool compress,
                      int debug, double* bytes_written, char* msg, size_t msg_size);

// Puts text into the data buffer (after "The following information was
// generated on <time>\n" when with_prefix), cut so that prefix, text and NUL
// fit; the block becomes one run of that text and its NUL, of the kind, with
// no bitmap, packing or CRC.
void fill_message_block(ImageBlock* block, ImageBuffers* buf, int kind, const char* text,
                        bool with_prefix);
// fill_message_block, then write_image_block without CRC or packing.
int write_message_block(int fd, ImageBlock* block, ImageBuffers* buf, int kind, bool with_prefix,
                        const char* text, double* bytes_written, char* msg, size_t msg_size);

// 1 when every 32-bit word (host order) of the first nbytes bytes equals
// value, else 0; nbytes is rounded down to whole words.
int is_fill_cluster(const void* words, size_t nbytes, uint32_t value);

// Writes all of iov (count entries) to fd with writev, going on after short
// writes and EINTR: the gathering form of the runtime's WriteAll, so that a
// block's runs leave in one call. Returns the bytes written; less than the
// total only on an error, with errno set.
size_t WriteGather(int fd, const struct iovec* iov, int count);
