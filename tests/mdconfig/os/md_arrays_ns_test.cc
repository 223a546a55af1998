// zq-test-nsrun
// md arrays: their sysfs attributes (fixture tree), the superblocks of their
// members (handcrafted images of each superblock kind), and their re-creation
// through a stand-in for mdadm that records its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/dev_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/uuid_text.h"
#include "runtime/fd.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using zqtest::ReadFile;

// Writes the lowest byte first whatever the host is: 0x11223344 is stored as 44 33 22 11.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A member image of `bytes` with a superblock of the kind at its place.
void MemberImage(const std::string& path, uint64_t bytes, const std::string& kind,
                 const std::string& name = "") {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
  // may report further failures that follow from the first.
  ASSERT_TRUE(fd);
  // Sets the size without writing data. The file reads as zeros, so without a superblock it has no
  // magic number anywhere.
  ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
  if (kind.empty()) return;
  uint64_t s = bytes / 512;
  // Kind 0.90 lies in the last full 64 KiB block: 20483 sectors round down to 20480, less 128
  // gives 20352. Kind 1.0 lies at least 8 KiB before the end on a 4 KiB boundary: 20485 - 16 =
  // 20469, rounded down to 20464. Kind 1.1 is at the start and 1.2 at 4 KiB.
  uint64_t sector = kind == "0.90"  ? (s & ~uint64_t{127}) - 128
                    : kind == "1.0" ? (s - 16) & ~uint64_t{7}
                    : kind == "1.1" ? 0
                                    : 8;
  uint8_t sb[4096] = {};
  PutLe32(sb, kMdMagic);
  if (kind == "0.90") {
    PutLe32(sb + 4, 0);
    PutLe32(sb + 8, 90);
    // The UUID of this format is not contiguous: its first word stands apart from the other three,
    // which start at byte 52. A reader that took 16 bytes from offset 20 would get only the first
    // word right.
    PutLe32(sb + 20, 0x11223344);  // set UUID word 0
    PutLe32(sb + 52, 0x55667788);  // words 1 to 3
    PutLe32(sb + 56, 0x99aabbcc);
    PutLe32(sb + 60, 0xddeeff00);
  } else {
    PutLe32(sb + 4, 1);
    for (int i = 0; i < 16; i++) sb[16 + i] = static_cast<uint8_t>(0xa0 + i);
    // The name field is 32 bytes and has no terminator when it is full, which is the case for one
    // of the names tested. A shorter name is followed by the zeros of the buffer.
    memcpy(sb + 32, name.data(), name.size() < 32 ? name.size() : 32);
  }
  ASSERT_TRUE(WriteAt(fd.get(), sb, sizeof sb, static_cast<off_t>(sector * 512)));
}

class MdArrays : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_.ok());
    config_ = CreateConfig();
    unlink(kBmLogPath);
  }
  // md device `name` of the description, with one member partition per
  // path.
  device* Md(const std::string& name, const std::vector<std::string>& members) {
    // Members are appended in the order given, and mdadm later receives them in that order. The
    // config owns the device and the partitions, so the pointer returned must not outlive config_.
    auto d = AllocDevice();
    d->path = "/dev/" + name;
    d->basename = name;
    d->flags = DEV_LISTED | DEV_MD;
    device* dev = InsertDevice(config_.get(), std::move(d));
    for (const std::string& m : members) {
      auto p = AllocPartition();
      p->path = m;
      AppendMDMember(dev, InsertPartition(config_.get(), std::move(p)));
    }
    return dev;
  }

  mdtest::FixtureMachine m_;
  std::unique_ptr<bmconfig> config_;
  zqtest::TempDir dir_;
};

