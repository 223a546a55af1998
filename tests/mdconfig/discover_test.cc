// Discovery merges what the operating-system layer enumerates into one
// description; apply walks it in order. The layer is the scripted stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "tests/mdconfig/sample.h"
#include "tests/support/tmpdir.h"
#include "testing/mdconfig/fake_os.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Fixture for tests that script the operating-system layer, run one discovery or apply step and
// inspect the result. config_ owns the description and c_ is a borrowed pointer to it, valid for
// the length of the test.
class Discover : public testing::Test {
 protected:
  void SetUp() override {
    // The script is shared by the whole process, so entries and recorded calls from an earlier
    // test would show up in this one without the reset.
    mdfake::Reset();
    config_ = CreateConfig();
    c_ = config_.get();
  }
  mdfake::Script& s() { return mdfake::script(); }
  std::unique_ptr<bmconfig> config_;
  bmconfig* c_ = nullptr;
};

// Builds a callback that fills in one file system entry. The lambda copies the pointers and not
// the characters, so the arguments must outlive the script; string literals do. Callers that need
// a return code or another magic wrap it in a lambda of their own.
std::function<void(filesystem*)> Fs(const char* mount, const char* dev, const char* type, uint32_t flags,
                                    const char* opts = "defaults") {
  return [=](filesystem* f) {
    f->mount_path = TextFrom(mount);
    f->device_path = TextFrom(dev);
    f->type = TextFrom(type);
    f->flags = flags;
    f->options = opts;
    f->magic = 0xEF53;
  };
}

TEST_F(Discover, StepsRunInOrderAndEveryEnumerationIsClosed) {
  // No entries are scripted, so the log shows just the skeleton of a full run. Volume groups come
  // before physical and logical volumes because those look their group up by name.
  DiscoverConfig(c_);
  EXPECT_EQ(s().calls, (std::vector<std::string>{
                           "open mnttab", "close mnttab", "open fstab", "close fstab", "open swaptab",
                           "close swaptab", "open partitions", "close partitions", "open mapper", "close mapper",
                           "open devices", "close devices", "open volgroups", "close volgroups", "open phyvols",
                           "close phyvols", "open logvols", "close logvols", "discover bootloader", "open networks",
                           "close networks", "open routes", "close routes"}));
}

