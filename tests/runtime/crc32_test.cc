// zq-test-libs: z
// CRC-32 against zlib's crc32.
#include "runtime/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

uint32_t Zlib(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32("", 0), 0u);
}

TEST(Crc32, EqualsZlibAtEveryLengthAndSplit) {
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 92u, 1000u, 16384u, 65537u}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    uint32_t want = Zlib(s);
    EXPECT_EQ(Crc32(s.data(), s.size()), want) << len;
    // Chaining two halves of a finished value, at an odd split too.
    size_t half = len / 2;
    EXPECT_EQ(Crc32Update(Crc32Update(0, s.data(), half), s.data() + half, len - half), want);
    if (len > 3) {
      EXPECT_EQ(Crc32Update(Crc32Update(0, s.data() + 0, 3), s.data() + 3, len - 3), want);
    }
  }
}

}  // namespace
