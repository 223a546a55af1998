// Packs a file block by block as drumix -P does (122,880-byte blocks, output
// limit block + 1024) and prints "<MB/s> <bytes in> <bytes out>" for the
// packing alone, the file being read into memory first.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/drumix/lzw.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: drumix_lzw_bench FILE\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    fprintf(stderr, "drumix_lzw_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const size_t block = 122880;
  std::vector<unsigned char> out(block + 2048);
  size_t total_out = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos < data.size(); pos += block) {
    iovec v{data.data() + pos, std::min(block, data.size() - pos)};
    size_t len = block + 1024;
    int rc = blk_compress(&v, 1, out.data(), &len);
    total_out += rc == BLK_PACKED ? len : v.iov_len;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("%.1f %zu %zu\n", static_cast<double>(data.size()) / 1048576.0 / s, data.size(), total_out);
  return 0;
}