TEST_F(Discover, MountTableFstabAndSwapsMergeIntoOneList) {
  // nodes gives a path its major and minor number, and ids gives that number an id name: /dev/sda1
  // leads to 8:1 and so to WD-1-part1, which the partition must carry below.
  s().nodes["/dev/sda1"] = {8, 1};
  s().nodes["/dev/sda3"] = {8, 3};
  s().ids[{8, 1}] = "WD-1-part1";
  // A mount callback returns 1 for an entry to keep and 2 for one to pass over, so /proc must
  // leave neither a record nor a probe.
  s().mounts = {
      [](filesystem* f) {
        Fs("/", "/dev/sda1", "ext4", FS_MOUNTED, "rw")(f);
        return 1;
      },
      [](filesystem* f) {
        Fs("/proc", "proc", "proc", FS_MOUNTED)(f);
        return 2;  // skipped by the enumeration
      },
      [](filesystem* f) {
        Fs("/", "/dev/sda1", "ext4", FS_MOUNTED, "ro")(f);  // mounted over: options follow
        return 1;
      },
  };
  // The first entry has the mount path of the two kept mounts, so it joins their record: the flags
  // add up, while type and options are replaced by the later values, ext3 and errors=remount-ro.
  s().fstab = {Fs("/", "/dev/sda1", "ext3", FS_FSTAB, "errors=remount-ro"),
               Fs("none", "/dev/sda3", "swap", FS_FSTAB, "sw")};
  s().swaps = {[](filesystem* f) {
    Fs("none", "/dev/sda3", "swap", FS_SWAP, "")(f);
    f->magic = 1;
  }};
  DiscoverFilesystems(c_);

  // Six entries are scripted and one is skipped. Of the five left, three collapse into the record
  // for / and two into the one for /dev/sda3.
  ASSERT_EQ(c_->filesystems.size(), 2u);
  filesystem* root = FindFilesystemByMount(c_, "/");
  partition* sda1 = FindPartition(c_, "/dev/sda1");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(sda1, nullptr);
  EXPECT_EQ(c_->partitions.size(), 2u);  // /dev/sda1 linked once
  EXPECT_EQ(root->part, sda1);
  EXPECT_EQ(sda1->flags, PART_FILESYSTEM);
  EXPECT_EQ(*sda1->idname, "WD-1-part1");
  EXPECT_EQ(root->flags, FS_MOUNTED | FS_FSTAB);
  EXPECT_EQ(*root->options, "errors=remount-ro");
  EXPECT_EQ(*root->type, "ext3");

  filesystem* swap = FindFilesystemByDevice(c_, "/dev/sda3");
  ASSERT_NE(swap, nullptr);
  EXPECT_EQ(swap->flags, FS_FSTAB | FS_SWAP);
  EXPECT_EQ(*swap->options, "");
  EXPECT_EQ(swap->part, FindPartition(c_, "/dev/sda3"));
  // Every entry that was kept was probed, merged or not.
  std::vector<std::string> probes;
  // The log also holds the open and close calls. rfind with position 0 can match at the start
  // only, which makes it a prefix test.
  for (const std::string& call : s().calls) {
    if (call.rfind("probe ", 0) == 0) probes.push_back(call);
  }
  EXPECT_EQ(probes, (std::vector<std::string>{"probe /", "probe /", "probe /", "probe none", "probe none"}));
}

TEST_F(Discover, KernelAndMapperPartitionsMergeByDeviceNumber) {
  zqtest::TempDir dir;
  std::string target = dir.file("disk1");
  std::string link = dir.file("by-uuid-link");
  ASSERT_TRUE(zqtest::WriteFile(target, ""));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // This record is stored under a symbolic link but has the number 8:1, so the kernel's /dev/sda1
  // merges into it by number. Its path then becomes the link's target, not the kernel's name.
  partition* known = mdtest::AddPart(c_, link.c_str(), 0, PART_FILESYSTEM, "", 8, 1, 0, 0);
  // With the number 0:0 this record cannot match 253:7 by number, so the mapper entry has to find
  // it by path.
  partition* dm_known = mdtest::AddPart(c_, "/dev/dm-7", 0, 0, "", 0, 0, 0, 0);
  device* sda = mdtest::AddDev(c_, "/dev/sda", "sda", DEV_DISK, 8, 0, 100);

  s().parts = {
      [](partition* p) {
        p->path = "/dev/sda1";
        p->flags = PART_LISTED;
        p->major = 8;
        p->minor = 1;
        p->number = 1;
        p->type = "83";
        // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so a narrowed sector
        // count would fail the check below.
        p->nsectors = 4294967296ULL;
        p->start = 2048;
      },
      [](partition* p) {
        p->path = "/dev/sda2";
        p->flags = PART_LISTED;
        p->major = 8;
        p->minor = 2;
      },
  };
  s().mapper = {
      [sda](partition* p) {  // same number as /dev/sda2: takes the mapper path
        p->path = "/dev/mapper/crypt";
        p->flags = PART_LV;
        p->major = 8;
        p->minor = 2;
        p->dev = sda;
      },
      [](partition* p) {  // same path as a known one: takes the numbers
        p->path = "/dev/dm-7";
        p->flags = PART_LV;
        p->major = 253;
        p->minor = 7;
      },
      [](partition* p) {
        p->path = "/dev/mapper/vg00-root";
        p->flags = PART_LV;
        p->major = 253;
        p->minor = 0;
      },
  };
  // The path of 8:2 goes from /dev/sda2 to /dev/mapper/crypt in the merge, then through its id
  // name WD-1-part2 to /dev/sdq2. Only the last change is looked for on stderr.
  s().ids[{8, 2}] = "WD-1-part2";
  s().by_id["WD-1-part2"] = "/dev/sdq2";
  CaptureStderr();
  DiscoverPartitions(c_);
  std::string err = GetCapturedStderr();

  EXPECT_EQ(*known->path, target);  // canonical path of the merged record
  EXPECT_EQ(known->flags, PART_FILESYSTEM | PART_LISTED);
  EXPECT_EQ(known->number, 1);
  EXPECT_EQ(known->type, "83");
  EXPECT_EQ(known->nsectors, 4294967296ULL);
  EXPECT_EQ(known->start, 2048u);
  EXPECT_EQ(dm_known->major, 253);
  EXPECT_EQ(dm_known->minor, 7);
  EXPECT_EQ(dm_known->flags, PART_LV);
  // The lookup uses the number because the path has changed twice by now, while 8:2 stays the
  // same.
  partition* sda2 = FindPartitionByMajMin(c_, 8, 2);
  ASSERT_NE(sda2, nullptr);
  // Renamed twice: by the mapper entry, then by its by-id name.
  EXPECT_EQ(*sda2->path, "/dev/sdq2");
  EXPECT_EQ(sda2->dev, sda);
  EXPECT_EQ(sda2->flags, PART_LISTED | PART_LV);
  EXPECT_NE(err.find("Changing partition name /dev/mapper/crypt to /dev/sdq2\n"), std::string::npos) << err;
  EXPECT_NE(FindPartition(c_, "/dev/mapper/vg00-root"), nullptr);
  // Two records existed and five entries were scripted. Three of those merged, /dev/sda1, crypt
  // and /dev/dm-7, which leaves 2 + 5 - 3 = 4.
  EXPECT_EQ(c_->partitions.size(), 4u);
}