TEST_F(MdArrays, EverySuperblockKindIsFound) {
  struct Case {
    const char* kind;
    uint64_t bytes;
    const char* name;
    const char* uuid;
  };
  // The extra 3 and 5 sectors make the first two sizes uneven, so that a search that forgets to
  // round down misses the superblock. The last name fills its field completely and must come back
  // without trailing bytes.
  const Case cases[] = {
      {"0.90", 10 * 1024 * 1024 + 3 * 512, "", "11223344:55667788:99aabbcc:ddeeff00"},
      {"1.0", 10 * 1024 * 1024 + 5 * 512, "host:0", "a0a1a2a3:a4a5a6a7:a8a9aaab:acadaeaf"},
      {"1.1", 10 * 1024 * 1024, "host:1", "a0a1a2a3:a4a5a6a7:a8a9aaab:acadaeaf"},
      {"1.2", 10 * 1024 * 1024, "a-name-of-exactly-thirty-two-ch.", "a0a1a2a3:a4a5a6a7:a8a9aaab:acadaeaf"},
  };
  m_.SysMd("md0", "raid1", "0", 65536, 2, {});
  for (const Case& c : cases) {
    std::string member = dir_.file(std::string("member-") + c.kind);
    MemberImage(member, c.bytes, c.kind, c.name);
    device* md = Md("md0", {member});
    CaptureStderr();
    OSGetMDConfig(md);
    EXPECT_EQ(GetCapturedStderr(), "") << c.kind;
    ASSERT_NE(md->md, nullptr);
    EXPECT_EQ(md->md->metadata, c.kind);
    EXPECT_EQ(md->md->name, c.name) << c.kind;
    // Every 1.x kind sets sb1, and that value selects how the UUID is written: version 0.90 prints
    // four 32-bit words, the others their bytes in stored order.
    EXPECT_EQ(md->md->sb1, std::string(c.kind) == "0.90" ? 0 : 1);
    EXPECT_STREQ(md->md->sb1 ? UuidToMd1Text(md->md->uuid) : UuidToMd0Text(md->md->uuid), c.uuid) << c.kind;
    EXPECT_EQ(md->md->level, "raid1");
    EXPECT_EQ(md->md->layout, "0");
    // sysfs gives the chunk size in bytes and the struct holds KiB: 65536 / 1024 = 64.
    EXPECT_EQ(md->md->chunk_size, 64);
    EXPECT_EQ(md->md->raid_disks, 2);
    EXPECT_FALSE(md->flags & DEV_ERROR) << c.kind;
  }
}

TEST_F(MdArrays, Raid5LayoutsGetTheirNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "left-asymmetric"}, {"1", "right-asymmetric"}, {"2", "left-symmetric"}, {"3", "right-symmetric"}};
  for (const auto& [number, name] : cases) EXPECT_EQ(Raid5LayoutName(number), name);
  CaptureStderr();
  // An unknown number is passed on unchanged with a message, while a text that is already a layout
  // name passes silently.
  EXPECT_EQ(Raid5LayoutName("7"), "7");
  EXPECT_EQ(Raid5LayoutName("left-symmetric"), "left-symmetric");
  EXPECT_EQ(GetCapturedStderr(), "Unknown layout value for RAID5: 7\n");

  // Only here does the number turn into a name; the raid1 array of the test before keeps its
  // layout as "0". The chunk of 524288 bytes becomes 512 KiB.
  m_.SysMd("md1", "raid5", "2", 524288, 3, {});
  std::string member = dir_.file("m");
  MemberImage(member, 1 << 20, "1.2", "r5");
  device* md = Md("md1", {member});
  OSGetMDConfig(md);
  EXPECT_EQ(md->md->layout, "left-symmetric");
  EXPECT_EQ(md->md->chunk_size, 512);
  EXPECT_EQ(md->md->raid_disks, 3);
}

TEST_F(MdArrays, ProblemsSetTheErrorBit) {
  struct Case {
    const char* what;
    std::vector<std::string> members;
    std::string err;
  };
  std::string tiny = dir_.file("tiny");
  // One byte short of 64 KiB, the size of the reserved block at the end of a 0.90 member, so the
  // file is refused for its size before any search.
  MemberImage(tiny, 65535, "");
  std::string blank = dir_.file("blank");
  MemberImage(blank, 1 << 20, "");
  // An array without members gets the error bit but no message, so callers have to look at the
  // flag and can't rely on stderr.
  const Case cases[] = {
      {"no members", {}, ""},
      {"member missing",
       {dir_.file("absent")},
       "OSGetMDUUID: Failed to open slave " + dir_.file("absent") + "\n"},
      {"member too small", {tiny}, "OSGetMDUUID: Size of " + tiny + " is too small for an MD device\n"},
  };
  m_.SysMd("md2", "raid1", "0", 0, 2, {});
  for (const Case& c : cases) {
    device* md = Md("md2", c.members);
    CaptureStderr();
    OSGetMDConfig(md);
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.what;
    EXPECT_TRUE(md->flags & DEV_ERROR) << c.what;
    EXPECT_FALSE(md->md->metadata) << c.what;
  }
  // No superblock anywhere: no error, nothing known of the array's identity.
  device* md = Md("md2", {blank});
  OSGetMDConfig(md);
  EXPECT_FALSE(md->flags & DEV_ERROR);
  EXPECT_FALSE(md->md->metadata);
  EXPECT_TRUE(UuidIsNull(md->md->uuid));

  // Unreadable attributes.
  m_.File("/sys/block/md3/md/level", "\n");
  m_.File("/sys/block/md3/md/chunk_size", "big\n");
  m_.File("/sys/block/md3/md/raid_disks", "two\n");
  device* bad = Md("md3", {blank});
  CaptureStderr();
  OSGetMDConfig(bad);
  EXPECT_EQ(GetCapturedStderr(),
            "OSGetMDLevel: Failed to scan /sys/block/md3/md/level\n"
            "OSGetMDLayout: Failed to open /sys/block/md3/md/layout\n"
            "OSGetMDChunk_Size: Failed to scan /sys/block/md3/md/chunk_size\n"
            "OSGetMDRaid_Disks: Failed to scan /sys/block/md3/md/raid_disks\n");
  EXPECT_TRUE(bad->flags & DEV_ERROR);
  EXPECT_EQ(bad->md->level, "");
  EXPECT_FALSE(bad->md->layout);
}

