// zq-test-nsrun
// zq-test-libs: z
// drumix end to end, in private namespaces (fixed /tmp/TAPE_LABEL and shared
// memory key 4444). Every stream is checked by an independent reader written
// here from the stream format: tags, check bytes, kinds and sequence, cluster
// bitmaps, CRCs with zlib, packed blocks unpacked by compress(1), and the
// image rebuilt from the blocks compared with the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"
#include "tools/drumix/stats_shm.h"

namespace zqtest {
namespace {

using Bytes = std::string;
const std::string kDrumix = std::string(ZQ_BINARY_DIR) + "/tools/drumix/drumix";

// Takes a tmpfs on /tmp as the sign of the private namespace. The fixtures ask this before each
// test, because the tests touch fixed names: /tmp/TAPE_LABEL and one shared memory key.
bool InsideNsrun() {
  struct statfs fs;
  return statfs("/tmp", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// ---- Running the tool ----------------------------------------------------------

struct Spawned {
  pid_t pid = -1;
};

// Starts drumix with args; its standard output goes to out_path, standard
// error to err_path; fd3 (when >= 0) becomes its descriptor 3.
Spawned Start(const std::vector<std::string>& args, const std::string& out_path,
              const std::string& err_path, int fd3 = -1, const std::string& cwd = "",
              int out_fd = -1, const std::vector<std::string>& more_env = {}) {
  // A short program name keeps the label's command line independent of where
  // the build tree lives (long words wrap onto continuation lines).
  std::vector<std::string> all = {"drumix"};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, so all must not grow or change from here until the fork.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets this environment and nothing inherited: UTC and the C locale make the dates in
  // the label predictable. Entries of more_env are appended, which is how the read shim is
  // switched on.
  std::vector<std::string> env_text = {"TZ=UTC", "LC_ALL=C", "PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), more_env.begin(), more_env.end());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  Spawned s;
  // All strings are built before the fork. One test forks while its writer thread runs, and the
  // child of a threaded process must keep to plain system calls until execve.
  s.pid = fork();
  if (s.pid == 0) {
    // A descriptor in out_fd wins over out_path, which is then not opened at all.
    int out = out_fd >= 0 ? out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // 126 stands for a failed setup and 127 for a failed execve, as in a shell, so that neither
    // looks like one of the tool's own statuses in the tests.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Descriptor 3 is replaced only after 0, 1 and 2 are in place, since one of the files just
    // opened may itself have landed on 3.
    if (fd3 >= 0 && dup2(fd3, 3) < 0) _exit(126);
    // Drops what the child inherited from the test, up to descriptor 255. A stray copy of a pipe
    // or terminal end would hide an end of file or a closed reader.
    for (int fd = fd3 >= 0 ? 4 : 3; fd < 256; fd++) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(kDrumix.c_str(), argv.data(), env.data());
    _exit(127);
  }
  return s;
}

// True when the process has taken everything written so far into the pipe
// behind fd (FIONREAD, which counts for either end) and is blocked in a read
// (/proc/<pid>/syscall) waiting for more.
bool WaitsForMoreInput(pid_t pid, int fd) {
  // Both looks are needed. An empty pipe alone may mean that the tool is still working on what it
  // took; a read alone may be one that is about to collect waiting bytes.
  int unread = -1;
  if (ioctl(fd, FIONREAD, &unread) != 0 || unread != 0) return false;
  return InSystemCall(pid, SYS_read);
}

// Folds both ways of ending into one number: the exit status as it is, or 128 plus the signal, so
// a kill by SIGKILL (9) gives 137. -1 means that waitpid itself failed.
int Wait(const Spawned& s) {
  int status = 0;
  if (waitpid(s.pid, &status, 0) != s.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Result {
  int status;
  Bytes out;
  std::string err;
};

// Catches the tool's standard output in the file "stream". With a -f option among the args the
// image goes elsewhere, and the caller reads that file itself.
Result RunDrumix(const TempDir& dir, const std::vector<std::string>& args) {
  Spawned s = Start(args, dir.file("stream"), dir.file("err"));
  int status = Wait(s);
  return {status, ReadFile(dir.file("stream")), ReadFile(dir.file("err"))};
}

// Runs with the stream on descriptor 3 ("-f 3") and -O: the shortest waits.
Result RunFast(const TempDir& dir, std::vector<std::string> args) {
  // Opened here and handed down as descriptor 3. The tool pads a numbered descriptor to 512 bytes,
  // unlike a named file, so streams from this helper may end in zeros.
  int fd = open(dir.file("stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  // The options go in front so that the image device, which the callers put last, stays last.
  args.insert(args.begin(), {"-O", "-f", "3"});
  Spawned s = Start(args, "/dev/null", dir.file("err"), fd);
  close(fd);
  int status = Wait(s);
  return {status, ReadFile(dir.file("stream")), ReadFile(dir.file("err"))};
}

// ---- Independent stream reader -------------------------------------------------

uint32_t Le32(const Bytes& s, size_t at) {
  // Little-endian, through unsigned char so that bytes from 0x80 up are not sign-extended: 00 04
  // 00 00 gives 1024. The top byte is widened before its shift, which could overflow an int. The
  // caller must make sure that four bytes exist at the offset.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One block of the stream: the fields of its 32-byte tag, then the bitmap and the data that follow
// the tag. ReadStream fills it without judging the values; CheckStream does that.
struct Block {
  int type = 0;
  bool has_crc = false;
  // In bytes. The tag holds it in units of 512, so a tag byte of 2 gives 1024.
  uint32_t cluster = 0;
  bool packed = false;
  // The kinds CheckStream accepts: 0 data, 1 label (first block only), 13 message, 14 interrupt
  // mark, 63 end.
  int kind = 0;
  uint32_t length = 0;  // as written
  // How many clusters the bitmap describes; 0 means that there is no bitmap and all the data is
  // stored clusters.
  uint32_t bits = 0;
  // A double holds the 64-bit number of the tag exactly up to 2^53, far beyond what these tests
  // reach.
  double seq = 0;
  uint32_t crc = 0;
  // The unpacked length in a packed data block; in a label or an unpacked data block the filler
  // 0x5A5A5A5A.
  uint32_t extra = 0;  // offset 28
  // One bit per cluster, lowest bit of each byte first. A set bit means that the cluster's bytes
  // are in data, a clear one that it is a cluster of zeros.
  Bytes bitmap;
  Bytes data;  // as written
};

// Parses a whole stream; false with a reason on the first fault. Bytes after
// the end tag must be zero (padding).
bool ReadStream(const Bytes& s, std::vector<Block>* blocks, std::string* why) {
  // On a fault the blocks parsed so far stay in the vector, which the tests of cut and damaged
  // streams use. pos never passes the end of s, so the size differences below cannot wrap.
  size_t pos = 0;
  blocks->clear();
  while (true) {
    // The comma expression stores the reason and then yields false, so one statement does both.
    if (s.size() - pos < 32) return *why = "short tag at " + std::to_string(pos), false;
    Bytes tag = s.substr(pos, 32);
    if (tag.compare(0, 4, "VanT") != 0) return *why = "bad magic at " + std::to_string(pos), false;
    // Byte 7 must be the XOR of bytes 4 to 31 without itself. The magic is outside the sum because
    // it has just been compared in full.
    unsigned char x = 0;
    for (int i = 4; i < 32; i++)
      if (i != 7) x ^= static_cast<unsigned char>(tag[i]);
    if (x != static_cast<unsigned char>(tag[7]))
      return *why = "bad check byte at " + std::to_string(pos), false;
    Block b;
    unsigned char t = tag[4], k = tag[6];
    b.type = t & 0x0F;
    b.has_crc = (t & 0x80) != 0;
    // Of the type byte only the low four bits (which must be 1) and the CRC flag 0x80 may be set.
    if ((t & 0x70) != 0 || b.type != 1) return *why = "bad type byte", false;
    b.cluster = static_cast<unsigned char>(tag[5]) * 512u;
    b.packed = (k & 0x40) != 0;
    b.kind = k & 0x3F;
    b.length = Le32(tag, 8);
    b.bits = Le32(tag, 12);
    // Low half plus high half times 2^32.
    b.seq = Le32(tag, 16) + 4294967296.0 * Le32(tag, 20);
    b.crc = Le32(tag, 24);
    b.extra = Le32(tag, 28);
    pos += 32;
    // Bits rounded up to whole bytes: 3 clusters need 1 byte, 120 need 15, none need 0. The bitmap
    // comes before the data.
    size_t map = (static_cast<size_t>(b.bits) + 7) / 8;
    if (s.size() - pos < map + b.length) return *why = "block runs past the end", false;
    b.bitmap = s.substr(pos, map);
    b.data = s.substr(pos + map, b.length);
    pos += map + b.length;
    blocks->push_back(b);
    // The end tag is the one way out to success. A stream that stops without it runs into the
    // short tag check above.
    if (b.kind == 63) break;
  }
  for (size_t i = pos; i < s.size(); i++)
    if (s[i] != 0) return *why = "data after the end tag", false;
  return true;
}

// Goes through the system's compress, so packed data is judged by a program other than drumix. A
// failure is recorded as a test failure, and the caller goes on with whatever came out.
Bytes Uncompress(const Bytes& packed) {
  TempDir dir("zqunz");
  EXPECT_TRUE(WriteFile(dir.file("b.Z"), packed));
  Bytes out;
  EXPECT_EQ(RunShell("/usr/bin/compress -dc < " + dir.file("b.Z"), &out), 0);
  return out;
}

// What CheckStream should find. The defaults describe a plain run: clusters of 1024 bytes, 120 to
// a block, that is blocks of 122880 bytes, without CRCs.
struct Expect {
  uint32_t cluster = 1024;
  uint32_t per_block = 120;
  bool crc = false;
  bool label = true;
  bool end_tag = true;
  bool interrupted = false;
  bool messages = false;  // kind 13 blocks after data blocks
};

// The source as a restore gives it back: fill-pattern clusters become zeros.
Bytes Restored(Bytes src, uint32_t cluster) {
  // Only whole clusters can hold the pattern; a shorter tail is left alone. One differing word is
  // enough to keep a cluster, so the cluster size decides what is zeroed. In the file the pattern
  // reads AA AA 05 05.
  for (size_t at = 0; at + cluster <= src.size(); at += cluster) {
    bool fill = true;
    for (size_t i = 0; i < cluster && fill; i += 4) fill = Le32(src, at + i) == 0x0505AAAA;
    if (fill) memset(src.data() + at, 0, cluster);
  }
  return src;
}

// Checks the stream against the rules and the source; returns the image
// rebuilt from it.
Bytes CheckStream(const Bytes& s, const Expect& e, std::vector<Block>* out_blocks = nullptr) {
  std::vector<Block> blocks;
  std::string why;
  EXPECT_TRUE(ReadStream(s, &blocks, &why)) << why;
  // Handed out before the checks, so the caller sees the blocks even when the function returns
  // early.
  if (out_blocks) *out_blocks = blocks;
  Bytes image;
  double seq = 0;
  size_t i = 0;
  if (e.label) {
    EXPECT_GE(blocks.size(), 1u);
    // EXPECT_GE does not stop the function, so an empty stream has to be turned away before
    // blocks[0] is used.
    if (blocks.empty()) return image;
    EXPECT_EQ(blocks[0].kind, 1);
    EXPECT_EQ(blocks[0].seq, 1);
    EXPECT_EQ(blocks[0].bits, 0u);
    EXPECT_FALSE(blocks[0].has_crc);
    EXPECT_FALSE(blocks[0].packed);
    EXPECT_EQ(blocks[0].extra, 0x5A5A5A5Au);
    EXPECT_EQ(blocks[0].data.back(), '\0');
    i = 1;
  }
  // The label has number 1, so the first data block must be 2. A run with one data block has its
  // end tag at 3.
  seq = 1;
  bool short_cluster_seen = false;
  for (; i < blocks.size(); i++) {
    const Block& b = blocks[i];
    SCOPED_TRACE("block " + std::to_string(i) + " kind " + std::to_string(b.kind));
    EXPECT_EQ(b.cluster, e.cluster);
    if (b.kind == 0) {
      // Data blocks and the end tag each move the number on by one. A message repeats the number
      // of the data block before it, and an interrupt mark sets the number that the end tag
      // continues from.
      EXPECT_EQ(b.seq, seq + 1);
      seq = b.seq;
      EXPECT_EQ(b.has_crc, e.crc);
      if (e.crc) {
        // The CRC covers the bitmap and then the data as written. For a packed block that is the
        // packed bytes, so it is checked before unpacking.
        uLong c = crc32(0, nullptr, 0);
        c = crc32(c, reinterpret_cast<const Bytef*>(b.bitmap.data()), static_cast<uInt>(b.bitmap.size()));
        c = crc32(c, reinterpret_cast<const Bytef*>(b.data.data()), static_cast<uInt>(b.data.size()));
        EXPECT_EQ(b.crc, static_cast<uint32_t>(c)) << "CRC";
      } else {
        EXPECT_EQ(b.crc, 0u);
      }
      Bytes data = b.data;
      if (b.packed) {
        // The header of a compress file: two magic bytes, then 0x80 for block mode plus the
        // largest code width, here 13 bits.
        EXPECT_EQ(data.compare(0, 3, "\x1f\x9d\x8d"), 0);
        data = Uncompress(b.data);
        EXPECT_EQ(data.size(), b.extra) << "unpacked length";
      } else {
        EXPECT_EQ(b.extra, 0x5A5A5A5Au);
      }
      EXPECT_LE(b.bits, e.per_block);
      uint32_t clusters = b.bits;
      // Without a bitmap the count comes from the data, rounded up: 2560 bytes in clusters of 1024
      // make 3, the last one 512 bytes long.
      if (clusters == 0) clusters = static_cast<uint32_t>((data.size() + e.cluster - 1) / e.cluster);
      size_t at = 0;
      for (uint32_t c = 0; c < clusters; c++) {
        // Cluster c is bit c % 8 of byte c / 8. A bitmap byte of 0x05 therefore stores clusters 0
        // and 2 and leaves cluster 1 as zeros.
        bool stored = b.bits == 0 || (static_cast<unsigned char>(b.bitmap[c / 8]) >> (c % 8)) & 1;
        if (!stored) {
          // A clear bit stands for a full cluster of zeros and takes nothing from data, so at
          // stays where it is.
          image.append(e.cluster, '\0');
          continue;
        }
        // The inner min keeps the subtraction from wrapping. When the bitmap claims more clusters
        // than the data holds, n becomes 0 and the short cluster check below takes over.
        size_t n = std::min<size_t>(e.cluster, data.size() - std::min(at, data.size()));
        // Looks at the flag before setting it, so a single short cluster passes and any stored
        // cluster after it fails, even in a later block.
        EXPECT_FALSE(short_cluster_seen) << "a short cluster before the image's end";
        if (n < e.cluster) short_cluster_seen = true;
        image.append(data, at, n);
        at += n;
      }
      // Catches the opposite case: data left over that no set bit accounts for.
      EXPECT_EQ(at, data.size()) << "stored clusters and data length differ";
    } else if (b.kind == 13) {
      EXPECT_TRUE(e.messages);
      EXPECT_EQ(b.seq, seq);
      EXPECT_EQ(b.data.rfind("The following information was generated on ", 0), 0u);
      EXPECT_EQ(b.data.back(), '\0');
    } else if (b.kind == 14) {
      EXPECT_TRUE(e.interrupted);
      EXPECT_NE(b.data.find("Interrupted by user at offset "), std::string::npos);
      seq = b.seq;
    } else if (b.kind == 63) {
      EXPECT_EQ(b.seq, seq + 1);
      EXPECT_EQ(b.length, 0u);
      EXPECT_EQ(b.bits, 0u);
      EXPECT_EQ(i, blocks.size() - 1);
    } else {
      ADD_FAILURE() << "unexpected kind";
    }
    // Bitmap, CRC and packing belong to data blocks alone; every other kind must come without
    // them.
    if (b.kind != 0) {
      EXPECT_EQ(b.bits, 0u);
      EXPECT_FALSE(b.has_crc);
      EXPECT_FALSE(b.packed);
    }
  }
  EXPECT_EQ(!blocks.empty() && blocks.back().kind == 63, e.end_tag);
  if (e.interrupted) {
    EXPECT_GE(blocks.size(), 2u);
    // The mark has to sit directly before the end tag. The size is tested again because the
    // expectation above does not stop the function.
    if (blocks.size() >= 2) {
      EXPECT_EQ(blocks[blocks.size() - 2].kind, 14);
    }
  }
  return image;
}

// ---- Sources -------------------------------------------------------------------

Bytes Random(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated and the expected
  // image can be made again by a second call.
  std::mt19937 rng(seed);
  Bytes s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* const w[] = {"disk ", "image ", "cluster ", "zero ", "block ", "tape\n"};
  std::mt19937 rng(seed);
  // Whole words are added until the size is reached or passed, then the last one is cut.
  Bytes s;
  while (s.size() < n) s += w[rng() % 6];
  s.resize(n);
  return s;
}

// Text with zero regions and fill-pattern clusters at cluster boundaries
// (of 512, 1024 and 4096 alike) and some zero runs that are not whole clusters.
Bytes Holey(size_t n, uint32_t seed) {
  Bytes s = Text(n, seed);
  std::mt19937 rng(seed);
  for (size_t at = 0; at + 4096 <= n; at += 4096) {
    // Each 4096-byte piece becomes zeros, the fill pattern, text with a zero run inside, or stays
    // plain text. A tail shorter than 4096 stays text.
    switch (rng() % 4) {
      case 0: memset(s.data() + at, 0, 4096); break;
      case 1:
        for (size_t i = 0; i < 4096; i += 4) memcpy(s.data() + at + i, "\xAA\xAA\x05\x05", 4);
        break;
      // Bytes 100 to 2099 of the piece. With clusters of 512 the run covers clusters 1 to 3 whole,
      // with 1024 cluster 1, with 4096 none, so the same source gives different bitmaps for each
      // size.
      case 2: memset(s.data() + at + 100, 0, 2000); break;
      default: break;
    }
  }
  return s;
}

struct StreamCase {
  const char* name;
  // A function rather than the bytes, so a source is made when its test runs and not when the
  // cases are registered.
  Bytes (*make)();
  uint32_t cluster;
  std::vector<std::string> flags;
  // The clusters a full block should hold. The default block is 122880 bytes: 240 clusters of 512,
  // 120 of 1024 or 30 of 4096. With "-b 10" it is 10 * 512 = 5120 bytes, 5 clusters of 1024.
  uint32_t per_block;
};

// 292 clusters of 1024 and 992 bytes more. The tail has to come as stored bytes although it is
// zeros, because a clear bit would rebuild a whole cluster.
Bytes Zeros() { return Bytes(300000, '\0'); }
Bytes Rand() { return Random(250000, 3); }
Bytes HoleySrc() { return Holey(400000, 4); }
// Text, a long hole and a random tail; the total of 100333 bytes ends inside a cluster.
Bytes OddSize() { return Text(50000, 5) + Bytes(50000, '\0') + Random(333, 6); }
Bytes Small() { return Holey(20000, 7); }

// googletest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DrumixStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so nothing outside a private
  // namespace is touched.
  void SetUp() override { ASSERT_TRUE(InsideNsrun()) << "run through testing/nsrun"; }
};

TEST_P(DrumixStream, ImagesTheSource) {
  const StreamCase& c = GetParam();
  TempDir dir;
  Bytes src = c.make();
  ASSERT_TRUE(WriteFile(dir.file("dev"), src));
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), {"-C", std::to_string(c.cluster), dir.file("dev")});
  Result r = RunFast(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size() % 512, 0u) << "numbered descriptor: padded to 512";
  Expect e;
  e.cluster = c.cluster;
  e.per_block = c.per_block;
  // A lower-case c in an option word asks for CRCs, alone or together with P. The "-C" of the
  // cluster size is not in c.flags and differs in case.
  for (auto& f : c.flags)
    if (f.find('c') != std::string::npos && f[0] == '-') e.crc = true;
  Bytes image = CheckStream(r.out, e);
  EXPECT_TRUE(image == Restored(src, c.cluster)) << "rebuilt image differs";
  // For packed runs the stream is parsed again, because CheckStream accepts packed and plain
  // blocks alike and would not notice if nothing had been packed.
  if (std::find(c.flags.begin(), c.flags.end(), "-P") != c.flags.end() ||
      std::find(c.flags.begin(), c.flags.end(), "-cP") != c.flags.end()) {
    std::vector<Block> blocks;
    std::string why;
    ASSERT_TRUE(ReadStream(r.out, &blocks, &why));
    bool any_packed = false;
    for (auto& b : blocks) {
      any_packed |= b.packed;
      // A block of empty clusters only gives the packer no input.
      if (b.kind == 0 && b.length == 0) {
        EXPECT_FALSE(b.packed);
      }
    }
    std::string name = c.name;
    // The holey sources are mostly repetitive text, so at least one block must come out packed.
    // Zeros and random bytes carry no such demand.
    if (name.rfind("holey", 0) == 0) {
      EXPECT_TRUE(any_packed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrumixStream,
    ::testing::Values(
        StreamCase{"zeros", Zeros, 1024, {"-cP"}, 120},
        StreamCase{"random", Rand, 512, {"-c"}, 240},
        StreamCase{"random_packed", Rand, 4096, {"-P"}, 30},
        StreamCase{"holey_crc_packed", HoleySrc, 1024, {"-cP"}, 120},
        StreamCase{"holey_512", HoleySrc, 512, {"-c"}, 240},
        StreamCase{"holey_4096_packed", HoleySrc, 4096, {"-P"}, 30},
        StreamCase{"odd_size", OddSize, 1024, {"-c"}, 120},
        // Quarter blocks that are not whole clusters: 5 clusters of 1024.
        StreamCase{"quarter_not_whole", HoleySrc, 1024, {"-c", "-b", "10"}, 5},
        // One 512-byte cluster per block: a cluster spans four reads.
        StreamCase{"cluster_spans_reads", Small, 512, {"-cP", "-b", "1"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class Drumix : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InsideNsrun()) << "run through testing/nsrun"; }
};

// A pipe that delivers the source in small odd pieces: every read is short,
// yet every stored cluster is whole.
TEST_F(Drumix, ShortReadsFromAPipeStillStoreWholeClusters) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes src = Holey(300000, 8);
  // A thread of its own is needed: opening a FIFO for writing waits for a reader, and the source
  // is larger than a pipe usually holds.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    std::mt19937 rng(9);
    for (size_t at = 0; at < src.size();) {
      // Pieces of 1 to 1500 bytes, seldom a whole number of clusters; after about one in eight a
      // short pause gives the tool time to drain the pipe and see a short read.
      size_t k = std::min<size_t>(1 + rng() % 1500, src.size() - at);
      ssize_t w = write(fd, src.data() + at, k);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
      if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Closing the only writing end is what gives the tool its end of file.
    close(fd);
  });
  Result r = RunFast(dir, {"-c", "-b", "10", fifo});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NOTE - No size specified"), std::string::npos);
  EXPECT_NE(r.err.find("NOTE - Reached EOF (End of File) after"), std::string::npos);
  Expect e;
  e.crc = true;
  // 10 sectors of 512 bytes hold 5 clusters of 1024.
  e.per_block = 5;
  EXPECT_TRUE(CheckStream(r.out, e) == Restored(src, 1024));
}

TEST_F(Drumix, GoldenThreeClusterBlock) {
  TempDir dir;
  // Three clusters of 512 with a hole in the middle, so the bitmap, the packed-together data and
  // the tags can all be written out by hand.
  Bytes src = Bytes(512, 'A') + Bytes(512, '\0') + Bytes(512, 'C');
  ASSERT_TRUE(WriteFile(dir.file("dev"), src));
  Result r = RunDrumix(dir, {"-q", "-C", "512", "-f", dir.file("out"), dir.file("dev")});
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes s = ReadFile(dir.file("out"));
  std::vector<Block> blocks;
  std::string why;
  ASSERT_TRUE(ReadStream(s, &blocks, &why)) << why;
  ASSERT_EQ(blocks.size(), 3u);
  // The label block is its tag and its text; it has no bitmap.
  size_t label_end = 32 + blocks[0].data.size();
  // Field by field: type 1, cluster size 1 * 512, kind 0, a placeholder for the check byte, length
  // 1024, 3 bitmap bits, number 2 in two halves, no CRC, and the filler, whose bytes are "ZZZZ".
  // The explicit lengths keep the zero bytes in the literals.
  Bytes want_tag = Bytes("VanT\x01\x01\x00", 7) + '?' + Bytes("\x00\x04\x00\x00", 4) +
                   Bytes("\x03\x00\x00\x00", 4) + Bytes("\x02\x00\x00\x00", 4) + Bytes(4, '\0') +
                   Bytes(4, '\0') + "ZZZZ";
  unsigned char x = 0;
  for (int i = 4; i < 32; i++)
    if (i != 7) x ^= static_cast<unsigned char>(want_tag[i]);
  want_tag[7] = static_cast<char>(x);
  EXPECT_EQ(s.substr(label_end, 32), want_tag);
  // Binary 101: the first and third cluster are stored.
  EXPECT_EQ(s.substr(label_end + 32, 1), "\x05");
  // The A and C clusters lie side by side without the hole. Of the end tag only the first seven
  // bytes are spelled out; the rest is taken from the stream itself, since ReadStream has already
  // checked it against its check byte.
  EXPECT_EQ(s.substr(label_end + 33), Bytes(512, 'A') + Bytes(512, 'C') +
                                          Bytes("VanT\x01\x01\x3F", 7) + s.substr(label_end + 33 + 1024 + 7));
  EXPECT_EQ(blocks[2].kind, 63);
  EXPECT_EQ(blocks[2].seq, 3);
  EXPECT_EQ(s.size(), label_end + 32 + 1 + 1024 + 32) << "no padding on a named file";
}

TEST_F(Drumix, LabelFileAndBlock) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Text(5000, 10)));
  // A symbolic link in place of the label file is replaced, not followed.
  ASSERT_TRUE(WriteFile("/tmp/victim", "keep"));
  ASSERT_EQ(symlink("/tmp/victim", "/tmp/TAPE_LABEL"), 0);
  ASSERT_TRUE(WriteFile(dir.file("comment"), "from a file\n"));
  // 61 characters without a blank, long enough to push the recorded command line onto a
  // continuation line.
  std::string long_word = "/" + std::string(60, 'w');
  Result r = RunFast(dir, {"-P", "-U", dir.file("comment"), "-I", dir.file("dev"), "-s", "4k",
                           "-M", long_word, dir.file("dev")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
  struct stat st;
  ASSERT_EQ(lstat("/tmp/TAPE_LABEL", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string label = ReadFile("/tmp/TAPE_LABEL");
  std::vector<Block> blocks;
  std::string why;
  ASSERT_TRUE(ReadStream(r.out, &blocks, &why)) << why;
  // The label block carries the text of the label file and a closing zero byte.
  EXPECT_EQ(blocks[0].data, label + '\0');
  std::string ruler;
  // 39 pairs and one more "=" make a line of 79 characters, which must open and close the label.
  for (int i = 0; i < 39; i++) ruler += "=*";
  ruler += "=\n";
  EXPECT_EQ(label.rfind(ruler, 0), 0u);
  EXPECT_EQ(label.substr(label.size() - ruler.size()), ruler);
  // Each text must occur somewhere in the label, in any order. BlockSize counts sectors: 240 * 512
  // is the default block of 122880 bytes.
  for (const std::string& line :
       {std::string("\tBackup_Type....:  Incremental (Data since "),
        std::string("\tImage_Device...:  ") + dir.file("dev") + "\n",
        std::string("\tBlockSize......:  240\n"), std::string("\tSize Limit.....:  4.0K (Kilobytes) \n"),
        std::string("\tTape Device....:  3 \n"), std::string("\tCommand_Used...:  drumix "),
        std::string("\n\t(continued)....:  ") + long_word + " ",
        std::string("\tUser_Comment...:  \"from a file\"\n"), std::string("\tDrumix Vers.:  1.4\n"),
        std::string("\tUser_ID........:  0\n"), std::string("\tSoftware_Compression....:  YES\n")})
    EXPECT_NE(label.find(line), std::string::npos) << line << "\n" << label;
  // The date is the start time in the C locale's %c form, in UTC.
  EXPECT_NE(label.find("\tDate...........:  "), std::string::npos);
  size_t ts = label.find("\tTime_Stamp.....:  ");
  ASSERT_NE(ts, std::string::npos);
  // The label's field name, colon and blanks take 19 characters with the leading tab, and stoull
  // stops at the end of the digits. The date is worked out from this stamp rather than from the
  // clock, so the two lines are checked against each other.
  time_t when = static_cast<time_t>(std::stoull(label.substr(ts + 19)));
  char date[64];
  struct tm tmv;
  strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", gmtime_r(&when, &tmv));
  EXPECT_NE(label.find(std::string("\tDate...........:  ") + date + "\n"), std::string::npos) << label;

  // The image is cut at the -s limit.
  Expect e;
  EXPECT_EQ(CheckStream(r.out, e), Text(5000, 10).substr(0, 4096));
}

TEST_F(Drumix, SizeBeyondTheDeviceIsPrematureEnd) {
  TempDir dir;
  Bytes src = Holey(130000, 11);
  ASSERT_TRUE(WriteFile(dir.file("dev"), src));
  // The limit of 1 MiB is far past the 130000 bytes of the source. Without -s the same end of file
  // would be the normal end, as the FIFO test shows; here it is status 6.
  Result r = RunFast(dir, {"-c", "-s", "1M", dir.file("dev")});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("\nPremature EOF (End of File) on " + dir.file("dev") + "\n"), std::string::npos);
  Expect e;
  e.crc = true;
  e.messages = true;
  std::vector<Block> blocks;
  EXPECT_TRUE(CheckStream(r.out, e, &blocks) == Restored(src, 1024));
  // The label, at least one data block, the message and the end tag; the message stands next to
  // last.
  ASSERT_GE(blocks.size(), 4u);
  EXPECT_EQ(blocks[blocks.size() - 2].kind, 13);
  EXPECT_NE(blocks[blocks.size() - 2].data.find("Premature EOF"), std::string::npos);
}

TEST_F(Drumix, CorruptedByteIsDetected) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Holey(200000, 12)));
  Result r = RunFast(dir, {"-cP", dir.file("dev")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Block> blocks;
  std::string why;
  ASSERT_TRUE(ReadStream(r.out, &blocks, &why));
  // Skips the label block, then the first data block's tag and bitmap, and goes ten bytes into its
  // data.
  size_t data_at = 32 + blocks[0].data.size() + 32 + blocks[1].bitmap.size() + 10;
  std::mt19937 rng(13);
  // Two places in the data, which the CRC covers, and byte 12 of the data block's tag, in the
  // bitmap count, which the check byte covers.
  for (size_t at : {data_at, data_at + 1000, size_t{32} + blocks[0].data.size() + 12}) {
    Bytes bad = r.out;
    // The mask lies between 1 and 255, never 0, so the byte is sure to change.
    bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
    // Either the reader refuses the stream or a CRC differs.
    std::vector<Block> b2;
    bool parsed = ReadStream(bad, &b2, &why);
    bool crc_bad = false;
    // Blocks read before a fault are in b2 too, so the CRCs are worked out whether or not parsing
    // succeeded.
    for (auto& b : b2) {
      if (b.kind != 0) continue;
      uLong c = crc32(0, nullptr, 0);
      c = crc32(c, reinterpret_cast<const Bytef*>(b.bitmap.data()), static_cast<uInt>(b.bitmap.size()));
      c = crc32(c, reinterpret_cast<const Bytef*>(b.data.data()), static_cast<uInt>(b.data.size()));
      crc_bad |= b.crc != static_cast<uint32_t>(c);
    }
    EXPECT_TRUE(!parsed || crc_bad) << "byte " << at;
  }
}

TEST_F(Drumix, ExitPaths) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Text(3000, 14)));
  // Each case gives the arguments, the exit status and a piece of the error text that must appear.
  // For example "-C 4k -b 4" offers 4 * 512 = 2048 bytes for a cluster of 4096, so not even one
  // fits.
  struct {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{"-q"}, 5, "What device did you want to image?\n(No names were given!)\n"},
      {{"-q", dir.file("missing")}, 5, "Can't open image device "},
      {{"-x", dir.file("dev")}, 1, "\a\nUnknown option letter 'x'\nVers : Drumix\t1.4\t\t1/22/2004\n"},
      {{"-?"}, 1, "  -f: file descriptor or name of tape drive (default is stdout)\n"},
      {{"-C", "3000", dir.file("dev")}, 1, "Cluster size must be power of 2 (e.g. 512,1024,2048,4096...)\n"},
      {{"-C", "100000", dir.file("dev")}, 1, "\a    -C cluster_size must be between 512 and 65536\n"},
      {{"-C", "4k", "-b", "4", dir.file("dev")}, 1, "-b blocking must hold at least one cluster"},
      {{"-b"}, 1, "needs a value"},
      {{"-f", "/nonexistent/dir/x", dir.file("dev")}, 1, "drumix: cannot open /nonexistent/dir/x because...No such file or directory\n"},
  };
  for (const auto& c : cases) {
    Result r = RunDrumix(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args[0] << ":\n" << r.err;
  }
}

// The tool never writes an image to a terminal.
TEST_F(Drumix, TerminalOutputIsRefused) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Text(3000, 15)));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The slave side becomes the tool's standard output, so the empty output path is not used.
  Spawned s = Start({"-O", dir.file("dev")}, "", dir.file("err"), -1, "", slave);
  close(slave);
  EXPECT_EQ(Wait(s), 1);
  EXPECT_NE(ReadFile(dir.file("err")).find("Please specify the output device by using the -f option!!\n"),
            std::string::npos);
  // Without this a read from the silent terminal could block. Both an error and an end of file
  // pass the check below; only bytes that arrived fail it.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[64];
  EXPECT_LE(read(master, buf, sizeof buf), 0) << "something was written to the terminal";
  close(master);
}

// A reader that went away makes the first block write fail: status 4.
TEST_F(Drumix, ClosedPipeIsAWriteError) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Text(3000, 21)));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the reading end gone before the start, the first write must fail, whatever the timing.
  close(p[0]);
  Spawned s = Start({"-q", "-O", dir.file("dev")}, "", dir.file("err"), -1, "", p[1]);
  close(p[1]);
  // A tool killed by SIGPIPE would show up here as 128 + 13 = 141; 4 means that it saw the failed
  // write and ended by itself.
  EXPECT_EQ(Wait(s), 4);
  EXPECT_NE(ReadFile(dir.file("err")).find("\nError writing 32 byte data tag\n"), std::string::npos);
}

