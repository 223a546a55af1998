// zq-test-nsrun
// hwdrvmap end to end with a fixture device list mounted over
// /proc/bus/pci/devices (inside a private mount namespace).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tmpdir.h"
#include "tests/tools/ns_guard.h"
#include "tests/tools/tool_run.h"

using zqtest::Q;
using zqtest::RunBash;
using zqtest::RunResult;

namespace {

// Each test arranges what the tool will find at the device list path, then runs the built binary
// in a second shell and checks its exit status and output. The fixture's SetUp writes the module
// map that both tests pass as the argument. The mounts must come before the run, and they outlast
// the shell that makes them.
const std::string kHwdrvmap = ZQ_BINARY_DIR "/tools/hwdrvmap/hwdrvmap";

class HwdrvmapFixtureDevices : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so no mount is tried outside the
    // namespace.
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    if (!zqtest::PathExists("/proc/bus/pci/devices")) GTEST_SKIP() << "no /proc/bus/pci/devices here";
    // Two rows share 1af4:1000 to show the print order, and the virtio_pci row has a wildcard
    // device id, which must match nothing.
    ASSERT_TRUE(zqtest::WriteFile(dir_.file("map"),
                                  "# pci module         vendor     device     subvendor  subdevice  class      "
                                  "class_mask driver_data\n"
                                  "8139too              0x000010ec 0x00008139 0xffffffff 0xffffffff 0x00000000 "
                                  "0x00000000 0x0\n"
                                  "virtio_net           0x00001af4 0x00001000 0xffffffff 0xffffffff 0x00000000 "
                                  "0x00000000 0x0\n"
                                  "virtio_net_legacy    0x00001af4 0x00001000 0xffffffff 0xffffffff 0x00000000 "
                                  "0x00000000 0x0\n"
                                  "virtio_pci           0x00001af4 0xffffffff 0xffffffff 0xffffffff 0x00000000 "
                                  "0x00000000 0x0\n"));
  }
  zqtest::TempDir dir_{"hwdrvmap"};
};

}  // namespace

TEST_F(HwdrvmapFixtureDevices, PrintsTheModulesOfTheListedDevices) {
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("devices"),
                                "0000\t80860d57\t0\t               0\n"
                                "0008\t1af41000\t0\t      4000000004\t               0\tvirtio-pci\n"
                                "0010\t10ec8139\t0\n"
                                "0018\t1af41001\t0\n"
                                "garbage\n"));
  ASSERT_EQ(RunBash("mount --bind " + Q(dir_.file("devices")) + " /proc/bus/pci/devices").status, 0);
  RunResult r = RunBash(kHwdrvmap + " " + Q(dir_.file("map")) + " 2>" + Q(dir_.file("err")));
  EXPECT_EQ(r.status, 0);
  // 1af41000 prints its two rows, later one first, then 10ec8139 prints 8139too. 80860d57 has no
  // row, and 1af41001 fits only the wildcard row, so neither prints.
  EXPECT_EQ(r.out, "virtio_net_legacy\nvirtio_net\n8139too\n");
  EXPECT_EQ(zqtest::ReadFile(dir_.file("err")), "Failed to scan the pciid\n");
}

TEST_F(HwdrvmapFixtureDevices, NoDeviceListPrintsNothing) {
  // The empty tmpfs hides the whole directory, so the list is missing rather than empty.
  ASSERT_EQ(RunBash("mount -t tmpfs tmpfs /proc/bus/pci").status, 0);
  RunResult r = RunBash(kHwdrvmap + " " + Q(dir_.file("map")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}