TEST_F(MdArrays, TheSlavesOfSysfsBecomeMembers) {
  // sdb1 is given first but expected second, so the member order does not follow this list. The
  // numbers equal those of the nodes made below, which is how a slave is matched to its path under
  // /dev.
  m_.SysMd("md4", "raid1", "0", 0, 2,
           {{"sdb1", {mdtest::kPartMajor, 17}}, {"sda1", {mdtest::kPartMajor, 1}}});
  m_.Node("/dev/sda1", mdtest::kPartMajor, 1);
  m_.Node("/dev/sdb1", mdtest::kPartMajor, 17);
  // Starts without members, so both entries checked below must have come from sysfs.
  device* md = Md("md4", {});
  GetDeviceSlaves(md);
  ASSERT_EQ(md->md_members.size(), 2u);
  EXPECT_EQ(*md->md_members[0]->path, "/dev/sda1");
  EXPECT_EQ(*md->md_members[1]->path, "/dev/sdb1");
  EXPECT_EQ(md->md_members[1]->minor, 17);
  EXPECT_TRUE(md->md_members[0]->flags & PART_MD_MEMBER);
}

// ---- Re-creating arrays
// ----------------------------------------------------------------------------------------

class MdApply : public MdArrays {
 protected:
  void SetUp() override {
    MdArrays::SetUp();
    std::string path = std::string(ZQ_SOURCE_DIR) + "/testing/mdconfig/bin:" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("ZQ_MDADM_LOG", dir_.file("mdadm.calls").c_str(), 1);
  }
  std::string Calls() { return ReadFile(dir_.file("mdadm.calls")); }
  device* Array(const char* layout, const char* name, int32_t chunk, int32_t sb1) {
    device* md = Md("md0", {"/dev/sda1", "/dev/sdb1"});
    md->md = AllocMDDevice();
    md->md->sb1 = sb1;
    md->md->metadata = sb1 ? "1.2" : "0.90";
    md->md->level = "raid5";
    md->md->raid_disks = 2;
    md->md->chunk_size = chunk;
    md->md->layout = TextFrom(layout);
    md->md->name = TextFrom(name);
    // Sixteen different bytes make the byte order visible: a 1.x array prints them as 00010203,
    // while 0.90 reads each group as a little-endian word and prints 03020100.
    for (int i = 0; i < 16; i++) md->md->uuid[i] = static_cast<uint8_t>(i);
    return md;
  }
};

