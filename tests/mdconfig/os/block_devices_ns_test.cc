// zq-test-nsrun
// Block devices from sysfs, the /dev/disk links and disk images: the
// enumeration, the details of each device and the by-id names, over
// fixture trees mounted in the test's private namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/dev_linux.h"
#include "mdconfig/oslayer.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/support/tmpdir.h"

namespace {

using mdtest::kDiskMajor;
using mdtest::kPartMajor;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using zqtest::RunShell;

// Runs the real Linux layer over made-up /sys/block and /dev trees and checks the records and
// messages that come out. A test lays out its files, nodes and links first, since the readers look
// at the trees when they are called. The enumeration yields records with little more than a path
// and a basename; GetDeviceMajorMinor then fills in numbers, size, ids and partitions. Names under
// /dev/disk are tied to a device by the number of the node they point at or, from id to device, by
// the text of the link.
class BlockDevices : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which matters here: the bodies
    // write, unmount and delete under absolute paths in /dev and /sys.
    ASSERT_TRUE(m_.ok());
    m_.Dir("/dev/disk/by-id");
    m_.Dir("/dev/disk/by-path");
    config_ = CreateConfig();
  }
  // The devices the enumeration yields, each with its details read.
  std::vector<device*> Enumerate() {
    std::vector<device*> out;
    // No handle passes between the three calls, so the position in the enumeration is shared
    // state: start, step until the result is not 1, then end, without nesting a second one.
    OSSetDevEnt();
    for (;;) {
      auto d = AllocDevice();
      // InsertDevice sets the owner, but the details are read before the insert, so it is set by
      // hand here.
      d->owner = config_.get();
      if (OSGetDevEnt(d.get()) != 1) break;
      GetDeviceMajorMinor(config_.get(), d.get());
      out.push_back(InsertDevice(config_.get(), std::move(d)));
    }
    OSEndDevEnt();
    return out;
  }
  device* Dev(const char* path) { return FindDeviceByPath(config_.get(), path); }

  mdtest::FixtureMachine m_;
  std::unique_ptr<bmconfig> config_;
};

TEST_F(BlockDevices, TheEnumerationSkipsRamAndLoopAndTurnsBangsIntoSlashes) {
  // A '!' in a sysfs name stands for '/', which a file name cannot hold. The path gets the slash
  // back, while the basename keeps the spelling of the directory in /sys/block.
  for (const char* name : {"ram0", "loop3", "cciss!c0d0", "sr0"}) m_.SysDevice(name, kDiskMajor, 9, 0, true);
  OSSetDevEnt();
  std::vector<std::string> seen;
  for (;;) {
    auto d = AllocDevice();
    if (OSGetDevEnt(d.get()) != 1) break;
    EXPECT_EQ(d->flags, DEV_LISTED);
    EXPECT_EQ(d->idname, "");
    EXPECT_EQ(d->diskpath, "");
    seen.push_back(*d->path + " " + *d->basename);
  }
  OSEndDevEnt();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev/cciss/c0d0 cciss!c0d0", "/dev/sr0 sr0"}));
}

