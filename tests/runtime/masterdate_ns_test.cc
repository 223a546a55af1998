// zq-test-nsrun
// The master-backup stamp "Master_zqdate" in /etc. Runs in private namespaces
// (testing/nsrun); the test mounts an empty tmpfs over /etc in its own mount
// namespace, so the machine's /etc is never written. Oracle: stat(1).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/jobfiles.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

constexpr const char* kStamp = "/etc/Master_zqdate";

// True when /tmp, /var and /etc/default are tmpfs mounts (as testing/nsrun
// makes them) and this process's mount namespace is not its parent's (nsrun
// execs the test, so the parent is the process that started nsrun).
bool InsidePrivateNamespace() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  struct stat self, parent;
  std::string parent_ns = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
  if (stat("/proc/self/ns/mnt", &self) != 0 || stat(parent_ns.c_str(), &parent) != 0) return false;
  return self.st_ino != parent.st_ino;
}

std::string Stat(const char* format, const std::string& path) {
  std::string out;
  if (RunShell(std::string("stat -c ") + format + " " + path, &out) != 0) return "error";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class MasterDate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Checked once: our own /etc hides /etc/default.
    inside_ = InsidePrivateNamespace();
    if (!inside_) return;
    // An empty /etc of our own (the binary is already loaded).
    mounted_ = mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") == 0;
    mount_errno_ = errno;
  }
  void SetUp() override {
    ASSERT_TRUE(inside_) << "run this test through testing/nsrun";
    ASSERT_TRUE(mounted_) << "cannot mount a tmpfs over /etc: " << strerror(mount_errno_);
    unlink(kStamp);
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  void TearDown() override {
    if (cwd_[0] != '\0') {
      EXPECT_EQ(chdir(cwd_), 0);
    }
    unlink(kStamp);
  }
  static bool inside_, mounted_;
  static int mount_errno_;
  TempDir work_{"masterdate"};
  char cwd_[PATH_MAX] = "";
  LogCapture log_{6};
};
bool MasterDate::inside_ = false;
bool MasterDate::mounted_ = false;
int MasterDate::mount_errno_ = 0;

TEST_F(MasterDate, StampHoldsTheDateInTextAndTimes) {
  const time_t when = 1234567890;
  ASSERT_EQ(SetMasterBackupDate(when), 0);
  char text[32];
  ASSERT_NE(ctime_r(&when, text), nullptr);
  // Times first: reading the file moves its access time.
  EXPECT_EQ(Stat("%Y", kStamp), "1234567890");
  EXPECT_EQ(Stat("%X", kStamp), "1234567890");
  EXPECT_EQ(ReadFile(kStamp), std::string("Master Backup ") + text);
  EXPECT_TRUE(log_.Has("1|Unlinked: /etc/Master_zqdate"));
  EXPECT_TRUE(log_.Has("1|Making: /etc/Master_zqdate"));
  EXPECT_FALSE(PathExists(work_.file("Master_zqdate")));

  time_t got = 0;
  log_.Clear();
  ASSERT_EQ(GetMasterBackupDate(&got), 0);
  EXPECT_EQ(got, when);
  std::string logged = text;
  logged.pop_back();  // ctime's newline ends the log line
  EXPECT_TRUE(log_.Has("1|Master time " + logged));

  // A new date replaces the stamp.
  ASSERT_EQ(SetMasterBackupDate(when + 86400), 0);
  ASSERT_EQ(GetMasterBackupDate(&got), 0);
  EXPECT_EQ(got, when + 86400);
  EXPECT_EQ(Stat("%Y", kStamp), "1234654290");
}

TEST_F(MasterDate, TimeZeroOnlyRemovesTheStamp) {
  ASSERT_EQ(SetMasterBackupDate(1000000000), 0);
  ASSERT_TRUE(PathExists(kStamp));
  EXPECT_EQ(SetMasterBackupDate(0), 0);
  EXPECT_FALSE(PathExists(kStamp));
  EXPECT_FALSE(PathExists(work_.file("Master_zqdate")));
  time_t got = 77;
  log_.Clear();
  EXPECT_EQ(GetMasterBackupDate(&got), -1);
  EXPECT_EQ(got, 77);
  EXPECT_TRUE(log_.Has("0|Cannot get Master_zqdate "));
}

TEST_F(MasterDate, CurrentDirectoryWhenEtcCannotTakeIt) {
  // A read-only /etc on top of ours for this test.
  ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", MS_RDONLY, "mode=0755"), 0) << strerror(errno);
  struct Unmount {
    ~Unmount() { umount("/etc"); }
  } unmount;
  ASSERT_EQ(SetMasterBackupDate(1500000000), 0);
  EXPECT_FALSE(PathExists(kStamp));
  std::string local = work_.file("Master_zqdate");
  EXPECT_EQ(Stat("%Y", local), "1500000000");
  time_t got = 0;
  ASSERT_EQ(GetMasterBackupDate(&got), 0);
  EXPECT_EQ(got, 1500000000);

  // The current directory is the installation's: the stamp is made anew
  // there, never through what was planted at its name, and never writable
  // by others whatever the umask.
  const mode_t mask = umask(0);
  for (Planted kind : kThroughPlants) {
    SCOPED_TRACE(PlantedName(kind));
    Trap trap(kind, local, work_.file("victim"));
    ASSERT_EQ(SetMasterBackupDate(1600000000), 0);
    EXPECT_EQ(trap.WrittenThrough(), "");
    EXPECT_EQ(Stat("'%F %a %Y'", local), "regular file 644 1600000000");
  }
  umask(mask);
}

TEST_F(MasterDate, EtcStampWinsOverTheCurrentDirectory) {
  ASSERT_TRUE(WriteFile(work_.file("Master_zqdate"), "Master Backup old\n"));
  struct timespec times[2] = {{1100000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, work_.file("Master_zqdate").c_str(), times, 0), 0);
  time_t got = 0;
  ASSERT_EQ(GetMasterBackupDate(&got), 0);
  EXPECT_EQ(got, 1100000000);  // only the local one exists
  ASSERT_EQ(SetMasterBackupDate(1300000000), 0);
  ASSERT_EQ(GetMasterBackupDate(&got), 0);
  EXPECT_EQ(got, 1300000000);
}

TEST_F(MasterDate, NeitherStampCannotBeMade) {
  ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", MS_RDONLY, "mode=0755"), 0) << strerror(errno);
  struct Unmount {
    ~Unmount() { umount("/etc"); }
  } unmount;
  ASSERT_EQ(chdir("/proc"), 0);  // no new files here, even for root
  EXPECT_EQ(SetMasterBackupDate(1500000000), -1);
  EXPECT_EQ(chdir(work_.path().c_str()), 0);
}

}  // namespace
}  // namespace zqtest
