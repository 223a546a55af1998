// zq-test-nsrun
// The partition and LVM side of the Linux layer: the kernel's partition
// list and the device-mapper volumes from fixtures, the LVM display output
// of the Debian 12 tools and of older ones, and the apply steps through
// stand-ins of the LVM tools that record their arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/node_paths.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/vg_linux.h"
#include "tests/mdconfig/os/fixture_machine.h"
#include "tests/mdconfig/os/standins.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The path is built from ZQ_SOURCE_DIR, so the recorded tool output is read from the source tree
// whatever the working directory of the test is.
std::string Fixture(const std::string& name) {
  return zqtest::ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/lvm/" + name);
}

// Drains a DisplayReader over the whole text. One Fields object is passed in for each record and
// copied into the result, so the records stay apart. The column must be that of the tool that
// printed the text, because labels and values are told apart by their position in the line.
std::vector<Fields> Records(const std::string& text, int column) {
  DisplayReader reader(text, column);
  std::vector<Fields> out;
  Fields fields;
  while (reader.NextRecord(&fields)) out.push_back(fields);
  return out;
}

// ---- Display output ----------------------------------------------------------------------

TEST(LvmDisplay, LinesSplitAtTheirColumn) {
  std::string label;
  std::string value;
  ParseDisplayLine("  PV Name               /dev/sda2\n", kPvDisplayColumn, &label, &value);
  EXPECT_EQ(label, "PV Name");
  EXPECT_EQ(value, "/dev/sda2");
  ParseDisplayLine("  Metadata Sequence No  3", kVgDisplayColumn, &label, &value);
  EXPECT_EQ(label, "Metadata Sequence No");
  EXPECT_EQ(value, "3");
  // This label contains spaces and has a single space before its value, so splitting at blanks
  // could not find where it ends. Only the fixed column separates the two here.
  ParseDisplayLine("  LV Creation host, time debian, 2024-03-01", kLvDisplayColumn, &label, &value);
  EXPECT_EQ(label, "LV Creation host, time");
  ParseDisplayLine("   ", kLvDisplayColumn, &label, &value);
  EXPECT_EQ(label, "");
  // A label with nothing but padding after it must give an empty value, not the run of blanks.
  ParseDisplayLine("  System ID             ", kVgDisplayColumn, &label, &value);
  EXPECT_EQ(value, "");
  // Values longer than kDisplayFieldMax are cut without any sign of it; the 100 characters given
  // here come back as exactly that many.
  ParseDisplayLine("  PV UUID               " + std::string(100, 'u'), kPvDisplayColumn, &label, &value);
  EXPECT_EQ(value, std::string(kDisplayFieldMax, 'u'));
  // A line with no gap at the column is still cut there: 24 characters go to the label, even
  // though the text runs on.
  ParseDisplayLine(std::string(100, 'L'), kPvDisplayColumn, &label, &value);
  EXPECT_EQ(label, std::string(24, 'L'));
}

// Units are powers of 1024 whichever way they are written, so "32.00 MB" is 32 * 1048576 =
// 33554432, just as MiB would be. Case does not matter, a single letter is enough, and a leading
// "<" is skipped. Plain bytes, PiB and a number without a unit are refused.
TEST(LvmDisplay, SizesInEveryUnit) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  // Fractional sizes are expected as the truncated product: 8.81 * 1073741824 is 9459665469.44,
  // which becomes 9459665469. Writing the expectation as the same double expression avoids a
  // mismatch from rounding the constant by hand.
  const Case cases[] = {
      {"4.00 MiB", true, 4194304},
      {"512.00 KiB", true, 524288},
      {"32.00 MB", true, 33554432},
      {"8.81 GB", true, static_cast<uint64_t>(8.81 * 1073741824.0)},
      {"<9.54 GiB", true, static_cast<uint64_t>(9.54 * 1073741824.0)},
      {"1.82 TiB", true, static_cast<uint64_t>(1.82 * 1099511627776.0)},
      {"2.00 tib", true, 2199023255552},
      {"16 m", true, 16777216},
      {"7.00 B", false, 0},
      {"1.00 PiB", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"4.00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    // Capturing anew for each case ties a message to the text that caused it, and shows that sizes
    // that parse print nothing.
    CaptureStderr();
    EXPECT_EQ(ParseDisplaySize(c.text, "LV Size", &bytes), c.ok);
    std::string err = GetCapturedStderr();
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
      EXPECT_EQ(err, "");
    } else {
      // A text can fail on its unit or on its number. Either message is accepted, but it must
      // quote the whole input, and the second must also name the field passed in as "LV Size".
      EXPECT_TRUE(err == "Unexpected unit size " + std::string(c.text) + "\n" ||
                  err == "Problem parsing the LV Size: " + std::string(c.text) + "\n")
          << err;
    }
  }
}