TEST_F(BlockDevices, ADiskGetsItsNumbersIdsPartitionsAndTable) {
  m_.SysDevice("sda", kDiskMajor, 0, 131072);
  m_.SysPartition("sda", "sda1", kPartMajor, 1);
  m_.SysPartition("sda", "sda2", kPartMajor, 2);
  m_.File("/sys/block/sda/holders/.keep", "");  // other entries of the directory are no partitions
  m_.Node("/dev/sda1", kPartMajor, 1);
  m_.Node("/dev/sda2", kPartMajor, 2);
  // The links below need a target that carries the disk's number; /dev/sda itself is an image
  // here.
  m_.Node("/dev/.nodes/sda", kDiskMajor, 0);
  // 64 << 20 is 67108864 bytes, the same size as the 131072 sectors of 512 bytes given to sysfs
  // above.
  m_.Image("/dev/sda", 64 << 20);
  ASSERT_EQ(
      RunShell("printf 'start=2048, size=4096, type=83, bootable\\nstart=8192, size=8192, type=fd\\n' | "
               "sfdisk -q /dev/sda"),
      0);
  // The id is what follows the last '_', here SER123.
  m_.Link("/dev/disk/by-id/ata-VENDOR_MODEL_SER123", "../../.nodes/sda");
  m_.Link("/dev/disk/by-id/wwn-0x5000c500", "../../.nodes/sda");   // no '_': never an id
  m_.Link("/dev/disk/by-id/edd-int13_dev80", "../../.nodes/sda");  // skipped
  m_.Link("/dev/disk/by-path/pci-0000:00:1f.2-ata-1", "../../.nodes/sda");
  // Two names fit the disk and directory order decides between them, so the check below accepts
  // either.
  m_.Link("/dev/disk/by-path/pci-0000:00:1f.2-ata-1.0", "../../.nodes/sda");

  // A file system on the whole disk names the disk as its partition.
  auto whole = AllocPartition();
  whole->path = "/dev/sda";
  partition* fs_part = InsertPartition(config_.get(), std::move(whole));

  CaptureStderr();
  std::vector<device*> found = Enumerate();
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_EQ(found.size(), 1u);
  device* d = found[0];
  // The enumeration alone gives DEV_LISTED; DEV_DISK comes from reading the details. Equality also
  // shows that DEV_ERROR is not set.
  EXPECT_EQ(d->flags, DEV_LISTED | DEV_DISK);
  EXPECT_EQ(d->major, kDiskMajor);
  EXPECT_EQ(d->minor, 0);
  EXPECT_EQ(d->nblocks, 131072);
  EXPECT_EQ(d->idname, "SER123");
  EXPECT_TRUE(d->diskpath == "pci-0000:00:1f.2-ata-1" || d->diskpath == "pci-0000:00:1f.2-ata-1.0");
  // The record for the whole disk is tied to it through dev only and is not counted among the two
  // partitions below.
  EXPECT_EQ(fs_part->dev, d);
  ASSERT_EQ(d->partitions.size(), 2u);
  EXPECT_EQ(*d->partitions[0]->path, "/dev/sda1");
  EXPECT_EQ(d->partitions[0]->major, kPartMajor);
  EXPECT_EQ(d->partitions[0]->minor, 1);
  EXPECT_EQ(d->partitions[0]->boot, 0x80);
  EXPECT_EQ(d->partitions[0]->start, 2048u);
  EXPECT_EQ(*d->partitions[1]->path, "/dev/sda2");
  EXPECT_EQ(d->partitions[1]->type, "fd");
  EXPECT_EQ(d->partitions[1]->nsectors, 8192u);
}