TEST_F(Discover, DevicesMergeByDeviceNumber) {
  s().devices = {
      [](device* d) {
        d->path = "/dev/sda";
        d->basename = "sda";
        d->flags = DEV_LISTED;
      },
      [](device* d) {  // the same disk listed again under another name
        d->path = "/dev/sdx";
        d->basename = "sdx";
        d->flags = DEV_LISTED;
      },
  };
  // The number arrives with the details and not with the enumeration, so the two entries look
  // different until this hook gives both 8:0. The values depend on the basename to show which
  // entry each merged field came from.
  s().device_details = [](bmconfig*, device* d) {
    d->major = 8;
    d->minor = 0;
    d->flags |= DEV_DISK;
    d->nblocks = d->basename == "sda" ? 100 : 5860533168LL;
    d->idname = d->basename == "sda" ? "OLD" : "NEW";
    if (d->basename == "sdx") {
      // The second entry hangs a partition on its own record, which is then merged away. The merge
      // has to point the partition at the surviving device, or dev would refer to a record no
      // longer in the list.
      auto p = AllocPartition();
      p->path = "/dev/sdx";
      p->dev = d;
      InsertPartition(d->owner, std::move(p));
    }
  };
  DiscoverDevices(c_);
  ASSERT_EQ(c_->devices.size(), 1u);
  device* d = c_->devices.head();
  // The survivor keeps the path of the first entry but takes basename, id name and size from the
  // second.
  EXPECT_EQ(*d->path, "/dev/sda");
  EXPECT_EQ(*d->basename, "sdx");
  EXPECT_EQ(*d->idname, "NEW");
  EXPECT_EQ(d->nblocks, 5860533168LL);
  EXPECT_EQ(d->flags, DEV_LISTED | DEV_DISK);
  EXPECT_EQ(FindPartition(c_, "/dev/sdx")->dev, d);  // not the record that went
}

