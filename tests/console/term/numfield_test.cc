// The 12-character numeric field: '#' base-64 form and octal form.
#include "console/term/numfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/term/sizetext.h"
#include "tests/support/tmpdir.h"

namespace {

// Checks the codec for 12-character numeric fields, which hold either '#' and base-64 digits,
// least significant digit first, or octal text. Encoding is pinned by fixed vectors, single bits
// and random round trips, and decoding also by malformed and unterminated fields and by Python's
// own octal parser. A character's index in this alphabet is its digit value, so the tests derive
// expected digits from it instead of from the codec.
const std::string kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Encodes into a field pre-filled with '!' and returns what was written
// (up to the first '!').
std::string Encode(uint32_t low, uint32_t high) {
  // The byte beyond the field keeps its '!', so strcspn stops inside the array even when all 12
  // characters were written. As '!' is not in the alphabet, the returned length shows exactly how
  // much the encoder wrote, and that it added no terminator.
  char field[kNumericFieldSize + 1];
  memset(field, '!', sizeof field);
  EXPECT_EQ(EncodeNumericFieldHiLo(low, high, field), field);
  return std::string(field, strcspn(field, "!"));
}

TEST(Base64Digit, AlphabetBothWays) {
  for (int v = 0; v < 64; ++v) {
    EXPECT_EQ(EncodeBase64Digit(v), kAlphabet[v]);
    EXPECT_EQ(DecodeBase64Digit(kAlphabet[v]), v);
  }
  EXPECT_EQ(EncodeBase64Digit(64 + 5), '3');  // low 6 bits
  // The range covers a char passed either sign-extended (-128 to -1) or as an unsigned value (128
  // to 255); everything outside the 64 alphabet characters must give -1.
  for (int c = -128; c < 256; ++c) {
    if (c > 0 && kAlphabet.find(static_cast<char>(c)) != std::string::npos) continue;
    EXPECT_EQ(DecodeBase64Digit(c), -1) << c;
  }
}

TEST(NumericField, KnownVectors) {
  // 2^32 + 5: '#', '3' (5), four '.', '2' (bit 0 of the high half shifted up by 2), five '.'.
  EXPECT_EQ(Encode(5, 1), "#3....2.....");
  // With a zero high half only '#' and six digits are written: 6 * 6 = 36 bits are enough for the
  // low 32.
  EXPECT_EQ(Encode(5, 0), "#3.....");
  EXPECT_EQ(Encode(0, 0), "#......");
  // Ten digits of 6 bits take 60 of the 64 bits; the last digit gets the remaining four, all set,
  // which is value 15.
  EXPECT_EQ(Encode(0xFFFFFFFFu, 0xFFFFFFFFu), "#zzzzzzzzzz" + std::string(1, kAlphabet[15]));
  char field[kNumericFieldSize];
  // The encoder leaves the 12 characters unterminated, so the string is built with an explicit
  // length.
  EXPECT_EQ(std::string(EncodeNumericField(4294967301.0, field), 12), "#3....2.....");
  EXPECT_EQ(DecodeNumericField("#3....2....."), 4294967301ull);
  double d = 0;
  EXPECT_EQ(DecodeNumericFieldDouble(&d, "#3....2....."), 0);
  EXPECT_EQ(d, 4294967301.0);
  uint32_t low = 0, high = 0;
  EXPECT_EQ(DecodeBase64Field(&low, &high, "#3....2....."), 0);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 1u);
}

TEST(NumericField, EachBitLandsInItsDigit) {
  // Bit k of the 64-bit count is bit k % 6 of digit 1 + k / 6.
  for (int k = 0; k < 64; ++k) {
    uint64_t count = 1ull << k;
    std::string f = Encode(static_cast<uint32_t>(count), static_cast<uint32_t>(count >> 32));
    ASSERT_EQ(f.size(), k < 32 ? 7u : 12u) << k;
    for (size_t i = 1; i < f.size(); ++i) {
      // For k = 32 the set digit is 1 + 32 / 6 = 6 and its value is 1 << 2 = 4, the character '2';
      // the other digits must stay '.'.
      char want = i == static_cast<size_t>(1 + k / 6) ? kAlphabet[1 << (k % 6)] : '.';
      EXPECT_EQ(f[i], want) << "bit " << k << " digit " << i;
    }
  }
}

