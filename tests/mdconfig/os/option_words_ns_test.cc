// zq-test-nsrun
// Device and partition paths of a hostile config.xml that begin with '-':
// the commands that would take them as names (sfdisk, mdadm, the makers and
// relabellers of file systems, mount) would read them as options instead.
// Applied through stand-ins that record every call, such a description runs
// nothing for them; the same description with plain paths runs them all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/xml_config.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/mdconfig/os/standins.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%x", v);
  return text;
}

// A disk with two partitions that make an md array, and four file systems
// on further partitions of the disk; the disk's path, the array's path and
// the partition paths of the file systems are given.
std::string Description(const std::string& disk, const std::string& md, const std::string& ext4,
                        const std::string& swap, const std::string& xfs, const std::string& vfat) {
  auto part = [&](const std::string& path, int n) {
    return "  <partition partpath=\"" + path + "\" partnum=\"" + std::to_string(n) +
           "\" type=\"83\" nsectors=\"2048\" start=\"" + std::to_string(2048 * n) + "\" device=\"" + disk +
           "\"/>\n";
  };
  std::string parts = part("/dev/zqm1", 1) + part("/dev/zqm2", 2);
  std::string fs;
  const std::pair<const char*, const std::string*> kinds[] = {
      {"ext4", &ext4}, {"swap", &swap}, {"xfs", &xfs}, {"vfat", &vfat}};
  int n = 3;
  for (const auto& [type, path] : kinds) {
    parts += part(*path, n);
    fs += "  <filesystem mntpath=\"/m" + std::to_string(n) + "\" mntdev=\"" + *path + "\" type=\"" + type +
          "\" magic=\"" + Hex(GetFilesystemMagic(type)) + "\"/>\n";
    n++;
  }
  return "<zoradevav>\n<devicelist>\n"
         "  <device devpath=\"" +
         disk +
         "\" devbasename=\"zqd\" flags=\"5\" parttype=\"mbr\" nblocks=\"20480\">"
         "<partition>/dev/zqm1</partition><partition>/dev/zqm2</partition></device>\n"
         "  <device devpath=\"" +
         md +
         "\" devbasename=\"md9\" flags=\"14\">"
         "<mddevice sbver=\"1\" level=\"raid1\" raid_disks=\"2\" metadata=\"1.2\" "
         "uuid=\"00112233:44556677:8899aabb:ccddeeff\"/><slave>/dev/zqm1</slave><slave>/dev/zqm2</slave>"
         "</device>\n</devicelist>\n<partitionlist>\n" +
         parts + "</partitionlist>\n<filesystemlist>\n" + fs + "</filesystemlist>\n</zoradevav>\n";
}

class OptionWords : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    for (const char* p : {"sfdisk", "sgdisk", "mdadm", "mkfs.ext4", "tune2fs", "tune4fs", "mkswap",
                          "mkfs.xfs", "xfs_admin", "mkfs.vfat", "mount"})
      tools_.Add(p);
    unlink(kBmLogPath);
  }
  // Reads the description and applies it (disks, arrays, file systems) and
  // mounts its file systems below a target root.
  std::string Apply(const std::string& text) {
    CaptureStderr();
    std::unique_ptr<bmconfig> c = LoadConfigText(text.data(), text.size(), "config.xml");
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return GetCapturedStderr();
    SetConfigRoot(c.get(), "/target");
    ApplyConfig(c.get());
    for (device* d : c->devices) OSApplyDeviceConfig(d);
    for (filesystem* fs : c->filesystems) OSMountFilesystem(c.get(), fs);
    return GetCapturedStderr();
  }

  mdtest::FixtureMachine machine_;
  mdtest::StandIns tools_;
};

TEST_F(OptionWords, PlainPathsAreRun) {
  std::string err =
      Apply(Description("/dev/zqd", "/dev/md9", "/dev/zqd1", "/dev/zqd2", "/dev/zqd3", "/dev/zqd4"));
  const std::string calls = tools_.Calls();
  for (const char* call :
       {"sfdisk|--force|/dev/zqd\n", "mdadm|-S|/dev/md9\n", "mkfs.ext4|-F|/dev/zqd1\n", "mkswap|/dev/zqd2\n",
        "mkfs.xfs|-f|-q|/dev/zqd3\n", "mkfs.vfat|/dev/zqd4\n", "mount|-t|ext4|/dev/zqd1|/target/m3\n"})
    EXPECT_NE(calls.find(call), std::string::npos) << call << calls << err;
  EXPECT_EQ(err.find("would be read as an option"), std::string::npos) << err;
}

TEST_F(OptionWords, PathsThatLookLikeOptionsRunNothing) {
  std::string err = Apply(Description("--zero", "-S", "-L", "--uuid", "-f", "-F"));
  EXPECT_EQ(tools_.Calls(), "");
  for (const char* said :
       {"OSApplyPartitionTable: device path --zero begins with '-' and would be read as an option; "
        "nothing is run for it\n",
        "OSApplyMDDeviceConfig: device path -S begins with '-' and would be read as an option; "
        "nothing is run for it\n",
        "OSApplyFilesystemConfig: partition path -L begins with '-' and would be read as an option; "
        "nothing is run for it\n",
        "OSApplyFilesystemConfig: partition path --uuid begins with '-'",
        "OSApplyFilesystemConfig: partition path -f begins with '-'",
        "OSApplyFilesystemConfig: partition path -F begins with '-'",
        "OSMountFilesystem: partition path -L begins with '-' and would be read as an option; "
        "nothing is run for it\n"})
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
  EXPECT_NE(zqtest::ReadFile(kBmLogPath)
                .find("OSApplyMDDeviceConfig: device path -S begins with '-' and would be read as an option; "
                      "nothing is run for it\n"),
            std::string::npos)
      << zqtest::ReadFile(kBmLogPath);
}

}  // namespace