TEST_F(Discover, PhysicalVolumesWithAndWithoutTheirGroup) {
  s().nodes["/dev/sdb1"] = {8, 17};
  s().nodes["/dev/sdc1"] = {8, 33};
  // This partition is known by another path but has the number 8:33, the same one nodes gives for
  // /dev/sdc1. That lets the volume data reach it although the names differ.
  partition* by_number = mdtest::AddPart(c_, "/dev/disk/by-path/x-part1", 1, 0, "8e", 8, 33, 10, 0);
  // Both entries are called vg00 and must become one group. The second sets the flags and leaves
  // pesize alone, and the merged group still has the 4194304 of the first.
  s().volgroups = {[](volgroup* vg) {
                     vg->name = "vg00";
                     vg->pesize = 4194304;
                   },
                   [](volgroup* vg) {
                     vg->name = "vg00";
                     vg->flags = VG_RESTORED;
                   }};
  // The first volume names a group that was never discovered. Its partition is still created and
  // given the volume data, and the missing group is reported on stderr. The second volume's group
  // exists and gains a member.
  s().phyvols = {[](phyvol* pv) {
                   pv->pvname = "/dev/sdb1";
                   pv->vgname = "ghost";
                 },
                 [](phyvol* pv) {
                   pv->pvname = "/dev/sdc1";
                   pv->vgname = "vg00";
                   pv->totalpe = 100;
                 }};
  CaptureStderr();
  DiscoverVolGroups(c_);
  DiscoverPhyVolumes(c_);
  std::string err = GetCapturedStderr();

  ASSERT_EQ(c_->volgroups.size(), 1u);
  volgroup* vg = c_->volgroups.head();
  EXPECT_EQ(vg->flags, VG_RESTORED);
  EXPECT_EQ(vg->pesize, 4194304);
  partition* sdb1 = FindPartition(c_, "/dev/sdb1");
  ASSERT_NE(sdb1, nullptr);
  EXPECT_EQ(sdb1->flags, PART_PV);
  ASSERT_NE(sdb1->pv, nullptr);
  EXPECT_EQ(*sdb1->pv->vgname, "ghost");
  EXPECT_NE(err.find("Discovered /dev/sdb1, but can't find the Volume Group ghost!\n"), std::string::npos) << err;
  // The group's member is looked up by path; the volume data by number.
  partition* sdc1 = FindPartition(c_, "/dev/sdc1");
  ASSERT_NE(sdc1, nullptr);
  EXPECT_EQ(vg->members, (std::vector<partition*>{sdc1}));
  EXPECT_EQ(by_number->flags, PART_PV);
  ASSERT_NE(by_number->pv, nullptr);
  EXPECT_EQ(by_number->pv->totalpe, 100);
}

TEST_F(Discover, LogicalVolumesFindTheirMapperNodeExactly) {
  zqtest::TempDir dir;
  // Device mapper doubles a hyphen inside a name and joins group and volume with a single one, so
  // vg-a and my-lv give vg--a-my--lv. The fsroot node is there as a trap: matching on the ending
  // alone could return it for root.
  for (const char* name : {"vg--a-fsroot", "vg--a-root", "vg--a-my--lv"}) {
    ASSERT_TRUE(zqtest::WriteFile(dir.file(name), ""));
  }
  const char* mapper = dir.path().c_str();
  EXPECT_EQ(LogVolDevicePath(mapper, std::string("vg-a"), std::string("root")), dir.file("vg--a-root"));
  EXPECT_EQ(LogVolDevicePath(mapper, std::string("vg-a"), std::string("my-lv")), dir.file("vg--a-my--lv"));
  // No node is called vg--a-oot, although two names end in those letters, so the result is an
  // unset text.
  EXPECT_EQ(LogVolDevicePath(mapper, std::string("vg-a"), std::string("oot")), Text());
  EXPECT_EQ(LogVolDevicePath(mapper, Text(), std::string("root")), Text());
  EXPECT_EQ(LogVolDevicePath(mapper, std::string("vg-a"), std::string("")), Text());
}

