// zq-test-libs: zqdrumix
// The image tag, the block writes, the size texts and the fill test.
#include "tools/drumix/image_tag.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tools/drumix/drumix.h"
#include "tools/drumix/image_stream.h"
#include "tools/drumix/size_text.h"
#include "tools/drumix/stats_shm.h"

namespace zqtest {
namespace {

// Pins the image format and its texts to exact values, so that a change in byte layout, rounding
// or wording shows up here. The tag tests fill an ImageBlock, turn it into 32 bytes with tag_write
// and bring it back through tag_read. The stream test then sends a message through the same kind
// of tag into a file and counts the bytes. The remaining tests compare plain functions with tables
// of inputs and results, or flip single bytes and expect the answer to change.
TEST(ImageTag, WriteGoldenBytesAndReadBack) {
  ImageBlock b;
  b.cluster_size = 4096;
  b.kind = IMAGE_DATA;
  b.compressed = 1;
  b.crc_present = 1;
  b.crc = 0xA1B2C3D4;
  b.written_length = 0x1234;
  b.data_length = 122880;
  b.bitmap_bits = 30;
  // Larger than 32 bits, so both halves of the stored number are exercised: the low word is 7 and
  // the high word 3, each little-endian. A double holds this value exactly.
  b.sequence = 4294967296.0 * 3 + 7;
  ImageTag t;
  tag_write(&b, &t);
  const uint8_t want[32] = {'V', 'a', 'n', 'T', 0x81, 8, 0x40, 0,  // check byte below
                            0x34, 0x12, 0, 0, 30, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0,
                            0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0xE0, 0x01, 0x00};
  // The check byte at index 7 is the XOR of bytes 4 to 31 without itself; the four magic bytes are
  // not covered. For this tag it comes to 0x10.
  uint8_t check = 0;
  for (int i = 4; i < 32; i++)
    if (i != 7) check ^= want[i];
  uint8_t got[32];
  memcpy(got, &t, 32);
  EXPECT_EQ(got[7], check);
  // The expected array has 0 at the check byte, which was compared on its own above, so it is
  // cleared before the whole tag is compared.
  got[7] = 0;
  EXPECT_EQ(memcmp(got, want, 32), 0);
  EXPECT_EQ(tag_check(&t), 0);
  EXPECT_EQ(tag_size(), 32);

  ImageBlock r;
  ASSERT_EQ(tag_read(&r, &t), 0);
  EXPECT_EQ(r.cluster_size, 4096u);
  EXPECT_EQ(r.compressed, 1);
  EXPECT_EQ(r.crc_present, 1);
  EXPECT_EQ(r.kind, IMAGE_DATA);
  EXPECT_EQ(r.written_length, 0x1234u);
  EXPECT_EQ(r.data_length, 122880u);
  EXPECT_EQ(r.bitmap_bits, 30u);
  // Derived on reading: 30 bits round up to 4 bytes. The bytes that follow the tag are this bitmap
  // plus the written data, 4 + 4660 = 4664.
  EXPECT_EQ(r.bitmap_bytes, 4u);
  EXPECT_EQ(r.follow_bytes, 4u + 0x1234u);
  EXPECT_EQ(r.sequence, b.sequence);
  EXPECT_EQ(r.crc, 0xA1B2C3D4u);

  // Uncompressed: "ZZZZ"; every single changed byte fails the check byte.
  b.compressed = 0;
  tag_write(&b, &t);
  EXPECT_EQ(memcmp(t.unpacked, "ZZZZ", 4), 0);
  // Starts at 4 because the XOR does not cover the magic; a wrong magic is tried separately below,
  // through tag_read.
  for (int i = 4; i < 32; i++) {
    ImageTag c = t;
    reinterpret_cast<uint8_t*>(&c)[i] ^= 0x10;
    EXPECT_EQ(tag_check(&c), -1) << i;
  }
  ImageTag bad = t;
  bad.magic[3] = 't';
  EXPECT_EQ(tag_read(&r, &bad), -1);
}

TEST(ImageStream, MessageBlockAndSequence) {
  TempDir dir;
  ImageBlock b;
  b.cluster_size = 512;
  ImageBuffers buf;
  ASSERT_TRUE(buf.Allocate(512, 1, false));
  next_image_block(&b, &buf, IMAGE_LABEL);
  EXPECT_EQ(b.sequence, 1);
  std::string long_text(2000, 'x');
  fill_message_block(&b, &buf, IMAGE_MESSAGE, long_text.c_str(), false);
  EXPECT_EQ(b.data_length, 512u);  // cut to the buffer, NUL included
  EXPECT_EQ(buf.data[511], 0);
  fill_message_block(&b, &buf, IMAGE_MESSAGE, "disk error\n", true);
  std::string text(reinterpret_cast<char*>(buf.data.data()));
  EXPECT_EQ(text.rfind("The following information was generated on ", 0), 0u);
  // The last 12 characters are a newline, the ten of "disk error" and its own newline, so the
  // message starts on a fresh line after the generated heading.
  EXPECT_EQ(text.substr(text.size() - 12), "\ndisk error\n");
  EXPECT_EQ(b.data_length, text.size() + 1);

  std::string path = dir.file("s");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  double written = 0;
  char msg[256];
  ASSERT_EQ(write_message_block(fd, &b, &buf, IMAGE_MESSAGE, false, "hi", &written, msg, sizeof msg), 0);
  close(fd);
  // A 32-byte tag plus "hi" with its NUL.
  EXPECT_EQ(written, 35);
  std::string s = ReadFile(path);
  ASSERT_EQ(s.size(), 35u);
  EXPECT_EQ(s.substr(32), std::string("hi\0", 3));
  EXPECT_EQ(s[6], IMAGE_MESSAGE);
  // A write to a closed descriptor fails with the tag text.
  EXPECT_EQ(write_message_block(fd, &b, &buf, IMAGE_MESSAGE, false, "hi", &written, msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "Error writing 32 byte data tag\n");
}

TEST(SizeText, FormatSize) {
  // Below 1024 the count is printed in whole bytes. Above that K has one decimal, Mb two and the
  // larger units three. From 2 to the power 60 on the text is empty; the row just below it is 1023
  // times 2 to the power 50.
  struct { double v; int style; const char* want; } cases[] = {
      {0, 0, "0 bytes"},           {-5, 1, "0 bytes"},         {1023, 2, "1023 bytes"},
      {1536, 0, "1.5K"},           {1536, 1, "1.5 Kilobytes"}, {1536, 2, "1.5K (Kilobytes)"},
      {3 * 1048576.0, 0, "3.00Mb"}, {5.5 * 1073741824.0, 1, "5.500 Gibabytes"},
      {1099511627776.0, 2, "1.000Tb (Terabytes)"},
      {std::ldexp(1.0, 50) * 2, 0, "2.000Pb"},
      {std::ldexp(1.0, 60) - std::ldexp(1.0, 50), 1, "1023.000 Petabytes"},
      {std::ldexp(1.0, 60), 0, ""},  {1e300, 2, ""},
      // Styles beyond the three count as 0; not a number as 0 bytes.
      {1536, 3, "1.5K"},           {3 * 1048576.0, -1, "3.00Mb"}, {std::nan(""), 1, "0 bytes"},
  };
  for (const auto& c : cases) EXPECT_STREQ(format_size(c.v, c.style), c.want) << c.v;
}

TEST(SizeText, ParseSize) {
  // The result is in multiples of unit: "120k" is 122880 bytes, or 240 units of 512. A number
  // without a letter is already in units, so "10" stays 10, while b stands for 512 bytes.
  struct { const char* text; double unit; double want; } cases[] = {
      {"120k", 512, 240}, {"1b", 1, 512},   {"2M", 1, 2097152}, {"", 1, 0},
      {nullptr, 1, 0},    {"10", 512, 10},  {"3K", 1, 3072},    {"2mb", 1, 2097152},
      {"1G", 1024, 1048576}, {"1t", 1, 1099511627776.0}, {"4B", 512, 4}, {"b", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_size(c.text, c.unit), c.want) << (c.text ? c.text : "(null)");
}

TEST(SizeText, ExitStatusAndPlurals) {
  EXPECT_STREQ(exit_status_text(0), "Success");
  EXPECT_STREQ(exit_status_text(4), "Error writing tape or network device");
  EXPECT_STREQ(exit_status_text(11), "Interrupted by User");
  EXPECT_STREQ(exit_status_text(255), "ERROR!");
  EXPECT_STREQ(exit_status_text(-1), "ERROR!");
  EXPECT_STREQ(plural_s(1), "");
  EXPECT_STREQ(plural_s(0), "s");
  // The text carries the plural ending and the verb together, to be put straight after a noun.
  EXPECT_STREQ(plural_was(1), " was");
  EXPECT_STREQ(plural_was(2), "s were");
  EXPECT_EQ(DrumixVersionNumber(), "1.4");
}

TEST(ImageStream, FillCluster) {
  uint32_t words[256];
  for (auto& w : words) w = kFillPattern;
  EXPECT_EQ(is_fill_cluster(words, sizeof words, kFillPattern), 1);
  EXPECT_EQ(is_fill_cluster(words, sizeof words, 0), 0);
  // Changes only the last word, at bytes 1020 to 1023, so a length of 1020 still sees a uniform
  // cluster.
  words[255] = 0x0505AAAB;
  EXPECT_EQ(is_fill_cluster(words, sizeof words, kFillPattern), 0);
  EXPECT_EQ(is_fill_cluster(words, 1020, kFillPattern), 1);  // only the first bytes count
  memset(words, 0, sizeof words);
  EXPECT_EQ(is_fill_cluster(words, sizeof words, 0), 1);
  reinterpret_cast<unsigned char*>(words)[37] = 1;
  EXPECT_EQ(is_fill_cluster(words, sizeof words, 0), 0);
}

// One differing byte anywhere in the counted words, at any alignment and for
// lengths around the 128-byte steps of the test, makes a cluster non-empty;
// bytes past the last whole word do not count.
TEST(ImageStream, FillClusterFindsEveryDifference) {
  for (uint32_t value : {0u, kFillPattern}) {
    std::vector<uint32_t> store(1100);
    for (size_t align : {0u, 1u, 3u}) {
      unsigned char* p = reinterpret_cast<unsigned char*>(store.data()) + align;
      for (size_t len : {4u, 124u, 127u, 128u, 132u, 255u, 256u, 1024u, 4096u}) {
        SCOPED_TRACE("value " + std::to_string(value) + " align " + std::to_string(align) + " len " +
                     std::to_string(len));
        // The condition amounts to i <= len, so one word beyond the last multiple of 4 is filled
        // too. For len 127 the words reach byte 127, and byte 124, flipped below, holds a known
        // value. The largest case ends well inside the 4400 bytes of store.
        for (size_t i = 0; i + 4 <= len + 4; i += 4) memcpy(p + i, &value, 4);
        ASSERT_EQ(is_fill_cluster(p, len, value), 1);
        p[len / 4 * 4] ^= 0x40;  // past the whole words: ignored
        EXPECT_EQ(is_fill_cluster(p, len, value), 1);
        p[len / 4 * 4] ^= 0x40;
        for (size_t at = 0; at < len / 4 * 4; at++) {
          p[at] ^= 0x10;
          EXPECT_EQ(is_fill_cluster(p, len, value), 0) << "byte " << at;
          p[at] ^= 0x10;
        }
      }
    }
  }
}

TEST(StatsShm, TextsAreBoundedByTheirFields) {
  StatsShm s;
  // Leaves no NUL in any field, so the text can only end at the size of the field itself.
  memset(&s, 'A', sizeof s);
  EXPECT_EQ(StatsShmText(s.action), std::string(40, 'A'));
  EXPECT_EQ(StatsShmText(s.device).size(), 256u);
  strcpy(s.amount, "1.5K (Kilobytes)");
  EXPECT_EQ(StatsShmText(s.amount), "1.5K (Kilobytes)");
}

}  // namespace
}  // namespace zqtest