TEST_F(Drumix, NamedTargetsAndDescriptorWords) {
  TempDir dir;
  Bytes src = Text(10000, 16);
  ASSERT_TRUE(WriteFile(dir.file("dev"), src));
  // A word that starts with a digit but is not a number is a file name.
  Spawned s = Start({"-q", "-O", "-f", "2024.img", dir.file("dev")}, "/dev/null", dir.file("err"), -1,
                    dir.path());
  EXPECT_EQ(Wait(s), 0);
  Bytes out = ReadFile(dir.file("2024.img"));
  Expect e;
  EXPECT_EQ(CheckStream(out, e), src);
  EXPECT_NE(out.size() % 512, 0u) << "a named file is not padded";
}

TEST_F(Drumix, WrongSizedSegmentEndsWith255) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("dev"), Text(3000, 17)));
  // A segment of 100 bytes under the tool's key. Asking shmget for a larger size on an existing
  // segment fails, which is the case wanted here.
  int id = shmget(kStatsShmKey, 100, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  Result r = RunFast(dir, {dir.file("dev")});
  // Removed before any check: System V segments outlive their users, and a leftover would disturb
  // the later tests with the same key.
  shmctl(id, IPC_RMID, nullptr);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find(" Could not get the SHM\n"), std::string::npos);
  std::vector<Block> blocks;
  std::string why;
  // The run stopped after the label, so parsing fails for want of an end tag, but the label block
  // is still handed back.
  EXPECT_FALSE(ReadStream(r.out, &blocks, &why));  // no end tag
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].kind, 1);
}