TEST_F(Discover, LogicalVolumesLandOnTheirPartition) {
  // The volume's path has the number 253:0, the same as /dev/dm-0, so its data must land on that
  // existing partition and not on a new one.
  s().nodes["/dev/vg00/root"] = {253, 0};
  partition* dm0 = mdtest::AddPart(c_, "/dev/dm-0", 0, PART_LV, "", 253, 0, 10, 0);
  auto vg = AllocVolGroup();
  vg->name = "vg00";
  // InsertVolGroup takes over the record and returns a plain pointer to it, kept here to check
  // that the volume is linked to this very group.
  volgroup* vg00 = InsertVolGroup(c_, std::move(vg));
  s().logvols = {[](logvol* lv) {  // older LVM names the volume by its path
                   lv->lvname = "/dev/vg00/root";
                   lv->vgname = "vg00";
                   lv->size = 10737418240ULL;
                 },
                 [](logvol* lv) {
                   // Neither the path nor the group is known. A partition is made for the absolute
                   // path, marked PART_LV, and its volume keeps a null group pointer next to the
                   // message on stderr.
                   lv->lvname = "/dev/other/swap";
                   lv->vgname = "other";
                 },
                 [](logvol* lv) { lv->lvname = "orphan"; }};
  CaptureStderr();
  DiscoverLogVolumes(c_);
  std::string err = GetCapturedStderr();
  ASSERT_NE(dm0->lv, nullptr);
  EXPECT_EQ(dm0->lv->vg, vg00);
  EXPECT_EQ(dm0->lv->size, 10737418240ULL);
  partition* other = FindPartition(c_, "/dev/other/swap");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->flags, PART_LV);
  EXPECT_EQ(other->lv->vg, nullptr);
  EXPECT_NE(err.find("Discovered '/dev/other/swap', but can't find the Volume Group 'other'!\n"), std::string::npos)
      << err;
  EXPECT_EQ(c_->partitions.size(), 2u);  // a relative name makes no partition
}

TEST_F(Discover, NetworksAndBootLoader) {
  s().networks = {[](network* n) { n->name = "lo"; }, [](network* n) { n->name = "eth0"; }};
  s().routes = {[](bmroute* r) { r->destination = "0.0.0.0"; }};
  // The boot loader hook receives the whole description and sets boot itself, unlike the list
  // hooks, which fill in one record each.
  s().bootloader = [](bmconfig* c) {
    c->boot = AllocBootLoader();
    c->boot->name = "grub2";
  };
  DiscoverConfig(c_);
  ASSERT_EQ(c_->networks.size(), 2u);
  // eth0 was scripted second yet stands at the head, so the list does not keep the order of
  // enumeration.
  EXPECT_EQ(*c_->networks.head()->name, "eth0");
  EXPECT_EQ(c_->networks.head()->owner, c_);
  EXPECT_NE(FindDefaultRoute(c_), nullptr);
  EXPECT_EQ(*c_->boot->name, "grub2");
}

