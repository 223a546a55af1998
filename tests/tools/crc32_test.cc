// zq-test-libs: zqdrumix
// The image stream's running CRC-32 against the definition (bit by bit).
#include "tools/drumix/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/crc32_reference.h"

namespace {

using zqtest::Crc32Reference;

TEST(RunningCrc32, KnownValues) {
  EXPECT_EQ(crc32_buf(nullptr, 0), 0u);
  EXPECT_EQ(crc32_buf("", 0), 0u);
  EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);
  // Running on: the CRC of the concatenation.
  EXPECT_EQ(crc32_buf("123456789", 9), Crc32Reference("123456789123456789"));
  EXPECT_EQ(crc32_buf(nullptr, 0), 0u);
  EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);
}

TEST(RunningCrc32, PiecesEqualTheOneShotValue) {
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u, 65537u}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    uint32_t want = Crc32Reference(s);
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

// Every length up to a few hundred bytes at every alignment in a word, and
// long buffers in pieces of every size class, meet the definition.
TEST(Crc32, LongAndOddlyAlignedBuffersMatchTheDefinition) {
  std::mt19937 rng(11);
  std::string s(1 << 20, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  for (size_t align = 0; align < 16; align++) {
    for (size_t len = 0; len <= 300; len++) {
      std::string piece = s.substr(align, len);
      ASSERT_EQ(Crc32Update(0, s.data() + align, len), Crc32Reference(piece))
          << "align " << align << " len " << len;
    }
  }
  uint32_t want = Crc32Reference(s);
  EXPECT_EQ(Crc32Update(0, s.data(), s.size()), want);
  for (size_t max_piece : {63u, 64u, 65u, 1000u, 100000u}) {
    crc32_buf(nullptr, 0);
    uint32_t got = 0;
    uint32_t chained = 0;
    for (size_t pos = 0; pos < s.size();) {
      size_t k = std::min<size_t>(1 + rng() % max_piece, s.size() - pos);
      got = crc32_buf(s.data() + pos, k);
      chained = Crc32Update(chained, s.data() + pos, k);
      pos += k;
    }
    EXPECT_EQ(got, want) << max_piece;
    EXPECT_EQ(chained, want) << max_piece;
  }
}

}  // namespace
