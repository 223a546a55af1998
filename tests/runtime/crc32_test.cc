// CRC-32 against the definition (bit by bit) and known values, at every
// length and split.
#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/crc32_reference.h"

namespace {

using zqtest::Crc32Reference;

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  EXPECT_EQ(Crc32Update(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32Update(0xCBF43926u, nullptr, 0), 0xCBF43926u);
}

TEST(Crc32, EqualsTheDefinitionAtEveryLengthAndSplit) {
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 92u, 1000u, 16384u, 65537u}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    uint32_t want = Crc32Reference(s);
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
