// zq-test-nsrun
// The file-system space helpers against stat(1)'s file-system figures, and
// the writability probe on writable, read-only and read-only bind mounts of
// small tmpfs file systems in the private mount namespace.
#include "daemon/system/fsspace.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>

#include "tests/daemon/mounts_fixture.h"
#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

// stat -f's total, free and available blocks and the block size.
struct StatFigures {
  long long blocks = -1;
  long long free = -1;
  long long avail = -1;
  long long size = -1;
};

StatFigures StatF(const std::string& path) {
  std::string out;
  StatFigures f;
  if (RunShell("stat -f -c '%b %f %a %S' '" + path + "'", &out) != 0) return f;
  std::istringstream in(out);
  in >> f.blocks >> f.free >> f.avail >> f.size;
  return f;
}

class FsSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ResetLogger();
    log_level = 200;  // quiet
  }
  void TearDown() override { ResetLogger(); }
  TempDir dir_{"zqfs"};
};

TEST_F(FsSpace, FiguresMatchStat) {
  TmpfsMount fs(dir_.file("fs"), "fstest", 4 * 1024);
  ASSERT_TRUE(fs.ok());
  ASSERT_TRUE(WriteFile(fs.dir() + "/data", std::string(1000000, 'd')));
  // Only the private tmpfs: the figures of a shared file system such as "/"
  // change under the test while other processes write.
  for (const std::string& path : {fs.dir(), fs.dir() + "/data"}) {
    StatFigures st = StatF(path);
    ASSERT_GT(st.size, 0) << path;
    double block = static_cast<double>(st.size);
    EXPECT_DOUBLE_EQ(fs_free_bytes(path.c_str(), 1), static_cast<double>(st.free) * block) << path;
    EXPECT_DOUBLE_EQ(fs_free_bytes(path.c_str(), 32768), static_cast<double>(st.free) * block / 32768);
    EXPECT_DOUBLE_EQ(fs_used_bytes(path.c_str(), 1), static_cast<double>(st.blocks - st.free) * block);
    EXPECT_DOUBLE_EQ(fs_used_bytes(path.c_str(), 1024),
                     static_cast<double>(st.blocks - st.free) * block / 1024);
    EXPECT_DOUBLE_EQ(fs_used_mb(path.c_str()),
                     static_cast<double>(st.blocks - st.free) * block / 512 / 2048);
  }
  // 1000000 bytes in 4096-byte pages: 245 pages used.
  EXPECT_DOUBLE_EQ(fs_used_bytes(fs.dir().c_str(), 4096), 245);
  std::string missing = dir_.file("missing");
  EXPECT_EQ(fs_free_bytes(missing.c_str(), 1), 0);
  EXPECT_EQ(fs_used_bytes(missing.c_str(), 1), 0);
  EXPECT_EQ(fs_used_mb(missing.c_str()), 0);
  EXPECT_EQ(fs_free_bytes(nullptr, 1), 0);
  EXPECT_EQ(fs_free_bytes(fs.dir().c_str(), 0), 0);
  EXPECT_EQ(fs_used_bytes(fs.dir().c_str(), -512), 0);
}

