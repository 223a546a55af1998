// zq-test-nsrun
// The free-space shredder: the selection over fixture mount tables, the
// cluster arithmetic, real fills of small tmpfs file systems mounted in the
// private mount namespace (checked with df before and after), the file-size
// limit (SIGXFSZ/EFBIG) and the whole multi-process run. The machine's own
// mount table is never used: every test names its own table.
#include "daemon/system/shredder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "daemon/system/fsspace.h"
#include "daemon/system/mounttab.h"
#include "tests/daemon/mounts_fixture.h"
#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

std::vector<std::string> Strings(APLIST list) {
  std::vector<std::string> out;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) out.push_back(static_cast<char*>(list[i]));
  return out;
}

class Shredder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ResetLogger();
    ASSERT_EQ(OpenLog(dir_.file("shred.log").c_str()), 0);
    log_level = 3;
  }
  void TearDown() override {
    ResetLogger();
    mtab_set_path(nullptr);
  }
  void UseTable(const std::string& text) {
    ASSERT_TRUE(WriteFile(dir_.file("mtab"), text));
    mtab_set_path(dir_.file("mtab").c_str());
  }
  std::vector<std::string> LogMessages() {
    FlushLog();
    std::vector<std::string> out;
    for (const std::string& line : FileLines(dir_.file("shred.log"))) out.push_back(MessageOf(line));
    return out;
  }
  // A message of a log line, or a line of its own (the rest of a message
  // that holds newlines).
  bool Logged(const std::string& message) {
    FlushLog();
    for (const std::string& line : FileLines(dir_.file("shred.log"))) {
      if (line == message || MessageOf(line) == message) return true;
    }
    return false;
  }
  int CountLogged(const std::string& prefix) {
    int n = 0;
    for (const std::string& m : LogMessages()) n += m.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  TempDir dir_{"zqshred"};
};

// The Part's table: the root on the first partition of the first disk, /home
// on the third, /mnt on a second disk, /proc, a network file system, plus a
// read-only partition, the usual ext4 root option and a RAM file system.
constexpr const char* kTwoDisks =
    "/dev/sda1 / ext4 rw,errors=remount-ro 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec 0 0\n"
    "/dev/sda3 /home ext4 rw,relatime 0 0\n"
    "/dev/sdb1 /mnt ext4 rw 0 0\n"
    "fileserver:/export /net nfs rw,vers=3,addr=10.0.0.1 0 0\n"
    "/dev/sda5 /readonly ext4 ro,relatime 0 0\n"
    "/dev/sda6 /selinux ext4 rw,rootcontext=system_u:object_r:tmp_t 0 0\n"
    "tmpfs /dev/shm tmpfs rw,nosuid,nodev 0 0\n";

TEST_F(Shredder, SelectionTable) {
  UseTable(kTwoDisks);
  struct Case {
    int same_disk;
    std::vector<std::string> dirs;
  } cases[] = {
      {1, {"/", "/home", "/selinux"}},
      {0, {"/", "/home", "/mnt", "/selinux", "/dev/shm"}},
  };
  for (const Case& c : cases) {
    APLIST dirs = nullptr;
    EXPECT_EQ(shredder_select(c.same_disk, &dirs), static_cast<int>(c.dirs.size()));
    EXPECT_EQ(Strings(dirs), c.dirs) << "same_disk " << c.same_disk;
    DestroyAP(dirs);
  }
}

TEST_F(Shredder, SameDiskComparesEightCharacters) {
  // The documented limit of the rule: NVMe namespaces of two controllers
  // share their first 8 characters, SCSI disks do not.
  UseTable(
      "/dev/nvme0n1p2 / ext4 rw 0 0\n"
      "/dev/nvme0n1p3 /home ext4 rw 0 0\n"
      "/dev/nvme1n1p1 /data ext4 rw 0 0\n"
      "/dev/sdb1 /mnt ext4 rw 0 0\n"
      "/dev/nvm /short ext4 rw 0 0\n");
  APLIST dirs = nullptr;
  EXPECT_EQ(shredder_select(1, &dirs), 4);
  EXPECT_EQ(Strings(dirs), (std::vector<std::string>{"/", "/home", "/data", "/short"}));
  DestroyAP(dirs);
}

