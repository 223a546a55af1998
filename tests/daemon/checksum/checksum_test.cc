// Stream checksums: MD4 against RFC 1320's vectors and the openssl tool,
// Adler-32 against RFC 1950's definition and known values, the digest texts,
// the update/byte/time bookkeeping, and comparisons.
#include "daemon/checksum/checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// The usual MD4 hex text (the digest bytes in order) turned into our digest
// text: each group of four bytes read as a little-endian word.
std::string WordText(const std::string& hex) {
  std::string out;
  for (int w = 0; w < 4; ++w) {
    if (w) out += '+';
    for (int byte = 3; byte >= 0; --byte) out += hex.substr(8 * w + 2 * byte, 2);
  }
  return out;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// Feeds data in pieces of random size (0 included) and finishes.
std::unique_ptr<StreamChecksum> SumInPieces(int kind, const std::vector<uint8_t>& data,
                                            std::mt19937* rng, size_t max_piece) {
  auto cs = ChecksumNew(kind);
  size_t at = 0;
  while (at < data.size()) {
    size_t n = std::uniform_int_distribution<size_t>(0, max_piece)(*rng);
    if (n > data.size() - at) n = data.size() - at;
    ChecksumUpdate(cs.get(), data.data() + at, n);
    at += n;
  }
  ChecksumFinal(cs.get());
  return cs;
}

std::vector<uint8_t> RandomBytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i += 4) {
    uint32_t word = (*rng)();
    memcpy(out.data() + i, &word, n - i < 4 ? n - i : 4);
  }
  return out;
}

std::string Md4Text(const std::string& text) {
  auto cs = ChecksumNew(CHECKSUM_MD4);
  ChecksumUpdate(cs.get(), text.data(), text.size());
  ChecksumFinal(cs.get());
  return cs->digest_text;
}

TEST(ChecksumMd4, Rfc1320Vectors) {
  struct Case {
    const char* input;
    const char* hex;  // as printed in RFC 1320
  };
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  std::mt19937 rng(1320);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<uint8_t> data(c.input, c.input + strlen(c.input));
    // Whole, byte by byte and in random pieces: the same digest.
    for (size_t piece : {data.size() + 1, size_t{1}, size_t{7}}) {
      auto cs = SumInPieces(CHECKSUM_MD4, data, &rng, piece);
      EXPECT_EQ(Hex(cs->digest, 16), c.hex);
      EXPECT_EQ(std::string(cs->digest_text), WordText(c.hex));
      EXPECT_STREQ(cs->name, "md4");
    }
  }
  // The texts the server compares against, spelled out.
  EXPECT_EQ(Md4Text(""), "e0cfd631+31e96ad1+d7593cb7+c089c0e0");
  EXPECT_EQ(Md4Text("abc"), "7a0148a4+52d821af+e80ac15f+9d72a67a");
}

TEST(ChecksumMd4, FinalClearsTheState) {
  auto cs = ChecksumNew(CHECKSUM_MD4);
  ChecksumUpdate(cs.get(), "abcdefghij", 10);
  ChecksumFinal(cs.get());
  Md4Context zero = {};
  EXPECT_EQ(memcmp(&cs->md4, &zero, sizeof zero), 0);
  // A second Final keeps the result.
  std::string text = cs->digest_text;
  ChecksumFinal(cs.get());
  EXPECT_EQ(text, cs->digest_text);
}

// The openssl tool keeps MD4 in its legacy provider; without it the oracle
// is skipped.
TEST(ChecksumMd4, MatchesOpensslOnRandomFiles) {
  const std::string openssl = "/usr/bin/openssl";
  const std::string dgst = openssl + " dgst -md4 -provider legacy -provider default -r ";
  if (access(openssl.c_str(), X_OK) != 0 || RunShell(dgst + "</dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl with the legacy provider (MD4) is not available";

  TempDir dir("zqmd4");
  std::mt19937 rng(4);
  // Sizes around the padding boundaries, then larger random sizes.
  std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 8192, 8193};
  for (int i = 0; i < 6; ++i) sizes.push_back(std::uniform_int_distribution<size_t>(1, 1 << 20)(rng));
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::vector<uint8_t> data = RandomBytes(&rng, n);
    std::string path = dir.file("data" + std::to_string(n));
    ASSERT_TRUE(WriteFile(path, std::string(data.begin(), data.end())));
    std::string out;
    ASSERT_EQ(RunShell(dgst + "'" + path + "'", &out), 0);
    std::string hex = out.substr(0, out.find(' '));
    ASSERT_EQ(hex.size(), 32u) << out;
    auto cs = SumInPieces(CHECKSUM_MD4, data, &rng, 20000);
    EXPECT_EQ(std::string(cs->digest_text), WordText(hex));
    // The server's text may come in capitals.
    std::string upper = WordText(hex);
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ChecksumMatchesText(cs.get(), upper.c_str()), 1);
  }
}

