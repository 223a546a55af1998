// UUID texts: the three forms of the same 16 bytes and their parsers.
#include <gtest/gtest.h>

#include <string>

#include "mdconfig/uuid_text.h"
#include "tests/mdconfig/sample.h"

namespace {

TEST(UuidText, FormsOfTheSameBytes) {
  Uuid u = mdtest::Bytes00ToFF();
  EXPECT_STREQ(UuidToGuidText(u), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_STREQ(UuidToMd1Text(u), "00112233:44556677:8899aabb:ccddeeff");
  // md 0.90 prints little-endian words: the first word is 33221100.
  EXPECT_STREQ(UuidToMd0Text(u), "33221100:77665544:bbaa9988:ffeeddcc");
  // The GPT GUID text swaps the first three groups; this form must not.
  EXPECT_STRNE(UuidToGuidText(u), "33221100-5544-7766-8899-aabbccddeeff");
}

TEST(UuidText, EveryParserReadsItsOwnForm) {
  struct Form {
    const char* (*to)(const Uuid&);
    void (*from)(const char*, Uuid*);
  };
  const Form forms[] = {{UuidToMd0Text, UuidFromMd0Text}, {UuidToMd1Text, UuidFromMd1Text},
                        {UuidToGuidText, UuidFromGuidText}};
  // The all-zero value and the one starting 00 01 catch a writer that drops leading zeros, which
  // would shift every digit after them.
  const Uuid samples[] = {mdtest::Bytes00ToFF(), Uuid{}, Uuid{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}};
  for (const Form& f : forms) {
    for (const Uuid& u : samples) {
      std::string text = f.to(u);
      Uuid back;
      // Filled with 0xee first, so a byte the parser fails to set shows up as a difference.
      back.fill(0xee);
      f.from(text.c_str(), &back);
      EXPECT_EQ(back, u) << text;
    }
  }
}

TEST(UuidText, MissingBytesStayZero) {
  struct Case {
    void (*from)(const char*, Uuid*);
    const char* text;
    int bytes_read;
  };
  // Parsing stops at the first thing that doesn't fit the form, and the bytes read so far are
  // kept. "00112233:4455" has the wrong separator for a GUID, which leaves 4 bytes; "0011zz"
  // leaves 2. In the md 0.90 form the word 33221100 gives the bytes 00 11 22 33, so the same
  // expected bytes serve all three parsers.
  const Case cases[] = {
      {UuidFromGuidText, "00112233-4455", 6},        {UuidFromGuidText, "00112233:4455", 4},
      {UuidFromGuidText, "", 0},                     {UuidFromGuidText, nullptr, 0},
      {UuidFromMd1Text, "00112233:445566", 7},       {UuidFromMd1Text, "0011zz", 2},
      {UuidFromMd0Text, "33221100:77665544", 8},     {UuidFromMd0Text, "33221100-77665544", 4},
  };
  Uuid full = mdtest::Bytes00ToFF();
  for (const Case& c : cases) {
    Uuid u;
    u.fill(0xee);
    c.from(c.text, &u);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(u[i], i < c.bytes_read ? full[i] : 0) << (c.text ? c.text : "(null)") << " byte " << i;
    }
  }
}

TEST(UuidText, NullMeansAllZero) {
  Uuid u{};
  EXPECT_EQ(UuidIsNull(u), 1);
  // One bit in the last byte is enough to make the value not null.
  u[15] = 1;
  EXPECT_EQ(UuidIsNull(u), 0);
  // The first byte is 0 here and the others are not, so looking at the first byte alone would give
  // the wrong answer.
  Uuid lead_zero = mdtest::Bytes00ToFF();
  EXPECT_EQ(UuidIsNull(lead_zero), 0);
}

}  // namespace