TEST_F(Shredder, NothingToSelect) {
  UseTable("/dev/sda1 /home ext4 rw 0 0\n");
  APLIST dirs = nullptr;
  EXPECT_EQ(shredder_select(1, &dirs), -1);  // "/" is not in the table
  EXPECT_EQ(dirs, nullptr);
  EXPECT_EQ(shredder(0, 1), -1);

  UseTable(
      "/dev/sda1 / ext4 ro 0 0\n"
      "host:/x /y nfs rw 0 0\n"
      "proc /proc proc rw 0 0\n");
  EXPECT_EQ(shredder_select(0, &dirs), 0);
  EXPECT_EQ(dirs, nullptr);
  EXPECT_EQ(shredder(0, 0), -1);
  EXPECT_TRUE(Logged("shredder: no file system selected"));

  mtab_set_path(dir_.file("missing").c_str());
  EXPECT_EQ(shredder(0, 0), -1);
}

TEST_F(Shredder, ClusterArithmetic) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 40 * 1024);
  ASSERT_TRUE(fs.ok());
  DfFigures before = Df(fs.dir());
  struct Case {
    double target;
    uint64_t writes;
  } cases[] = {
      {1000, 996},  // (1000 - 1) x 0.9963 = 995.3, counted down by 1 per write
      {2, 1},
      {1.5, 1},
      {1, 0},
      {0.5, 0},
  };
  for (const Case& c : cases) {
    ShredCount count;
    EXPECT_EQ(shred_filesystem(fs.dir().c_str(), 0x5a, c.target, &count), 0);
    EXPECT_EQ(count.clusters, c.writes) << "target " << c.target;
    EXPECT_EQ(count.files, 1);
  }
  EXPECT_TRUE(Logged("Using effective size of 995.3"));
  EXPECT_TRUE(Logged("shredder(dir=" + fs.dir() + ",ptn=90,size=1000,cluster=32768)"));
  DfFigures after = Df(fs.dir());
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(ShredFiles(fs.dir()), "");
}

TEST_F(Shredder, FillsTheFreeSpaceAndGivesItBack) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 8 * 1024);
  ASSERT_TRUE(fs.ok());
  ASSERT_TRUE(WriteFile(fs.dir() + "/kept", std::string(100000, 'k')));
  DfFigures before = Df(fs.dir());
  ASSERT_GT(before.avail, 0);
  double free_clusters = fs_free_bytes(fs.dir().c_str(), kShredCluster);
  EXPECT_DOUBLE_EQ(free_clusters, static_cast<double>(before.avail) / kShredCluster);

  ShredCount count;
  ASSERT_EQ(shred_filesystem(fs.dir().c_str(), 0, free_clusters, &count), 0);
  auto expected = static_cast<uint64_t>(std::ceil((free_clusters - 1) * 0.9963));
  EXPECT_EQ(count.clusters, expected);
  // All but about 0.37 % and one cluster of the free space was written.
  EXPECT_LE(static_cast<long long>(count.clusters) * kShredCluster, before.avail);
  EXPECT_GE(static_cast<double>(count.clusters) * kShredCluster,
            static_cast<double>(before.avail) * 0.9963 - 2.0 * kShredCluster);

  DfFigures after = Df(fs.dir());
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.avail, before.avail);
  EXPECT_EQ(ShredFiles(fs.dir()), "");
  EXPECT_EQ(ReadFile(fs.dir() + "/kept"), std::string(100000, 'k'));
  EXPECT_EQ(CountLogged("File #1 - " + fs.dir() + "/"), 1);
  EXPECT_EQ(CountLogged("zero_write_data failed"), 0);
}

TEST_F(Shredder, WithoutATargetWritesUntilTheFileSystemRefuses) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 4 * 1024);
  ASSERT_TRUE(fs.ok());
  DfFigures before = Df(fs.dir());
  ShredCount count;
  ASSERT_EQ(shred_filesystem(fs.dir().c_str(), 0, 0, &count), 0);
  EXPECT_EQ(count.files, 1);
  EXPECT_EQ(count.clusters, static_cast<uint64_t>(before.avail / kShredCluster));
  EXPECT_TRUE(Logged("zero_write_data failed (cc=-1, errno=28,size=0)"));
  EXPECT_TRUE(Logged("Data optimized: " + std::to_string(count.clusters / 32) + " Mb"));
  EXPECT_EQ(Df(fs.dir()).used, before.used);
  EXPECT_EQ(ShredFiles(fs.dir()), "");
}

