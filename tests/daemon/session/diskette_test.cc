// Boot media on regular files of a diskette's size (made with truncate and
// filled with a marker byte, so that every byte written shows): the medium
// size probe, the CCB position, padding and size limits, reading the CCB
// back, the padded chunks of write_diskette and the device list seam. The
// bytes are checked with cmp and od.
#include "daemon/session/diskette.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/proto_times.h"
#include "runtime/gerror.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

std::string Gerrors() {
  char* text = cat_gerror(GERROR_ALL);
  std::string out = text != nullptr ? text : "";
  free(text);
  return out;
}

class Diskette : public ::testing::Test {
 protected:
  void SetUp() override { clear_all_gerror(); }
  void TearDown() override { SetDisketteDevices(nullptr); }

  // A medium of the size, every byte 'x'.
  std::string Medium(const std::string& name, long size) {
    std::string path = dir_.file(name);
    std::string cmd = "rm -f " + path + " && truncate -s " + std::to_string(size) + " " + path + " && tr '\\0' x <" +
                      path + " >" + path + ".x && mv " + path + ".x " + path;
    EXPECT_EQ(RunShell(cmd), 0) << cmd;
    return path;
  }
  // Runs a shell command; its output.
  std::string Shell(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(RunShell(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  // cmp of n bytes of a at offset with b from 0: true when equal.
  bool SameBytes(const std::string& a, long offset, const std::string& b, long n) {
    return RunShell("cmp -s -n " + std::to_string(n) + " -i " + std::to_string(offset) + ":0 " + a +
                    " " + b) == 0;
  }
  // cmp of n bytes at the same offset of a and b: true when equal.
  bool SameRange(const std::string& a, const std::string& b, long offset, long n) {
    if (n == 0) return true;
    std::string skip = std::to_string(offset);
    return RunShell("cmp -s -n " + std::to_string(n) + " -i " + skip + ":" + skip + " " + a + " " + b) == 0;
  }
  // Count of the byte (as od -c prints it) in n bytes at offset.
  long CountBytes(const std::string& path, long offset, long n, const std::string& od_char) {
    std::string out = Shell("od -An -v -c -w1 -j " + std::to_string(offset) + " -N " +
                            std::to_string(n) + " " + path + " | grep -c -x '  *" + od_char + "' || true");
    return atol(out.c_str());
  }
  std::string Text(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 61 == 60 ? '\n' : seed + static_cast<char>(i % 23));
    return s;
  }

  TempDir dir_{"zqdisk"};
};

TEST_F(Diskette, MediaSizeTable) {
  struct Case {
    long bytes;
    int result;
    long size;
  } cases[] = {
      {1474560, 0, 1474560},
      {2949120, 0, 2949120},
      {1474560 + 300, 0, 1474560},  // a partial last block does not count
      {737280, -1, 1474048},
      {1474047, -1, 1474048},
  };
  for (const Case& c : cases) {
    std::string medium = Medium(std::to_string(c.bytes) + ".img", c.bytes);
    off_t size = -5;
    EXPECT_EQ(media_size(medium.c_str(), &size), c.result) << c.bytes;
    EXPECT_EQ(size, c.size) << c.bytes;
  }
  off_t size = -5;
  EXPECT_EQ(media_size(dir_.file("none").c_str(), &size), -7);
  EXPECT_EQ(size, 0);
  EXPECT_NE(Gerrors().find("(SYS) Could not open " + dir_.file("none") + " No such file or directory"),
            std::string::npos)
      << Gerrors();
}

TEST_F(Diskette, CcbPositionPaddingAndReadBack) {
  struct Case {
    long medium;
    size_t text;
    long written;  // bytes of the CCB area written (whole blocks)
  } cases[] = {
      {1474560, 1000, 1024},
      {1474560, 2048, 2048},
      {2949120, 1000, 1024},
      {2949120, 512, 512},
      {1474560, 1, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.medium) + "/" + std::to_string(c.text));
    std::string medium = Medium("m", c.medium);
    Shell("cp " + medium + " " + dir_.file("before"));
    std::string text = Text(c.text, 'A');
    ASSERT_TRUE(WriteFile(dir_.file("ccb.ini"), text));
    ASSERT_EQ(write_ccb(medium.c_str(), dir_.file("ccb.ini").c_str()), 0) << Gerrors();
    const long at = c.medium - 2048;
    // The text at size - 2048, then NULs up to the end of its last block,
    // then the medium as it was.
    EXPECT_TRUE(SameBytes(medium, at, dir_.file("ccb.ini"), static_cast<long>(c.text)));
    EXPECT_EQ(CountBytes(medium, at + static_cast<long>(c.text), c.written - static_cast<long>(c.text), "\\\\0"),
              c.written - static_cast<long>(c.text));
    EXPECT_TRUE(SameRange(medium, dir_.file("before"), 0, at));
    EXPECT_TRUE(SameRange(medium, dir_.file("before"), at + c.written, 2048 - c.written));
    EXPECT_EQ(Shell("stat -c %s " + medium), std::to_string(c.medium) + "\n");

    // A text that fills its last block has no NUL after it: on a used
    // medium the reader takes the old bytes up to the first NUL too.
    std::string expected = text;
    if (c.written == static_cast<long>(c.text)) expected += std::string(static_cast<size_t>(2048 - c.written), 'x');
    ASSERT_EQ(read_ccb(medium.c_str(), dir_.file("back.ini").c_str()), 0) << Gerrors();
    EXPECT_EQ(ReadFile(dir_.file("back.ini")), expected);
    EXPECT_EQ(Shell("stat -c %a " + dir_.file("back.ini")).substr(0, 1), "6");
  }
}

TEST_F(Diskette, CcbRefusals) {
  std::string medium = Medium("m", 1474560);
  Shell("cp " + medium + " " + dir_.file("before"));
  ASSERT_TRUE(WriteFile(dir_.file("big.ini"), Text(2049, 'a')));
  EXPECT_EQ(write_ccb(medium.c_str(), dir_.file("big.ini").c_str()), -7);
  EXPECT_NE(Gerrors().find(dir_.file("big.ini") + ": 2049 bytes is too big for a CCB\n"), std::string::npos)
      << Gerrors();
  clear_all_gerror();
  EXPECT_EQ(write_ccb(medium.c_str(), dir_.file("missing.ini").c_str()), -7);
  EXPECT_NE(Gerrors().find("Could not stat " + dir_.file("missing.ini")), std::string::npos) << Gerrors();
  clear_all_gerror();
  ASSERT_TRUE(WriteFile(dir_.file("empty.ini"), ""));
  EXPECT_EQ(write_ccb(medium.c_str(), dir_.file("empty.ini").c_str()), -7);
  EXPECT_NE(Gerrors().find("Could not read " + dir_.file("empty.ini")), std::string::npos) << Gerrors();
  EXPECT_EQ(RunShell("cmp -s " + medium + " " + dir_.file("before")), 0) << "medium changed";

  clear_all_gerror();
  std::string small = Medium("small", 737280);
  ASSERT_TRUE(WriteFile(dir_.file("ok.ini"), "[ivelmor]\nshred=no\n"));
  EXPECT_EQ(write_ccb(small.c_str(), dir_.file("ok.ini").c_str()), -7);
  EXPECT_NE(Gerrors().find("Could not get media size of " + small + "\n"), std::string::npos) << Gerrors();
  EXPECT_EQ(read_ccb(small.c_str(), dir_.file("back.ini").c_str()), -1);
  EXPECT_EQ(read_ccb(dir_.file("nodevice").c_str(), dir_.file("back.ini").c_str()), -7);
}

TEST_F(Diskette, ReadCcbStopsAtFirstNul) {
  std::string medium = Medium("m", 1474560);
  // The CCB area begins with a NUL: an empty file, and an old one is replaced.
  Shell("printf 'old\\0rest' | dd of=" + medium + " bs=1 seek=1472512 conv=notrunc status=none");
  ASSERT_TRUE(WriteFile(dir_.file("back.ini"), "stale contents"));
  ASSERT_EQ(read_ccb(medium.c_str(), dir_.file("back.ini").c_str()), 0);
  EXPECT_EQ(ReadFile(dir_.file("back.ini")), "old");
  Shell("printf '\\0' | dd of=" + medium + " bs=1 seek=1472512 conv=notrunc status=none");
  ASSERT_EQ(read_ccb(medium.c_str(), dir_.file("back.ini").c_str()), 0);
  EXPECT_TRUE(PathExists(dir_.file("back.ini")));
  EXPECT_EQ(ReadFile(dir_.file("back.ini")), "");
  // No NUL at all: the whole 2048 bytes.
  Medium("m", 1474560);
  ASSERT_EQ(read_ccb(medium.c_str(), dir_.file("back.ini").c_str()), 0);
  EXPECT_EQ(ReadFile(dir_.file("back.ini")), std::string(2048, 'x'));
}

struct Progress {
  std::vector<std::vector<int64_t>> calls;
};

void Record(int64_t source_size, int64_t written, int32_t chunks, void* data) {
  static_cast<Progress*>(data)->calls.push_back({source_size, written, chunks});
}

TEST_F(Diskette, WriteDisketteChunks) {
  struct Case {
    size_t source;
    int chunk;
    long written;
    std::vector<std::vector<int64_t>> calls;
  } cases[] = {
      {1000, 18432, 1024, {{1000, 1024, 1}}},
      {18432, 18432, 18432, {{18432, 18432, 1}}},
      {40000, 18432, 40448, {{40000, 18432, 1}, {40000, 36864, 2}, {40000, 40448, 3}}},
      {0, 18432, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string medium = Medium("m", 1474560);
    std::string image = Text(c.source, '0');
    ASSERT_TRUE(WriteFile(dir_.file("image"), image));
    Progress progress;
    ASSERT_EQ(write_diskette(dir_.file("image").c_str(), medium.c_str(), c.chunk, Record, &progress), 0)
        << Gerrors();
    EXPECT_EQ(progress.calls, c.calls);
    EXPECT_TRUE(SameBytes(medium, 0, dir_.file("image"), static_cast<long>(c.source)));
    long pad = c.written - static_cast<long>(c.source);
    EXPECT_EQ(CountBytes(medium, static_cast<long>(c.source), pad, "\\\\0"), pad);
    EXPECT_EQ(CountBytes(medium, c.written, 4096, "x"), 4096);
  }
  std::string medium = Medium("m", 1474560);
  EXPECT_EQ(write_diskette(dir_.file("image").c_str(), dir_.file("nodevice").c_str(), 18432, nullptr, nullptr),
            -1);
  EXPECT_EQ(write_diskette(dir_.file("noimage").c_str(), medium.c_str(), 18432, nullptr, nullptr), -7);
  EXPECT_NE(Gerrors().find("Could not open " + dir_.file("noimage")), std::string::npos) << Gerrors();
}

TEST_F(Diskette, WriteFailureNamesTheOffset) {
  // /dev/full takes no byte: the failing chunk's offset (0 K) is reported.
  ASSERT_TRUE(WriteFile(dir_.file("image"), Text(5000, 'k')));
  EXPECT_EQ(write_diskette(dir_.file("image").c_str(), "/dev/full", 2048, nullptr, nullptr), -7);
  EXPECT_NE(Gerrors().find("(SYS) Could not write diskette at offset 0 K No space left on device"),
            std::string::npos)
      << Gerrors();
}

TEST_F(Diskette, DeviceListSeam) {
  std::string second = Medium("second", 1474560);
  const char* const list[] = {"/nonexistent/fd0", second.c_str(), nullptr};
  SetDisketteDevices(list);
  EXPECT_EQ(std::string(ChooseDisketteDevice()), second);
  const char* const none[] = {"/nonexistent/fd0", "/nonexistent/fd1", nullptr};
  SetDisketteDevices(none);
  EXPECT_STREQ(ChooseDisketteDevice(), "/nonexistent/fd0");
  SetDisketteDevices(nullptr);
  const char* device = ChooseDisketteDevice();
  bool listed = false;
  for (const char* d : kDisketteDevices) listed |= std::string(d) == device;
  EXPECT_TRUE(listed) << device;
  EXPECT_STREQ(kDisketteDevices[0], "/dev/rfd0135ds18");
  EXPECT_STREQ(kDisketteDevices[5], "/dev/rfd0");
}

TEST_F(Diskette, DeviceListFromTheEnvironment) {
  // The variable is honoured by the builds that scale the protocol times.
  if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "release builds ignore ZQ_TEST_DISKETTES";
  // A program started by a test (a child here, so that the variable stays
  // out of this process).
  std::string first = Medium("env0", 1474560);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string list = "/nonexistent/fd0:" + first + ":/dev/fd0";
    setenv("ZQ_TEST_DISKETTES", list.c_str(), 1);
    _exit(std::string(ChooseDisketteDevice()) == first ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zqtest
