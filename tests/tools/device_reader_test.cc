// zq-test-libs: zqdrumix
// The image tool's device reader against the plain quarter-block reads it
// replaces (kept here as the reference): the same clusters, the same
// bad-sector repairs at the same moments and the same end, for block
// geometries, read-ahead sizes, size limits and files that end inside a
// cluster. Bad sectors come from the read shim (testing/eio_shim), so the
// comparison runs in a child of this test started with the shim preloaded.
#include "tools/drumix/device_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

extern char** environ;

namespace zqtest {
namespace {

constexpr size_t kSector = 512;
const char* const kChildMark = "ZQ_DEVICE_READER_CHILD";
// Bad sectors: the first ones, around block and 1 MiB boundaries of the
// geometries below, a run of four, and the file's last (partial) sector.
const char* const kBadSectors = "0,1,239,240,1000,2047,2048,2300,4000,4001,4002,4003,6168";
constexpr size_t kOddSize = 3 * 1048576 + 12345;  // sector 6168 is its last, partial one
constexpr size_t kEvenSize = 2359296;             // 2.25 MiB, whole clusters of every size

// The reads as the tool made them before the read-ahead: the block buffer
// filled quarter by quarter from its start, a quarter that fails with EIO
// read again in 512-byte pieces, the failed ones zero-filled and skipped.
class QuarterReader {
 public:
  QuarterReader(int fd, size_t block_size)
      : fd_(fd), size_(block_size), quarter_(std::max<size_t>(1, block_size / 4)), buf_(block_size) {}

  // The rest of the current quarter in one read (no signals come here).
  DeviceReader::Event ReadMore() {
    if (filled_ >= size_) return DeviceReader::Event::kNone;
    size_t want = std::min(quarter_ - filled_ % quarter_, size_ - filled_);
    unsigned char* p = buf_.data() + filled_;
    ssize_t r = read(fd_, p, want);
    if (r < 0 && errno == EIO) {
      filled_ += Repair(p, want);
      return ended_ ? DeviceReader::Event::kNone : DeviceReader::Event::kRepaired;
    }
    if (r <= 0) ended_ = true;
    else filled_ += static_cast<size_t>(r);
    return DeviceReader::Event::kNone;
  }
  unsigned char* block() { return buf_.data(); }
  size_t filled() const { return filled_; }
  bool ended() const { return ended_; }
  void NextBlock(size_t) { filled_ = 0; }

 private:
  // Reads all of n bytes unless the file ends; -1 when a read fails.
  ssize_t ReadPiece(unsigned char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd_, p + got, n - got);
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
  }

  // The quarter again, sector by sector: a sector that fails is zeros and is
  // stepped over; the device's end stops the repair.
  size_t Repair(unsigned char* p, size_t len) {
    for (size_t off = 0; off < len; off += kSector) {
      size_t piece = std::min(kSector, len - off);
      off_t at = lseek(fd_, 0, SEEK_CUR);
      ssize_t got = ReadPiece(p + off, piece);
      if (got < 0) {
        memset(p + off, 0, piece);
        lseek(fd_, at + static_cast<off_t>(kSector), SEEK_SET);
      } else if (static_cast<size_t>(got) < piece) {
        ended_ = true;
        return off + static_cast<size_t>(got);
      }
    }
    return len;
  }

  int fd_;
  size_t size_;
  size_t quarter_;
  std::vector<unsigned char> buf_;
  size_t filled_ = 0;
  bool ended_ = false;
};

// What a reader gave the cluster loop of the tool.
struct Transcript {
  std::string data;                // every cluster taken, in order
  std::vector<size_t> takes;       // the length of each
  std::vector<size_t> repairs;     // clusters taken when a repair was reported
  bool ended = false;              // the input ended before the limit
  std::string overwritten;         // a block changed before it was done with
};

// The tool's loop: clusters of `cluster` bytes up to `limit` bytes, `n` to a
// block; a block is checked to be unchanged when it is done with.
template <typename Reader>
Transcript Take(Reader& reader, size_t cluster, size_t n, double limit) {
  Transcript t;
  double remaining = limit;
  size_t pos = 0;
  size_t index = 0;
  std::string block_copy;
  while (remaining > 0) {
    size_t want = cluster;
    if (remaining < static_cast<double>(want)) want = static_cast<size_t>(remaining);
    while (reader.filled() - pos < want && !reader.ended()) {
      if (reader.ReadMore() == DeviceReader::Event::kRepaired) t.repairs.push_back(t.takes.size());
    }
    size_t take = std::min(want, reader.filled() - pos);
    if (take == 0) {
      t.ended = true;
      break;
    }
    t.data.append(reinterpret_cast<const char*>(reader.block()) + pos, take);
    block_copy.append(reinterpret_cast<const char*>(reader.block()) + pos, take);
    t.takes.push_back(take);
    pos += take;
    remaining -= static_cast<double>(take);
    if (++index == n) {
      if (memcmp(reader.block(), block_copy.data(), block_copy.size()) != 0 && t.overwritten.empty())
        t.overwritten = "block ending at cluster " + std::to_string(t.takes.size());
      reader.NextBlock(pos);
      pos = 0;
      index = 0;
      block_copy.clear();
    }
  }
  return t;
}

void WriteSource(const std::string& path, size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 255 + 1);
  // Some zero and fill clusters, as a disk has.
  for (size_t at = 0; at + 4096 <= size; at += 3 * 4096) memset(s.data() + at, 0, 4096);
  // Rewritten in place: the shim knows the file by its inode.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  close(fd);
}

