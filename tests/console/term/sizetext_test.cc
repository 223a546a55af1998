// Size texts, the size parser and the two-half count conversion.
#include "console/term/sizetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Checks the conversions between sizes and their texts, the parser that reads such texts back as
// kilobytes, and the split of a double into two 32-bit halves. Most tests run a table of inputs
// and exact expected results, with the edges at unit boundaries, zero, NaN, infinity and values
// too large for the result. Expected sizes are built from exact powers of two, so rounding in the
// test itself cannot hide an error. The formatters for byte and block counts return a shared
// buffer, so a result has to be compared or copied before the next call.
double Pow2(int n) { return std::ldexp(1.0, n); }

TEST(FormatSizeText, Table) {
  // A byte count above 0 is used as it is; otherwise the size is blocks * per_block * 512. Style
  // picks the unit's spelling, and the decimals grow with the unit: one for K, two for megabytes,
  // three from gigabytes up. So 1536 / 1024 gives "1.5K" and 3 * 2^30 in style 3 gives "3.000GB".
  struct Case {
    double blocks;
    int per_block;
    int style;
    double bytes;
    const char* want;
  } cases[] = {
      {0, 0, 0, 1536, "1.5K"},
      {0, 0, 0, 1023, "1023 bytes"},
      {0, 0, 0, 1024, "1.0K"},
      {0, 0, 3, 3 * Pow2(30), "3.000GB"},
      {0, 0, 0, 0, "0 bytes"},
      {0, 0, 3, 0, "0 bytes"},
      {0, 0, 3, 5, "5 Bytes"},
      {0, 0, 0, 1, "1 bytes"},
      {0, 0, 0, 2.5 * Pow2(20), "2.50Mb"},
      {0, 0, 1, 2.5 * Pow2(20), "2.50 Megabytes"},
      {0, 0, 2, 2.5 * Pow2(20), "2.50Mb (Megabytes)"},
      {0, 0, 1, 3 * Pow2(30), "3.000 Gibabytes"},          // the word as the product spells it
      {0, 0, 1, Pow2(60), "1.000Hexabytes"},               // no blank before this word
      {0, 0, 2, Pow2(60), "1.000Hb (Hexabytes"},           // nor a closing parenthesis
      {0, 0, 2, Pow2(70), "1.000Zb (Zettabytes)"},
      {0, 0, 3, 1023.5 * Pow2(70), "1023.500ZB"},
      {0, 0, 0, Pow2(80), ""},                             // 1024^8 and above: empty
      {0, 0, 0, 3 * Pow2(80), ""},
      {0, 0, 4, 1536, "1.5K"},                             // style modulo 4
      {0, 0, 7, 1536, "1.5K"},
      {0, 0, -1, 1536, "1.5K"},
      {4, 1, 0, 0, "2.0K"},                                // 4 * 1 * 512 bytes
      {3, 2, 3, 0, "3.0K"},                                // 3 * 2 * 512
      {4, 1, 0, 100, "100 bytes"},                         // bytes win when above 0
      {4, 1, 0, -5, "2.0K"},                               // and only then
      {0, 0, 0, std::numeric_limits<double>::quiet_NaN(), "0 bytes"},  // not above 0: the blocks count
      {std::numeric_limits<double>::quiet_NaN(), 1, 0, 0, ""},
      {0, 0, 0, std::numeric_limits<double>::infinity(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatSizeText(c.blocks, c.per_block, c.style, c.bytes), c.want)
        << c.blocks << "*" << c.per_block << " style " << c.style << " bytes " << c.bytes;
  }
}

TEST(FormatSizeText, WrappersAndSharedBuffer) {
  EXPECT_STREQ(FormatByteCount(1536, 0), "1.5K");
  EXPECT_STREQ(FormatByteCountAlt(1536, 3), "1.5K");
  EXPECT_STREQ(FormatBlockCount(2048, 1, 3), "1.00MB");  // 2048 * 512
  // 1 * 4 * 512 = 2048 bytes, so the second argument is the number of 512-byte units in a block.
  EXPECT_STREQ(FormatBlockCount(1, 4, 0), "2.0K");
  // One buffer, overwritten by the next call.
  char* a = FormatByteCount(10, 0);
  char* b = FormatByteCount(20, 0);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "20 bytes");
  // The longest texts still fit the 40-byte buffer.
  EXPECT_STREQ(FormatSizeText(0, 0, 2, 1023.999 * Pow2(70)), "1023.999Zb (Zettabytes)");
  // Only the length is checked: a number of some 300 digits must not run past the buffer.
  EXPECT_LT(strlen(FormatSizeText(-1e300, 1, 0, 0)), 40u);
}

