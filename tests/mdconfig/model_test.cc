// The records of a machine description: sorted lists, lookups, get-or-add
// and the links between disks, arrays, holders and volume groups.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "tests/mdconfig/sample.h"
#include "tests/support/tmpdir.h"
#include "testing/mdconfig/fake_os.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds small descriptions record by record and checks what inserting, finding, getting-or-adding
// and linking leave in them. Every test starts with a reset fake OS layer and an empty config, so
// device numbers looked up by name come from the nodes a test scripts. An insert hands the record
// over and gives back a plain pointer; the tests compare such pointers to tell a record found
// again from a second one with the same key.
class Model : public testing::Test {
 protected:
  void SetUp() override {
    // The fake layer's script is reached through a free function and outlives a test, so without
    // the reset the nodes of one test would give numbers to the names of the next.
    mdfake::Reset();
    config_ = CreateConfig();
    c_ = config_.get();
  }
  std::vector<std::string> DevicePaths() {
    std::vector<std::string> out;
    for (device* d : c_->devices) out.push_back(TextShown(d->path));
    return out;
  }
  std::unique_ptr<bmconfig> config_;
  bmconfig* c_ = nullptr;
};

TEST_F(Model, InsertKeepsKeyOrderNewestFirstAmongEquals) {
  std::vector<device*> made;
  // The path is the sort key and so is set before the insert. sdb comes first, sda goes before it,
  // sdc to the end, and the second sda to the head, which makes it made[3].
  for (const char* path : {"/dev/sdb", "/dev/sda", "/dev/sdc", "/dev/sda"}) {
    auto d = AllocDevice();
    d->path = path;
    made.push_back(InsertDevice(c_, std::move(d)));
  }
  EXPECT_EQ(DevicePaths(), (std::vector<std::string>{"/dev/sda", "/dev/sda", "/dev/sdb", "/dev/sdc"}));
  EXPECT_EQ(c_->devices.head(), made[3]);  // the second /dev/sda went before the first
  // Of equal keys a lookup gives the first in list order, which is the newest.
  EXPECT_EQ(FindDeviceByPath(c_, "/dev/sda"), made[3]);
  for (device* d : made) EXPECT_EQ(d->owner, c_);

  // Byte-wise order, and a record without key goes first.
  auto bare = AllocDevice();
  device* b = InsertDevice(c_, std::move(bare));
  auto upper = AllocDevice();
  upper->path = "/dev/SDA";
  InsertDevice(c_, std::move(upper));
  EXPECT_EQ(c_->devices.head(), b);
  // 'S' is 0x53 and 's' is 0x73, so /dev/SDA sorts before /dev/sda; the record without a path
  // holds index 0.
  EXPECT_EQ(DevicePaths()[1], "/dev/SDA");
  EXPECT_EQ(FindDeviceByPath(c_, nullptr), nullptr);
}

TEST_F(Model, GetOrAddWantsAnAbsolutePathKey) {
  mdfake::script().nodes["/dev/sda"] = {8, 0};
  CaptureStderr();
  EXPECT_EQ(GetOrAddDevice(c_, "sda"), nullptr);
  EXPECT_EQ(GetOrAddDevice(c_, nullptr), nullptr);
  EXPECT_EQ(GetOrAddPartition(c_, "sda1"), nullptr);
  EXPECT_EQ(GetOrAddVolGroup(c_, "vg00"), nullptr);
  EXPECT_EQ(GetOrAddNetwork(c_, "eth0"), nullptr);
  EXPECT_EQ(GetOrAddRoute(c_, "0.0.0.0"), nullptr);
  EXPECT_EQ(c_->devices.size() + c_->partitions.size() + c_->volgroups.size() + c_->networks.size() +
                c_->routes.size(),
            0u);

  device* sda = GetOrAddDevice(c_, "/dev/sda");
  ASSERT_NE(sda, nullptr);
  EXPECT_EQ(sda->major, 8);
  EXPECT_EQ(GetOrAddDevice(c_, "/dev/sda"), sda);
  // A failed stat is reported but does not stop the add, so a partition whose node is gone can
  // still be described.
  partition* gone = GetOrAddPartition(c_, "/dev/sdz9");  // no node: 0:0
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->major, 0);
  EXPECT_EQ(gone->owner, c_);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("OSDeviceGetMajMinByName: Can't stat() /dev/sdz9\n"), std::string::npos) << err;

  application* app = GetOrAddApplication(c_, "ledger");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(GetOrAddApplication(c_, "ledger"), app);
  EXPECT_EQ(GetOrAddApplication(c_, nullptr), nullptr);
}