TEST_F(MdApply, MdadmRecreatesTheArrayFromItsData) {
  device* md = Array("left-symmetric", "host:0", 512, 1);
  CaptureStderr();
  EXPECT_EQ(OSApplyDeviceConfig(md), 0);
  std::string err = GetCapturedStderr();
  // The array is stopped before it is created, since mdadm can't build one on members that are
  // still in use. -R keeps mdadm from asking for confirmation.
  EXPECT_EQ(Calls(),
            "-S|/dev/md0\n"
            "--create|/dev/md0|-R|--chunk|512|--metadata=1.2|--uuid=00010203:04050607:08090a0b:0c0d0e0f|"
            "--level=raid5|--raid-devices=2|--layout|left-symmetric|--name|host:0|/dev/sda1|/dev/sdb1\n");
  EXPECT_NE(err.find("mdadm -S /dev/md0\nmdadm stand-in: -S /dev/md0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("mdadm --create /dev/md0 -R --chunk 512 --metadata=1.2 "
                     "--uuid=00010203:04050607:08090a0b:0c0d0e0f --level=raid5 --raid-devices=2 "
                     "--layout left-symmetric --name host:0 /dev/sda1 /dev/sdb1 \n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(md->flags & DEV_IN_PLACE);
  EXPECT_NE(ReadFile(kBmLogPath).find("dev_linux 741: mdadm -S /dev/md0\n"), std::string::npos);
}

TEST_F(MdApply, OptionsThatAreEmptyAreLeftOut) {
  // Chunk 0, layout "0" and an empty name each stand for "not given". They add no argument at all,
  // while the shown text keeps the blanks around the gaps.
  device* md = Array("0", "", 0, 0);
  CaptureStderr();
  OSApplyMDDeviceConfig(md);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(Calls(),
            "-S|/dev/md0\n"
            "--create|/dev/md0|-R|--metadata=0.90|--uuid=03020100:07060504:0b0a0908:0f0e0d0c|"
            "--level=raid5|--raid-devices=2|/dev/sda1|/dev/sdb1\n");
  EXPECT_NE(err.find("mdadm --create /dev/md0 -R  --metadata=0.90 --uuid=03020100:07060504:0b0a0908:0f0e0d0c "
                     "--level=raid5 --raid-devices=2   /dev/sda1 /dev/sdb1 \n"),
            std::string::npos)
      << err;
}

TEST_F(MdApply, DryRunShowsAndRunsNothingFailuresDoNotStopIt) {
  SetConfigDryRun(config_.get(), 1);
  device* md = Array("2", "n", 64, 1);
  CaptureStderr();
  OSApplyDeviceConfig(md);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(Calls(), "");
  // The members are brought in place between the stop and the create.
  EXPECT_EQ(err.rfind("mdadm -S /dev/md0\n"
                      "OSApplyPartitionConfig: Can't find the device for partition /dev/sda1\n"
                      "OSApplyPartitionConfig: Can't find the device for partition /dev/sdb1\n"
                      "mdadm --create /dev/md0 -R --chunk 64",
                      0),
            0u)
      << err;
  // The flag is set although nothing ran, so within one config a dry run makes any later apply of
  // this device a no-op.
  EXPECT_TRUE(md->flags & DEV_IN_PLACE);
  EXPECT_EQ(ReadFile(kBmLogPath), "");

  CaptureStderr();
  OSApplyDeviceConfig(md);
  EXPECT_EQ(GetCapturedStderr(), "OSApplyDeviceConfig: device /dev/md0 already configured\n");
  // This line is logged even in a dry run, unlike the commands, which left the log empty a moment
  // ago.
  EXPECT_EQ(ReadFile(kBmLogPath), "dev_linux 699: device /dev/md0 is already configured\n");
  CaptureStderr();
  // The step for arrays checks the flag itself, so calling it directly does not bypass the guard
  // of OSApplyDeviceConfig.
  OSApplyMDDeviceConfig(md);
  EXPECT_EQ(GetCapturedStderr(), "OSApplyMDDeviceConfig: device /dev/md0 already configured\n");

  device* bare = Md("md9", {});
  CaptureStderr();
  OSApplyMDDeviceConfig(bare);
  EXPECT_EQ(GetCapturedStderr(), "OSApplyMDDeviceConfig: No MD config data present!\n");
  EXPECT_FALSE(bare->flags & DEV_IN_PLACE);

  // mdadm's exit code is not looked at: the array counts as in place.
  SetConfigDryRun(config_.get(), 0);
  setenv("ZQ_MDADM_EXIT", "1", 1);
  // A new device is needed here, because the first one is already marked as in place and would
  // return before mdadm is started.
  device* failing = Array("0", "", 0, 1);
  CaptureStderr();
  EXPECT_EQ(OSApplyMDDeviceConfig(failing), 0);
  GetCapturedStderr();
  // The environment belongs to the whole process; left set, it would make mdadm fail in tests that
  // run later.
  unsetenv("ZQ_MDADM_EXIT");
  EXPECT_TRUE(failing->flags & DEV_IN_PLACE);
}

}  // namespace