// RFC 1950's definition, one byte at a time.
uint32_t AdlerReference(const std::vector<uint8_t>& data) {
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

TEST(ChecksumAdler32, KnownValues) {
  const std::string text = "Wikipedia";
  auto cs = ChecksumNew(CHECKSUM_ADLER32);
  ChecksumUpdate(cs.get(), text.data(), text.size());
  ChecksumFinal(cs.get());
  EXPECT_STREQ(cs->digest_text, "11e60398");
}

TEST(ChecksumAdler32, MatchesTheDefinition) {
  std::mt19937 rng(1950);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : {size_t{5552}, size_t{5553}, size_t{11105}, size_t{100000}, size_t{1} << 20})
    inputs.push_back(RandomBytes(&rng, n));
  // All bytes 0xff make the sums grow fastest: the worst case for overflow.
  inputs.emplace_back((size_t{1} << 20) + 17, 0xff);
  inputs.emplace_back(1, 0);
  for (const auto& data : inputs) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    char want[16];
    snprintf(want, sizeof want, "%08x", AdlerReference(data));
    for (size_t piece : {data.size(), size_t{9000}, size_t{300}}) {
      auto cs = SumInPieces(CHECKSUM_ADLER32, data, &rng, piece);
      EXPECT_STREQ(cs->digest_text, want);
      EXPECT_EQ(cs->adler_count, data.size());
      EXPECT_STREQ(cs->name, "adler-32");
    }
  }
}

TEST(ChecksumAdler32, NothingIsOne) {
  auto cs = ChecksumNew(CHECKSUM_ADLER32);
  ChecksumFinal(cs.get());
  EXPECT_STREQ(cs->digest_text, "00000001");
  EXPECT_EQ(cs->finished, 1);
  EXPECT_EQ(cs->updates, 0);
}

TEST(ChecksumBookkeeping, CountsUpdatesAndBytes) {
  for (int kind : {CHECKSUM_ADLER32, CHECKSUM_MD4, 7}) {
    SCOPED_TRACE(kind);
    auto cs = ChecksumNew(kind);
    std::vector<uint8_t> data(2000, 'x');
    ChecksumUpdate(cs.get(), data.data(), 1000);
    ChecksumUpdate(cs.get(), data.data(), 2000);
    EXPECT_EQ(cs->updates, 2);
    EXPECT_EQ(cs->total_bytes, 3000u);
  }
}

TEST(ChecksumBookkeeping, OtherKindSetsOnlyTheKind) {
  StreamChecksum cs = {};
  ChecksumInit(&cs, CHECKSUM_ADLER32);
  cs.finished = 1;
  ChecksumInit(&cs, 5);
  EXPECT_EQ(cs.kind, 5);
  EXPECT_EQ(cs.finished, 0);
  EXPECT_STREQ(cs.name, "adler-32");  // untouched
  EXPECT_EQ(cs.adler_a, 1u);
  ChecksumUpdate(&cs, "abc", 3);
  EXPECT_EQ(cs.adler_a, 1u);          // adds nothing
  EXPECT_EQ(cs.total_bytes, 3u);
}

// A clock that returns the given times in turn.
std::vector<struct timeval> g_times;
size_t g_next_time = 0;
int FakeClock(struct timeval* now) {
  *now = g_times.at(g_next_time++);
  return 0;
}

class ChecksumClock : public ::testing::Test {
 protected:
  void SetUp() override {
    g_times.clear();
    g_next_time = 0;
    g_checksum_clock = FakeClock;
  }
  void TearDown() override { g_checksum_clock = saved_; }

 private:
  ChecksumClockProc saved_ = g_checksum_clock;
};

