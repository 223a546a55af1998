// zq-test-nsrun
// The statistics screen in a real terminal emulator (tmux), driven by
// tests/console/app/forms_driver.cc, showing the progress of a live drumix
// run. The IPC namespace is private to the test, so key 4444 is its own.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console/app/driver_pane.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"
#include "tools/drumix/stats_shm.h"

namespace {

const std::string kDrumix = std::string(ZQ_BINARY_DIR) + "/tools/drumix/drumix";

TEST(StatsScreen, ShowsALiveImageBackup) {
  if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  ASSERT_EQ(shmget(kStatsShmKey, kStatsShmSize, 0), -1) << "the IPC namespace is not private";
  zqtest::TempDir dir("stats");
  zqtest::ConsoleFiles files;
  zqtest::ConsoleInstall install;
  zqtest::DriverPane pane;
  zqtest::TmuxScreen& tm = pane.tm();
  ASSERT_TRUE(pane.Start("", "-c " + files.dir().file("ccb.ini") + " -L " + files.dir().file("ivelmor.log") +
                                 " -z " + install.zq().path() + " stats"));
  ASSERT_TRUE(tm.WaitFor("Backup/Verify/Restore Statistics")) << tm.last_screen();
  for (const char* label : {"Action in progress", "Partition", "Data Offset (this partition)",
                            "Time elapsed (this partition)", "Speed"})
    EXPECT_NE(tm.Text().find(label), std::string::npos) << label;

  // Opened first, the console made the segment: the image tool's size and
  // mode, no one else may write it.
  int id = shmget(kStatsShmKey, kStatsShmSize, 0);
  ASSERT_GE(id, 0);
  struct shmid_ds ds {};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, kStatsShmSize);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);
  EXPECT_EQ(tm.Text().find("Mb/min"), std::string::npos);

  // drumix images a FIFO fed one block at a time.
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  zqtest::Child drumix({kDrumix, "-O", "-f", dir.file("image"), fifo}, dir.file("drumix.out"));
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string block(122880, 'x');
  ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ASSERT_TRUE(tm.WaitFor("120.0K (Kilobytes)")) << tm.last_screen();
  std::string shown = tm.Text();
  EXPECT_NE(shown.find("Backup"), std::string::npos) << shown;
  EXPECT_NE(shown.find(fifo.substr(0, 30)), std::string::npos) << shown;
  EXPECT_NE(shown.find("Mb/min"), std::string::npos) << shown;
  EXPECT_NE(shown.find("second"), std::string::npos) << shown;

  // The end: the record is finished and the last values stay.
  close(fd);
  EXPECT_EQ(drumix.Wait(30), 0) << drumix.Err();
  const auto* seg = static_cast<const StatsShm*>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(seg, reinterpret_cast<const StatsShm*>(-1));
  EXPECT_TRUE(zqtest::WaitUntil([seg] { return __atomic_load_n(&seg->finished, __ATOMIC_ACQUIRE) == 1; }));
  shmdt(seg);
  EXPECT_NE(tm.Text().find("Kilobytes"), std::string::npos) << tm.last_screen();

  tm.SendKey("Escape");
  EXPECT_EQ(pane.End(), 0);
  EXPECT_EQ(pane.Results()["stats"], "-1");
  shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
