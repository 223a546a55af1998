// zq-test-nsrun
// The automated backup and the boot-layout preparation before a backup or a
// selective restore, on disk images made by sgdisk and sfdisk at /dev/sdz
// (a private /dev), with the stand-in zqr recording what it is given.
#include "console/app/recovery_request.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/boot_report.h"
#include "console/app/ccb.h"
#include "console/app/root_drive.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;

constexpr char kDisk[] = "/dev/sdz";

// A character node standing in for a readable partition device.
void ReadableDevice(const std::string& path) {
  // The assertion sits in a void helper, so a failed mknod ends only this helper; the calling test
  // carries on with the failure recorded.
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 5)), 0) << path;
}

class AutomatedBackupTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp at once and the test body does not run, but TearDown still does, so
    // TearDown must not touch standins_, which is still null then.
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateDevWithPts(
        {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader", "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"}));
    ASSERT_EQ(sethostname("node1", 5), 0);
    // These values come back in the expected zqr words: TapeName as the bare device, the others as
    // -zSERVER, -zLCS and -zVERIFY. No root disk is named here, so the disk comes only from the
    // SetRootDisk call below.
    files_.SetCcb("[iVelmor]\nZqServer=srv.example\nTapeName=/dev/st0\nLcsNo=2\nVerifyLevel=1\n");
    zqtest::ConsoleFiles::SetRootDisk(kDisk);
    // Built here and not as a plain member because it has to wait until the private directories
    // are in place.
    standins_ = std::make_unique<zqtest::LaunchStandIns>(install_.zq());
    FreeBootNodeLists();
  }
  void TearDown() override { FreeBootNodeLists(); }
  // Runs the automated backup; whether zqr was run.
  bool Launch(std::vector<int> keys) {
    // The words of an earlier run would make the final existence check true even if zqr was not
    // started this time.
    unlink(standins_->file("zqr.args").c_str());
    screens_.Keys(std::move(keys));
    AutomatedBackup();
    return zqtest::PathExists(standins_->file("zqr.args"));
  }

  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  std::unique_ptr<zqtest::LaunchStandIns> standins_;
  uitest::PtyScreen pty_;
  zqtest::KeyedScreens screens_;
};

const std::vector<std::string> kBootFiles = {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader",
                                             "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"};

// A GPT disk with both partition devices readable is the complete case: the layout is saved, the
// reports are written and zqr is started.
TEST_F(AutomatedBackupTest, RootDiskLayoutSavedAndBackupQueued) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, "-n 1:2048:+1M -t 1:ef00 -n 2:0:+2M -t 2:8300"))
      << "sgdisk (package gdisk) is needed";
  ReadableDevice("/dev/sdz1");
  ReadableDevice("/dev/sdz2");
  EXPECT_TRUE(Launch({' '})) << screens_.Screens() << files_.Log();
  std::vector<std::string> want = {standins_->zqr(),
                                   "cVbf",
                                   "60",
                                   "/dev/st0",
                                   "-zSTATION=node1",
                                   "-zSERVER=srv.example",
                                   "-zLCS=2",
                                   "-zVERIFY=1",
                                   "-zIMAGE=/dev/MasterBoot#8,/dev/Partition-1-EFI,/dev/Partition-2-Linux"};
  // The four boot files follow the image list as separate words, after the nine fixed ones.
  want.insert(want.end(), kBootFiles.begin(), kBootFiles.end());
  EXPECT_EQ(standins_->ZqrWords(), want);
  EXPECT_TRUE(screens_.Seen("Backup is queued. Go to Real Time Task monitor to see the progress"))
      << screens_.Screens();
  // Without a form there is no working box.
  EXPECT_FALSE(screens_.Seen("Success!!")) << screens_.Screens();
  // The reports that travel with the backup.
  EXPECT_EQ(ReadFile(kTsrPath).rfind("GPT Table\n", 0), 0u) << ReadFile(kTsrPath);
  EXPECT_NE(ReadFile(kRptPath).find("/dev/sdz2"), std::string::npos) << ReadFile(kRptPath);
  struct stat st {};
  ASSERT_EQ(stat(kTsrPath, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_STREQ(g_recovery_request.station, "node1");
  EXPECT_EQ(g_recovery_request.verify, 1);
  EXPECT_EQ(g_recovery_request.backup_number, 0);
}

// The same 17-partition disk goes through both entry points: the automated backup accepts it, and
// the form refuses it with -1 and a message.
TEST_F(AutomatedBackupTest, MoreThanSixteenPartitionsRefusedOnlyByTheForm) {
  std::string args;
  for (int n = 1; n <= 17; n++) args += " -n " + std::to_string(n) + ":0:+64K";
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, args));
  for (int n = 1; n <= 17; n++) ReadableDevice("/dev/sdz" + std::to_string(n));
  EXPECT_TRUE(Launch({' '})) << screens_.Screens();
  // The image list is one comma-joined word, so 17 partitions add no words: nine fixed words plus
  // the four boot files.
  EXPECT_EQ(standins_->ZqrWords().size(), 9u + 4u);

  screens_.Keys({' '});
  EXPECT_EQ(PrepareBootLayout(LAYOUT_BACKUP_FORM), -1);
  EXPECT_TRUE(screens_.Seen("Specified disk has more than 16 partitions and is not supported"))
      << screens_.Screens();
}