TEST(NumericField, RandomRoundTrip) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    // The random shift varies the magnitude, so both the short form (high half zero) and the full
    // 12-character form turn up often.
    uint64_t count = rng() >> (rng() % 64);
    uint32_t low = static_cast<uint32_t>(count), high = static_cast<uint32_t>(count >> 32);
    // The zeroed extra byte terminates the text whichever length the encoder writes, which
    // ASSERT_STREQ below and the failure message rely on.
    char field[kNumericFieldSize + 1] = {};
    EncodeNumericFieldHiLo(low, high, field);
    ASSERT_EQ(DecodeNumericField(field), count) << field;
    uint32_t l2 = 0, h2 = 0;
    ASSERT_EQ(DecodeBase64Field(&l2, &h2, field), 0);
    ASSERT_EQ(l2, low);
    ASSERT_EQ(h2, high);
    // Through a double: exact up to 2^53.
    if (count < (1ull << 53)) {
      char f2[kNumericFieldSize + 1] = {};
      EncodeNumericField(static_cast<double>(count), f2);
      ASSERT_STREQ(f2, field);
      double d = -1;
      ASSERT_EQ(DecodeNumericFieldDouble(&d, f2), 0);
      ASSERT_EQ(d, static_cast<double>(count));
    }
  }
}

TEST(NumericField, ShortAndOddFields) {
  // A leading '#' selects base-64, so "# 0644" stops at the blank and gives 0 rather than falling
  // back to octal. Without it, leading blanks and tabs are skipped and octal digits are read up to
  // the first other character: 0644 is 6 * 64 + 4 * 8 + 4 = 420.
  struct Case {
    const char* field;
    uint64_t want;
  } cases[] = {
      {"#3", 5},                 // ends early: keeps what was read
      {"#3 ....2", 5},           // stops at the first character outside the alphabet
      {"#", 0},
      {"# 0644", 0},
      {" 0644", 420},
      {"\t 0644 ", 420},
      {"0644x12", 420},
      {"x0644", 0},
      {"", 0},
      {"   ", 0},
      {"  9", 0},                // no octal digit after the blanks
      {"00000001750", 1000},
      {"77777777777", 8589934591ull},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeNumericField(c.field), c.want) << '"' << c.field << '"';
  EXPECT_EQ(DecodeNumericField(nullptr), 0u);

  double d = 7;
  uint32_t low = 7, high = 7;
  // These two decoders take only the '#' form. They return -1 for octal text or null and leave the
  // outputs alone, which the preset 7s show.
  EXPECT_EQ(DecodeNumericFieldDouble(&d, " 0644"), -1);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(DecodeBase64Field(&low, &high, "x"), -1);
  EXPECT_EQ(DecodeBase64Field(&low, &high, nullptr), -1);
  EXPECT_EQ(low, 7u);
  EXPECT_EQ(high, 7u);
}

TEST(NumericField, NeverReadsPastTwelveCharacters) {
  // Unterminated 12-byte fields (ASan reports any read beyond them).
  std::vector<char> field(kNumericFieldSize, 'z');
  // '#' and eleven digits of 63 carry 66 bits; the two above bit 63 are dropped, leaving all 64
  // set.
  field[0] = '#';
  EXPECT_EQ(DecodeNumericField(field.data()), ~0ull);
  // Twelve octal digits of 3 bits give 36 set bits, so octal text may use the whole field without
  // a terminator.
  std::vector<char> octal(kNumericFieldSize, '7');
  EXPECT_EQ(DecodeNumericField(octal.data()), (1ull << 36) - 1);
  std::vector<char> blanks(kNumericFieldSize, ' ');
  EXPECT_EQ(DecodeNumericField(blanks.data()), 0u);
  // Digits beyond the field are not taken.
  EXPECT_EQ(DecodeNumericField("#zzzzzzzzzzzzzzz"), ~0ull);
}

TEST(NumericField, OctalAgainstPython) {
  std::mt19937 rng(7);
  std::vector<std::string> fields;
  for (int i = 0; i < 40; ++i) {
    std::string f(rng() % 3, ' ');
    int digits = 1 + static_cast<int>(rng() % 11);
    // Two blanks and eleven digits would make 13 characters; the digits are cut to ten, since the
    // decoder would ignore the thirteenth while Python would count it.
    if (static_cast<int>(f.size()) + digits > kNumericFieldSize) digits = kNumericFieldSize - static_cast<int>(f.size());
    for (int j = 0; j < digits; ++j) f.push_back(static_cast<char>('0' + rng() % 8));
    fields.push_back(f);
  }
  std::string script = "/usr/bin/python3 -c 'import sys\nfor s in sys.argv[1:]: print(int(s, 8))'";
  // The quotes keep leading blanks within one argument. Fields contain just blanks and octal
  // digits, so nothing in them can end the quoting.
  for (const std::string& f : fields) script += " '" + f + "'";
  std::string out;
  ASSERT_EQ(zqtest::RunShell(script, &out), 0);
  std::istringstream lines(out);
  for (const std::string& f : fields) {
    uint64_t want = 0;
    // Python prints one number per argument in argument order, so the output is read back in step
    // with fields.
    ASSERT_TRUE(lines >> want);
    EXPECT_EQ(DecodeNumericField(f.c_str()), want) << f;
  }
}

}  // namespace
