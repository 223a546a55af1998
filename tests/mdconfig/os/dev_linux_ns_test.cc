// zq-test-nsrun
// The Linux side's device numbers and the tool's log file (/tmp is private
// to the test).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/oslayer.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(DevLinux, DeviceNumbersOfANode) {
  int32_t major = -1;
  int32_t minor = -1;
  EXPECT_EQ(OSDeviceGetMajMinByName("/dev/null", &major, &minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 3);

  CaptureStderr();
  EXPECT_EQ(OSDeviceGetMajMinByName("/dev/zq-no-such-node", &major, &minor), -1);
  EXPECT_EQ(OSDeviceGetMajMinByName(nullptr, &major, &minor), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "OSDeviceGetMajMinByName: Can't stat() /dev/zq-no-such-node\n"
            "OSDeviceGetMajMinByName: Can't stat() (null)\n");
  EXPECT_EQ(major, 1);  // left as they were
  EXPECT_EQ(minor, 3);
}

TEST(DevLinux, LogLinesAreAppended) {
  unlink(kBmLogPath);
  EXPECT_EQ(OSLogMessage("%s %d: Creating partition table for %s", "dev_lin_disk", 64, "/dev/sda"), 1);
  EXPECT_EQ(OSLogMessage("%s", std::string(5000, 'x').c_str()), 1);
  EXPECT_EQ(zqtest::ReadFile(kBmLogPath),
            "dev_lin_disk 64: Creating partition table for /dev/sda\n" + std::string(5000, 'x') + "\n");
}

TEST(DevLinux, LogIsMadeAnewWhateverWasPlantedInTmp) {
  // The victim lies in the test's private /tmp, beside the log, so that a
  // hard link to it can be planted too.
  const std::string victim = "/tmp/keep-passwd";
  const char* const kinds[] = {"link", "fifo", "hard link", "file"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(zqtest::WriteFile(victim, "root:x:0:0\n"));
    ASSERT_TRUE(mdtest::Plant(kind, kBmLogPath, victim));
    // A FIFO without a reader would stall an open for writing for ever: the
    // alarm ends such a test.
    alarm(60);
    EXPECT_EQ(OSLogMessage("first %d", 1), 1);
    EXPECT_EQ(OSLogMessage("second"), 1);
    alarm(0);
    EXPECT_EQ(zqtest::ReadFile(victim), "root:x:0:0\n");
    struct stat st;
    ASSERT_EQ(lstat(kBmLogPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(zqtest::ReadFile(kBmLogPath), "first 1\nsecond\n");
  }
  unlink(kBmLogPath);
  unlink(victim.c_str());
}

TEST(DevLinux, AMachineWithoutDisksGivesADescriptionOfItsLoopbackOnly) {
  mdtest::FixtureMachine machine;  // empty /sys/block and /dev
  ASSERT_TRUE(machine.ok());
  machine.Tables("", "", "Filename\tType\tSize\tUsed\tPriority\n", "major minor  #blocks  name\n\n");
  auto c = CreateConfig();
  CaptureStderr();
  DiscoverConfig(c.get());
  std::string err = GetCapturedStderr();
  EXPECT_EQ(c->devices.size() + c->partitions.size() + c->filesystems.size() + c->volgroups.size() +
                c->routes.size(),
            0u);
  // The test's network namespace has the loopback interface and no route.
  ASSERT_EQ(c->networks.size(), 1u);
  EXPECT_EQ(*c->networks.head()->name, "lo");
  EXPECT_EQ(*c->networks.head()->address, "127.0.0.1");
  EXPECT_EQ(c->boot, nullptr);
  EXPECT_EQ(err,
            "OSSetMapperPartEnt: Failed to open /dev/mapper/ \n"
            "Unable to find vgdisplay command\n"
            "Unable to find pvdisplay command\n"
            "Unable to find lvdisplay command\n"
            "OSDiscoverBootLoader: Unable to find a supported bootloader configuration.\n");
}

}  // namespace