TEST(LvmDisplay, PhysicalVolumesOfBothGenerations) {
  auto records = Records(Fixture("pvdisplay-bookworm.txt"), kPvDisplayColumn);
  ASSERT_EQ(records.size(), 2u);
  phyvol pv;
  FillPhyVol(records[1], &pv);
  EXPECT_EQ(*pv.pvname, "/dev/sdb1");
  EXPECT_EQ(*pv.vgname, "vgdata");
  // The extent size of a physical volume is kept as the bare number the tool printed, so its unit
  // depends on the tool: 4 here, but 32768 for the older output, which counts in KByte. Don't
  // compare it with the pesize of a volgroup, which is in bytes.
  EXPECT_EQ(pv.pesize, 4);
  EXPECT_EQ(pv.totalpe, 476931);
  EXPECT_EQ(*pv.pvuuid, "AbCdEf-0123-4567-89ab-cdef-0123-456789");
  EXPECT_EQ(pv.pvsize, 0);  // discovery leaves it

  records = Records(Fixture("pvdisplay-old.txt"), kPvDisplayColumn);
  ASSERT_EQ(records.size(), 1u);
  phyvol old;
  FillPhyVol(records[0], &old);
  EXPECT_EQ(*old.vgname, "VolGroup00");
  EXPECT_EQ(old.pesize, 32768);  // "PE Size (KByte)"
  EXPECT_EQ(old.totalpe, 316);
}

TEST(LvmDisplay, VolumeGroupsTakeTheirExtentSizeInBytes) {
  auto records = Records(Fixture("vgdisplay-bookworm.txt"), kVgDisplayColumn);
  ASSERT_EQ(records.size(), 1u);
  volgroup vg;
  FillVolGroup(records[0], &vg);
  EXPECT_EQ(*vg.name, "vg0");
  // Unlike a phyvol, a volgroup has its extent size converted to bytes: 4 MiB is 4 * 1048576 =
  // 4194304, and the 32 MiB of the older group below is 33554432.
  EXPECT_EQ(vg.pesize, 4194304);
  records = Records(Fixture("vgdisplay-old.txt"), kVgDisplayColumn);
  volgroup old;
  // The number of records is not asserted for this fixture; at() throws if there are none, so the
  // test fails instead of reading past the end of the vector.
  FillVolGroup(records.at(0), &old);
  EXPECT_EQ(*old.name, "VolGroup00");
  EXPECT_EQ(old.pesize, 33554432);
}