TEST_F(Discover, ByIdNamesRenameDevicesThenPartitions) {
  device* sda = mdtest::AddDev(c_, "/dev/sda", "sda", DEV_DISK, 8, 0, 100);
  sda->idname = "WD-1";
  device* sdb = mdtest::AddDev(c_, "/dev/sdb", "sdb", DEV_DISK, 8, 16, 100);
  sdb->idname = "";
  partition* p = mdtest::AddPart(c_, "/dev/sda1", 1, 0, "83", 8, 1, 10, 0);
  p->idname = "WD-1-part1";
  // The id name of this partition resolves to the path it already has, so it must cause no rename
  // and no message; the expected output has just two lines.
  partition* same = mdtest::AddPart(c_, "/dev/sdc1", 1, 0, "83", 8, 33, 10, 0);
  same->idname = "ST-2-part1";
  // What names the renamed partition follows it: the PV name of its
  // physical volume and the device path of a file system that named it by
  // path (one that named it otherwise keeps that name).
  p->flags |= PART_PV;
  p->pv = AllocPhyVolume();
  p->pv->pvname = "/dev/sda1";
  // Adds a file system linked to p and returns a borrowed pointer, as the description owns the
  // record after the insert. Both file systems share one partition and differ in how they name it.
  auto fs = [&](const char* mount, const char* dev) {
    auto f = AllocFilesystem();
    f->mount_path = mount;
    f->device_path = dev;
    f->part = p;
    return InsertFilesystem(c_, std::move(f));
  };
  filesystem* by_path = fs("/srv", "/dev/sda1");
  filesystem* by_uuid = fs("/var", "UUID=0d3f6b52-6c51-4a0b-9d2e-31b0c1a1e0f7");
  s().by_id = {{"WD-1", "/dev/sdq"}, {"WD-1-part1", "/dev/sdq1"}, {"ST-2-part1", "/dev/sdc1"}, {"", "/dev/sdz"}};
  CaptureStderr();
  ResolveIdNames(c_);
  // The device line comes before the partition line, which fixes the order of the two passes.
  EXPECT_EQ(GetCapturedStderr(),
            "Changing device name /dev/sda to /dev/sdq\nChanging partition name /dev/sda1 to /dev/sdq1\n");
  EXPECT_EQ(*sda->path, "/dev/sdq");
  EXPECT_EQ(*sdb->path, "/dev/sdb");
  EXPECT_EQ(*p->path, "/dev/sdq1");
  EXPECT_EQ(p->pv->pvname, "/dev/sdq1");
  EXPECT_EQ(by_path->device_path, "/dev/sdq1");
  EXPECT_EQ(by_uuid->device_path, "UUID=0d3f6b52-6c51-4a0b-9d2e-31b0c1a1e0f7");
  EXPECT_EQ(same->path, "/dev/sdc1");
}

TEST_F(Discover, ApplyWalksPartitionsThenFilesystems) {
  auto sample = mdtest::MakeSample();
  ApplyConfig(sample.get());
  std::vector<std::string> calls = s().calls;
  // The sample has eight partitions and three file systems. Indexes 0 to 7 are therefore
  // partitions and 8 to 10 file systems, and any device, group or network call would break the
  // count.
  ASSERT_EQ(calls.size(), 8u + 3u);
  EXPECT_EQ(calls.front(), "apply partition /dev/dm-0");
  EXPECT_EQ(calls[7], "apply partition /dev/sdc2");
  EXPECT_EQ(calls[8], "apply filesystem (null)");
  EXPECT_EQ(calls[10], "apply filesystem /boot");
  // The log holds the file system messages on their own, so entry 2 belongs to calls[10] and entry
  // 0 to calls[8], the record without a mount path.
  EXPECT_EQ(s().log[2], "filesystem 241:***boot*** mp:/boot type:ext3 magic:61267");
  EXPECT_EQ(s().log[0], "filesystem 241:****** mp:(null) type:(null) magic:0");

  // Emptied so that the next comparison sees only the three procedures called below. The last of
  // them, ApplyNetworks, walks the routes as well, after the networks.
  s().calls.clear();
  ApplyDevices(sample.get());
  ApplyVolGroups(sample.get());
  ApplyNetworks(sample.get());
  EXPECT_EQ(s().calls, (std::vector<std::string>{"apply device /dev/dm-0", "apply device /dev/md0",
                                                 "apply device /dev/md1", "apply device /dev/sda",
                                                 "apply device /dev/sdb", "apply device /dev/sdc",
                                                 "apply volgroup vg00", "apply volgroup vgempty",
                                                 "apply network eth0", "apply network lo", "apply route 0.0.0.0"}));
}

}  // namespace