// Feeds a FIFO one block at a time and reads the progress record meanwhile.
TEST_F(Drumix, ProgressRecordWhileRunning) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Spawned s = Start({"-O", "-f", dir.file("out"), fifo}, "/dev/null", dir.file("err"));
  // Waits until drumix has opened the reading end, so the writes below have a reader.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Exactly one default block, after which the tool waits for more input with its progress record
  // standing still. That is when the record is read.
  Bytes block = Text(122880, 18);
  ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));

  // The small reader: bounded texts, the flags first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int id = -1;
  const StatsShm* shm = nullptr;
  while (std::chrono::steady_clock::now() < deadline) {
    // The segment appears only once the tool has made it, so a failed lookup is just tried again.
    // When attached, the mapping is kept for the rest of the test.
    if (shm == nullptr && (id = shmget(kStatsShmKey, kStatsShmSize, 0)) >= 0) {
      void* p = shmat(id, nullptr, SHM_RDONLY);
      ASSERT_NE(p, reinterpret_cast<void*>(-1));
      shm = static_cast<const StatsShm*>(p);
    }
    // valid is loaded first and with acquire order, so the fields looked at after it are not read
    // ahead of the flag.
    if (shm && __atomic_load_n(&shm->valid, __ATOMIC_ACQUIRE) == 1 && shm->running == 1 &&
        StatsShmText(shm->amount) != "")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(shm, nullptr);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 584u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);
  EXPECT_EQ(shm->valid, 1);
  EXPECT_EQ(shm->running, 1);
  EXPECT_EQ(shm->finished, 0);
  EXPECT_EQ(StatsShmText(shm->action), "Backup");
  EXPECT_EQ(StatsShmText(shm->device), fifo);
  // 122880 / 1024 = 120.
  EXPECT_EQ(StatsShmText(shm->amount), "120.0K (Kilobytes)");
  EXPECT_GE(shm->hours * 3600 + shm->minutes * 60 + shm->seconds, 1);

  // Another block and the end.
  ASSERT_EQ(write(fd, block.data(), 5000), 5000);
  close(fd);
  while (std::chrono::steady_clock::now() < deadline &&
         !(__atomic_load_n(&shm->finished, __ATOMIC_ACQUIRE) == 1 && shm->running == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shm->finished, 1);
  EXPECT_EQ(shm->running, 0);
  // 5000 bytes are four clusters and 904 bytes. The amount counts the short cluster as a whole
  // one: 120 + 5 = 125.
  EXPECT_EQ(StatsShmText(shm->amount), "125.0K (Kilobytes)");
  double speed = shm->speed;  // packed member: read by value
  EXPECT_GT(speed, 0);
  EXPECT_EQ(Wait(s), 0);
  // The mapping stays readable up to here even if the segment has been removed or the tool has
  // ended.
  shmdt(shm);
  Expect e;
  EXPECT_EQ(CheckStream(ReadFile(dir.file("out")), e), block + block.substr(0, 5000));
}