TEST(FormatKbSize, Table) {
  // The input is already in kilobytes, so 2048 is 2.00MB and 1.5 * 2^20 is 1.50GB. A nonzero flag
  // adds the unit's word. ZB is the last unit: 2^70 kilobytes stay "1024.00ZB", where
  // FormatSizeText gives an empty text from 1024^8 bytes on.
  struct Case {
    double kb;
    int flag;
    const char* want;
  } cases[] = {
      {2048, 0, "2.00MB"},
      {2048, 1, "2.00MB (Megabytes)"},
      {500, 0, "500K"},
      {500, 1, "500K (Kilobytes)"},
      {0, 0, "0K"},
      {1023, 0, "1023K"},
      {1024, 0, "1.00MB"},
      {1.5 * Pow2(20), 1, "1.50GB (Gigabytes)"},
      {Pow2(30), 0, "1.00TB"},
      {Pow2(40), 1, "1.00PB (Petabytes)"},
      {Pow2(50), 1, "1.00HB (Hexabytes)"},
      {Pow2(60), 1, "1.00ZB (Zettabytes)"},
      {Pow2(70), 0, "1024.00ZB"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatKbSize(c.kb, c.flag), c.want) << c.kb << " " << c.flag;
  // Bounded by the 40-byte buffer.
  EXPECT_EQ(strlen(FormatKbSize(1e300, 1)), 39u);
}

TEST(FormatKbSize, ThirtyTwoBitAndHalves) {
  EXPECT_STREQ(FormatKbSize32(2048, 0), "2.00MB");
  // 2^32 - 1 kilobytes is one short of 4 TB and rounds to "4.00TB"; read as signed, it would be
  // -1.
  EXPECT_STREQ(FormatKbSize32(0xFFFFFFFFu, 0), "4.00TB");  // unsigned, not -1
  // The low half comes first, so (0, 1) means 2^32 kilobytes, which is 4 TB.
  EXPECT_STREQ(FormatKbSizeHiLo(0, 1, 1), "4.00TB (Terabytes)");
  EXPECT_STREQ(FormatKbSizeHiLo(500, 0, 0), "500K");
}

TEST(ParseSizeText, Table) {
  // Results are in kilobytes: "2G" is 2 * 2^20 = 2097152. Unit letters work in either case, a B
  // after the unit changes nothing, and a number alone or with just "b" is taken as kilobytes.
  // Text that does not start with a number gives 0.
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"2G", 2097152},   {"2GB", 2097152},  {"2gb", 2097152}, {"2b", 2},         {"10", 10},
      {"", 0},           {"2M", 2048},      {"2MB", 2048},    {"1.5T", 1.5 * Pow2(30)},
      {"1P", Pow2(40)},  {"1H", Pow2(50)},  {"1Z", Pow2(60)}, {"1z", Pow2(60)},  {"7K", 7},
      {"MB", 0},         {"abc", 0},        {"3Bb", 3},       {"4k", 4},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseSizeText(c.text), c.want) << c.text;
  EXPECT_EQ(ParseSizeText(nullptr), 0);
  // The parser takes what the kilobyte text gives.
  EXPECT_DOUBLE_EQ(ParseSizeText(FormatKbSize(3 * Pow2(20), 0)), 3 * Pow2(20));
}

TEST(HiLo, Conversions) {
  uint32_t low = 1, high = 1;
  // The return value is the low half, the same as what is stored through the first pointer.
  EXPECT_EQ(DoubleToHiLo(Pow2(32) + 5, &low, &high), 5u);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(HiLoToDouble(5, 1), Pow2(32) + 5);
  // The expected value rounds to 2^64 too, so the comparison is exact although a double cannot
  // hold 2^64 - 1.
  EXPECT_EQ(HiLoToDouble(0xFFFFFFFFu, 0xFFFFFFFFu), Pow2(64) - 1);  // rounds to 2^64 as a double

  // The halves are the integer part modulo 2^32 and divided by 2^32. For 2^63 + 2^40 the high half
  // is 2^31 + 2^8 = 0x80000100 and the low half 0. Negative values and NaN give 0, and anything
  // from 2^64 up gives all ones in both halves.
  struct Case {
    double count;
    uint32_t low, high;
  } cases[] = {
      {0, 0, 0},
      {4294967295.0, 0xFFFFFFFFu, 0},
      {4294967296.0, 0, 1},
      {7.9, 7, 0},                                  // the integer part
      {Pow2(63) + Pow2(40), 0, 0x80000100u},
      {Pow2(64) - Pow2(11), 0xFFFFF800u, 0xFFFFFFFFu},  // largest double below 2^64
      {-1, 0, 0},                                   // clamped, not undefined
      {-1e300, 0, 0},
      {Pow2(64), 0xFFFFFFFFu, 0xFFFFFFFFu},
      {1e300, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {std::numeric_limits<double>::infinity(), 0xFFFFFFFFu, 0xFFFFFFFFu},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const Case& c : cases) {
    // 12345 is no expected result in the table, so a half that was left unwritten fails the checks
    // below.
    low = high = 12345;
    EXPECT_EQ(DoubleToHiLo(c.count, &low, &high), c.low) << c.count;
    EXPECT_EQ(low, c.low) << c.count;
    EXPECT_EQ(high, c.high) << c.count;
  }
  // Either output may be null; the low half, 9, is still returned and the high half, 2, is lost.
  EXPECT_EQ(DoubleToHiLo(Pow2(33) + 9, nullptr, nullptr), 9u);
}

}  // namespace