struct Geometry {
  size_t cluster;
  size_t clusters;  // per block
};

void CompareOn(const std::string& path, size_t file_size) {
  const Geometry geometries[] = {
      {1024, 120},  // the defaults: 120 KiB blocks, 30 KiB quarters
      {512, 1},     // 128-byte quarters: a cluster spans four reads
      {512, 7},     // 896-byte quarters, not whole sectors
      {1024, 5},    // quarters that are not whole clusters
      {4096, 2},    // a cluster that straddles two quarters
      {65536, 16},  // 1 MiB blocks: no ring, read ahead within the block
      {2048, 1000},
  };
  // The file's size, none, odd sizes (one just before bad sector 2047, in
  // the same quarter), and more than the file holds.
  const double limits[] = {static_cast<double>(file_size), DBL_MAX, 1000001, 2047 * 512 - 100,
                           700 * 512 + 77, static_cast<double>(file_size) + 5000};
  for (const Geometry& g : geometries) {
    const size_t block_size = g.cluster * g.clusters;
    for (double limit : limits) {
      for (size_t ahead : {DeviceReader::kDefaultAhead, 3 * block_size, size_t{0}}) {
        SCOPED_TRACE("size " + std::to_string(file_size) + " cluster " + std::to_string(g.cluster) + " x " +
                     std::to_string(g.clusters) + " limit " + std::to_string(limit) + " ahead " +
                     std::to_string(ahead));
        int a = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int b = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        QuarterReader old_reader(a, block_size);
        Transcript want = Take(old_reader, g.cluster, g.clusters, limit);
        std::vector<unsigned char> block_buffer(block_size);
        DeviceReader new_reader(b, block_size, block_buffer.data(), ahead, limit);
        Transcript got = Take(new_reader, g.cluster, g.clusters, limit);
        close(a);
        close(b);
        EXPECT_EQ(got.takes, want.takes);
        EXPECT_TRUE(got.data == want.data) << "cluster bytes differ";
        EXPECT_EQ(got.repairs, want.repairs);
        EXPECT_EQ(got.ended, want.ended);
        EXPECT_EQ(got.overwritten, "");
        EXPECT_EQ(want.overwritten, "");
      }
    }
  }
}

// Runs in the child, with the shim failing kBadSectors of the file.
TEST(DeviceReader, SameAsQuarterReadsWithBadSectors) {
  const char* path = getenv("ZQ_EIO_PATH");
  if (getenv(kChildMark) == nullptr || path == nullptr) {
    TempDir dir("zqreader");
    std::string dev = dir.file("dev");
    ASSERT_TRUE(WriteFile(dev, ""));
    std::string shim = std::string(ZQ_BINARY_DIR) + "/testing/eio_shim/libzqeioshim.so";
    ASSERT_TRUE(PathExists(shim));
    std::vector<std::string> env_text = {std::string(kChildMark) + "=1", "LD_PRELOAD=" + shim,
                                         "ZQ_EIO_PATH=" + dev, std::string("ZQ_EIO_SECTORS=") + kBadSectors};
    for (char** e = environ; *e != nullptr; e++) {
      if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ZQ_EIO_", 7) != 0) env_text.push_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=DeviceReader.SameAsQuarterReadsWithBadSectors";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the comparison failed in the child (its output is above)";
    return;
  }
  // Only the shimmed file: make sure the shim is there and fails a read.
  for (size_t size : {kOddSize, kEvenSize}) {
    WriteSource(path, size);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte;
    errno = 0;
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EIO) << "the read shim is not in place";
    close(fd);
    CompareOn(path, size);
  }
}

}  // namespace
}  // namespace zqtest