TEST_F(Drumix, InterruptWritesPartialBlockThenMarkAndEnd) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Spawned s = Start({"-c", "-f", dir.file("out"), fifo}, "/dev/null", dir.file("err"));
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // One full block and 50000 bytes of a second, so that the interrupt finds a block partly filled.
  Bytes src = Holey(122880 + 50000, 19);
  ASSERT_EQ(write(fd, src.data(), src.size()), static_cast<ssize_t>(src.size()));
  // Once drumix has taken all of it and waits in a read for more, interrupt
  // that read.
  ASSERT_TRUE(WaitUntil([&] { return WaitsForMoreInput(s.pid, fd); }));
  // The writing end stays open until the tool has ended. Closing it earlier would offer an end of
  // file as another reason to stop.
  kill(s.pid, SIGINT);
  EXPECT_EQ(Wait(s), 11);
  close(fd);
  Expect e;
  e.crc = true;
  e.interrupted = true;
  std::vector<Block> blocks;
  Bytes image = CheckStream(ReadFile(dir.file("out")), e, &blocks);
  // 50000 bytes are 48 whole clusters (49152 bytes) and 848 more, which an interrupted run leaves
  // out.
  EXPECT_EQ(image, Restored(src, 1024).substr(0, 122880 + 49152)) << "whole clusters only";
}