TEST_F(Model, LookupsOfTheSample) {
  auto sample = mdtest::MakeSample();
  const bmconfig* s = sample.get();
  EXPECT_EQ(TextShown(FindDeviceById(s, "ST1000DM003-Z1D2")->path), std::string("/dev/sdc"));
  EXPECT_EQ(TextShown(FindDeviceByMajMin(s, 9, 1)->path), std::string("/dev/md1"));
  EXPECT_EQ(FindPartitionByMajMin(s, 8, 10)->number, 10);
  EXPECT_EQ(TextShown(FindFilesystemByUuid(s, "00112233-4455-6677-8899-aabbccddeeff")->mount_path),
            std::string("/boot"));
  EXPECT_EQ(FindFilesystemByUuid(s, nullptr), nullptr);
  EXPECT_EQ(TextShown(FindFilesystemByDevice(s, "/dev/sda1")->mount_path), std::string("/boot"));
  EXPECT_EQ(FindFilesystemByMount(s, "/home"), nullptr);
  EXPECT_EQ(TextShown(FindActiveNetwork(s)->name), std::string("eth0"));  // lo is the loopback
  EXPECT_EQ(TextShown(FindNetworkByAddress(s, "127.0.0.1")->name), std::string("lo"));
  EXPECT_EQ(TextShown(FindDefaultRoute(s)->gateway), std::string("192.168.1.1"));
  EXPECT_EQ(FindVolGroup(s, "vgempty")->flags, VG_RESTORED);
  EXPECT_NE(FindApplication(s, "ledger"), nullptr);
}

TEST_F(Model, ActiveNetworkNeedsUpAndRunning) {
  auto n = AllocNetwork();
  n->name = "eth1";
  n->if_flags = htonl(0x1);  // up, not running
  InsertNetwork(c_, std::move(n));
  EXPECT_EQ(FindActiveNetwork(c_), nullptr);
  // 0x41 is 0x01 (up) plus 0x40 (running). The flags are held in network byte order, hence htonl:
  // on a little-endian host a plain 0x41 would put the bits in the wrong byte.
  c_->networks.head()->if_flags = htonl(0x41);
  EXPECT_EQ(FindActiveNetwork(c_), c_->networks.head());
}

TEST_F(Model, DiskPartitionsAreFoundByNodeThenPathAndJoinOneDisk) {
  mdfake::script().nodes["/dev/sda1"] = {8, 1};
  device* sda = mdtest::AddDev(c_, "/dev/sda", "sda", DEV_DISK, 8, 0, 100);
  device* sdb = mdtest::AddDev(c_, "/dev/sdb", "sdb", DEV_DISK, 8, 16, 100);
  // A partition known under another path but the same device number.
  partition* by_node = mdtest::AddPart(c_, "/dev/disk/by-label/root", 1, 0, "83", 8, 1, 10, 0);
  // The bare name becomes /dev/sda1, whose node is 8:1, and that number leads to by_node in spite
  // of its other path. Searching by path first would add a second record for the same partition.
  AddDevicePartition(sda, "sda1");
  CaptureStderr();
  AddDevicePartition(sda, "sda2");  // no node: made by path
  // by_node already has sda as its dev, so sdb is refused and its list stays empty; the message
  // names the partition by its stored path, not by the name asked for.
  AddDevicePartition(sdb, "sda1");
  std::string err = GetCapturedStderr();

  ASSERT_EQ(sda->partitions.size(), 2u);
  EXPECT_EQ(sda->partitions[0], by_node);
  EXPECT_EQ(by_node->dev, sda);
  EXPECT_TRUE(by_node->flags & PART_IN_DISK);
  EXPECT_EQ(TextShown(sda->partitions[1]->path), std::string("/dev/sda2"));
  EXPECT_TRUE(sdb->partitions.empty());
  EXPECT_NE(err.find("Partition /dev/disk/by-label/root already in a device\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Can't stat() /dev/sda2\n"), err.rfind("Can't stat() /dev/sda2\n")) << "examined once";
}