TEST_F(FsSpace, SameFileSystem) {
  TmpfsMount a(dir_.file("a"), "fstest_a", 1024);
  TmpfsMount b(dir_.file("b"), "fstest_b", 1024);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(mkdir((a.dir() + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(same_filesystem(a.dir().c_str(), (a.dir() + "/sub").c_str()), 1);
  EXPECT_EQ(same_filesystem(a.dir().c_str(), b.dir().c_str()), 0);
  EXPECT_EQ(same_filesystem(a.dir().c_str(), "/"), 0);
  std::string root_id;
  std::string bin_id;
  ASSERT_EQ(RunShell("stat -f -c %i /", &root_id), 0);
  ASSERT_EQ(RunShell("stat -f -c %i /usr/bin", &bin_id), 0);
  EXPECT_EQ(same_filesystem("/", "/usr/bin"), root_id == bin_id ? 1 : 0);
  EXPECT_EQ(same_filesystem(a.dir().c_str(), dir_.file("missing").c_str()), -1);
  EXPECT_EQ(same_filesystem(dir_.file("missing").c_str(), a.dir().c_str()), -1);
}

TEST_F(FsSpace, SpaceThresholds) {
  TmpfsMount fs(dir_.file("fs"), "fstest", 4 * 1024);
  ASSERT_TRUE(fs.ok());
  ASSERT_TRUE(WriteFile(fs.dir() + "/data", std::string(1500000, 'd')));
  StatFigures st = StatF(fs.dir());
  long percent = static_cast<long>(st.avail * 100 / st.blocks);  // 64 with 4 KiB pages
  long megabytes = static_cast<long>(st.avail * st.size / 1048576);
  ASSERT_GT(percent, 0);
  ASSERT_GT(megabytes, 0);
  struct Case {
    int kind;
    long limit;
    int result;
  } cases[] = {
      {kFsSpacePercent, percent, 1},    {kFsSpacePercent, percent + 1, 0}, {kFsSpacePercent, 0, 1},
      {kFsSpaceMegabytes, megabytes, 1}, {kFsSpaceMegabytes, megabytes + 1, 0},
      {kFsSpaceMegabytes, -5, 1},
  };
  for (const Case& c : cases) {
    int same = -7;
    long mb = -7;
    EXPECT_EQ(fs_space_ok(c.kind, fs.dir().c_str(), c.limit, &same, &mb), c.result)
        << "kind " << c.kind << " limit " << c.limit;
    EXPECT_EQ(same, 0);
    EXPECT_EQ(mb, megabytes);
  }
  EXPECT_EQ(fs_free_percent_ok(fs.dir().c_str(), percent, nullptr, nullptr), 1);
  EXPECT_EQ(fs_free_percent_ok(fs.dir().c_str(), percent + 1, nullptr, nullptr), 0);
  EXPECT_EQ(fs_free_mb_ok(fs.dir().c_str(), megabytes, nullptr, nullptr), 1);
  EXPECT_EQ(fs_free_mb_ok(fs.dir().c_str(), megabytes + 1, nullptr, nullptr), 0);

  int same = -7;
  long mb = -7;
  // The root file system is shared with the rest of the machine: its free
  // space may move while the call runs, so the figure must lie between the
  // ones seen just before and just after.
  StatFigures before = StatF("/");
  EXPECT_EQ(fs_space_ok(kFsSpacePercent, "/", 0, &same, &mb), 1);
  StatFigures after = StatF("/");
  EXPECT_EQ(same, 1);
  long mb_before = static_cast<long>(before.avail * before.size / 1048576);
  long mb_after = static_cast<long>(after.avail * after.size / 1048576);
  EXPECT_GE(mb, std::min(mb_before, mb_after));
  EXPECT_LE(mb, std::max(mb_before, mb_after));

  // Another kind, or a path that cannot be examined: -1, outputs untouched.
  same = -7;
  mb = -7;
  EXPECT_EQ(fs_space_ok(3, fs.dir().c_str(), 0, &same, &mb), -1);
  EXPECT_EQ(fs_space_ok(0, fs.dir().c_str(), 0, &same, &mb), -1);
  EXPECT_EQ(fs_space_ok(kFsSpacePercent, dir_.file("missing").c_str(), 0, &same, &mb), -1);
  EXPECT_EQ(fs_free_mb_ok(nullptr, 0, &same, &mb), -1);
  EXPECT_EQ(same, -7);
  EXPECT_EQ(mb, -7);
}

TEST_F(FsSpace, WritableDirectory) {
  TmpfsMount fs(dir_.file("fs"), "fstest", 1024);
  ASSERT_TRUE(fs.ok());
  std::string rw = fs.dir() + "/rw";
  std::string closed = fs.dir() + "/closed";
  ASSERT_EQ(mkdir(rw.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
  // A read-only bind mount of the writable directory.
  std::string bound = dir_.file("bound");
  ASSERT_EQ(mkdir(bound.c_str(), 0755), 0);
  ASSERT_EQ(mount(rw.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, bound.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

  EXPECT_EQ(dir_on_writable_fs(rw.c_str()), 1);
  EXPECT_EQ(Listing(rw), std::set<std::string>{});  // the probe is gone
  EXPECT_EQ(dir_on_writable_fs(bound.c_str()), 0);
  EXPECT_EQ(dir_on_writable_fs(closed.c_str()), 0);  // no write-permission bit
  EXPECT_EQ(dir_on_writable_fs(dir_.file("missing").c_str()), 0);
  EXPECT_EQ(dir_on_writable_fs(nullptr), 0);

  // Files of the probe's names that belong to someone else stay as they are;
  // the file system's read-only flag decides instead.
  time_t now = time(nullptr);
  for (time_t t = now; t < now + 5; ++t) {
    ASSERT_TRUE(WriteFile(rw + "/" + std::to_string(t) + "._fst.", "someone's"));
  }
  EXPECT_EQ(dir_on_writable_fs(rw.c_str()), 1);
  EXPECT_EQ(dir_on_writable_fs(bound.c_str()), 0);
  EXPECT_EQ(ReadFile(rw + "/" + std::to_string(now + 1) + "._fst."), "someone's");
  EXPECT_EQ(Listing(rw).size(), 5u);
  umount2(bound.c_str(), MNT_DETACH);

  ASSERT_EQ(mount(nullptr, fs.dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(dir_on_writable_fs(rw.c_str()), 0);
}

}  // namespace
}  // namespace zqtest