// Runs shred_filesystem in a child process under a file-size limit; the
// child's exit status is the number of files, or 255 on failure.
int FillUnderLimit(const std::string& dir, rlim_t limit) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    ShredCount count;
    int rc = shred_filesystem(dir.c_str(), 0, 0, &count);
    _exit(rc == 0 ? count.files : 255);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Shredder, FileSizeLimitStartsNewFiles) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 1024);
  ASSERT_TRUE(fs.ok());
  DfFigures before = Df(fs.dir());
  // 100 KiB per file: three clusters and a short write, then SIGXFSZ/EFBIG.
  int files = FillUnderLimit(fs.dir(), 100 * 1024);
  EXPECT_EQ(files, static_cast<int>(before.avail / (100 * 1024)) + 1);
  EXPECT_TRUE(Logged("Expected trap of signal 25 (SIGXFSZ)"));
  EXPECT_TRUE(Logged("This filesystem probably does not have large file suport."));
  EXPECT_TRUE(Logged("zero_write_data failed (cc=-1, errno=27,size=0)"));
  EXPECT_EQ(CountLogged("File #"), files);
  EXPECT_TRUE(Logged("zero_write_data failed (cc=-1, errno=28,size=0)"));  // the last one
  EXPECT_EQ(Df(fs.dir()).used, before.used);
  EXPECT_EQ(ShredFiles(fs.dir()), "");
}

TEST_F(Shredder, AtMostThirtyTwoFilesPerFileSystem) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 4 * 1024);
  ASSERT_TRUE(fs.ok());
  DfFigures before = Df(fs.dir());
  EXPECT_EQ(FillUnderLimit(fs.dir(), kShredCluster), kShredMaxFiles);
  EXPECT_EQ(CountLogged("File #32 - " + fs.dir() + "/"), 1);
  EXPECT_EQ(CountLogged("File #"), 32);
  EXPECT_TRUE(Logged("shredder: 32 files open in " + fs.dir() + ", filling ends here"));
  EXPECT_EQ(Df(fs.dir()).used, before.used);
}

TEST_F(Shredder, UncreatableFileFailsTheFileSystem) {
  TmpfsMount fs(dir_.file("fs"), "shrtest", 1024);
  ASSERT_TRUE(fs.ok());
  ASSERT_EQ(mount(nullptr, fs.dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ShredCount count;
  EXPECT_EQ(shred_filesystem(fs.dir().c_str(), 0, 10, &count), -1);
  EXPECT_EQ(count.files, 0);
  EXPECT_EQ(CountLogged("shredder: cannot create " + fs.dir() + "/"), 1);
}

TEST_F(Shredder, WholeRunFillsEverySelectedFileSystemOfTheRootDisk) {
  TmpfsMount a(dir_.file("a"), "shrtest_a", 8 * 1024);
  TmpfsMount b(dir_.file("b"), "shrtest_b", 4 * 1024);
  ASSERT_TRUE(a.ok() && b.ok());
  // "/" is read-only here, so only the two test file systems are candidates;
  // /elsewhere is on another disk and does not exist: selecting it would fail.
  UseTable("shrtest_root / ext4 ro 0 0\n" +
           ("shrtest_a " + a.dir() + " tmpfs rw,relatime,size=8192k 0 0\n") +
           "/dev/sdz9 /elsewhere ext4 rw 0 0\n" + ("shrtest_b " + b.dir() + " tmpfs rw 0 0\n") +
           "shrtest:/export /net nfs rw 0 0\n");
  DfFigures before_a = Df(a.dir());
  DfFigures before_b = Df(b.dir());
  EXPECT_EQ(shredder(0, 1), 0);
  for (const TmpfsMount* fs : {&a, &b}) {
    EXPECT_EQ(CountLogged("shredder(dir=" + fs->dir() + ",ptn=0,"), 1) << fs->dir();
    EXPECT_EQ(CountLogged("File #1 - " + fs->dir() + "/"), 1) << fs->dir();
    EXPECT_EQ(ShredFiles(fs->dir()), "");
  }
  EXPECT_EQ(CountLogged("shredder(dir="), 2);
  EXPECT_EQ(Df(a.dir()).used, before_a.used);
  EXPECT_EQ(Df(b.dir()).used, before_b.used);
  EXPECT_EQ(CountLogged("Using effective size of"), 2);
}

TEST_F(Shredder, OneFailedFileSystemFailsTheRun) {
  TmpfsMount good(dir_.file("good"), "shrtest_g", 1024);
  TmpfsMount bad(dir_.file("bad"), "shrtest_r", 1024);
  ASSERT_TRUE(good.ok() && bad.ok());
  ASSERT_EQ(mount(nullptr, bad.dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  // The table says read-write; the file system refuses every file.
  UseTable("shrtest_g " + good.dir() + " tmpfs rw 0 0\n" + "shrtest_r " + bad.dir() + " tmpfs rw 0 0\n");
  EXPECT_EQ(shredder(0, 0), -1);
  EXPECT_EQ(CountLogged("shredder(dir="), 2);
  EXPECT_EQ(ShredFiles(good.dir()), "");
}

}  // namespace
}  // namespace zqtest