TEST(LvmDisplay, LogicalVolumesAndTheLastRecordWithoutItsBlankLine) {
  // Debian 12 names the volume shortly ("LV Name") beside its path; the
  // third record has no blank line after it and is not returned.
  auto records = Records(Fixture("lvdisplay-bookworm-no-trailing-blank.txt"), kLvDisplayColumn);
  ASSERT_EQ(records.size(), 2u);
  logvol lv;
  FillLogVol(records[0], &lv);
  EXPECT_EQ(*lv.lvname, "root");
  EXPECT_EQ(*lv.vgname, "vg0");
  EXPECT_EQ(*lv.lvuuid, "Lk2n3O-aaaa-bbbb-cccc-dddd-eeee-ffffff");
  EXPECT_EQ(*lv.access, "read/write");
  EXPECT_EQ(lv.size, static_cast<uint64_t>(8.54 * 1073741824.0));  // "<8.54 GiB"
  // The extent count is exact, while the size comes from a rounded display. With the 4 MiB extents
  // of vg0, 2185 extents are 8740 MiB or 9164554240 bytes, but "<8.54 GiB" parses to 9169755176.
  // The apply step passes the extents to lvcreate, so the rounding does not reach the new volume.
  EXPECT_EQ(lv.cur_le, 2185);
  EXPECT_EQ(lv.segments, 1);
  EXPECT_EQ(*lv.allocation, "inherit");
  EXPECT_EQ(*lv.readahead, "auto");
  // Major and minor come from one "Block device" value that holds both numbers; a value with only
  // one of them is refused, as a later test shows.
  EXPECT_EQ(lv.major, 254);
  EXPECT_EQ(lv.minor, 0);

  records = Records(Fixture("lvdisplay-old.txt"), kLvDisplayColumn);
  ASSERT_EQ(records.size(), 1u);
  logvol old;
  FillLogVol(records[0], &old);
  // The older tools print a full path as the name, and it is stored unchanged. Code that uses
  // lvname therefore has to cope with both "root" and "/dev/VolGroup00/LogVol00".
  EXPECT_EQ(*old.lvname, "/dev/VolGroup00/LogVol00");
  EXPECT_EQ(old.size, static_cast<uint64_t>(8.81 * 1073741824.0));
  EXPECT_EQ(old.major, 253);
}

TEST(LvmDisplay, ValuesThatDoNotParseKeepTheField) {
  logvol lv;
  // Each field starts with its own non-zero number, so both a reset to zero and a write into the
  // wrong field would show up below.
  lv.cur_le = 7;
  lv.segments = 8;
  lv.major = 9;
  lv.size = 10;
  phyvol pv;
  pv.totalpe = 11;
  CaptureStderr();
  // Each value breaks a different way: no number at all, a letter before the digit, a major
  // without its minor, and a size without number or unit. The Total PE that follows is all digits,
  // but 99999999999 is beyond the 2147483647 that a 32-bit signed integer can hold.
  FillLogVol({{"Current LE", "many"}, {"Segments", "x1"}, {"Block device", "254"}, {"LV Size", "big"}}, &lv);
  FillPhyVol({{"Total PE", "99999999999"}}, &pv);
  EXPECT_EQ(GetCapturedStderr(),
            "Problem parsing the Current LE: many\n"
            "Problem parsing the Segments: x1\n"
            "Problem parsing the Block device: 254\n"
            "Problem parsing the LV Size: big\n"
            "Problem parsing the PE Size: 99999999999\n");
  EXPECT_EQ(lv.cur_le, 7);
  EXPECT_EQ(lv.segments, 8);
  EXPECT_EQ(lv.major, 9);
  EXPECT_EQ(lv.size, 10u);
  EXPECT_EQ(pv.totalpe, 11);
}

// ---- Partitions -----------------------------------------------------------------------------