TEST_F(Model, SlavesJoinArraysOnceAndHoldersAlways) {
  device* md0 = mdtest::AddDev(c_, "/dev/md0", "md0", DEV_MD, 9, 0, 100);
  device* md1 = mdtest::AddDev(c_, "/dev/md1", "md1", DEV_MD, 9, 1, 100);
  device* dm = mdtest::AddDev(c_, "/dev/dm-0", "dm-0", DEV_HOLDER, 253, 0, 100);
  CaptureStderr();
  // No /dev/sdb1 exists yet, so this call makes the record and the later ones find it by path. md0
  // gets it as a member; md1 is then refused, since a partition belongs to one array at most.
  AddDeviceSlaveByName(md0, "sdb1");
  AddDeviceSlaveByName(md1, "sdb1");
  AddDeviceSlaveByName(dm, "sdb1");
  AddDeviceSlaveByName(dm, "md0");
  std::string err = GetCapturedStderr();

  partition* sdb1 = FindPartition(c_, "/dev/sdb1");
  ASSERT_NE(sdb1, nullptr);
  EXPECT_EQ(md0->md_members, (std::vector<partition*>{sdb1}));
  EXPECT_TRUE(md1->md_members.empty());
  EXPECT_NE(err.find("Partition /dev/sdb1 already a slave\n"), std::string::npos) << err;
  ASSERT_EQ(dm->slaves.size(), 2u);
  // One flag comes from md0 and one from dm, which takes a slave even when an array has it
  // already.
  EXPECT_EQ(sdb1->flags, PART_MD_MEMBER | PART_PV);
  EXPECT_EQ(dm->slaves[1]->flags, PART_PV);
  EXPECT_TRUE(dm->md_members.empty());
}

TEST_F(Model, SlavesFromSysfsAreFoundByDeviceNumber) {
  zqtest::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sdc1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("sdd1").c_str(), 0755), 0);
  ASSERT_TRUE(zqtest::WriteFile(dir.file("sdc1/dev"), "8:33\n"));
  ASSERT_TRUE(zqtest::WriteFile(dir.file("sdd1/dev"), "junk\n"));
  device* md = mdtest::AddDev(c_, "/dev/md2", "md2", DEV_MD, 9, 2, 100);
  // The path is not /dev/sdc1, so the slave can be matched through 8:33 alone, the text of its dev
  // file.
  partition* known = mdtest::AddPart(c_, "/dev/sdc1-old-name", 1, 0, "fd", 8, 33, 10, 0);
  CaptureStderr();
  AddDeviceSlave(md, dir.path().c_str(), "sdc1");
  AddDeviceSlave(md, dir.path().c_str(), "sdd1");
  AddDeviceSlave(md, dir.path().c_str(), "sde1");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(md->md_members, (std::vector<partition*>{known}));
  EXPECT_NE(err.find("AddDeviceSlave: Failed to scan " + dir.file("sdd1/dev") + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("AddDeviceSlave: Failed to open " + dir.file("sde1/dev") + "\n"), std::string::npos) << err;
  // A slave whose number cannot be read is dropped before any record is made for it.
  EXPECT_EQ(FindPartition(c_, "/dev/sdd1"), nullptr);
}

TEST_F(Model, VolumeGroupMembersJoinOnce) {
  auto vg = AllocVolGroup();
  vg->name = "vg00";
  volgroup* v = InsertVolGroup(c_, std::move(vg));
  EXPECT_EQ(v->owner, c_);
  CaptureStderr();
  AddVolGroupPartition(v, "sda2");
  AddVolGroupPartition(v, "sda2");
  std::string err = GetCapturedStderr();
  ASSERT_EQ(v->members.size(), 1u);
  EXPECT_EQ(v->members[0]->flags, PART_IN_VG);
  EXPECT_NE(err.find("Partition /dev/sda2 already in a device\n"), std::string::npos) << err;
}

TEST_F(Model, ConfigSettersAndBootDevices) {
  EXPECT_FALSE(c_->root);
  EXPECT_EQ(c_->dry_run, 0);
  EXPECT_EQ(c_->boot, nullptr);
  SetConfigRoot(c_, "/tmp/root.mnt");
  SetConfigDryRun(c_, 1);
  EXPECT_EQ(*c_->root, "/tmp/root.mnt");
  EXPECT_EQ(c_->dry_run, 1);
  // Null takes the root away again: the field becomes absent, not an empty path.
  SetConfigRoot(c_, nullptr);
  EXPECT_FALSE(c_->root);
}

}  // namespace
