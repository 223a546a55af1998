// Reads a file into memory, then runs the MD4 and the Adler-32 stream
// checksums over it in 8192-byte pieces (as the job runner feeds them), and
// the runtime's CRC-32 and zlib's crc32_z alone in 65536-byte pieces (runs of
// clusters, as the image stream feeds them), and prints
//   <md4 MB/s> <adler-32 MB/s> <crc-32 MB/s> <zlib crc32_z MB/s>
//   <md4 text> <adler-32 text> <crc-32 hex>
// on one line (MB = 10^6 bytes), timing the sums alone: the best of three
// runs of each. Exit status 1 when the two CRC-32 values differ.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "daemon/checksum/checksum.h"
#include "runtime/crc32.h"

namespace {

constexpr size_t kCrcPiece = 65536;

// MB/s of one CRC-32 pass over data in pieces, by ours (Crc32Update) or by
// zlib's crc32_z; the value in *crc.
double RunCrc(bool ours, const std::vector<char>& data, uint32_t* crc) {
  auto t0 = std::chrono::steady_clock::now();
  uint32_t value = 0;
  for (size_t at = 0; at < data.size(); at += kCrcPiece) {
    size_t n = std::min(kCrcPiece, data.size() - at);
    const auto* p = reinterpret_cast<const Bytef*>(data.data() + at);
    value = ours ? Crc32Update(value, p, n) : static_cast<uint32_t>(crc32_z(value, p, n));
  }
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  *crc = value;
  return static_cast<double>(data.size()) / 1e6 / s.count();
}

double Run(int kind, const std::vector<char>& data, std::string* text) {
  auto cs = ChecksumNew(kind);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += 8192) {
    size_t n = data.size() - at < 8192 ? data.size() - at : 8192;
    ChecksumUpdate(cs.get(), data.data() + at, n);
  }
  ChecksumFinal(cs.get());
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  *text = cs->digest_text;
  return static_cast<double>(data.size()) / 1e6 / s.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zq_checksum_bench FILE\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "zq_checksum_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string md4, adler;
  double md4_mbs = 0, adler_mbs = 0, crc_mbs = 0, zlib_mbs = 0;
  uint32_t crc = 0, zlib_crc = 0;
  for (int i = 0; i < 3; ++i) {
    md4_mbs = std::max(md4_mbs, Run(CHECKSUM_MD4, data, &md4));
    adler_mbs = std::max(adler_mbs, Run(CHECKSUM_ADLER32, data, &adler));
    crc_mbs = std::max(crc_mbs, RunCrc(true, data, &crc));
    zlib_mbs = std::max(zlib_mbs, RunCrc(false, data, &zlib_crc));
  }
  printf("%.1f %.1f %.1f %.1f %s %s %08x\n", md4_mbs, adler_mbs, crc_mbs, zlib_mbs, md4.c_str(),
         adler.c_str(), crc);
  return crc == zlib_crc ? 0 : 1;
}