// With -i an interrupt changes nothing.
TEST_F(Drumix, IgnoredInterrupt) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Spawned s = Start({"-i", "-O", "-f", dir.file("out"), fifo}, "/dev/null", dir.file("err"));
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  Bytes src = Text(50000, 22);
  // 19 clusters and 544 bytes, so the signal arrives while a cluster is only partly read, and the
  // rest of the source must still join on without a gap.
  ASSERT_EQ(write(fd, src.data(), 20000), 20000);
  // The interrupt comes while drumix waits in a read for more, where an
  // interrupt that counted would end the read and the run (status 11).
  ASSERT_TRUE(WaitUntil([&] { return WaitsForMoreInput(s.pid, fd); }));
  kill(s.pid, SIGINT);
  ASSERT_EQ(write(fd, src.data() + 20000, 30000), 30000);
  close(fd);
  EXPECT_EQ(Wait(s), 0);
  Expect e;
  EXPECT_EQ(CheckStream(ReadFile(dir.file("out")), e), src);
}

// Bad sectors (a read shim fails them with EIO): each is read as zeros, the
// run goes on and ends with status 6, and every data block from the first
// bad one on is followed by a message block.
TEST_F(Drumix, BadSectorsAreZeroFilled) {
  TempDir dir;
  Bytes src = Text(400000, 20);
  ASSERT_TRUE(WriteFile(dir.file("dev"), src));
  int fd = open(dir.file("stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string shim = std::string(ZQ_BINARY_DIR) + "/testing/eio_shim/libzqeioshim.so";
  ASSERT_TRUE(PathExists(shim));
  // The shim is loaded into drumix only, through its own environment, and is told the file and the
  // sectors to fail.
  Spawned s = Start({"-c", "-O", "-f", "3", dir.file("dev")}, "/dev/null", dir.file("err"), fd, "", -1,
                    {"LD_PRELOAD=" + shim, "ZQ_EIO_PATH=" + dir.file("dev"), "ZQ_EIO_SECTORS=300,301,555"});
  close(fd);
  EXPECT_EQ(Wait(s), 6);
  std::string err = ReadFile(dir.file("err"));
  EXPECT_NE(err.find("\nBad disk sector encountered and filled with zeroes...\n"), std::string::npos) << err;
  Bytes want = src;
  // Sectors 300 and 301 are the whole of cluster 150, while 555 is just the second half of cluster
  // 277, so both a full cluster and half a cluster of zeros occur.
  for (int sector : {300, 301, 555}) memset(want.data() + sector * 512, 0, 512);
  Expect e;
  e.crc = true;
  e.messages = true;
  std::vector<Block> blocks;
  EXPECT_TRUE(CheckStream(ReadFile(dir.file("stream")), e, &blocks) == want);
  // Sector 300 lies in the second data block: from there on, a message block
  // follows every data block.
  std::string kinds;
  for (auto& b : blocks) kinds += std::to_string(b.kind) + " ";
  // Sector 300 starts at byte 153600, inside the second block (122880 to 245759). 400000 bytes
  // make four data blocks: the first has no message, the other three each have one.
  EXPECT_EQ(kinds, "1 0 0 13 0 13 0 13 63 ") << kinds;
  EXPECT_NE(blocks[3].data.find("Bad disk sector encountered"), std::string::npos);
}

// Bad sectors well past the first megabyte, which the tool reads ahead: the
// stream is the one quarter-block reads give. Each bad sector is zeros, and
// the message blocks start after the data block that holds the first one,
// also in a file that ends inside a cluster and with blocks that are not
// whole quarters of clusters.
TEST_F(Drumix, BadSectorsPastTheReadAhead) {
  // per_block must agree with the flags: "-b 24" is 12288 bytes, 3 clusters of 4096, and "-b 3000"
  // with clusters of 512 is a block of 1536000 bytes.
  struct Case {
    std::vector<std::string> flags;
    size_t cluster;
    size_t per_block;
    size_t size;
  } cases[] = {
      {{"-c"}, 1024, 120, 3 * 1048576 + 700},
      {{"-c", "-C", "4096", "-b", "24"}, 4096, 3, 3 * 1048576 + 4095},
      {{"-cP", "-C", "512", "-b", "3000"}, 512, 3000, 2 * 1048576 + 100000},
  };
  const std::vector<int> sectors = {2500, 4100, 4101, 5000};
  std::string shim = std::string(ZQ_BINARY_DIR) + "/testing/eio_shim/libzqeioshim.so";
  ASSERT_TRUE(PathExists(shim));
  for (const Case& c : cases) {
    SCOPED_TRACE("cluster " + std::to_string(c.cluster) + " x " + std::to_string(c.per_block) + " size " +
                 std::to_string(c.size));
    TempDir dir;
    Bytes src = Holey(c.size, 23);
    ASSERT_TRUE(WriteFile(dir.file("dev"), src));
    int fd = open(dir.file("stream").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-O", "-f", "3", dir.file("dev")});
    Spawned s = Start(args, "/dev/null", dir.file("err"), fd, "", -1,
                      {"LD_PRELOAD=" + shim, "ZQ_EIO_PATH=" + dir.file("dev"),
                       "ZQ_EIO_SECTORS=2500,4100,4101,5000"});
    close(fd);
    EXPECT_EQ(Wait(s), 6);
    Bytes want = src;
    for (int sector : sectors) memset(want.data() + sector * 512, 0, 512);
    Expect e;
    e.cluster = static_cast<uint32_t>(c.cluster);
    e.per_block = static_cast<uint32_t>(c.per_block);
    e.crc = true;
    e.messages = true;
    std::vector<Block> blocks;
    // Bad sectors are zeroed in want before Restored runs. A zeroed sector breaks the fill pattern
    // of a larger cluster, which then has to come back as it was read and not as zeros.
    EXPECT_TRUE(CheckStream(ReadFile(dir.file("stream")), e, &blocks) == Restored(want, e.cluster));
    size_t block_bytes = c.cluster * c.per_block;
    // Sector 2500 starts at byte 1280000: block 10 with blocks of 122880 bytes, block 104 with
    // 12288, block 0 with 1536000.
    size_t first_bad = sectors[0] * 512 / block_bytes;
    // Rounded up, because the last block is usually only partly filled: 3146428 bytes in blocks of
    // 122880 make 26.
    size_t data_blocks = (c.size + block_bytes - 1) / block_bytes;
    std::string kinds = "1 ";
    for (size_t i = 0; i < data_blocks; i++) kinds += i >= first_bad ? "0 13 " : "0 ";
    kinds += "63 ";
    std::string got;
    for (auto& b : blocks) got += std::to_string(b.kind) + " ";
    EXPECT_EQ(got, kinds);
  }
}

}  // namespace
}  // namespace zqtest
