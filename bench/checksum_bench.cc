// Reads a file into memory, then runs the MD4 and the Adler-32 stream
// checksums over it in 8192-byte pieces (as the job runner feeds them) and
// prints "<md4 MB/s> <adler-32 MB/s> <md4 text> <adler-32 text>" (MB = 10^6
// bytes), timing the checksums alone: the best of three runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "daemon/checksum/checksum.h"

namespace {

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
  double md4_mbs = 0, adler_mbs = 0;
  for (int i = 0; i < 3; ++i) {
    md4_mbs = std::max(md4_mbs, Run(CHECKSUM_MD4, data, &md4));
    adler_mbs = std::max(adler_mbs, Run(CHECKSUM_ADLER32, data, &adler));
  }
  printf("%.1f %.1f %s %s\n", md4_mbs, adler_mbs, md4.c_str(), adler.c_str());
  return 0;
}
