// zq-fuzz-libs: zqsparse
// The unsparlo stream reader: header, map, restore and compare. The first
// input byte picks the mode (bit 0: tape block, bit 1: compare, bit 2: a
// buffer of three blocks, so that restore writes runs of blocks); the rest
// is the stream. The target file is a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/sparlo/sparse_stream.h"
#include "tools/sparlo/unsparlo_core.h"

namespace {

// A memory file holding the bytes, positioned at 0.
int memory_file(const char* name, const uint8_t* data, size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (size > 0 && WriteFull(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zqsparse::UnsparloOptions opt;
  opt.tape = data[0] & 1;
  opt.compare = data[0] & 2;
  int in_fd = memory_file("stream", data + 1, size - 1);
  if (in_fd < 0) return 0;
  zqsparse::StreamReader in(in_fd);
  zqsparse::VirtualFileHeader h;
  zqsparse::BlockMap map;
  uint64_t file_size = 0;
  if (zqsparse::read_virtual_header(in, opt, &h, &map, &file_size) == 0 && file_size <= (uint64_t{1} << 40)) {
    std::vector<uint8_t> buf(static_cast<size_t>(h.bsize) * ((data[0] & 4) ? 3 : 1));
    // For compare, the stream's own bytes stand in for the file.
    int vfd = memory_file("target", opt.compare ? data : nullptr, opt.compare ? size : 0);
    if (vfd >= 0) {
      if (opt.compare) {
        zqsparse::compare_blocks(in, vfd, h, map, file_size, opt, buf);
      } else {
        zqsparse::restore_file(in, vfd, h, map, file_size, opt, buf);
      }
      close(vfd);
    }
  }
  close(in_fd);
  return 0;
}