TEST_F(ChecksumClock, ElapsedTimeAndItsFields) {
  // 60.000999 s, then 1.233999 s across a second boundary (1000 - 766 ms of
  // microseconds truncated), then a clock set back (counts 0).
  g_times = {{100, 0},      {160, 999},     // 60000 ms (999 us truncated)
             {200, 766001}, {202, 0},       // 2000 + (-766001 / 1000 = -766) = 1234 ms
             {300, 0},      {299, 0}};      // set back: 0
  auto cs = ChecksumNew(CHECKSUM_MD4);
  ChecksumUpdate(cs.get(), "a", 1);
  EXPECT_EQ(cs->elapsed, 60000u);
  ChecksumUpdate(cs.get(), "b", 1);
  EXPECT_EQ(cs->elapsed, 61234u);
  ChecksumUpdate(cs.get(), "c", 1);
  EXPECT_EQ(cs->elapsed, 61234u);
  ChecksumFinal(cs.get());
  EXPECT_EQ(cs->minutes, 1);
  EXPECT_EQ(cs->seconds, 1);
  EXPECT_EQ(cs->elapsed, 234u);
  char line[64];
  snprintf(line, sizeof line, "%02d:%02d.%03d", cs->minutes, cs->seconds,
           static_cast<int>(cs->elapsed));
  EXPECT_STREQ(line, "01:01.234");
}

TEST(ChecksumCompare, MatchesText) {
  auto cs = ChecksumNew(CHECKSUM_MD4);
  ChecksumUpdate(cs.get(), "abc", 3);
  // Unfinished: no text matches, not even the right one.
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "7a0148a4+52d821af+e80ac15f+9d72a67a"), 0);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), ""), 0);
  ChecksumFinal(cs.get());
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "7a0148a4+52d821af+e80ac15f+9d72a67a"), 1);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "7A0148A4+52D821AF+E80AC15F+9D72A67A"), 1);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "7a0148a4+52d821af+e80ac15f+9d72a67b"), 0);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "7a0148a4+52d821af+e80ac15f+9d72a67a "), 0);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), "a448017aaf21d8525fc10ae87aa6729d"), 0);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), ""), 0);
  EXPECT_EQ(ChecksumMatchesText(cs.get(), nullptr), 0);
  EXPECT_EQ(ChecksumMatchesText(nullptr, "x"), 0);
}

TEST(ChecksumCompare, Equal) {
  auto sum = [](int kind, const char* text) {
    auto cs = ChecksumNew(kind);
    ChecksumUpdate(cs.get(), text, strlen(text));
    return cs;
  };
  auto m1 = sum(CHECKSUM_MD4, "same data");
  auto m2 = sum(CHECKSUM_MD4, "same data");
  EXPECT_EQ(ChecksumEqual(m1.get(), m2.get()), 0);  // not finished
  ChecksumFinal(m1.get());
  EXPECT_EQ(ChecksumEqual(m1.get(), m2.get()), 0);
  ChecksumFinal(m2.get());
  EXPECT_EQ(ChecksumEqual(m1.get(), m2.get()), 1);
  // Digests that agree in their first word but not after it differ.
  m2->digest[15] ^= 1;
  EXPECT_EQ(ChecksumEqual(m1.get(), m2.get()), 0);

  auto a1 = sum(CHECKSUM_ADLER32, "same data");
  auto a2 = sum(CHECKSUM_ADLER32, "same data");
  auto a3 = sum(CHECKSUM_ADLER32, "other data");
  for (auto* cs : {a1.get(), a2.get(), a3.get()}) ChecksumFinal(cs);
  EXPECT_EQ(ChecksumEqual(a1.get(), a2.get()), 1);
  EXPECT_EQ(ChecksumEqual(a1.get(), a3.get()), 0);
  EXPECT_EQ(ChecksumEqual(a1.get(), m1.get()), 0);  // different kinds

  auto o1 = sum(9, "x");
  auto o2 = sum(9, "x");
  ChecksumFinal(o1.get());
  ChecksumFinal(o2.get());
  EXPECT_EQ(ChecksumEqual(o1.get(), o2.get()), 0);
  EXPECT_EQ(ChecksumEqual(nullptr, o2.get()), 0);
}

}  // namespace
}  // namespace zqtest
