// zq-test-libs: zqdrumix
// The LZW block packer and unpacker, checked against compress(1) (ncompress)
// and against a plain reference packer written in this file.
#include "tools/drumix/lzw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

using Bytes = std::string;

constexpr size_t kBlock = 122880;  // the image tool's default block

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// English-like text from a small word list.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the", "backup", "of", "a", "block", "device", "is", "written", "to", "tape",
      "and", "read", "back", "with", "clusters", "that", "hold", "only", "zero", "words",
      "are", "left", "out", "restore", "image", "stream", "label", "checksum", "in", "for",
      "network", "server", "client", "data", "\n", "partition", "table", "sector", "boot", "disk"};
  std::mt19937 rng(seed);
  Bytes s;
  while (s.size() < n) {
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    s += (rng() % 11 == 0) ? ". " : " ";
  }
  s.resize(n);
  return s;
}

// Records of a binary file: counters, small integers and names.
Bytes Mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes s;
  for (uint32_t i = 0; s.size() < n; i++) {
    uint32_t rec[4] = {i, i * 7, static_cast<uint32_t>(rng() % 100), 0};
    s.append(reinterpret_cast<const char*>(rec), sizeof rec);
    s += "node" + std::to_string(rng() % 50);
    s.append(rng() % 40, '\0');
  }
  s.resize(n);
  return s;
}

// ---- Reference packer --------------------------------------------------------
// A direct reading of the packing rules with a std::unordered_map dictionary:
// no hash probing, no frequent-byte shortcut and no output limit.

struct RefResult {
  Bytes out;
  int64_t first_clear = -1;  // input count at the first CLEAR, -1 when none
  bool table_filled = false;
};

class RefPacker {
 public:
  RefResult Pack(const Bytes& in) {
    RefResult r;
    out_ = "\x1f\x9d\x8d";
    group_ = 3;
    off_ = 0;
    width_ = 9;
    if (in.empty()) {
      r.out = out_;
      return r;
    }
    std::unordered_map<uint32_t, int> dict;
    int next = 257, max_code = 511;
    int64_t count = 1, checkpoint = 10000;
    double best = 0;
    int ent = static_cast<unsigned char>(in[0]);
    for (size_t i = 1; i < in.size(); i++) {
      int c = static_cast<unsigned char>(in[i]);
      count++;
      uint32_t key = (static_cast<uint32_t>(ent) << 8) | static_cast<uint32_t>(c);
      auto it = dict.find(key);
      if (it != dict.end()) {
        ent = it->second;
        continue;
      }
      Put(ent);
      if (next > max_code) {
        Flush();
        width_++;
        max_code = width_ == 13 ? 8192 : (1 << width_) - 1;
      }
      if (next < 8192) {
        dict[key] = next++;
      } else {
        r.table_filled = true;
        if (count >= checkpoint) {
          checkpoint = count + 10000;
          double ratio = static_cast<double>(count) / static_cast<double>(Length());
          if (ratio > best) {
            best = ratio;
          } else {
            best = ratio;
            if (r.first_clear < 0) r.first_clear = count;
            dict.clear();
            next = 257;
            Put(256);
            Flush();
            width_ = 9;
            max_code = 511;
          }
        }
      }
      ent = c;
    }
    Put(ent);
    r.out = out_.substr(0, Length());
    return r;
  }

 private:
  size_t Length() const { return group_ + (off_ + 7) / 8; }
  void Put(int code) {
    if (out_.size() < group_ + width_) out_.resize(group_ + width_, '\0');
    for (int b = 0; b < width_; b++) {
      if (code & (1 << b)) out_[group_ + (off_ + b) / 8] |= static_cast<char>(1 << ((off_ + b) % 8));
    }
    off_ += width_;
    if (off_ == width_ * 8) {
      group_ += width_;
      off_ = 0;
    }
  }
  void Flush() {
    if (off_ == 0) return;
    group_ += width_;
    off_ = 0;
    if (out_.size() < group_) out_.resize(group_, '\0');
  }
  Bytes out_;
  size_t group_ = 3;
  int off_ = 0;
  int width_ = 9;
};

