// zq-test-nsrun
// "Zap the MBR" helpers and the drive information file, with /dev and /tmp
// private to the test (testing/nsrun).
#include "console/app/disk_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "console/app/mbr_reader.h"
#include "console/app/tmp_files.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/tools/ns_guard.h"

namespace {

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

class DiskHelpers : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
  }
  zqtest::ConsoleFiles console_;
};

TEST_F(DiskHelpers, RemovePartitionNodesByTheTable) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage("/dev/sdz", 16, ",2M,83\n,,5\n,1M,82\n"));
  const char* made[] = {"/dev/MasterBoot", "/dev/Partition-1-Linux_native", "/dev/Partition-2-Extended",
                        "/dev/Partition-5-Linux_swap", "/dev/Partition-1-NTFS", "/dev/Partition-3-Linux_native"};
  for (const char* path : made) ASSERT_TRUE(zqtest::WriteFile(path, ""));
  RemovePartitionNodes("/dev/sdz");
  for (int i = 0; i < 4; i++) EXPECT_FALSE(Exists(made[i])) << made[i];
  // Other type names and unused slots stay.
  EXPECT_TRUE(Exists("/dev/Partition-1-NTFS"));
  EXPECT_TRUE(Exists("/dev/Partition-3-Linux_native"));

  // A disk without a table: only MasterBoot goes.
  ASSERT_TRUE(zqtest::WriteFile("/dev/MasterBoot", ""));
  RemovePartitionNodes("/dev/sdy");
  EXPECT_FALSE(Exists("/dev/MasterBoot"));
  EXPECT_TRUE(Exists("/dev/Partition-1-NTFS"));
}

TEST_F(DiskHelpers, ZeroFirstSectorOnly) {
  ASSERT_TRUE(zqtest::WriteFile("/dev/sdz", std::string(1024, 'd')));
  EXPECT_EQ(ZeroFirstSector("/dev/sdz"), 512);
  EXPECT_EQ(zqtest::ReadFile("/dev/sdz"), std::string(512, '\0') + std::string(512, 'd'));
  // A disk that is not there is not made.
  EXPECT_EQ(ZeroFirstSector("/dev/new"), 0);
  EXPECT_FALSE(zqtest::PathExists("/dev/new"));
  EXPECT_EQ(ZeroFirstSector("/dev/no/such/dir"), 0);
}

TEST_F(DiskHelpers, DriveInfoListsTheDisksThatOpen) {
  EXPECT_EQ(drive_info_report(), 0);
  EXPECT_EQ(zqtest::ReadFile("/tmp/driveinfo"), "");
  ASSERT_TRUE(zqtest::WriteFile("/dev/sdb", "disk"));
  ASSERT_EQ(mkdir("/dev/cciss", 0755), 0);
  ASSERT_TRUE(zqtest::WriteFile("/dev/cciss/c0d0", "disk"));
  EXPECT_EQ(drive_info_report(), 0);
  // Image files tell neither geometry nor identity.
  EXPECT_EQ(zqtest::ReadFile("/tmp/driveinfo"), "Device   : /dev/sdb\nDevice   : /dev/cciss/c0d0\n");
  std::string log = console_.Log();
  EXPECT_NE(log.find("Failed to get disk geometry for /dev/sdb!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to get drive identity for /dev/cciss/c0d0!\n"), std::string::npos) << log;
}

// Whatever another user put at "/tmp/driveinfo" is never opened or written
// through: a link's target stays, a FIFO neither stalls the report nor
// receives it, another user's file is replaced by the console's own. What
// cannot be removed (a directory) gives no report and nothing to read back.
TEST_F(DiskHelpers, DriveInfoMadeAnewWhateverWasPlanted) {
  ASSERT_TRUE(zqtest::WriteFile("/dev/sdb", "disk"));
  const std::string victim = console_.dir().file("victim");
  for (zqtest::Planted kind : {zqtest::Planted::kLink, zqtest::Planted::kFifo, zqtest::Planted::kForeign,
                               zqtest::Planted::kDirectory}) {
    SCOPED_TRACE(zqtest::PlantedName(kind));
    ASSERT_TRUE(zqtest::WriteFile(victim, "victim\n"));
    int reader = -1;
    ASSERT_TRUE(zqtest::Plant(kind, kDriveInfoPath, victim, &reader));
    UniqueFd kept;
    if (kind == zqtest::Planted::kDirectory) {
      EXPECT_EQ(drive_info_report(&kept), -1);
      EXPECT_FALSE(kept.valid());
    } else {
      EXPECT_EQ(drive_info_report(&kept), 0);
      ASSERT_TRUE(zqtest::OwnRegularFile(kDriveInfoPath));
      EXPECT_EQ(zqtest::ReadFile(kDriveInfoPath), "Device   : /dev/sdb\n");
      EXPECT_TRUE(NamesFile(kDriveInfoPath, kept.get()));
    }
    EXPECT_EQ(zqtest::ReadFile(victim), "victim\n");
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO received the report";
      close(reader);
    }
  }
}

}  // namespace