TEST(LvmPartitions, KernelListWithLargePartitions) {
  auto c = CreateConfig();
  auto disk = AllocDevice();
  disk->path = "/dev/sda";
  // The config takes over the object, and the pointer returned here is what the parsed entry for
  // /dev/sda has to refer to later.
  device* sda = InsertDevice(c.get(), std::move(disk));
  struct Case {
    const char* line;
    bool ok;
    const char* path;
    uint64_t sectors;
  };
  // The kernel list counts blocks of 1 KiB and nsectors counts 512 bytes, so every count doubles:
  // 1610612736 blocks are 3221225472 sectors. The first two results don't fit a signed 32-bit
  // integer, and the first not even an unsigned one.
  const Case cases[] = {
      {"   8        0 4294967296 sda", true, "/dev/sda", 8589934592},    // 4 TiB
      {"   8        1 1610612736 sda1", true, "/dev/sda1", 3221225472},  // 1.5 TiB
      {" 259        0  500107608 nvme0n1", true, "/dev/nvme0n1", 1000215216},
      {" 104        0   71652960 cciss/c0d0", true, "/dev/cciss/c0d0", 143305920},
      {"   8        2 x sda2", false, "", 0},
      {"   8        2", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    partition p;
    EXPECT_EQ(ParsePartitionLine(c.get(), k.line, &p), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(*p.path, k.path);
    EXPECT_EQ(p.nsectors, k.sectors);
    EXPECT_EQ(p.flags, PART_LISTED);
    // A device is attached only when its path equals that of the entry. /dev/sda1 gets none,
    // although /dev/sda is known, so this parser does not work out the parent disk of a partition.
    EXPECT_EQ(p.dev, std::string(k.path) == "/dev/sda" ? sda : nullptr);
  }
}

TEST(LvmPartitions, WalksOverTheKernelListAndTheMapperDirectory) {
  mdtest::FixtureMachine machine;
  ASSERT_TRUE(machine.ok());
  // The title and the blank line under it are passed over, but the malformed line in the middle
  // ends the walk. The valid sda2 entry behind it is therefore missing from the expected list.
  machine.Tables("", "", "Filename\tType\tSize\tUsed\tPriority\n",
                 "major minor  #blocks  name\n\n"
                 "   8        0 4294967296 sda\n"
                 "   8        1 2147483648 sda1\n"
                 "garbage\n"
                 "   8        2 1 sda2\n");
  machine.Node("/dev/mapper/control", 10, 236);
  auto c = CreateConfig();
  // The three calls form one walk: OSSetPartEnt starts it, OSGetPartEnt returns 1 for each entry,
  // and OSEndPartEnt closes it. The position is kept between the calls and not passed as an
  // argument, so two such walks can't be nested.
  OSSetPartEnt();
  std::vector<std::string> paths;
  for (;;) {
    // A fresh partition for each round keeps values of the previous entry from hiding a field that
    // was not filled in.
    partition p;
    if (OSGetPartEnt(c.get(), &p) != 1) break;
    paths.push_back(*p.path + " " + std::to_string(p.major) + ":" + std::to_string(p.minor) + " " +
                    std::to_string(p.nsectors));
  }
  OSEndPartEnt();
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sda 8:0 8589934592", "/dev/sda1 8:1 4294967296"}));

  // Only "control": nothing.
  OSSetMapperPartEnt();
  partition none;
  EXPECT_EQ(OSGetMapperPartEnt(c.get(), &none), 0);
  OSEndMapperPartEnt();

  machine.Node("/dev/dm-0", 254, 0);
  machine.Link("/dev/mapper/vg0-root", "../dm-0");
  // The directory has changed since the last walk, so a new one is started. The entry keeps the
  // path of the link, while its numbers 254:0 are those of the node the link leads to.
  OSSetMapperPartEnt();
  partition p;
  ASSERT_EQ(OSGetMapperPartEnt(c.get(), &p), 1);
  EXPECT_EQ(*p.path, "/dev/mapper/vg0-root");
  EXPECT_EQ(p.major, 254);
  EXPECT_EQ(p.minor, 0);
  EXPECT_EQ(p.flags, PART_LV);
  partition end;
  EXPECT_EQ(OSGetMapperPartEnt(c.get(), &end), 0);
  OSEndMapperPartEnt();
}

TEST(LvmPartitions, DiscoveryThroughTheDisplayCommands) {
  mdtest::FixtureMachine machine;
  ASSERT_TRUE(machine.ok());
  machine.Tables("", "", "Filename\tType\tSize\tUsed\tPriority\n", "major minor  #blocks  name\n\n");
  // Only sda2 gets a node. The pvdisplay fixture also lists /dev/sdb1, and its absence here is
  // what causes the failed stat expected below.
  machine.Node("/dev/sda2", mdtest::kPartMajor, 2);
  machine.Node("/dev/dm-0", 254, 0);
  machine.Node("/dev/dm-1", 254, 1);
  machine.Link("/dev/mapper/vg0-root", "../dm-0");
  // Device-mapper doubles a hyphen that belongs to a name, because a single one separates group
  // and volume. "vg0-swap--1" is thus volume "swap-1" of group "vg0", the name the lookup must
  // arrive at.
  machine.Link("/dev/mapper/vg0-swap--1", "../dm-1");
  machine.Link("/dev/disk/by-id/dm-uuid-LVM_Lk2n3O", "../../dm-0");
  // The display commands of /sbin (= /usr/sbin): each records how it was
  // called and prints its fixture.
  const std::string data = std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/lvm/";
  for (const auto& [tool, fixture] : std::vector<std::pair<std::string, std::string>>{
           {"pvdisplay", "pvdisplay-bookworm.txt"},
           {"vgdisplay", "vgdisplay-bookworm.txt"},
           {"lvdisplay", "lvdisplay-bookworm-no-trailing-blank.txt"}}) {
    // The script appends the variable and its argument count to a file. An exact match with "y 0"
    // and one newline later proves that the tool ran once, without arguments and with the warnings
    // suppressed; a second run would leave a second line.
    machine.Script("/usr/sbin/" + tool, "#!/bin/sh\necho \"$LVM_SUPPRESS_FD_WARNINGS $#\" >> /tmp/" + tool +
                                            ".called\ncat '" + data + fixture + "'\n");
  }
  auto c = CreateConfig();
  CaptureStderr();
  // Groups have to come first: physical and logical volumes are linked to a group that is already
  // in the config. The message about vgdata shows what happens to a volume whose group was not
  // found.
  DiscoverVolGroups(c.get());
  DiscoverPhyVolumes(c.get());
  DiscoverLogVolumes(c.get());
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err,
            "Discovered /dev/sdb1, but can't find the Volume Group vgdata!\n"
            "OSDeviceGetMajMinByName: Can't stat() /dev/sdb1\n");
  for (const char* tool : {"pvdisplay", "vgdisplay", "lvdisplay"}) {
    EXPECT_EQ(zqtest::ReadFile(std::string("/tmp/") + tool + ".called"), "y 0\n") << tool;
  }
  ASSERT_EQ(c->volgroups.size(), 1u);
  volgroup* vg = c->volgroups.head();
  EXPECT_EQ(vg->pesize, 4194304);
  ASSERT_EQ(vg->members.size(), 1u);
  partition* pv = vg->members[0];
  EXPECT_EQ(*pv->path, "/dev/sda2");
  // An exact comparison, not a bit test, so a further flag on the partition would fail it as well.
  EXPECT_EQ(pv->flags, PART_IN_VG | PART_PV);
  ASSERT_NE(pv->pv, nullptr);
  EXPECT_EQ(*pv->pv->pvuuid, "Xg3Sd2-h0Qe-sY5N-ZQ0g-1b3x-Ue6M-4gFeBq");

  // The lookup goes by device number because the volume has several names: the entry is stored as
  // /dev/dm-0, although lvdisplay and the mapper directory call it something else.
  partition* root = FindPartitionByMajMin(c.get(), 254, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(*root->path, "/dev/dm-0");
  ASSERT_NE(root->lv, nullptr);
  EXPECT_EQ(root->lv->vg, vg);
  partition* swap = FindPartitionByMajMin(c.get(), 254, 1);
  ASSERT_NE(swap, nullptr);
  EXPECT_EQ(*swap->lv->lvname, "swap-1");
  // The third volume's record had no closing blank line.
  EXPECT_EQ(c->partitions.size(), 4u);  // sda2, dm-0, dm-1, sdb1

  // The id comes from the by-id link that leads to dm-0, with the "dm-uuid-LVM_" in front of it
  // removed.
  GetPartitionId(root);
  EXPECT_EQ(*root->idname, "Lk2n3O");
}

// ---- Apply -----------------------------------------------------------------------------------

class LvmApply : public testing::Test {
 protected:
  // Builds one group with one physical volume and three logical volumes. The log is deleted first,
  // since the tests compare the whole file. The base directory ends in a slash, which is why the
  // expected backup path reads "/zqvl//nodes/node7/vg0".
  void SetUp() override {
    unlink(kBmLogPath);
    SetBaseDir("/zqvl/");
    snprintf(g_node_name, kNodeNameSize, "%s", "node7");
    config_ = CreateConfig();
    auto v = AllocVolGroup();
    v->name = "vg0";
    vg_ = InsertVolGroup(config_.get(), std::move(v));
    pv_ = Part("/dev/sda2", PART_PV | PART_IN_VG);
    pv_->pv = AllocPhyVolume();
    pv_->pv->pvname = "/dev/sda2";
    pv_->pv->vgname = "vg0";
    pv_->pv->pvuuid = "Xg3Sd2-h0Qe";
    // Restoring the group works through this list, so without the entry no pvremove or pvcreate
    // would be issued for /dev/sda2.
    vg_->members.push_back(pv_);
    for (const char* name : {"root", "swap", "home"}) lvs_.push_back(Lv(name, "vg0"));
  }
  // Ownership moves to the config; the pointer returned is valid only as long as config_ lives.
  // The same holds for vg_, pv_ and the entries of lvs_.
  partition* Part(const std::string& path, uint32_t flags) {
    auto p = AllocPartition();
    p->path = path;
    p->flags = flags;
    return InsertPartition(config_.get(), std::move(p));
  }
  // The path and the link to vg_ are the same whatever vgname is given; only the stored name
  // differs. A test can thus change the name alone and keep a volume that is otherwise complete.
  partition* Lv(const std::string& name, const std::string& vgname) {
    partition* p = Part("/dev/mapper/vg0-" + name, PART_LV);
    p->lv = AllocLogVolume();
    p->lv->lvname = name;
    p->lv->vgname = vgname;
    p->lv->allocation = "inherit";
    p->lv->readahead = "auto";
    p->lv->cur_le = 12;
    p->lv->major = 254;
    // The volume is added to lvs_ only after this call returns, so the size is still the index of
    // the new one: root gets minor 0, swap 1 and home 2.
    p->lv->minor = static_cast<int32_t>(lvs_.size());
    p->lv->vg = vg_;
    return p;
  }

  std::unique_ptr<bmconfig> config_;
  volgroup* vg_ = nullptr;
  partition* pv_ = nullptr;
  std::vector<partition*> lvs_;
};

TEST_F(LvmApply, DryRunRestoresTheGroupOncePerLogicalVolume) {
  SetConfigDryRun(config_.get(), 1);
  // A size other than zero adds --setphysicalvolumesize to pvcreate. With zero the option is left
  // out, and the shown command has two blanks in its place, as the log of the next test shows.
  pv_->pv->pvsize = 9000;
  CaptureStderr();
  for (partition* lv : lvs_) OSApplyPartitionConfig(lv);
  OSApplyPartitionConfig(lvs_[0]);  // in place now
  std::string err = GetCapturedStderr();
  // The order matters: vgcfgrestore looks for the physical volumes by the UUIDs in the backup, so
  // the volume must first be made again with its old UUID. The group is activated last.
  std::string restore =
      "pvremove -ff -y /dev/sda2\n"
      "pvcreate --setphysicalvolumesize 9000  --uuid Xg3Sd2-h0Qe /dev/sda2\n"
      "vgcfgrestore --file /zqvl//nodes/node7/vg0 vg0\n"
      "vgchange -a y vg0\n";
  std::string expected;
  // Builds one full round per volume: the old volume is removed, the group restored, the volume
  // created. The restore block appears in all three rounds, so neither VG_RESTORED nor
  // PART_IN_PLACE on the physical volume keeps it from being repeated.
  for (size_t i = 0; i < lvs_.size(); i++) {
    const char* name = i == 0 ? "root" : i == 1 ? "swap" : "home";
    expected += "OSApplyPartitionConfig: Can't find the device for partition /dev/mapper/vg0-" +
                std::string(name) + "\nlvremove -f " + name + "\n" + restore +
                "lvcreate --alloc inherit --extents 12 --major 254 --minor " + std::to_string(i) +
                " --readahead auto --name " + name + " vg0\n";
  }
  expected += "OSApplyPartitionConfig: partition /dev/mapper/vg0-root already configured\n";
  EXPECT_EQ(err, expected);
  // A dry run shows the commands on stderr but does not log them, so the log holds only commands
  // that were really started.
  EXPECT_EQ(zqtest::ReadFile(kBmLogPath), "");
  // The flags are set in a dry run too. This is what makes the second call for root stop at its
  // "already configured" message.
  EXPECT_TRUE(vg_->flags & VG_RESTORED);
  for (partition* p : lvs_) EXPECT_TRUE(p->flags & PART_IN_PLACE);
  EXPECT_TRUE(pv_->flags & PART_IN_PLACE);
}

TEST_F(LvmApply, CommandsRunByArgvWithEachValueOneWord) {
  mdtest::StandIns tools;
  for (const char* t : {"pvremove", "pvcreate", "vgcfgrestore", "vgchange", "lvremove", "lvcreate"})
    tools.Add(t);
  tools.Exit("lvremove", 5);  // ignored: the steps go on
  CaptureStderr();
  OSApplyPartitionConfig(lvs_[1]);
  GetCapturedStderr();
  EXPECT_EQ(tools.Calls(),
            "lvremove|-f|swap\n"
            "pvremove|-ff|-y|/dev/sda2\n"
            "pvcreate|--uuid|Xg3Sd2-h0Qe|/dev/sda2\n"
            "vgcfgrestore|--file|/zqvl//nodes/node7/vg0|vg0\n"
            "vgchange|-a|y|vg0\n"
            "lvcreate|--alloc|inherit|--extents|12|--major|254|--minor|1|--readahead|auto|--name|swap|vg0\n");
  // The comparison covers the whole log, including the number in front of each command. A change
  // to those numbers in vg_linux has to be carried over to these strings.
  EXPECT_EQ(zqtest::ReadFile(kBmLogPath),
            "vg_linux 473: lvremove -f swap\n"
            "vg_linux 410: pvremove -ff -y /dev/sda2\n"
            "vg_linux 421: pvcreate  --uuid Xg3Sd2-h0Qe /dev/sda2\n"
            "vg_linux 447: vgcfgrestore --file /zqvl//nodes/node7/vg0 vg0\n"
            "vg_linux 450: vgchange -a y vg0\n"
            "vg_linux 491: lvcreate --alloc inherit --extents 12 --major 254 --minor 1 --readahead auto "
            "--name swap "
            "vg0\n");

  // A physical volume on its own.
  tools.ClearCalls();
  // Without PART_IN_VG only the volume itself is remade: pvremove and pvcreate run, but no group
  // is restored.
  partition* solo = Part("/dev/sdc1", PART_PV);
  solo->pv = AllocPhyVolume();
  solo->pv->pvname = "/dev/sdc1";
  solo->pv->pvuuid = "u-1";
  CaptureStderr();
  OSApplyPartitionConfig(solo);
  GetCapturedStderr();
  EXPECT_EQ(tools.Calls(), "pvremove|-ff|-y|/dev/sdc1\npvcreate|--uuid|u-1|/dev/sdc1\n");
}

TEST_F(LvmApply, NamesThatWouldChangeACommandAreRefused) {
  mdtest::StandIns tools;
  for (const char* t : {"pvremove", "pvcreate", "vgcfgrestore", "vgchange", "lvremove", "lvcreate"})
    tools.Add(t);
  // Each bad name would do harm in its own place: this one would lead the backup path out of the
  // node's directory, "-rf" and "--force" would be read as options, and "vg0 x" contains a blank.
  vg_->name = "../../etc/x";
  lvs_[0]->lv->lvname = "-rf";
  lvs_[1]->lv->vgname = "vg0 x";
  pv_->pv->pvname = "--force";
  // These two carry the flag of their kind but no LVM data, so the apply step must notice the
  // missing lv or pv before it uses it.
  partition* bare_lv = Part("/dev/mapper/x", PART_LV);
  partition* bare_pv = Part("/dev/sdz1", PART_PV);
  CaptureStderr();
  OSApplyPartitionConfig(lvs_[0]);
  OSApplyPartitionConfig(lvs_[1]);
  // The group is refused before its members are touched; otherwise pvremove would show up among
  // the recorded calls.
  OSApplyVolGroupConfig(vg_);
  OSApplyPhyVolumeConfig(pv_);
  OSApplyPartitionConfig(bare_lv);
  OSApplyPartitionConfig(bare_pv);
  OSApplyPartitionConfig(nullptr);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Can't get the logical volume from -rf\n"), std::string::npos) << err;
  EXPECT_NE(err.find("OSApplyLogVolumeConfig: vg0 x is not a volume group name\n"), std::string::npos) << err;
  EXPECT_NE(err.find("OSApplyVolGroupConfig: ../../etc/x is not a volume group name; not restored\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("OSApplyPhyVolumeConfig: --force is not a device path; physical volume not made\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("OSApplyLogVolumeConfig() called, but no logical volume info present!\n"),
            std::string::npos);
  EXPECT_NE(err.find("OSApplyPhyVolumeConfig() called, but no physical volume info present!\n"),
            std::string::npos);
  EXPECT_NE(err.find("OSApplyPartitionConfig called with NULL part\n"), std::string::npos);
  // Only the second volume's lvremove had a valid name to run with.
  EXPECT_EQ(tools.Calls(), "lvremove|-f|swap\n");
  EXPECT_NE(zqtest::ReadFile(kBmLogPath)
                .find("vg_linux 461: OSApplyLogVolumeConfig() called, but no logical volume "
                      "info present!\n"),
            std::string::npos);
}

TEST(LvmNames, LvmAlphabet) {
  // Two dots are refused only as the whole name, where they would mean the parent directory;
  // inside a longer name such as "x..y" they are allowed.
  for (const char* ok : {"vg0", "VolGroup00", "a+b_c.d-e", "x..y"}) EXPECT_TRUE(IsLvmName(ok)) << ok;
  for (const char* bad : {"", "-vg", ".", "..", "a/b", "a b", "a*", "a\nb", "ä"})
    EXPECT_FALSE(IsLvmName(bad)) << bad;
  // A full path needs /dev/ in front and then both a group and a volume. "/dev/vg0" fails for want
  // of the volume, and "/etc/vg0/x" for its start.
  EXPECT_TRUE(IsLogVolName("/dev/VolGroup00/LogVol00"));
  EXPECT_FALSE(IsLogVolName("/dev/../etc/passwd"));
  EXPECT_FALSE(IsLogVolName("/dev/vg0"));
  EXPECT_FALSE(IsLogVolName("/etc/vg0/x"));
}

}  // namespace