// ---- Helpers -----------------------------------------------------------------

struct Packed {
  int result;
  Bytes out;
};

Packed PackRuns(const std::vector<Bytes>& runs, size_t cap) {
  std::vector<iovec> iov;
  for (const auto& r : runs) iov.push_back({const_cast<char*>(r.data()), r.size()});
  std::vector<unsigned char> buf(cap + 64, 0xEE);
  size_t len = cap;
  int rc = blk_compress(iov.data(), static_cast<int>(iov.size()), buf.data(), &len);
  EXPECT_LE(len, cap);
  return {rc, Bytes(reinterpret_cast<char*>(buf.data()), len)};
}

// Packs with room for any result (no output limit reached).
Packed Pack(const Bytes& in) { return PackRuns({in}, in.size() * 2 + 64); }

Bytes Unpack(const Bytes& packed, size_t cap, int* rc) {
  std::vector<unsigned char> out(cap + 1);
  size_t n = 0;
  *rc = blk_decompress(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(),
                       out.data(), cap, &n);
  EXPECT_LE(n, cap);
  return Bytes(reinterpret_cast<char*>(out.data()), n);
}

// Output of a shell pipeline fed with `in` through a file.
Bytes Tool(const TempDir& dir, const Bytes& in, const std::string& command) {
  std::string file = dir.file("in");
  EXPECT_TRUE(WriteFile(file, in));
  Bytes out;
  int rc = RunShell(command + " < " + file, &out);
  EXPECT_GE(rc, 0) << command;
  return out;
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Corpus() {
  return {
      {"one byte", "x"},
      {"two bytes", "aa"},
      {"zeros 8192", Bytes(8192, '\0')},
      {"run of x 100000", Bytes(100000, 'x')},
      {"random 4096", Random(4096, 1)},
      {"text 2000", Text(2000, 2)},
      {"text 120000", Text(120000, 3)},
      {"text block", Text(kBlock, 4)},
      {"text block - 1", Text(kBlock - 1, 5)},
      {"text block + 1", Text(kBlock + 1, 6)},
      {"mixed block", Mixed(kBlock, 7)},
      {"zeros block", Bytes(kBlock, '\0')},
      {"random block", Random(kBlock, 8)},
      {"frequent byte changes", Bytes(3000, 'a') + Text(60000, 9) + Bytes(5000, 'a')},
      {"text 400000", Text(400000, 10)},
  };
}

// ---- Tests -------------------------------------------------------------------

TEST(BlkCompress, ResultCodes) {
  // No runs, or runs without bytes.
  EXPECT_EQ(PackRuns({}, 100).result, BLK_TOO_SMALL);
  EXPECT_EQ(PackRuns({"", ""}, 100).result, BLK_TOO_SMALL);
  Packed one = PackRuns({"", "q"}, 100);
  EXPECT_EQ(one.result, BLK_TOO_SMALL);
  EXPECT_EQ(one.out, Bytes("\x1f\x9d\x8d" "q\0", 5));
  Packed two = Pack("aa");
  EXPECT_EQ(two.result, BLK_NO_GAIN);
  EXPECT_EQ(two.out.size(), 6u);
  EXPECT_STREQ(blk_message(), "");

  Packed zeros = Pack(Bytes(8192, '\0'));
  EXPECT_EQ(zeros.result, BLK_PACKED);
  EXPECT_EQ(zeros.out.size(), 147u);
  uint32_t in = 0, out = 0;
  blk_counts(&in, &out);
  EXPECT_EQ(in, 8192u);
  EXPECT_EQ(out, 147u);

  // Random data as the image tool packs it: limit = block + 1024.
  Packed random = PackRuns({Random(kBlock, 11)}, kBlock + 1024);
  EXPECT_TRUE(random.result == BLK_NO_GAIN || random.result == BLK_OVERFLOW) << random.result;

  // A small limit stops the packing with its message.
  Packed small = PackRuns({Text(5000, 12)}, 200);
  EXPECT_EQ(small.result, BLK_OVERFLOW);
  EXPECT_STRNE(blk_message(), "");
  EXPECT_EQ(std::string(blk_message()).rfind(
                "blk_compress(): Fatal - compression exceeded output size limit [", 0),
            0u)
      << blk_message();
  EXPECT_LE(small.out.size(), 200u - 13u + 13u);

  // Too small to hold the header and one group: refused before any byte.
  for (size_t cap : {0u, 3u, 16u}) {
    Packed tiny = PackRuns({"hello hello hello"}, cap);
    EXPECT_EQ(tiny.result, BLK_OVERFLOW) << cap;
    EXPECT_EQ(tiny.out.size(), 0u);
  }
  EXPECT_EQ(PackRuns({"hello hello hello"}, 17).result, BLK_OVERFLOW);

  // Output exactly as long as the input still counts as packed.
  bool found = false;
  for (size_t n = 2; n < 400 && !found; n++) {
    Bytes in = Text(n, 14);
    Packed p = Pack(in);
    if (p.out.size() == n) {
      EXPECT_EQ(p.result, BLK_PACKED) << n;
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(BlkCompress, NeverWritesPastTheLimitAndPadsWithZero) {
  // Poison the buffer: a packed stream must not depend on what it held.
  for (size_t cap : {17u, 40u, 100u, 1000u, 5000u}) {
    Bytes in = Text(20000, 13);
    std::vector<unsigned char> a(cap + 32, 0xFF), b(cap + 32, 0x00);
    iovec v{in.data(), in.size()};
    size_t la = cap, lb = cap;
    int ra = blk_compress(&v, 1, a.data(), &la);
    int rb = blk_compress(&v, 1, b.data(), &lb);
    EXPECT_EQ(ra, rb);
    ASSERT_EQ(la, lb);
    EXPECT_EQ(memcmp(a.data(), b.data(), la), 0) << cap;
    for (size_t i = cap; i < cap + 32; i++) ASSERT_EQ(a[i], 0xFF) << "wrote past " << cap;
  }
}

TEST(BlkCompress, RoundTripAndReferenceModel) {
  RefPacker ref;
  std::vector<Case> cases = Corpus();
  // Around the first table clear of random data: find it with the reference.
  Bytes random = Random(60000, 21);
  RefResult whole = ref.Pack(random);
  ASSERT_GT(whole.first_clear, 0);
  for (int64_t d : {-1, 0, 1}) {
    size_t n = static_cast<size_t>(whole.first_clear + d);
    cases.push_back({"random around first clear", random.substr(0, n)});
  }
  cases.push_back({"random 60000", random});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packed p = Pack(c.data);
    RefResult r = ref.Pack(c.data);
    EXPECT_EQ(p.out, r.out) << "differs from the reference";
    if (c.data.size() >= 2) {
      int expect = p.out.size() > c.data.size() ? BLK_NO_GAIN : BLK_PACKED;
      EXPECT_EQ(p.result, expect);
    }
    int rc = -1;
    EXPECT_EQ(Unpack(p.out, c.data.size(), &rc), c.data);
    EXPECT_EQ(rc, BLK_UNPACKED) << blk_message();
  }
  // The last three random cases straddle the first CLEAR.
  size_t n = cases.size();
  EXPECT_EQ(ref.Pack(cases[n - 4].data).first_clear, -1);
  EXPECT_EQ(ref.Pack(cases[n - 3].data).first_clear, whole.first_clear);
}

TEST(BlkCompress, SplitRunsAndRepeatedCallsGiveTheSameBytes) {
  for (const Bytes& in : {Text(30000, 31), Mixed(50000, 32), Bytes(3000, 'a') + Text(9000, 33)}) {
    Packed whole = Pack(in);
    // Runs of one byte, and runs of odd sizes that end in the middle of codes.
    std::vector<Bytes> ones, odd;
    for (char c : in) ones.emplace_back(1, c);
    std::mt19937 rng(34);
    for (size_t pos = 0; pos < in.size();) {
      size_t k = std::min<size_t>(rng() % 977, in.size() - pos);
      odd.push_back(in.substr(pos, k));
      pos += k;
    }
    EXPECT_EQ(PackRuns(ones, in.size() * 2 + 64).out, whole.out);
    EXPECT_EQ(PackRuns(odd, in.size() * 2 + 64).out, whole.out);
    // The byte counters carry over between calls; the bytes do not change.
    EXPECT_EQ(Pack(in).out, whole.out);
  }
}

// Long inputs that fill and clear the table many times and change their
// most frequent byte, whole and cut short by output limits: the bytes are
// the reference's, and a packing stopped by the limit wrote a prefix of them.
TEST(BlkCompress, ManyClearsAndLimitsMatchTheReference) {
  RefPacker ref;
  Bytes in;
  for (uint32_t i = 0; i < 6; i++) {
    in += Random(30000, 50 + i);
    in += Text(40000, 60 + i);
    in += Bytes(3000 + i * 1000, static_cast<char>('a' + i));
    in += Mixed(30000, 70 + i);
  }
  RefResult r = ref.Pack(in);
  ASSERT_GT(r.first_clear, 0);
  EXPECT_EQ(Pack(in).out, r.out);
  for (size_t cap : {17u, 18u, 100u, 4096u, 50001u, 123457u, 300000u}) {
    SCOPED_TRACE(cap);
    Packed p = PackRuns({in.substr(0, 100000), in.substr(100000)}, cap);
    EXPECT_EQ(p.result, BLK_OVERFLOW);
    EXPECT_LT(p.out.size(), cap);
    EXPECT_EQ(p.out, r.out.substr(0, p.out.size())) << "not a prefix of the whole stream";
  }
}

// Byte identity with compress -b13 while no table clear was needed, and
// decoding of every packed block by compress -d and gzip -d.
TEST(BlkCompress, MatchesCompressThirteenBits) {
  TempDir dir;
  RefPacker ref;
  std::vector<std::string> same, differ;
  for (const auto& c : Corpus()) {
    SCOPED_TRACE(c.name);
    Packed p = Pack(c.data);
    Bytes theirs = Tool(dir, c.data, "/usr/bin/compress -b13 -c");
    RefResult r = ref.Pack(c.data);
    if (r.first_clear < 0 && !r.table_filled) {
      EXPECT_EQ(p.out, theirs) << "compress -b13 disagrees before any table clear";
    }
    (p.out == theirs ? same : differ).push_back(c.name);
    ASSERT_TRUE(WriteFile(dir.file("ours.Z"), p.out));
    Bytes back;
    EXPECT_EQ(RunShell("/usr/bin/compress -dc < " + dir.file("ours.Z"), &back), 0);
    EXPECT_EQ(back, c.data) << "compress -d";
    back.clear();
    EXPECT_EQ(RunShell("/usr/bin/gzip -dc < " + dir.file("ours.Z"), &back), 0);
    EXPECT_EQ(back, c.data) << "gzip -d";
  }
  std::string s, d;
  for (auto& n : same) s += " [" + n + "]";
  for (auto& n : differ) d += " [" + n + "]";
  printf("identical to compress -b13:%s\ndiffering (own table-clear rule):%s\n", s.c_str(), d.c_str());
}

// compress -b9 is left out: ncompress 4.2.4.6 cannot read back its own -b9
// output of inputs that fill the table.
TEST(BlkDecompress, ReadsCompressOutputOfEveryWidth) {
  TempDir dir;
  for (int bits : {10, 11, 12, 13, 14, 15, 16}) {
    for (const Bytes& in : {Text(300000, 41), Random(70000, 42), Bytes(200000, '\0'),
                            Mixed(150000, 43)}) {
      Bytes z = Tool(dir, in, "/usr/bin/compress -b" + std::to_string(bits) + " -c");
      int rc = -1;
      Bytes back = Unpack(z, in.size(), &rc);
      EXPECT_EQ(rc, BLK_UNPACKED) << bits << " bits: " << blk_message();
      EXPECT_EQ(back == in, true) << bits << " bits";
    }
  }
  // An empty compress stream is the header alone.
  int rc = -1;
  EXPECT_EQ(Unpack(Tool(dir, "", "/usr/bin/compress -c"), 10, &rc), "");
  EXPECT_EQ(rc, BLK_UNPACKED);
}

// Writes codes the way compress does, for streams the packer never makes.
Bytes CodeStream(int max_bits, const std::vector<int>& codes) {
  Bytes out = {'\x1f', '\x9d', static_cast<char>(0x80 | max_bits)};
  int width = 9, max_code = 511, next = 257;
  size_t group = 3;
  int off = 0;
  for (size_t k = 0; k < codes.size(); k++) {
    if (out.size() < group + width) out.resize(group + width, '\0');
    for (int b = 0; b < width; b++)
      if (codes[k] & (1 << b)) out[group + (off + b) / 8] |= static_cast<char>(1 << ((off + b) % 8));
    off += width;
    if (off == width * 8) group += width, off = 0;
    if (k > 0 && next < (1 << max_bits)) next++;  // the decoder's table after this code
    if (next > max_code && k + 1 < codes.size()) {
      if (off) group += width, off = 0;
      width++;
      max_code = width == max_bits ? (1 << max_bits) : (1 << width) - 1;
    }
  }
  out.resize(group + (off + 7) / 8);
  return out;
}

TEST(BlkDecompress, RefusesBadStreams) {
  int rc = -1;
  EXPECT_EQ(Unpack("", 10, &rc), "");
  EXPECT_EQ(rc, BLK_NO_DATA);
  EXPECT_STREQ(blk_message(), "No data to decompress [buffer size is 0]");
  Unpack("\x1f\x8b\x08", 10, &rc);
  EXPECT_EQ(rc, BLK_NOT_COMPRESSED);
  EXPECT_STREQ(blk_message(), "Data is not in compressed format");
  Unpack(Bytes("\x1f\x9d\x91\x00\x00", 5), 10, &rc);
  EXPECT_EQ(rc, BLK_TOO_MANY_BITS);
  EXPECT_STREQ(blk_message(), "Data compressed with 17 bits, can only handle 16 bits\n");

  // 'a', then code 300 while the next free code is 257.
  Bytes bad = CodeStream(13, {'a', 'b', 300});
  EXPECT_EQ(Unpack(bad, 100, &rc), "ab");
  EXPECT_EQ(rc, BLK_CORRUPT);
  EXPECT_STREQ(blk_message(), "encountered corrupt data [300 > 258]");

  // The output capacity is never exceeded.
  Bytes good = Pack(Text(10000, 51)).out;
  Bytes part = Unpack(good, 9999, &rc);
  EXPECT_EQ(rc, BLK_CORRUPT);
  EXPECT_LE(part.size(), 9999u);
  EXPECT_EQ(part, Text(10000, 51).substr(0, part.size()));
}

TEST(BlkDecompress, RefusesStringsLongerThanItsStack) {
  // Zeros at 16 bits: the k-th code stands for k + 1 zero bytes, so code
  // 257 + 8000 unwinds more than 8,000 bytes.
  std::vector<int> codes = {0};
  for (int c = 257; c < 257 + 8100; c++) codes.push_back(c);
  Bytes z = CodeStream(16, codes);
  int rc = -1;
  size_t total = 0;
  for (size_t k = 1; k <= codes.size(); k++) total += k;
  Bytes out = Unpack(z, total, &rc);
  EXPECT_EQ(rc, BLK_CORRUPT);
  EXPECT_STREQ(blk_message(), "encountered corrupt data [string longer than 8000 bytes]");
  EXPECT_EQ(out, Bytes(out.size(), '\0'));
  EXPECT_GT(out.size(), 7990u * 7990u / 2);
  // Shorter chains are fine.
  codes.resize(7000);
  z = CodeStream(16, codes);
  total = 7000u * 7001u / 2;
  out = Unpack(z, total, &rc);
  EXPECT_EQ(rc, BLK_UNPACKED) << blk_message();
  EXPECT_EQ(out.size(), total);
}

}  // namespace
}  // namespace zqtest
