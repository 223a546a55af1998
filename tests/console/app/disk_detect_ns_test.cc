// zq-test-nsrun
// The disk detection with a private /dev of fixture names and /proc files
// from a fixture directory.
#include "console/app/disk_detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/tools/ns_guard.h"

namespace {

// Checks how the console picks the root disk's kind and how it tells SCSI devices and CD-ROM
// drives from /proc text. Each test lays out names in a private /dev or files in the fixture's
// /proc directory, calls the detection, and reads the answer from the return value, the CCB or the
// log. The CCB, the log and the two directories outlive a single call, so the table test resets
// them for each row.
class DiskDetect : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
  }
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
};

TEST_F(DiskDetect, RootDiskKindFromDevAndScsi) {
  struct Case {
    std::vector<const char*> names;  // entries of /dev ("ida" and "cciss" as directories)
    bool scsi;                       // the CCB's IsScsi
    const char* proc_scsi;           // nullptr: no /proc/scsi/scsi
    const char* disk_cfg;            // "" when none is written
    // A bit for each name found, whether or not that disk is chosen: sda alone gives 0x2 and sdb
    // with sda gives 0x42, so sdb adds 0x40.
    int bits;
  };
  const char* attached = "Attached devices:\nHost: scsi0 Channel: 00 Id: 00 Lun: 00\n";
  const Case cases[] = {
      {{"hdc", "hda", "sda"}, false, attached, "HDA_DISK", 0x23},
      {{"hdd", "hdb"}, false, nullptr, "HDB_DISK", 0x110},
      // Without IsScsi a SCSI disk is no candidate.
      {{"sda"}, false, attached, "", 0x2},
      {{"sdb", "sda"}, true, attached, "SDA_DISK", 0x42},
      {{"sdc", "sdb"}, true, attached, "SDB_DISK", 0xc0},
      {{"sdc"}, true, attached, "SDC_DISK", 0x80},
      // The kernel sees no SCSI devices: a RAID controller's disk.
      {{"sda", "ida", "cciss"}, true, "Attached devices: none\n", "IDA_DISK", 0xe},
      {{"sda", "cciss"}, true, nullptr, "CCISS_DISK", 0xa},
      {{"sda"}, true, "Attached devices: none\n", "", 0x2},
      // Names are compared whole.
      {{"sda1", "hda1", "hdaa"}, false, nullptr, "", 0},
      {{}, true, attached, "", 0},
  };
  for (const Case& c : cases) {
    std::string list;
    for (const char* name : c.names) {
      std::string path = std::string("/dev/") + name;
      if (std::string(name) == "ida" || std::string(name) == "cciss")
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      else
        ASSERT_TRUE(zqtest::WriteFile(path, ""));
      list += std::string(name) + " ";
    }
    files_.SetCcb(std::string("[iVelmor]\nIsScsi=") + (c.scsi ? "1" : "0") + "\n");
    if (c.proc_scsi != nullptr)
      ASSERT_TRUE(install_.SetProc("scsi/scsi", c.proc_scsi));
    else
      install_.RemoveProc("scsi/scsi");
    // Several rows expect the same flags, so a line left from an earlier row could pass for this
    // one's.
    files_.ClearLog();
    EXPECT_EQ(configure_disks(nullptr), 0);
    EXPECT_EQ(ccb_text("_DiskCfg"), c.disk_cfg) << list;
    // The log has the flags in decimal: 0x23 is looked for as 35. The newline closes the number,
    // or else 2 would also match the 272 of 0x110.
    EXPECT_NE(files_.Log().find("disk_device_flags  = " + std::to_string(c.bits) + "\n"), std::string::npos)
        << list << files_.Log();
    // The next row must find none of these names; -r is needed for the ida and cciss directories.
    zqtest::RunShell("cd /dev && rm -rf " + list);
  }
}

TEST_F(DiskDetect, ScsiDevicesFromTheFirstBytesOfTheProcFile) {
  // No scsi/scsi file exists yet: the answer is 0, as with a file that says none, but the log
  // tells of the failed open.
  EXPECT_EQ(scsi_devices_available(), 0);
  EXPECT_NE(files_.Log().find("failed to open /proc/scsi/scsi: No such file or directory\n"),
            std::string::npos)
      << files_.Log();
  ASSERT_TRUE(install_.SetProc("scsi/scsi", "Attached devices: none\n"));
  EXPECT_EQ(scsi_devices_available(), 0);
  // Only the first 79 bytes are read.
  ASSERT_TRUE(install_.SetProc("scsi/scsi", std::string(79, 'x') + "devices: none\n"));
  EXPECT_EQ(scsi_devices_available(), 1);
  // One byte of the phrase, the "d", still falls inside the 79, which is not enough to match.
  ASSERT_TRUE(install_.SetProc("scsi/scsi", std::string(78, 'x') + "devices: none\n"));
  EXPECT_EQ(scsi_devices_available(), 1);
  // "devices: none" has 13 characters, so after 66 others it ends exactly at byte 79 and is seen
  // whole.
  ASSERT_TRUE(install_.SetProc("scsi/scsi", std::string(66, 'x') + "devices: none\n"));
  EXPECT_EQ(scsi_devices_available(), 0);
  EXPECT_NE(files_.Log().find("no scsi devices are available\n"), std::string::npos);
}

TEST_F(DiskDetect, IdeCdromFromItsMediaFile) {
  ASSERT_TRUE(install_.SetProc("ide/hdc/media", "cdrom\n"));
  // Leading blanks, capitals and words after the type must not hide a CD-ROM drive.
  ASSERT_TRUE(install_.SetProc("ide/hdd/media", "  CDROM drive\n"));
  ASSERT_TRUE(install_.SetProc("ide/hda/media", "disk\n"));
  ASSERT_TRUE(install_.SetProc("ide/hdb/media", ""));
  // The media file does say cdrom, so the 0 expected for /dev/hdcdrm must come from the name.
  ASSERT_TRUE(install_.SetProc("ide/hdcdrm/media", "cdrom\n"));
  struct Case {
    const char* path;
    int result;
  };
  // A missing media file (hde), an empty one (hdb) and a name without "/dev/" all count as no
  // CD-ROM; a null path alone gives -1.
  const Case cases[] = {
      {"/dev/hdc", 1}, {"/dev/hdd", 1},    {"/dev/hda", 0}, {"/dev/hdb", 0}, {"/dev/hde", 0},
      {"hdc", 0},      {"/dev/hdcdrm", 0}, {"/dev/", 0},    {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIdeCdrom(c.path), c.result) << (c.path ? c.path : "(null)");
}

}  // namespace