TEST_F(AutomatedBackupTest, DynamicOrUnreadableRootDiskRefused) {
  // The first partition has the ordinary type 83, so the one entry of type 42 is enough to make
  // the whole disk count as dynamic.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,2M,42\n"));
  EXPECT_EQ(IsDeviceDynamic(kDisk), 1);
  EXPECT_FALSE(Launch({' '}));
  EXPECT_TRUE(screens_.Seen("Your current root drive /dev/sdz is a dynamic disk!")) << screens_.Screens();
  EXPECT_FALSE(zqtest::PathExists(standins_->file("zqr.args")));

  // Removing any report left by the backup attempt makes its absence below say something about the
  // restore alone.
  unlink(kTsrPath);
  screens_.Keys({' '});
  EXPECT_EQ(PrepareBootLayout(LAYOUT_SELECTIVE_RESTORE), -1);
  EXPECT_TRUE(screens_.Seen("The root drive selected (/dev/sdz) is a dynamic disk.")) << screens_.Screens();
  // No technical report for a restore.
  EXPECT_FALSE(zqtest::PathExists(kTsrPath));

  ASSERT_EQ(unlink(kDisk), 0);
  // The answer has three values: 1 for dynamic and -1 for a missing disk or a null name. A caller
  // that tests only for nonzero would take a missing disk for a dynamic one.
  EXPECT_EQ(IsDeviceDynamic(kDisk), -1);
  EXPECT_EQ(IsDeviceDynamic(nullptr), -1);
}

// A root disk that is not configured, or that cannot be read, is reported as
// such, never as a dynamic disk (with an empty name).
TEST_F(AutomatedBackupTest, MissingOrUnreadableRootDiskNamedAsSuch) {
  // No image is made in this test, so the configured path leads nowhere in the private /dev.
  ASSERT_FALSE(zqtest::PathExists(kDisk));
  EXPECT_FALSE(Launch({' '}));
  EXPECT_TRUE(screens_.Seen("The root disk /dev/sdz cannot be opened or read.")) << screens_.Screens();
  EXPECT_FALSE(screens_.Seen("dynamic disk")) << screens_.Screens();

  // With the override off, root_drive_path gives an empty string, which must lead to a different
  // message from a named disk that cannot be opened.
  g_root_override_set = 0;  // and the CCB names none
  ASSERT_STREQ(root_drive_path(), "");
  EXPECT_FALSE(Launch({' '}));
  EXPECT_TRUE(screens_.Seen("No root disk was found.")) << screens_.Screens();
  EXPECT_TRUE(screens_.Seen("Please set the root drive in Utilities->Disk Utilities->Set Root Drive"))
      << screens_.Screens();
  EXPECT_FALSE(screens_.Seen("dynamic disk")) << screens_.Screens();
  screens_.Keys({' '});
  EXPECT_EQ(PrepareBootLayout(LAYOUT_SELECTIVE_RESTORE), -1);
  EXPECT_TRUE(screens_.Seen("No root disk was found.")) << screens_.Screens();
  EXPECT_NE(files_.Log().find("No root disk was found\n"), std::string::npos) << files_.Log();
  EXPECT_FALSE(zqtest::PathExists(standins_->file("zqr.args")));
}

TEST_F(AutomatedBackupTest, LayoutThatCannotBeSavedNamesTheCdrom) {
  // /dev/hdc1 is deliberately not created, so its partition is excluded and the save fails. The
  // media entry under proc then decides which message explains the failure.
  ASSERT_TRUE(zqtest::MakeSfdiskImage("/dev/hdc", 16, ",2M,83\n"));
  zqtest::ConsoleFiles::SetRootDisk("/dev/hdc");
  ASSERT_TRUE(install_.SetProc("ide/hdc/media", "cdrom\n"));
  // The partition device is missing: the layout cannot be saved whole.
  EXPECT_FALSE(Launch({' '}));
  EXPECT_TRUE(screens_.Seen("The root drive selected (/dev/hdc) is a CDROM.")) << screens_.Screens();
  // With the same disk and the same failure but no media entry, the message falls back to the
  // Master Boot Record one.
  install_.RemoveProc("ide/hdc/media");
  EXPECT_FALSE(Launch({' '}));
  EXPECT_TRUE(screens_.Seen("Cannot get the Master Boot Record for /dev/hdc")) << screens_.Screens();
  EXPECT_FALSE(zqtest::PathExists(standins_->file("zqr.args")));
}

}  // namespace