TEST_F(BlockDevices, ByPathTakesTheLastMatchInDirectoryOrder) {
  m_.Node("/dev/.nodes/sdb", kDiskMajor, 16);
  m_.Node("/dev/.nodes/sdc", kDiskMajor, 32);
  for (const char* name : {"pci-a", "pci-b", "pci-c"})
    m_.Link(std::string("/dev/disk/by-path/") + name, "../../.nodes/sdb");
  m_.Link("/dev/disk/by-path/pci-other", "../../.nodes/sdc");
  std::vector<std::string> order;
  DirPtr dir(opendir("/dev/disk/by-path"));
  // The expected name is taken from a scan of the same unchanged directory, as neither creation
  // order nor byte order predicts what readdir yields.
  while (struct dirent* e = readdir(dir.get())) {
    if (std::string(e->d_name).rfind("pci-", 0) == 0 && std::string(e->d_name) != "pci-other")
      order.push_back(e->d_name);
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(GetDevicePathLink(kDiskMajor, 16), order.back());
  EXPECT_EQ(GetDevicePathLink(kDiskMajor, 32), "pci-other");
  EXPECT_FALSE(GetDevicePathLink(kDiskMajor, 48));
}

TEST_F(BlockDevices, UnreadableValuesSetTheErrorBit) {
  struct Case {
    const char* name;
    const char* removable;  // nullptr: no file
    const char* dev;
    const char* size;
    uint32_t flags;  // beyond DEV_LISTED
    std::string err;
  };
  // Apart from sr0, a case has at most one bad file, which ties each message to its cause; '60 48'
  // fails because the number must read major:minor. These bare directories do not make the device
  // a disk, so DEV_DISK is not expected and no partition table error is reported.
  const Case cases[] = {
      {"sda", "0", "60:0", "100", 0, ""},
      {"sdb", nullptr, "60:16", "100", DEV_ERROR,
       "GetDeviceMajorMinor: Failed to open /sys/block/sdb/removable\n"},
      {"sdc", "x", "60:32", "100", DEV_ERROR,
       "GetDeviceMajorMinor: Failed to scan /sys/block/sdc/removable\n"},
      {"sdd", "0", nullptr, "100", DEV_ERROR, "GetDeviceMajorMinor: Failed to open /sys/block/sdd/dev\n"},
      {"sde", "0", "60 48", "100", DEV_ERROR, "GetDeviceMajorMinor: Failed to scan /sys/block/sde/dev\n"},
      {"sdf", "0", "60:64", nullptr, DEV_ERROR, "GetDeviceSize: Failed to open /sys/block/sdf/size\n"},
      {"sdg", "0", "60:80", "many", DEV_ERROR, "GetDeviceSize: Failed to scan /sys/block/sdg/size\n"},
      // A removable device without medium has no number or size to show.
      {"sr0", "1", nullptr, nullptr, DEV_REMOVABLE | DEV_ERROR, ""},
  };
  for (const Case& c : cases) {
    std::string dir = std::string("/sys/block/") + c.name;
    if (c.removable) m_.File(dir + "/removable", std::string(c.removable) + "\n");
    if (c.dev) m_.File(dir + "/dev", std::string(c.dev) + "\n");
    if (c.size) m_.File(dir + "/size", std::string(c.size) + "\n");
    auto d = AllocDevice();
    d->owner = config_.get();
    d->path = std::string("/dev/") + c.name;
    d->basename = c.name;
    d->flags = DEV_LISTED;
    CaptureStderr();
    GetDeviceMajorMinor(config_.get(), d.get());
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(d->flags, DEV_LISTED | c.flags) << c.name;
  }
}

TEST_F(BlockDevices, ADiskThatCannotBeOpenedIsAnError) {
  // No image is made at /dev/sdh: sysfs answers in full and only the opening of the disk fails.
  // The record keeps DEV_DISK beside DEV_ERROR.
  m_.SysDevice("sdh", kDiskMajor, 112, 100);
  auto d = AllocDevice();
  d->owner = config_.get();
  d->path = "/dev/sdh";
  d->basename = "sdh";
  CaptureStderr();
  GetDeviceMajorMinor(config_.get(), d.get());
  EXPECT_EQ(GetCapturedStderr(),
            "GetPartitionTableDetails: Unable to open device /dev/sdh to get the partition table\n");
  EXPECT_TRUE(d->flags & DEV_ERROR);
  EXPECT_TRUE(d->flags & DEV_DISK);
}

TEST_F(BlockDevices, IdNamesAndTheirDevicesNow) {
  m_.Node("/dev/.nodes/sdb", kDiskMajor, 16);
  m_.Node("/dev/.nodes/sdc", kDiskMajor, 32);
  m_.Link("/dev/disk/by-id/scsi-SATA_DISK_W1", "../../.nodes/sdc");
  m_.Link("/dev/disk/by-id/ata-DISK_W1", "../../.nodes/sdb");  // first in byte order
  m_.Link("/dev/disk/by-id/ata-DISK_W1-part1", "../../sdb1");  // does not end with the id
  m_.Link("/dev/disk/by-id/ata-FLAT_X9", "sdz");               // no '/' in the target
  m_.File("/dev/disk/by-id/ata-FILE_Y7", "");                  // no link
  m_.Link("/dev/disk/by-id/ata-GONE_Z5", "../../.nodes/gone");

  // The last part of the link target is put under /dev, so ../../.nodes/sdb gives /dev/sdb. The
  // target is used as text: /dev/sdb1 below is found although no such node was made.
  EXPECT_EQ(OSIdToDevName(config_.get(), "W1"), "/dev/sdb");
  EXPECT_EQ(OSIdToDevName(config_.get(), "W1-part1"), "/dev/sdb1");
  CaptureStderr();
  EXPECT_FALSE(OSIdToDevName(config_.get(), "X9"));
  EXPECT_FALSE(OSIdToDevName(config_.get(), "Y7"));
  // Nothing ends with Q1, and the message then shows the pattern itself in place of a file name.
  EXPECT_FALSE(OSIdToDevName(config_.get(), "Q1"));
  EXPECT_FALSE(OSIdToDevName(config_.get(), ""));
  EXPECT_EQ(GetCapturedStderr(),
            "Unexpected link format 'sdz'\n"
            "OSIdToDevName: Unable to readlink(/dev/disk/by-id/ata-FILE_Y7)\n"
            "OSIdToDevName: Unable to readlink(/dev/disk/by-id/*Q1)\n");

  CaptureStdout();
  EXPECT_EQ(GetDeviceId(kDiskMajor, 32), "W1");
  // No link has this number, so the search goes through the whole directory and is sure to meet
  // the dangling GONE link, which it reports on stdout and passes over.
  EXPECT_FALSE(GetDeviceId(kDiskMajor, 48));
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Can't stat /dev/disk/by-id/ata-GONE_Z5\n"), std::string::npos) << out;
}

TEST_F(BlockDevices, WithoutTheDirectories) {
  rmdir("/dev/disk/by-id");
  rmdir("/dev/disk/by-path");
  CaptureStderr();
  EXPECT_FALSE(GetDeviceId(kDiskMajor, 0));
  EXPECT_FALSE(OSIdToDevName(config_.get(), "W1"));
  EXPECT_EQ(GetCapturedStderr(),
            "GetDeviceId: Failed to open /dev/disk/by-id \n"
            "OSIdToDevName: Unable to popen(/dev/disk/by-id)\n");
  // Detaching the fixture's mount uncovers whatever /sys holds beneath it, so an empty tmpfs goes
  // over all of /sys.
  umount2("/sys/block", MNT_DETACH);
  mount("tmpfs", "/sys", "tmpfs", 0, "mode=0755");  // no block directory at all
  CaptureStderr();
  OSSetDevEnt();
  auto d = AllocDevice();
  // Stepping and ending must work even after a failed start: the step reports no device.
  EXPECT_EQ(OSGetDevEnt(d.get()), 0);
  OSEndDevEnt();
  EXPECT_EQ(GetCapturedStderr(), "OSSetDevEnt: Failed to open /sys/block \n");
  umount2("/sys", MNT_DETACH);
}

TEST_F(BlockDevices, DiscoveryThroughTheRealLayer) {
  m_.SysDevice("sda", kDiskMajor, 0, 131072);
  m_.SysPartition("sda", "sda1", kPartMajor, 1);
  m_.Node("/dev/sda1", kPartMajor, 1);
  m_.Image("/dev/sda", 64 << 20);
  ASSERT_EQ(RunShell("printf 'start=2048, size=4096, type=fd\\n' | sfdisk -q /dev/sda"), 0);
  m_.SysDevice("sr0", 11, 0, 0, true);
  m_.SysDevice("md0", mdtest::kMdMajor, 0, 4096, false, false);
  // The slave carries the same number as the partition of sda, so disk and array must end up
  // sharing one record, whichever is read first.
  m_.SysMd("md0", "raid1", "0", 0, 2, {{"sda1", {kPartMajor, 1}}});
  m_.Node("/dev/.nodes/sda", kDiskMajor, 0);
  m_.Link("/dev/disk/by-id/ata-DISK_A1", "../../.nodes/sda");

  CaptureStderr();
  DiscoverConfig(config_.get());
  ResolveIdNames(config_.get());
  std::string err = GetCapturedStderr();
  device* sda = Dev("/dev/sda");
  ASSERT_NE(sda, nullptr) << err;
  EXPECT_EQ(sda->idname, "A1");
  ASSERT_EQ(sda->partitions.size(), 1u);
  EXPECT_EQ(sda->partitions[0]->type, "fd");
  device* md0 = Dev("/dev/md0");
  ASSERT_NE(md0, nullptr);
  EXPECT_TRUE(md0->flags & DEV_MD);
  ASSERT_EQ(md0->md_members.size(), 1u);
  EXPECT_EQ(md0->md_members[0], sda->partitions[0]);
  EXPECT_TRUE(sda->partitions[0]->flags & PART_MD_MEMBER);
  ASSERT_NE(md0->md, nullptr);
  EXPECT_EQ(md0->md->level, "raid1");
  // The member is a node of no real device: its superblock cannot be read.
  EXPECT_NE(err.find("OSGetMDUUID: Failed to open slave /dev/sda1\n"), std::string::npos) << err;
  // The unread superblock marks the array with an error but costs it neither its member nor its
  // level.
  EXPECT_TRUE(md0->flags & DEV_ERROR);
  device* sr0 = Dev("/dev/sr0");
  ASSERT_NE(sr0, nullptr);
  EXPECT_TRUE(sr0->flags & DEV_REMOVABLE);
}

}  // namespace
