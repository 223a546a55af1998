// zq-test-libs: zqdrumix z
// The image stream's running CRC-32 against zlib's crc32.
#include "tools/drumix/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t Zlib(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(RunningCrc32, KnownValues) {
  EXPECT_EQ(crc32_buf(nullptr, 0), 0u);
  EXPECT_EQ(crc32_buf("", 0), 0u);
  EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);
  // Running on: the CRC of the concatenation.
  EXPECT_EQ(crc32_buf("123456789", 9), Zlib("123456789123456789"));
  EXPECT_EQ(crc32_buf(nullptr, 0), 0u);
  EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);
}

TEST(RunningCrc32, PiecesEqualOneShotZlib) {
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u, 65537u}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    uint32_t want = Zlib(s);
    // Pieces of every size through crc32_buf, and as a gather list at odd
    // alignments through crc32_iov.
    crc32_buf(nullptr, 0);
    uint32_t got = 0;
    std::vector<iovec> iov;
    for (size_t pos = 0; pos < s.size();) {
      size_t k = std::min<size_t>(1 + rng() % 13, s.size() - pos);
      got = crc32_buf(s.data() + pos, k);
      iov.push_back({s.data() + pos, k});
      pos += k;
    }
    if (len > 0) {
      EXPECT_EQ(got, want) << len;
    }
    crc32_iov(nullptr, 0);
    EXPECT_EQ(crc32_iov(iov.data(), static_cast<int>(iov.size())), want) << len;
  }
}

}  // namespace
