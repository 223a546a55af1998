// Comparison of a found machine with its saved description, and the mapping
// of new disks onto missing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/compare.h"
#include "testing/mdconfig/fake_os.h"
#include "tests/mdconfig/sample.h"

namespace {

using mdtest::AddDev;
using mdtest::AddPart;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One machine: disk sda (id A1, two partitions) with a file system on sda1,
// and md0 over sda2 with its md data.
struct Machine {
  std::unique_ptr<bmconfig> c = CreateConfig();
  device* sda;
  device* md0;
  partition* p1;
  partition* p2;
  Machine() {
    sda = AddDev(c.get(), "/dev/sda", "sda", DEV_DISK | DEV_LISTED, 8, 0, 1000);
    sda->idname = "A1";
    p1 = AddPart(c.get(), "/dev/sda1", 1, PART_IN_DISK, "83", 8, 1, 400, 2048);
    p2 = AddPart(c.get(), "/dev/sda2", 2, PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 2, 500, 4096);
    AppendDevicePartition(sda, p1);
    AppendDevicePartition(sda, p2);
    md0 = AddDev(c.get(), "/dev/md0", "md0", DEV_MD | DEV_LISTED, 9, 0, 480);
    md0->idname = "MD0";
    AppendMDMember(md0, p2);
    md0->md = AllocMDDevice();
    md0->md->level = "raid1";
    md0->md->layout = "0";
    md0->md->chunk_size = 64;
    md0->md->raid_disks = 2;
    md0->md->metadata = "1.2";
    auto fs = AllocFilesystem();
    fs->mount_path = "/";
    fs->part = p1;
    InsertFilesystem(c.get(), std::move(fs));
  }
};

constexpr uint32_t kSavedDev = DEV_MATCHED_SAVED | DEV_IN_PLACE;
constexpr uint32_t kSavedPart = PART_MATCHED_SAVED | PART_IN_PLACE;

TEST(Compare, MarksWhatIsEqualAndOnlyThat) {
  struct Case {
    const char* what;
    std::function<void(Machine& found, Machine& saved)> change;
    bool sda;  // sda matched on both sides
    bool p1;   // sda1 matched
    bool p2;
    bool md0;
  };
  const Case cases[] = {
      {"equal", [](Machine&, Machine&) {}, true, true, true, true},
      {"saved disk without id", [](Machine&, Machine& s) { s.sda->idname = ""; }, false, true, false, true},
      {"one block bigger", [](Machine& f, Machine&) { f.sda->nblocks++; }, false, true, false, true},
      {"other start", [](Machine& f, Machine&) { f.p2->start++; }, false, true, false, true},
      {"other type", [](Machine& f, Machine&) { f.p2->type = "83"; }, false, true, false, true},
      {"other boot", [](Machine& f, Machine&) { f.p1->boot = 0x80; }, false, false, false, true},
      {"size beyond 32 bits",
       [](Machine& f, Machine& s) {
         f.p2->nsectors = 0x100000000ULL + 500;
         s.p2->nsectors = 500;
       },
       false, true, false, true},
      {"renumbered", [](Machine& f, Machine&) { f.p2->number = 3; }, false, true, false, true},
      {"md level", [](Machine& f, Machine&) { f.md0->md->level = "raid5"; }, true, true, true, false},
      {"md chunk", [](Machine& f, Machine&) { f.md0->md->chunk_size = 128; }, true, true, true, false},
      {"md layout", [](Machine& f, Machine&) { f.md0->md->layout = "2"; }, true, true, true, false},
      {"md without data", [](Machine& f, Machine&) { f.md0->md.reset(); }, true, true, true, false},
      {"md name and uuid do not count",
       [](Machine& f, Machine&) {
         f.md0->md->name = "other";
         f.md0->md->uuid[3] = 9;
         f.md0->md->metadata = "0.90";
       },
       true, true, true, true},
      {"md member count", [](Machine& f, Machine&) { AppendMDMember(f.md0, f.p1); }, true, true, true, false},
  };
  for (const Case& c : cases) {
    Machine found;
    Machine saved;
    c.change(found, saved);
    CompareConfig(found.c.get(), saved.c.get());
    EXPECT_EQ((saved.sda->flags & kSavedDev) == kSavedDev, c.sda) << c.what;
    EXPECT_EQ((found.sda->flags & DEV_MATCHED_FOUND) != 0, c.sda) << c.what;
    EXPECT_FALSE(found.sda->flags & DEV_MATCHED_SAVED) << c.what;
    EXPECT_EQ((saved.p1->flags & kSavedPart) == kSavedPart, c.p1) << c.what;
    EXPECT_EQ((found.p1->flags & PART_MATCHED_FOUND) != 0, c.p1) << c.what;
    EXPECT_EQ((saved.p2->flags & kSavedPart) == kSavedPart, c.p2) << c.what;
    EXPECT_EQ((saved.md0->flags & kSavedDev) == kSavedDev, c.md0) << c.what;
    EXPECT_EQ((found.md0->flags & DEV_MATCHED_FOUND) != 0, c.md0) << c.what;
  }
}

TEST(Compare, LogicalAndPhysicalVolumesMustAgree) {
  auto lvm = [](Machine& m) {
    auto vg = AllocVolGroup();
    vg->name = "vg0";
    vg->pesize = 4194304;
    volgroup* g = InsertVolGroup(m.c.get(), std::move(vg));
    g->members.push_back(m.p2);
    m.p2->flags |= PART_PV;
    m.p2->pv = AllocPhyVolume();
    m.p2->pv->pvname = "/dev/sda2";
    m.p2->pv->vgname = "vg0";
    m.p2->pv->pvuuid = "pv-uuid";
    m.p2->pv->totalpe = 100;
    partition* lv = AddPart(m.c.get(), "/dev/mapper/vg0-root", 0, PART_LV, "", 253, 0, 0, 0);
    lv->lv = AllocLogVolume();
    lv->lv->lvname = "/dev/vg0/root";
    lv->lv->vgname = "vg0";
    lv->lv->size = 1ULL << 33;
    lv->lv->vg = g;
    return lv;
  };
  struct Case {
    const char* what;
    std::function<void(partition* found_lv, Machine& found)> change;
    bool lv;
    bool pv;
  };
  const Case cases[] = {
      {"equal", [](partition*, Machine&) {}, true, true},
      {"lv size", [](partition* lv, Machine&) { lv->lv->size++; }, false, true},
      {"lv without data", [](partition* lv, Machine&) { lv->lv.reset(); }, false, true},
      {"lv major does not count", [](partition* lv, Machine&) { lv->lv->major = 7; }, true, true},
      {"vg extent size", [](partition* lv, Machine&) { lv->lv->vg->pesize = 1; }, false, true},
      {"vg without the lv's group", [](partition* lv, Machine&) { lv->lv->vg = nullptr; }, false, true},
      {"pv uuid", [](partition*, Machine& f) { f.p2->pv->pvuuid = "other"; }, false, false},
  };
  for (const Case& c : cases) {
    Machine found;
    Machine saved;
    partition* flv = lvm(found);
    partition* slv = lvm(saved);
    c.change(flv, found);
    EXPECT_EQ(ComparePartition(flv, slv) == 0, c.lv) << c.what;
    EXPECT_EQ((slv->flags & kSavedPart) == kSavedPart, c.lv) << c.what;
    EXPECT_EQ(ComparePartition(found.p2, saved.p2) == 0, c.pv) << c.what;
  }
  EXPECT_EQ(CompareVolGroup(nullptr, nullptr), 1);
}

TEST(Compare, FileSystemsCompareTheirDiskAndPartition) {
  Machine found;
  Machine saved;
  found.p2->start++;  // the disk differs, its first partition does not
  CompareFilesystems(found.c.get(), saved.c.get());
  EXPECT_FALSE(saved.sda->flags & DEV_MATCHED_SAVED);
  EXPECT_EQ(saved.p1->flags & kSavedPart, kSavedPart);
  EXPECT_TRUE(found.p1->flags & PART_MATCHED_FOUND);
}

// ---- Mapping
// ---------------------------------------------------------------------------------------------------

struct Disk {
  const char* path;
  int64_t blocks;
  uint32_t flags = DEV_DISK | DEV_LISTED;
  const char* id = "";
  const char* base = nullptr;  // the kernel name; by default the path's
};

struct MapCase {
  const char* what;
  std::vector<Disk> saved;
  std::vector<Disk> found;
  std::string err;
  std::vector<std::string> saved_after;  // saved disk paths in list order afterwards
};

std::unique_ptr<bmconfig> Build(const std::vector<Disk>& disks) {
  auto c = CreateConfig();
  for (const Disk& d : disks) {
    std::string path = d.path;
    device* dev =
        AddDev(c.get(), d.path, d.base != nullptr ? d.base : path.substr(5).c_str(), d.flags, 8, 0, d.blocks);
    dev->idname = d.id;
  }
  return c;
}

TEST(Mapping, PairsMissingDisksWithNewOnes) {
  constexpr uint32_t kNew = DEV_DISK | DEV_LISTED;
  const MapCase cases[] = {
      {"more missing than found",
       {{"/dev/sda", 100}, {"/dev/sdb", 200}},
       {{"/dev/sdc", 150, kNew, "C"}},
       "Found unexpected device /dev/sdc (C)\nFound /dev/sdc: 150 blocks\n"
       "Did not find expected device /dev/sda ()\nDid not find expected device /dev/sdb ()\n"
       "Missing /dev/sda: 100 blocks\nMissing /dev/sdb: 200 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sda - /dev/sdc\nReplacing Device /dev/sda with /dev/sdc\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdc", "/dev/sdb"}},
      {"a found disk too small is passed over",
       {{"/dev/sda", 100}},
       {{"/dev/sdc", 50}, {"/dev/sdd", 300}},
       "Found unexpected device /dev/sdc ()\nFound unexpected device /dev/sdd ()\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 300 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Device /dev/sda - /dev/sdd\nReplacing Device /dev/sda with /dev/sdd\n",
       {"/dev/sdd"}},
      {"a found disk of the same name that is too small is no pair",
       {{"/dev/sda", 100}},
       {{"/dev/sda", 50}, {"/dev/sdb", 300}},
       "Found unexpected device /dev/sda ()\nFound unexpected device /dev/sdb ()\n"
       "Found /dev/sda: 50 blocks\nFound /dev/sdb: 300 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sda\nFound disk is too small to replace any Expected disks\n"
       "Device /dev/sda - /dev/sdb\nReplacing Device /dev/sda with /dev/sdb\n",
       {"/dev/sdb"}},
      {"only a too small disk of the same name: unable to map",
       {{"/dev/sda", 100}},
       {{"/dev/sda", 50}},
       "Found unexpected device /dev/sda ()\nFound /dev/sda: 50 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sda\nFound disk is too small to replace any Expected disks\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sda"}},
      {"a missing disk of size 0 uses up no found disk",
       {{"/dev/sda", 0}, {"/dev/sdb", 100}},
       {{"/dev/sdc", 100}},
       "Found unexpected device /dev/sdc ()\nFound /dev/sdc: 100 blocks\n"
       "Did not find expected device /dev/sda ()\nDid not find expected device /dev/sdb ()\n"
       "Missing /dev/sda: 0 blocks\nMissing /dev/sdb: 100 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sda - /dev/sdc\nDevice /dev/sdb - /dev/sdc\nReplacing Device /dev/sdb with /dev/sdc\n",
       {"/dev/sda", "/dev/sdc"}},
      {"equal names pair without renaming",
       {{"/dev/sda", 100}},
       {{"/dev/sda", 200, kNew, "NEW"}},
       "Found unexpected device /dev/sda (NEW)\nFound /dev/sda: 200 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sda\n",
       {"/dev/sda"}},
      {"a found disk that keeps a missing disk's name is not given to another",
       {{"/dev/sda", 100}, {"/dev/sdb", 100}},
       {{"/dev/sdb", 100}},
       "Found unexpected device /dev/sdb ()\nFound /dev/sdb: 100 blocks\n"
       "Did not find expected device /dev/sda ()\nDid not find expected device /dev/sdb ()\n"
       "Missing /dev/sda: 100 blocks\nMissing /dev/sdb: 100 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sdb - /dev/sdb\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sda", "/dev/sdb"}},
      {"a too small found disk whose name a missing disk keeps is not given to another",
       {{"/dev/sdaa", 100}, {"/dev/sdb", 300}},
       {{"/dev/sdb", 200}},
       "Found unexpected device /dev/sdb ()\nFound /dev/sdb: 200 blocks\n"
       "Did not find expected device /dev/sdaa ()\nDid not find expected device /dev/sdb ()\n"
       "Missing /dev/sdaa: 100 blocks\nMissing /dev/sdb: 300 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sdaa - /dev/sdb\n"
       "Not replacing Device /dev/sdaa with /dev/sdb: another expected device keeps that name; both are left "
       "unpaired\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdaa", "/dev/sdb"}},
      {"the name is free when its missing disk is renamed in turn",
       {{"/dev/sdaa", 100}, {"/dev/sdb", 300}},
       {{"/dev/sdb", 200}, {"/dev/sdc", 400}},
       "Found unexpected device /dev/sdb ()\nFound unexpected device /dev/sdc ()\n"
       "Found /dev/sdb: 200 blocks\nFound /dev/sdc: 400 blocks\n"
       "Did not find expected device /dev/sdaa ()\nDid not find expected device /dev/sdb ()\n"
       "Missing /dev/sdaa: 100 blocks\nMissing /dev/sdb: 300 blocks\n"
       "Device /dev/sdaa - /dev/sdb\nReplacing Device /dev/sdaa with /dev/sdb\n"
       "Device /dev/sdb - /dev/sdc\nReplacing Device /dev/sdb with /dev/sdc\n",
       {"/dev/sdb", "/dev/sdc"}},
      {"a pair left out keeps its old name, which undoes the pair that took it",
       {{"/dev/sda", 50}, {"/dev/sdb", 100}, {"/dev/sdd", 500}},
       {{"/dev/sdb", 60}, {"/dev/sdd", 150}},
       "Found unexpected device /dev/sdb ()\nFound unexpected device /dev/sdd ()\n"
       "Found /dev/sdb: 60 blocks\nFound /dev/sdd: 150 blocks\n"
       "Did not find expected device /dev/sda ()\nDid not find expected device /dev/sdb ()\n"
       "Did not find expected device /dev/sdd ()\n"
       "Missing /dev/sda: 50 blocks\nMissing /dev/sdb: 100 blocks\nMissing /dev/sdd: 500 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sda - /dev/sdb\n"
       "Not replacing Device /dev/sda with /dev/sdb: another expected device keeps that name; both are left "
       "unpaired\n"
       "Device /dev/sdb - /dev/sdd\n"
       "Not replacing Device /dev/sdb with /dev/sdd: another expected device keeps that name; both are left "
       "unpaired\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sda", "/dev/sdb", "/dev/sdd"}},
      // Saved devices the pairing never maps block no pair; one left under
      // a name another saved device keeps is renamed out of the way.
      {"a removable medium yields its name to a pair and is renamed",
       {{"/dev/sda", 100}, {"/dev/sdb", 8, DEV_DISK | DEV_REMOVABLE, "CARD"}},
       {{"/dev/sdb", 200, kNew, "NEW"}},
       "Found unexpected device /dev/sdb (NEW)\nFound /dev/sdb: 200 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sdb\nReplacing Device /dev/sda with /dev/sdb\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced/sdb: another expected device "
       "keeps that name\n",
       {"/dev/sdb", "/dev/displaced/sdb"}},
      {"the disk paired with a found disk without id name keeps its name, though later in the list",
       {{"/dev/sda", 8, DEV_DISK | DEV_REMOVABLE, "CARD"}, {"/dev/sdb", 100}},
       {{"/dev/sda", 200}},
       "Found unexpected device /dev/sda ()\nFound /dev/sda: 200 blocks\n"
       "Did not find expected device /dev/sdb ()\nMissing /dev/sdb: 100 blocks\n"
       "Device /dev/sdb - /dev/sda\nReplacing Device /dev/sdb with /dev/sda\n"
       "RenameDisplacedDevices: Renaming Device /dev/sda to /dev/displaced/sda: another expected device "
       "keeps that name\n",
       {"/dev/displaced/sda", "/dev/sda"}},
      {"a name under /dev/displaced that is taken is not taken twice",
       {{"/dev/sda", 100},
        {"/dev/sdb", 8, DEV_DISK | DEV_REMOVABLE, "CARD"},
        {"/dev/displaced/sdb", 8, DEV_DISK | DEV_REMOVABLE, "OLD"}},
       {{"/dev/sdb", 200, kNew, "NEW"}},
       "Found unexpected device /dev/sdb (NEW)\nFound /dev/sdb: 200 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Device /dev/sda - /dev/sdb\nReplacing Device /dev/sda with /dev/sdb\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced2/sdb: another expected device "
       "keeps that name\n",
       {"/dev/displaced/sdb", "/dev/sdb", "/dev/displaced2/sdb"}},
      // As ResolveIdNames leaves it: the saved disk of id C was renamed to
      // /dev/sdb, where C is now, and matched; the missing disk B, which was
      // /dev/sdb, has no replacement. C keeps the name, though later in the
      // list.
      {"a disk renamed after its id name keeps it; the missing disk that had it is renamed",
       {{"/dev/sda", 100, DEV_DISK | DEV_MATCHED_SAVED, "A"},
        {"/dev/sdb", 100, DEV_DISK | DEV_MATCHED_SAVED, "C"},
        {"/dev/sdb", 100, DEV_DISK, "B"}},
       {{"/dev/sda", 100, kNew | DEV_MATCHED_FOUND, "A"}, {"/dev/sdb", 100, kNew | DEV_MATCHED_FOUND, "C"}},
       "Did not find expected device /dev/sdb (B)\nMissing /dev/sdb: 100 blocks\n"
       "There are more disks missing than found!\n"
       "Unable to map all Found drives to Missing Drives\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced/sdb: another expected device "
       "keeps that name\n",
       {"/dev/sda", "/dev/displaced/sdb", "/dev/sdb"}},
      // As ResolveIdNames leaves it when C has also grown: the saved disk of
      // id C is at /dev/sdb under its old kernel name sdc, and unmatched.
      // It pairs with its own disk, and the missing disk B that had the name
      // (and still has the kernel name) gets the new disk. (Of two saved
      // records of one path, the later comes first in the list.)
      {"a disk found by its id keeps its record; the missing one gets the new disk",
       {{"/dev/sda", 100, DEV_DISK | DEV_MATCHED_SAVED, "A"},
        {"/dev/sdb", 100, DEV_DISK, "B"},
        {"/dev/sdb", 100, DEV_DISK, "C", "sdc"}},
       {{"/dev/sda", 100, kNew | DEV_MATCHED_FOUND, "A"},
        {"/dev/sdb", 200, kNew, "C"},
        {"/dev/sdd", 200, kNew, "D"}},
       "Found unexpected device /dev/sdb (C)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdb: 200 blocks\nFound /dev/sdd: 200 blocks\n"
       "Did not find expected device /dev/sdb (C)\nDid not find expected device /dev/sdb (B)\n"
       "Missing /dev/sdb: 100 blocks\nMissing /dev/sdb: 100 blocks\n"
       "Device /dev/sdb - /dev/sdb\nFound Device /dev/sdb as /dev/sdb by its id name C: it keeps its own "
       "layout\n"
       "Device /dev/sdb - /dev/sdd\nReplacing Device /dev/sdb with /dev/sdd\n",
       {"/dev/sda", "/dev/sdb", "/dev/sdd"}},
      {"a disk found by its id under another name moves there, though a missing disk comes first",
       {{"/dev/sda", 100, DEV_DISK, "B"}, {"/dev/sdc", 100, DEV_DISK, "C"}},
       {{"/dev/sdb", 300, kNew, "C"}},
       "Found unexpected device /dev/sdb (C)\nFound /dev/sdb: 300 blocks\n"
       "Did not find expected device /dev/sda (B)\nDid not find expected device /dev/sdc (C)\n"
       "Missing /dev/sda: 100 blocks\nMissing /dev/sdc: 100 blocks\n"
       "There are more disks missing than found!\n"
       "Device /dev/sdc - /dev/sdb\nFound Device /dev/sdc as /dev/sdb by its id name C: it keeps its own "
       "layout\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sda", "/dev/sdb"}},
      // A disk whose own disk is now too small for its record: that disk is
      // said and given to no other, and the record goes on to the list-order
      // pairing like any missing disk's. Here the new disk fits it.
      {"a disk found by its id too small for its record: the record goes to a new disk that fits",
       {{"/dev/sda", 100, DEV_DISK | DEV_MATCHED_SAVED, "A"}, {"/dev/sdb", 200, DEV_DISK, "B"}},
       {{"/dev/sda", 100, kNew | DEV_MATCHED_FOUND, "A"},
        {"/dev/sdb", 150, kNew, "B"},
        {"/dev/sdc", 300, kNew, "C"}},
       "Found unexpected device /dev/sdb (B)\nFound unexpected device /dev/sdc (C)\n"
       "Found /dev/sdb: 150 blocks\nFound /dev/sdc: 300 blocks\n"
       "Did not find expected device /dev/sdb (B)\nMissing /dev/sdb: 200 blocks\n"
       "Device /dev/sdb - /dev/sdb\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name B\n"
       "Device /dev/sdb - /dev/sdc\nReplacing Device /dev/sdb with /dev/sdc\n",
       {"/dev/sda", "/dev/sdc"}},
      // The same with C moved to /dev/sdb by its id name (its kernel name
      // still sdc) and the missing B beside it. Were C, first in the list,
      // to take the new disk, B's record would be left on C's disk: C stays
      // on its own disk, and B takes the new one.
      {"a disk found by its id too small for its record stays there when the record left on it fits the new "
       "disk",
       {{"/dev/sdb", 100, DEV_DISK, "B"}, {"/dev/sdb", 200, DEV_DISK, "C", "sdc"}},
       {{"/dev/sdb", 150, kNew, "C"}, {"/dev/sdd", 300, kNew, "D"}},
       "Found unexpected device /dev/sdb (C)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdb: 150 blocks\nFound /dev/sdd: 300 blocks\n"
       "Did not find expected device /dev/sdb (C)\nDid not find expected device /dev/sdb (B)\n"
       "Missing /dev/sdb: 200 blocks\nMissing /dev/sdb: 100 blocks\n"
       "Device /dev/sdb - /dev/sdb\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name C\n"
       "Device /dev/sdb - /dev/sdd\nReplacing Device /dev/sdb with /dev/sdd\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdb", "/dev/sdd"}},
      // As ResolveIdNames leaves the saved A, B, C when B's disk has come up
      // as sdc and shrunk, and C's is gone: B (kernel name still sdb) is at
      // /dev/sdc, where C is too; B is first in the list. B stays on its own
      // disk and C takes the new one, whichever pass would have given it to
      // B: the list order, or the same kernel name (the new disk is sdb).
      {"a gone disk left on a too small disk's own takes the new disk in list order",
       {{"/dev/sdc", 100, DEV_DISK, "C"}, {"/dev/sdc", 100, DEV_DISK, "B", "sdb"}},
       {{"/dev/sdc", 50, kNew, "B"}, {"/dev/sdd", 300, kNew, "D"}},
       "Found unexpected device /dev/sdc (B)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 300 blocks\n"
       "Did not find expected device /dev/sdc (B)\nDid not find expected device /dev/sdc (C)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B\n"
       "Device /dev/sdc - /dev/sdd\nReplacing Device /dev/sdc with /dev/sdd\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdc", "/dev/sdd"}},
      {"a gone disk left on a too small disk's own takes the new disk under the small one's old name",
       {{"/dev/sdc", 100, DEV_DISK, "C"}, {"/dev/sdc", 100, DEV_DISK, "B", "sdb"}},
       {{"/dev/sdb", 300, kNew, "D"}, {"/dev/sdc", 50, kNew, "B"}},
       "Found unexpected device /dev/sdb (D)\nFound unexpected device /dev/sdc (B)\n"
       "Found /dev/sdb: 300 blocks\nFound /dev/sdc: 50 blocks\n"
       "Did not find expected device /dev/sdc (B)\nDid not find expected device /dev/sdc (C)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B\n"
       "Device /dev/sdc - /dev/sdb\nReplacing Device /dev/sdc with /dev/sdb\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdc", "/dev/sdb"}},
      // The new disk fits B but not C: B keeps it, and C, which no disk
      // fits, is moved off B's disk.
      {"a record left on a too small disk's own that no disk fits is renamed out of the way",
       {{"/dev/sdc", 200, DEV_DISK, "C"}, {"/dev/sdc", 100, DEV_DISK, "B", "sdb"}},
       {{"/dev/sdc", 50, kNew, "B"}, {"/dev/sdd", 150, kNew, "D"}},
       "Found unexpected device /dev/sdc (B)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 150 blocks\n"
       "Did not find expected device /dev/sdc (B)\nDid not find expected device /dev/sdc (C)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 200 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B\n"
       "Device /dev/sdc - /dev/sdd\nReplacing Device /dev/sdc with /dev/sdd\n"
       "Unable to map all Found drives to Missing Drives\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdc to /dev/displaced/sdc: it names found device "
       "/dev/sdc, which has the id name B of another expected device\n",
       {"/dev/sdd", "/dev/displaced/sdc"}},
      // A saved device the pairing never maps, left on B's disk, is moved
      // off it; B keeps the new disk.
      {"a removable medium left on a too small disk's own is renamed out of the way",
       {{"/dev/sdc", 8, DEV_DISK | DEV_REMOVABLE, "CARD"}, {"/dev/sdc", 100, DEV_DISK, "B", "sdb"}},
       {{"/dev/sdc", 50, kNew, "B"}, {"/dev/sdd", 300, kNew, "D"}},
       "Found unexpected device /dev/sdc (B)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 300 blocks\n"
       "Did not find expected device /dev/sdc (B)\nMissing /dev/sdc: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B\n"
       "Device /dev/sdc - /dev/sdd\nReplacing Device /dev/sdc with /dev/sdd\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdc to /dev/displaced/sdc: it names found device "
       "/dev/sdc, which has the id name B of another expected device\n",
       {"/dev/sdd", "/dev/displaced/sdc"}},
      // Two such disks, each with a new disk under its old name: each stays
      // on its own disk in turn, and each record left there takes the new
      // disk under that disk's old name.
      {"two disks too small for their records stay in turn, and each record left takes a new disk",
       {{"/dev/sdc", 100, DEV_DISK, "C"},
        {"/dev/sdc", 100, DEV_DISK, "B", "sdb"},
        {"/dev/sde", 100, DEV_DISK, "E"},
        {"/dev/sde", 100, DEV_DISK, "D", "sdd"}},
       {{"/dev/sdb", 300, kNew, "N1"},
        {"/dev/sdc", 50, kNew, "B"},
        {"/dev/sdd", 300, kNew, "N2"},
        {"/dev/sde", 50, kNew, "D"}},
       "Found unexpected device /dev/sdb (N1)\nFound unexpected device /dev/sdc (B)\n"
       "Found unexpected device /dev/sdd (N2)\nFound unexpected device /dev/sde (D)\n"
       "Found /dev/sdb: 300 blocks\nFound /dev/sdc: 50 blocks\nFound /dev/sdd: 300 blocks\n"
       "Found /dev/sde: 50 blocks\n"
       "Did not find expected device /dev/sdc (B)\nDid not find expected device /dev/sdc (C)\n"
       "Did not find expected device /dev/sde (D)\nDid not find expected device /dev/sde (E)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 100 blocks\nMissing /dev/sde: 100 blocks\n"
       "Missing /dev/sde: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B\n"
       "Device /dev/sde - /dev/sde\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sde for a missing disk: it is expected device /dev/sde by its id name D\n"
       "Device /dev/sdc - /dev/sdb\nReplacing Device /dev/sdc with /dev/sdb\n"
       "Device /dev/sde - /dev/sdd\nReplacing Device /dev/sde with /dev/sdd\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdc", "/dev/sdb", "/dev/sde", "/dev/sdd"}},
      // The same when the new disks' names come in the other order: keeping
      // the second disk frees a new disk before the one the first record
      // took, and the records pair again in list order, the first with it.
      {"a disk kept on its own disk later gives the record left by an earlier one another new disk",
       {{"/dev/sdc", 100, DEV_DISK, "C1"},
        {"/dev/sdc", 100, DEV_DISK, "B1", "sdf"},
        {"/dev/sdd", 100, DEV_DISK, "C2"},
        {"/dev/sdd", 100, DEV_DISK, "B2", "sde"}},
       {{"/dev/sdc", 50, kNew, "B1"},
        {"/dev/sdd", 50, kNew, "B2"},
        {"/dev/sde", 300, kNew, "N2"},
        {"/dev/sdf", 300, kNew, "N1"}},
       "Found unexpected device /dev/sdc (B1)\nFound unexpected device /dev/sdd (B2)\n"
       "Found unexpected device /dev/sde (N2)\nFound unexpected device /dev/sdf (N1)\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 50 blocks\nFound /dev/sde: 300 blocks\n"
       "Found /dev/sdf: 300 blocks\n"
       "Did not find expected device /dev/sdc (B1)\nDid not find expected device /dev/sdc (C1)\n"
       "Did not find expected device /dev/sdd (B2)\nDid not find expected device /dev/sdd (C2)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 100 blocks\nMissing /dev/sdd: 100 blocks\n"
       "Missing /dev/sdd: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B1\n"
       "Device /dev/sdd - /dev/sdd\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdd for a missing disk: it is expected device /dev/sdd by its id name B2\n"
       "Device /dev/sdc - /dev/sde\nReplacing Device /dev/sdc with /dev/sde\n"
       "Device /dev/sdd - /dev/sdf\nReplacing Device /dev/sdd with /dev/sdf\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdc", "/dev/sde", "/dev/sdd", "/dev/sdf"}},
      // The first record left (size 0) takes no disk, so B1 keeps its new
      // disk and the pairing tried without it is taken back whole (there C2
      // had B1's new disk); then B2 stays and C2 takes B2's new disk. C1 is
      // moved off B1's disk.
      {"a disk kept on its own disk for a record that takes no disk is given back its new disk",
       {{"/dev/sdc", 0, DEV_DISK, "C1"},
        {"/dev/sdc", 100, DEV_DISK, "B1", "sdf"},
        {"/dev/sdd", 100, DEV_DISK, "C2"},
        {"/dev/sdd", 100, DEV_DISK, "B2", "sde"}},
       {{"/dev/sdc", 50, kNew, "B1"},
        {"/dev/sdd", 50, kNew, "B2"},
        {"/dev/sde", 300, kNew, "N2"},
        {"/dev/sdf", 300, kNew, "N1"}},
       "Found unexpected device /dev/sdc (B1)\nFound unexpected device /dev/sdd (B2)\n"
       "Found unexpected device /dev/sde (N2)\nFound unexpected device /dev/sdf (N1)\n"
       "Found /dev/sdc: 50 blocks\nFound /dev/sdd: 50 blocks\nFound /dev/sde: 300 blocks\n"
       "Found /dev/sdf: 300 blocks\n"
       "Did not find expected device /dev/sdc (B1)\nDid not find expected device /dev/sdc (C1)\n"
       "Did not find expected device /dev/sdd (B2)\nDid not find expected device /dev/sdd (C2)\n"
       "Missing /dev/sdc: 100 blocks\nMissing /dev/sdc: 0 blocks\nMissing /dev/sdd: 100 blocks\n"
       "Missing /dev/sdd: 100 blocks\n"
       "Device /dev/sdc - /dev/sdc\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdc for a missing disk: it is expected device /dev/sdc by its id name B1\n"
       "Device /dev/sdd - /dev/sdd\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdd for a missing disk: it is expected device /dev/sdd by its id name B2\n"
       "Device /dev/sdc - /dev/sdf\nReplacing Device /dev/sdc with /dev/sdf\n"
       "Device /dev/sdc - /dev/sde\n"
       "Device /dev/sdd - /dev/sde\nReplacing Device /dev/sdd with /dev/sde\n"
       "Unable to map all Found drives to Missing Drives\n"
       "RenameDisplacedDevices: Renaming Device /dev/sdc to /dev/displaced/sdc: it names found device "
       "/dev/sdc, which has the id name B1 of another expected device\n",
       {"/dev/sdf", "/dev/displaced/sdc", "/dev/sdd", "/dev/sde"}},
      // B's own disk is under its own name and C's name is no disk's: B's
      // taking the new disk leaves no record on another's disk, and stands.
      {"a disk found by its id too small for its record keeps the new disk when nothing is left on its own",
       {{"/dev/sdb", 100, DEV_DISK, "B"}, {"/dev/sdc", 100, DEV_DISK, "C"}},
       {{"/dev/sdb", 50, kNew, "B"}, {"/dev/sdd", 300, kNew, "D"}},
       "Found unexpected device /dev/sdb (B)\nFound unexpected device /dev/sdd (D)\n"
       "Found /dev/sdb: 50 blocks\nFound /dev/sdd: 300 blocks\n"
       "Did not find expected device /dev/sdb (B)\nDid not find expected device /dev/sdc (C)\n"
       "Missing /dev/sdb: 100 blocks\nMissing /dev/sdc: 100 blocks\n"
       "Device /dev/sdb - /dev/sdb\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name B\n"
       "Device /dev/sdb - /dev/sdd\nReplacing Device /dev/sdb with /dev/sdd\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sdd", "/dev/sdc"}},
      // A new disk came up under the kernel name C had: it stands for C,
      // which moves there from where its by-id name had put it.
      {"a disk found by its id too small for its record pairs with a new disk of its old kernel name",
       {{"/dev/sdb", 200, DEV_DISK, "C", "sdc"}},
       {{"/dev/sdb", 150, kNew, "C"}, {"/dev/sdc", 300, kNew, "D"}},
       "Found unexpected device /dev/sdb (C)\nFound unexpected device /dev/sdc (D)\n"
       "Found /dev/sdb: 150 blocks\nFound /dev/sdc: 300 blocks\n"
       "Did not find expected device /dev/sdb (C)\nMissing /dev/sdb: 200 blocks\n"
       "Device /dev/sdb - /dev/sdb\nFound disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name C\n"
       "Device /dev/sdb - /dev/sdc\nReplacing Device /dev/sdb with /dev/sdc\n",
       {"/dev/sdc"}},
      // The saved card reader's medium now comes up as a fixed disk: it is
      // the reader's, not a replacement for the missing data disk.
      {"a found disk with the id of a saved device the pairing never maps is not offered",
       {{"/dev/sda", 100}, {"/dev/sdb", 8, DEV_DISK | DEV_REMOVABLE, "CARD"}},
       {{"/dev/sdb", 200, kNew, "CARD"}},
       "Found unexpected device /dev/sdb (CARD)\nFound /dev/sdb: 200 blocks\n"
       "Did not find expected device /dev/sda ()\nMissing /dev/sda: 100 blocks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name CARD\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/sda", "/dev/sdb"}},
      {"removable media, md arrays, holders and matched disks are not offered",
       {{"/dev/sda", 100, DEV_DISK | DEV_MATCHED_SAVED}, {"/dev/sdb", 100}, {"/dev/md0", 100, DEV_MD}},
       {{"/dev/sda", 100, kNew | DEV_MATCHED_FOUND},
        {"/dev/sdc", 900, kNew | DEV_REMOVABLE},
        {"/dev/md1", 900, DEV_MD | DEV_DISK},
        {"/dev/dm-0", 900, DEV_HOLDER | DEV_DISK},
        {"/dev/sdd", 900, DEV_LISTED}},
       "Did not find expected device /dev/sdb ()\nMissing /dev/sdb: 100 blocks\n"
       "There are more disks missing than found!\n"
       "Unable to map all Found drives to Missing Drives\n",
       {"/dev/md0", "/dev/sda", "/dev/sdb"}},
  };
  for (const MapCase& c : cases) {
    auto saved = Build(c.saved);
    auto found = Build(c.found);
    std::map<const device*, std::string> id_before;
    for (const device* d : saved->devices) id_before[d] = *d->idname;
    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.what;
    std::vector<std::string> after;
    for (device* d : saved->devices) after.push_back(*d->path);
    EXPECT_EQ(after, c.saved_after) << c.what;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end()) << c.what << ": a name held twice";
    // No saved disk ends under the name of a found disk that has another
    // saved disk's id name (as the mapping found them).
    for (const device* d : saved->devices) {
      const device* f = FindDeviceByPath(found.get(), d->path->c_str());
      if (f == nullptr || TextEmpty(f->idname) || id_before[d] == *f->idname) continue;
      for (const auto& [other, id] : id_before) {
        EXPECT_FALSE(other != d && id == *f->idname)
            << c.what << ": " << *d->path << " is the disk of " << id;
      }
    }
    std::vector<std::string> found_after;
    for (device* d : found->devices) found_after.push_back(*d->path);
    std::vector<std::string> found_before;
    for (const Disk& d : c.found) found_before.push_back(d.path);
    std::sort(found_before.begin(), found_before.end());
    EXPECT_EQ(found_after, found_before) << c.what << ": the found description never changes";
  }
}

// A disk of the description at path, with its kernel name, id name and
// size, and the partition of that number under the kernel's name for it
// (none for 0).
device* IdDisk(bmconfig* c, const std::string& path, const std::string& base, const std::string& id,
               int64_t blocks, int number) {
  device* d = AddDev(c, path.c_str(), base.c_str(), DEV_DISK | DEV_LISTED, 8, 0, blocks);
  d->idname = id;
  if (number != 0) {
    std::string part = path + std::to_string(number);
    AppendDevicePartition(d, AddPart(c, part.c_str(), number, PART_IN_DISK, "83", 8, number, 10, 2048));
  }
  return d;
}

// "<prefix>NNN", the k-th of a generated layout's numbered names, and the
// device path under /dev of that name.
std::string NumberedName(const char* prefix, int k) {
  char text[16];
  snprintf(text, sizeof text, "%s%03d", prefix, k);
  return text;
}
std::string NumberedDev(const char* prefix, int k) { return "/dev/" + NumberedName(prefix, k); }

// What RenameDisplacedDevices says of the saved disk /dev/<name>, with its
// partition 1, left under the name of the found disk there, which has the
// id name B-<k> of another saved disk.
std::string DisplacedOffB(const std::string& name, int k) {
  return "RenameDisplacedDevices: Renaming Device /dev/" + name + " to /dev/displaced/" + name +
         ": it names found device /dev/" + name + ", which has the id name B-" + std::to_string(k) +
         " of another expected device\nRenameDisplacedDevices: Renaming Partition /dev/" + name +
         "1 to /dev/displaced/" + name + "1\n";
}

// What the mapping said from its first "Device /dev/" line on, or all of it
// when it said none.
std::string FromFirstDevice(const std::string& err) {
  size_t from = err.find("Device /dev/");
  return from == std::string::npos ? err : err.substr(from);
}

// The layout of "two disks too small for their records stay in turn" on
// many disks: for each k, B_k's disk has come up under the name of C_k (C_k's
// disk is gone) and shrunk below B_k's record, and a new disk has come up
// under B_k's old kernel name. Every B_k stays on its own disk, each with its
// partition following it, and the records C_k, in list order, take the new
// disks in list order, whichever order their names come in; the one saved
// disk found in place is left alone. Each B_k is kept on its own disk in
// turn: 300 turns, in either order.
TEST(Mapping, ManyDisksTooSmallForTheirRecordsEachLeaveTheNewDisksToTheRecordsLeftThere) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "new disks' names in the other order" : "new disks' names in the same order");
    const int kGroups = 300;
    auto saved = CreateConfig();
    auto found = CreateConfig();
    auto disk = IdDisk;
    device* root = disk(saved.get(), "/dev/sda", "sda", "ROOT", 1000, 1);
    disk(found.get(), "/dev/sda", "sda", "ROOT", 1000, 1);
    for (int k = 0; k < kGroups; k++) {
      char old_name[16];  // B's old kernel name: the new disk's
      char now_name[16];  // C's name: now B's disk's
      snprintf(old_name, sizeof old_name, "g%03db", reversed ? kGroups - 1 - k : k);
      snprintf(now_name, sizeof now_name, "g%03dc", k);
      std::string now = std::string("/dev/") + now_name;
      std::string n = std::to_string(k);
      disk(saved.get(), now, now_name, "C-" + n, 1000, 1);
      disk(saved.get(), now, old_name, "B-" + n, 1000, 2);
      disk(found.get(), now, now_name, "B-" + n, 500, 2);
      disk(found.get(), std::string("/dev/") + old_name, old_name, "N-" + n, 2000, 1);
    }
    CompareConfig(found.get(), saved.get());
    std::vector<std::pair<device*, std::string>> records_left;  // C_k, in list order
    std::vector<const device*> kept;                            // B_k, in list order
    std::vector<std::string> new_disks;                         // in list order
    for (device* d : saved->devices) {
      if (d->idname->rfind("C-", 0) == 0) records_left.push_back({d, *d->path});
      if (d->idname->rfind("B-", 0) == 0) kept.push_back(d);
    }
    for (const device* f : found->devices) {
      if (f->idname->rfind("N-", 0) == 0) new_disks.push_back(*f->path);
    }
    ASSERT_EQ(records_left.size(), new_disks.size());

    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();

    // What the mapping says, from "Device" on: each B_k's own disk said too
    // small, then each C_k with its new disk, its partition following.
    std::string said;
    for (const device* b : kept) {
      said += "Device " + *b->path + " - " + *b->path +
              "\nFound disk is too small to replace any Expected disks\n"
              "Not offering Device " +
              *b->path + " for a missing disk: it is expected device " + *b->path + " by its id name " +
              *b->idname + "\n";
    }
    for (size_t k = 0; k < records_left.size(); k++) {
      const std::string& was = records_left[k].second;
      said += "Device " + was + " - " + new_disks[k] + "\nReplacing Device " + was + " with " + new_disks[k] +
              "\nReplacing Partition " + was + "1 with " + new_disks[k] + "1\n";
    }
    said += "Unable to map all Found drives to Missing Drives\n";
    size_t from = err.find("Device /dev/");
    ASSERT_NE(from, std::string::npos) << err;
    EXPECT_EQ(err.substr(from), said);

    for (size_t k = 0; k < records_left.size(); k++) EXPECT_EQ(records_left[k].first->path, new_disks[k]);
    for (const device* b : kept) {
      EXPECT_EQ(b->partitions.front()->path, *b->path + "2");
      const device* f = FindDeviceByPath(found.get(), b->path->c_str());
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->idname, b->idname);
    }
    EXPECT_EQ(root->path, "/dev/sda");
  }
}

// For each k, B_k's disk has come up, shrunk below B_k's record, under the
// name of C_k, whose disk is gone, and a new disk N_k has come up under a
// name of its own. The Bs' sizes rise in steps of 2 blocks and each N_k is 2
// blocks larger than B_k, so that it fits B_k and B_k+1; the Bs come first
// in list order. The Bs take the new disks, and keeping a B on its own disk
// moves every B after it onto the new disk before its own and frees the
// last: the keeps walk the whole pass. Line for line:
//   - graded: a missing disk X listed between the Bs and the Cs, as large as
//     the last new disk, takes it; no C does, every keep is taken back;
//   - blocked: the Cs are larger than every new disk; every keep is taken
//     back;
//   - withhold: a saved disk in place (found under another name by its id
//     name) keeps the last new disk's name: B_last's pair is withheld, and
//     so is a C's; every keep is taken back;
//   - stands: the Cs fit the last new disk; keeping B_0 stands (C_0 takes
//     it, each other B the new disk before its own), and every later keep
//     is taken back.
// Whatever stands, each C left on its B's disk is moved out of the way.
TEST(Mapping, RecordsLeftOnShrunkDisksAmongPairsOfRisingSizes) {
  const int kGroups = 120;
  const int64_t kLargest = 10000 + 2 * (kGroups - 1) + 2;  // N_last
  for (const char* shape : {"graded", "blocked", "withhold", "stands"}) {
    SCOPED_TRACE(shape);
    std::string layout = shape;
    auto saved = CreateConfig();
    auto found = CreateConfig();
    auto disk = [](bmconfig* c, const std::string& name, const std::string& id, int64_t blocks, bool part) {
      IdDisk(c, "/dev/" + name, name, id, blocks, part ? 1 : 0);
    };
    auto name = [](char letter, int k) {
      char text[16];
      snprintf(text, sizeof text, "%c%03d", letter, k);
      return std::string(text);
    };
    disk(saved.get(), "sda", "ROOT", 1000, true);
    disk(found.get(), "sda", "ROOT", 1000, true);
    for (int k = 0; k < kGroups; k++) {
      std::string n = std::to_string(k);
      disk(saved.get(), name('b', k), "B-" + n, 10000 + 2 * k, true);
      disk(saved.get(), name('c', k), "C-" + n, layout == "blocked" ? 2 * kLargest : 10000, true);
      disk(found.get(), name('c', k), "B-" + n, 500, false);
      disk(found.get(), name('n', k), "N-" + n, 10000 + 2 * k + 2, false);
    }
    if (layout == "graded") disk(saved.get(), "bx", "X", kLargest, true);
    if (layout == "withhold") {
      disk(saved.get(), name('n', kGroups - 1), "H", 777, false);
      disk(found.get(), "h", "H", 777, false);
    }
    CompareConfig(found.get(), saved.get());
    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();

    // What the mapping says, from "Device" on.
    const int last = kGroups - 1;
    auto dev = [&](char letter, int k) { return "/dev/" + name(letter, k); };
    std::string said;
    for (int k = 0; k < kGroups; k++) {
      said += "Device " + dev('b', k) + " - " + dev('c', k) +
              "\nFound disk is too small to replace any Expected disks\n"
              "Not offering Device " +
              dev('c', k) + " for a missing disk: it is expected device " + dev('b', k) +
              " by its id name B-" + std::to_string(k) + "\n";
      // A B left unpaired: its partition follows its disk.
      if ((layout == "withhold" && k == last) || (layout == "stands" && k == 0)) {
        said += "Replacing Partition " + dev('b', k) + "1 with " + dev('b', k) + "p1\n";
      }
    }
    auto replaced = [&](const std::string& was, const std::string& now) {
      said += "Device " + was + " - " + now + "\nReplacing Device " + was + " with " + now +
              "\nReplacing Partition " + was + "1 with " + now + "p1\n";
    };
    for (int k = 0; k < kGroups; k++) {
      if (layout == "stands") {
        if (k > 0) replaced(dev('b', k), dev('n', k - 1));
      } else if (layout == "withhold" && k == last) {
        said += "Device " + dev('b', k) + " - " + dev('n', k) + "\nNot replacing Device " + dev('b', k) +
                " with " + dev('n', k) +
                ": another expected device keeps that name; both are left unpaired\n";
      } else {
        replaced(dev('b', k), dev('n', k));
      }
    }
    if (layout == "stands") replaced(dev('c', 0), dev('n', last));
    said += "Unable to map all Found drives to Missing Drives\n";
    for (int k = layout == "stands" ? 1 : 0; k < kGroups; k++) said += DisplacedOffB(name('c', k), k);
    EXPECT_EQ(FromFirstDevice(err), said);
  }
}

// Keeps behind a disk that ends the list-order pass, and keeps that stand
// among withheld pairs, line for line:
//   - unblock: a missing disk L listed first, larger than every new disk N
//     but the disks F under the Bs' old kernel names, which the Bs take by
//     name; behind L, missing disks G of rising sizes, each fitting the next
//     N. Each B's record is under the name of its shrunk disk, where C was,
//     and C is larger than every disk. Keeping a B frees its F: L takes it
//     and the Gs the Ns behind it, C gets nothing, and every keep is taken
//     back. L ends the pass.
//   - twoblocks: the same with a second such disk half-way down the Gs.
//   - freedlate: the same as unblock with the Fs' names after the Ns': L
//     takes the F a keep frees, after every N, and the Gs get nothing.
//   - standing: B and C of one size, new disks E of that size, and after
//     them new disks under the names of saved disks in place H (found under
//     other names by their id names): the Bs take the Es and the Cs the
//     others, withheld. Every keep stands, the C left on the kept B's disk
//     taking the last E, so that the Cs end on the Es; three missing disks D
//     after the Cs end on disks under the Hs' names, withheld.
TEST(Mapping, KeepsBehindADiskThatEndsThePassAndKeepsThatStandAmongWithheldPairs) {
  const int kGroups = 40;
  const int64_t kLarge = 1000000;
  for (const char* shape : {"unblock", "twoblocks", "freedlate", "standing"}) {
    SCOPED_TRACE(shape);
    std::string layout = shape;
    auto saved = CreateConfig();
    auto found = CreateConfig();
    auto disk = IdDisk;
    const char* f = layout == "freedlate" ? "zb" : "b";  // the Fs' names, the Bs' old kernel names
    disk(saved.get(), "/dev/sda", "sda", "ROOT", 1000, true);
    disk(found.get(), "/dev/sda", "sda", "ROOT", 1000, true);
    if (layout == "standing") {
      for (int k = 0; k < kGroups; k++) {
        std::string n = std::to_string(k);
        disk(saved.get(), NumberedDev("b", k), NumberedName("b", k), "B-" + n, 10000, true);
        disk(saved.get(), NumberedDev("c", k), NumberedName("c", k), "C-" + n, 10000, true);
        disk(found.get(), NumberedDev("c", k), NumberedName("c", k), "B-" + n, 500, false);
        disk(found.get(), NumberedDev("e", k), NumberedName("e", k), "E-" + n, 10000, false);
        disk(saved.get(), NumberedDev("h", k), NumberedName("h", k), "H-" + n, 777, false);
        disk(found.get(), NumberedDev("y", k), NumberedName("y", k), "H-" + n, 777, false);
        disk(found.get(), NumberedDev("h", k), NumberedName("h", k), "N-" + n, 10000, false);
      }
      for (int k = 0; k < 3; k++)
        disk(saved.get(), NumberedDev("d", k), NumberedName("d", k), "D-" + std::to_string(k), 10000, true);
    } else {
      disk(saved.get(), "/dev/aa", "aa", "L", kLarge, true);
      if (layout == "twoblocks")
        disk(saved.get(), NumberedDev("ag", kGroups / 2) + "z", "agz", "L2", kLarge, true);
      for (int k = 0; k < kGroups; k++) {
        std::string n = std::to_string(k);
        disk(saved.get(), NumberedDev("ag", k), NumberedName("ag", k), "G-" + n, 10000 + 2 * k, true);
        disk(saved.get(), NumberedDev("c", k), NumberedName("c", k), "C-" + n, 2 * kLarge, true);
        disk(saved.get(), NumberedDev("c", k), NumberedName(f, k), "B-" + n, 1000, true);
        disk(found.get(), NumberedDev("c", k), NumberedName("c", k), "B-" + n, 500, false);
        disk(found.get(), NumberedDev(f, k), NumberedName(f, k), "F-" + n, kLarge, false);
        disk(found.get(), NumberedDev("n", k), NumberedName("n", k), "N-" + n, 10000 + 2 * k + 2, false);
      }
    }
    CompareConfig(found.get(), saved.get());
    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();

    // What the mapping says, from "Device" on.
    std::string said;
    auto replaced = [&](const std::string& was, const std::string& now) {
      said += "Device " + was + " - " + now + "\nReplacing Device " + was + " with " + now +
              "\nReplacing Partition " + was + "1 with " + now + "p1\n";
    };
    for (int k = 0; k < kGroups; k++) {
      std::string own = NumberedDev("c", k);
      std::string b = layout == "standing" ? NumberedDev("b", k) : own;
      said += "Device " + b + " - " + own +
              "\nFound disk is too small to replace any Expected disks\n"
              "Not offering Device " +
              own + " for a missing disk: it is expected device " + b + " by its id name B-" +
              std::to_string(k) + "\n";
      // A B left unpaired: its partition follows its disk.
      if (layout == "standing") said += "Replacing Partition " + b + "1 with " + b + "p1\n";
    }
    if (layout == "standing") {
      for (int k = 0; k < kGroups; k++) replaced(NumberedDev("c", k), NumberedDev("e", k));
      for (int k = 0; k < 3; k++) {
        said += "Device " + NumberedDev("d", k) + " - " + NumberedDev("h", k) + "\nNot replacing Device " +
                NumberedDev("d", k) + " with " + NumberedDev("h", k) +
                ": another expected device keeps that name; both are left unpaired\n";
      }
    } else {
      for (int k = 0; k < kGroups; k++) replaced(NumberedDev("c", k), NumberedDev(f, k));
      for (int k = 0; k < kGroups; k++) {
        said += "Device /dev/aa - " + NumberedDev("n", k) +
                "\nFound disk is too small to replace any Expected disks\n";
      }
    }
    said += "Unable to map all Found drives to Missing Drives\n";
    for (int k = 0; layout != "standing" && k < kGroups; k++) said += DisplacedOffB(NumberedName("c", k), k);
    EXPECT_EQ(FromFirstDevice(err), said);
  }
}

// Keeps that stand among pairs withheld because missing disks keep the new
// disks' names, line for line. For each k, B_k's disk has come up, shrunk,
// under the name of C_k (B's record under that name, as ResolveIdNames
// leaves it), C_k's disk is gone, and a new disk N_k has come up under B_k's
// old kernel name, which B_k takes by name; missing disks W_k, with new
// disks under the names of W_1 on (kernel names of their own), and a saved
// disk in place under /dev/keep with a new disk under that name too. The Cs
// take the disk under /dev/keep and those under the Ws' names, withheld;
// every keep stands, its C taking its N, and moves every pair after it:
//   - kept: the Ws end on the disks under their own names, W_0 on the one
//     under /dev/keep, withheld;
//   - left: a new disk V under a name of its own comes after /dev/keep: W_1
//     takes it and leaves its name, W_2 takes W_1's, and so on, none
//     withheld.
TEST(Mapping, KeepsThatStandAmongPairsWithheldForNamesMissingDisksKeep) {
  for (int groups : {1, 2, 40}) {
    for (const char* shape : {"kept", "left"}) {
      std::string layout = shape;
      SCOPED_TRACE(layout + " " + std::to_string(groups));
      auto saved = CreateConfig();
      auto found = CreateConfig();
      auto disk = IdDisk;
      const int64_t kBlocks = 2000000;
      disk(saved.get(), "/dev/sda", "sda", "ROOT", 1000, true);
      disk(found.get(), "/dev/sda", "sda", "ROOT", 1000, true);
      for (int k = 0; k < groups; k++) {
        std::string n = std::to_string(k);
        disk(saved.get(), NumberedDev("c", k), NumberedName("c", k), "C-" + n, kBlocks, true);
        disk(saved.get(), NumberedDev("c", k), NumberedName("b", k), "B-" + n, kBlocks, true);
        disk(found.get(), NumberedDev("c", k), NumberedName("c", k), "B-" + n, kBlocks / 2, false);
        disk(found.get(), NumberedDev("b", k), NumberedName("b", k), "N-" + n, kBlocks * 3 / 2, false);
        disk(saved.get(), NumberedDev("w", k), NumberedName("w", k), "W-" + n, kBlocks, false);
        if (k > 0)
          disk(found.get(), NumberedDev("w", k), NumberedName("wx", k), "X-" + n, kBlocks * 3 / 2, false);
      }
      disk(saved.get(), "/dev/keep", "keep", "KEEP", kBlocks, false);
      disk(found.get(), "/dev/keep", "keep", "KEEP", kBlocks, false);
      disk(found.get(), "/dev/keep", "keepx", "KEEPX", kBlocks * 3 / 2, false);
      if (layout == "left") disk(found.get(), "/dev/v", "v", "V", kBlocks * 3 / 2, false);
      CompareConfig(found.get(), saved.get());
      std::vector<device*> cs;
      std::vector<device*> ws;
      for (device* d : saved->devices) {
        if (d->idname->rfind("C-", 0) == 0) cs.push_back(d);
        if (d->idname->rfind("W-", 0) == 0) ws.push_back(d);
      }
      CaptureStderr();
      MapFoundToMissingDevices(found.get(), saved.get());
      std::string err = GetCapturedStderr();

      // What the mapping says, from "Device" on: each B unpaired on its own
      // disk, its partition following it; each C on its N; then the Ws.
      std::string said;
      for (int k = 0; k < groups; k++) {
        std::string own = NumberedDev("c", k);
        said += "Device " + own + " - " + own +
                "\nFound disk is too small to replace any Expected disks\n"
                "Not offering Device " +
                own + " for a missing disk: it is expected device " + own + " by its id name B-" +
                std::to_string(k) + "\nReplacing Partition " + own + "1 with " + own + "p1\n";
      }
      for (int k = 0; k < groups; k++) {
        said += "Device " + NumberedDev("c", k) + " - " + NumberedDev("b", k) + "\nReplacing Device " +
                NumberedDev("c", k) + " with " + NumberedDev("b", k) + "\nReplacing Partition " +
                NumberedDev("c", k) + "1 with " + NumberedDev("b", k) + "p1\n";
      }
      said += "Device " + NumberedDev("w", 0) + " - /dev/keep\nNot replacing Device " + NumberedDev("w", 0) +
              " with /dev/keep: another expected device keeps that name; both are left unpaired\n";
      for (int k = 1; k < groups; k++) {
        std::string now = layout == "kept" ? NumberedDev("w", k)
                          : k == 1         ? "/dev/v"
                                           : NumberedDev("w", k - 1);
        said += "Device " + NumberedDev("w", k) + " - " + now + "\nReplacing Device " + NumberedDev("w", k) +
                " with " + now + "\n";
      }
      said += "Unable to map all Found drives to Missing Drives\n";
      EXPECT_EQ(FromFirstDevice(err), said);
      ASSERT_EQ(cs.size(), static_cast<size_t>(groups));
      ASSERT_EQ(ws.size(), static_cast<size_t>(groups));
      for (int k = 0; k < groups; k++) {
        EXPECT_EQ(cs[k]->path, NumberedDev("b", k));
        std::string w_now = k == 0             ? NumberedDev("w", 0)
                            : layout == "kept" ? NumberedDev("w", k)
                            : k == 1           ? "/dev/v"
                                               : NumberedDev("w", k - 1);
        EXPECT_EQ(ws[k]->path, w_now);
      }
    }
  }
}

// Missing disks listed out of the order of their names (as ResolveIdNames
// leaves records it renames), each with a new disk under its name: the
// first listed, W_a, has the name /dev/w2, the second, W_b, /dev/w1. Two
// disks B, each kept in turn on its own shrunk disk, let the Cs left there
// take the Bs' new disks by their old kernel names, and move W_a onto the
// disk under /dev/w1 and W_b onto the one under /dev/w2: each takes the
// other's name, and as neither keeps its own then, neither pair is
// withheld.
TEST(Mapping, MissingDisksOutOfTheOrderOfTheirNamesTakeEachOthersNames) {
  auto saved = CreateConfig();
  auto found = CreateConfig();
  const int64_t kBlocks = 2000000;
  IdDisk(saved.get(), "/dev/sda", "sda", "ROOT", 1000, 1);
  IdDisk(found.get(), "/dev/sda", "sda", "ROOT", 1000, 1);
  for (int k = 0; k < 2; k++) {
    std::string n = std::to_string(k);
    IdDisk(saved.get(), "/dev/c" + n, "c" + n, "C-" + n, kBlocks, 1);
    IdDisk(saved.get(), "/dev/c" + n, "b" + n, "B-" + n, kBlocks, 1);
    IdDisk(found.get(), "/dev/c" + n, "c" + n, "B-" + n, kBlocks / 2, 0);
    IdDisk(found.get(), "/dev/b" + n, "b" + n, "N-" + n, kBlocks * 3 / 2, 0);
  }
  device* wa = IdDisk(saved.get(), "/dev/w0", "wa", "W-a", kBlocks, 0);
  device* wb = IdDisk(saved.get(), "/dev/w1", "wb", "W-b", kBlocks, 0);
  wa->path = "/dev/w2";
  IdDisk(found.get(), "/dev/w1", "wx1", "X-1", kBlocks * 3 / 2, 0);
  IdDisk(found.get(), "/dev/w2", "wx2", "X-2", kBlocks * 3 / 2, 0);
  CompareConfig(found.get(), saved.get());
  CaptureStderr();
  MapFoundToMissingDevices(found.get(), saved.get());
  std::string err = GetCapturedStderr();

  std::string said;
  for (const char* n : {"0", "1"}) {
    std::string own = std::string("/dev/c") + n;
    said += "Device " + own + " - " + own +
            "\nFound disk is too small to replace any Expected disks\n"
            "Not offering Device " +
            own + " for a missing disk: it is expected device " + own + " by its id name B-" + n +
            "\nReplacing Partition " + own + "1 with " + own + "p1\n";
  }
  for (const char* n : {"0", "1"}) {
    std::string c = std::string("/dev/c") + n;
    std::string b = std::string("/dev/b") + n;
    said += "Device " + c + " - " + b + "\nReplacing Device " + c + " with " + b + "\nReplacing Partition " +
            c + "1 with " + b + "p1\n";
  }
  said +=
      "Device /dev/w2 - /dev/w1\nReplacing Device /dev/w2 with /dev/w1\n"
      "Device /dev/w1 - /dev/w2\nReplacing Device /dev/w1 with /dev/w2\n"
      "Unable to map all Found drives to Missing Drives\n";
  EXPECT_EQ(FromFirstDevice(err), said);
  EXPECT_EQ(wa->path, "/dev/w1");
  EXPECT_EQ(wb->path, "/dev/w2");
}

// A saved device (one the pairing never maps) whose records name a found
// disk that is another saved disk's by its id name (O, at /dev/sdz, in
// place) is moved out of the way with its partitions: by its own path, by
// a partition under the kernel's name for one of that disk's partitions, or
// by a found partition on that disk. Names that only begin like the disk's
// name it no other disk's, nor does a record with the disk's id name.
TEST(Mapping, NoRecordIsLeftOnAnotherSavedDisksDisk) {
  struct Case {
    const char* what;
    const char* path;  // the saved device's
    const char* id;
    const char* part;        // the path of its partition, or none
    const char* disk;        // the found disk of id name O
    const char* found_part;  // a found partition on it, or none
    bool moved;
  };
  const Case cases[] = {
      {"its path", "/dev/sdc", "", nullptr, "/dev/sdc", nullptr, true},
      {"its path, and a partition", "/dev/sdc", "", "/dev/sdc1", "/dev/sdc", nullptr, true},
      {"a partition under the kernel's name", "/dev/sdx", "", "/dev/sdc2", "/dev/sdc", nullptr, true},
      {"a partition of a disk whose name ends in a digit", "/dev/sdx", "", "/dev/nvme0n1p2", "/dev/nvme0n1",
       nullptr, true},
      {"a found partition on the disk", "/dev/sdx", "", "/dev/mapper/vg-data", "/dev/sdc",
       "/dev/mapper/vg-data", true},
      {"a disk whose name begins with the disk's", "/dev/sdca", "", "/dev/sdca1", "/dev/sdc", nullptr, false},
      {"another namespace of the disk", "/dev/nvme0n12", "", "/dev/nvme0n12p1", "/dev/nvme0n1", nullptr,
       false},
      {"the record with the disk's id name", "/dev/sdc", "O", "/dev/sdc1", "/dev/sdc", nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto saved = CreateConfig();
    AddDev(saved.get(), "/dev/sdz", "sdz", DEV_DISK | DEV_MATCHED_SAVED, 8, 0, 100)->idname = "O";
    device* v = AddDev(saved.get(), k.path, "v", DEV_DISK | DEV_REMOVABLE, 8, 16, 100);
    v->idname = k.id;
    partition* part = nullptr;
    if (k.part != nullptr) {
      part = AddPart(saved.get(), k.part, 1, PART_IN_DISK, "83", 8, 17, 10, 2048);
      AppendDevicePartition(v, part);
    }
    auto found = CreateConfig();
    device* f = AddDev(found.get(), k.disk, "f", DEV_DISK | DEV_LISTED | DEV_MATCHED_FOUND, 8, 32, 100);
    f->idname = "O";
    if (k.found_part != nullptr) AddPart(found.get(), k.found_part, 1, 0, "", 253, 0, 10, 0)->dev = f;

    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();
    if (!k.moved) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(v->path, k.path);
      continue;
    }
    std::string said = "RenameDisplacedDevices: Renaming Device " + std::string(k.path) +
                       " to /dev/displaced/" + std::string(k.path + 5) + ": it names found device " + k.disk +
                       ", which has the id name O of another expected device\n";
    if (part != nullptr) {
      said += "RenameDisplacedDevices: Renaming Partition " + std::string(k.part) + " to /dev/displaced/" +
              std::string(k.part + 5) + "\n";
      EXPECT_EQ(part->path, "/dev/displaced/" + std::string(k.part + 5));
    }
    EXPECT_EQ(err, said);
    EXPECT_EQ(v->path, "/dev/displaced/" + std::string(k.path + 5));
  }
}

TEST(Mapping, TheReplacedDiskTakesTheNewIdentityAndRenamesItsPartitions) {
  mdfake::Reset();
  auto saved = CreateConfig();
  device* sdb = AddDev(saved.get(), "/dev/sdb", "sdb", DEV_DISK | DEV_LISTED, 8, 16, 1000);
  sdb->idname = "OLD";
  sdb->diskpath = "pci-old";
  partition* p1 = AddPart(saved.get(), "/dev/sdb1", 1, PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 17, 100, 2048);
  partition* p2 = AddPart(saved.get(), "/dev/sdb2", 2, PART_IN_DISK | PART_PV, "8e", 8, 18, 100, 4096);
  p2->pv = AllocPhyVolume();
  p2->pv->pvname = "/dev/sdb2";
  AppendDevicePartition(sdb, p1);
  AppendDevicePartition(sdb, p2);
  auto fs = AllocFilesystem();
  fs->mount_path = "/srv";
  fs->device_path = "/dev/sdb1";
  fs->part = p1;
  filesystem* srv = InsertFilesystem(saved.get(), std::move(fs));
  auto found = CreateConfig();
  device* nvme =
      AddDev(found.get(), "/dev/nvme0n1", "nvme0n1", DEV_DISK | DEV_LISTED | DEV_ERROR, 259, 0, 2000);
  nvme->idname = "NEW";

  CaptureStderr();
  MapFoundToMissingDevices(found.get(), saved.get());
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Replacing Device /dev/sdb with /dev/nvme0n1\n"
                     "Replacing Partition /dev/sdb1 with /dev/nvme0n1p1\n"
                     "Replacing Partition /dev/sdb2 with /dev/nvme0n1p2\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(sdb->path, "/dev/nvme0n1");
  EXPECT_EQ(sdb->basename, "nvme0n1");
  EXPECT_EQ(sdb->idname, "NEW");
  EXPECT_EQ(sdb->diskpath, "pci-old") << "kept: the new disk has none";
  EXPECT_EQ(sdb->flags, DEV_DISK | DEV_LISTED | DEV_ERROR);
  EXPECT_EQ(sdb->major, 259);
  EXPECT_EQ(sdb->nblocks, 2000);
  EXPECT_EQ(p1->path, "/dev/nvme0n1p1");
  EXPECT_EQ(p1->major, 259);
  EXPECT_EQ(p1->minor, 1);
  EXPECT_EQ(p2->pv->pvname, "/dev/nvme0n1p2");
  EXPECT_EQ(srv->device_path, "/dev/nvme0n1p1");
}

// A record of the whole disk (a physical volume on it, under the disk's own
// path, that names the disk as its own without being in its list) moves
// with its disk: to the new disk that replaces it, and to where the disk
// is found by its id name.
TEST(Mapping, ARecordOfTheWholeDiskFollowsItsDisk) {
  struct Case {
    const char* what;
    const char* saved_path;  // where the saved disk is when the mapping starts
    const char* found_id;
    const char* said;
  };
  const Case cases[] = {
      {"replaced", "/dev/sdb", "NEW",
       "Replacing Device /dev/sdb with /dev/sdc\nReplacing Partition /dev/sdb with /dev/sdc\n"},
      {"found by its id", "/dev/sdc", "OLD",
       "Found Device /dev/sdc as /dev/sdc by its id name OLD: it keeps its own layout\n"
       "Replacing Partition /dev/sdb with /dev/sdc\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto saved = CreateConfig();
    device* disk = AddDev(saved.get(), k.saved_path, "sdb", DEV_DISK | DEV_LISTED, 8, 16, 1000);
    disk->idname = "OLD";
    partition* whole = AddPart(saved.get(), "/dev/sdb", 0, PART_PV | PART_IN_VG, "", 8, 16, 1000, 0);
    whole->dev = disk;
    whole->pv = AllocPhyVolume();
    whole->pv->pvname = "/dev/sdb";
    auto found = CreateConfig();
    AddDev(found.get(), "/dev/sdc", "sdc", DEV_DISK | DEV_LISTED, 60, 32, 2000)->idname = k.found_id;

    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(k.said), std::string::npos) << err;
    EXPECT_EQ(disk->path, "/dev/sdc");
    EXPECT_EQ(whole->path, "/dev/sdc");
    EXPECT_EQ(whole->pv->pvname, "/dev/sdc");
    EXPECT_EQ(whole->major, 60);
    EXPECT_EQ(whole->minor, 32);
  }
}

// The saved disk C, moved to /dev/sdb by its id name (its base name still
// sdc), pairs with its own disk when that grew: it takes that disk's
// identity and keeps its partitions, each under the name the disk gives it,
// whether its own id name placed it there already or not. When its disk
// shrank below its record it stays unpaired, but its partitions still
// follow it.
TEST(Mapping, ADiskFoundByItsIdKeepsItsPartitionsUnderItsNewName) {
  struct Case {
    const char* what;
    int64_t found_blocks;
    const char* said;  // after "Device /dev/sdb - /dev/sdb\n"
    const char* base;  // the saved disk's afterwards
    int64_t blocks;
    int major;
  };
  const Case cases[] = {
      {"grown", 2000, "Found Device /dev/sdb as /dev/sdb by its id name C: it keeps its own layout\n", "sdb",
       2000, 60},
      {"shrunk", 500,
       "Found disk is too small to replace any Expected disks\n"
       "Not offering Device /dev/sdb for a missing disk: it is expected device /dev/sdb by its id name C\n",
       "sdc", 1000, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    mdfake::Reset();
    auto saved = CreateConfig();
    device* c = AddDev(saved.get(), "/dev/sdb", "sdc", DEV_DISK | DEV_LISTED, 8, 32, 1000);
    c->idname = "C";
    partition* p1 = AddPart(saved.get(), "/dev/sdc1", 1, PART_IN_DISK | PART_PV, "8e", 8, 33, 400, 2048);
    p1->pv = AllocPhyVolume();
    p1->pv->pvname = "/dev/sdc1";
    partition* p2 =
        AddPart(saved.get(), "/dev/sdb2", 2, PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 34, 500, 4096);
    p2->idname = "C-part2";
    AppendDevicePartition(c, p1);
    AppendDevicePartition(c, p2);
    auto found = CreateConfig();
    AddDev(found.get(), "/dev/sdb", "sdb", DEV_DISK | DEV_LISTED, 60, 16, k.found_blocks)->idname = "C";

    CaptureStderr();
    MapFoundToMissingDevices(found.get(), saved.get());
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Device /dev/sdb - /dev/sdb\n") + k.said +
                       "Replacing Partition /dev/sdc1 with /dev/sdb1\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("/dev/sdb2"), std::string::npos) << "already under its name\n" << err;
    EXPECT_EQ(c->path, "/dev/sdb");
    EXPECT_EQ(c->basename, k.base);
    EXPECT_EQ(c->idname, "C");
    EXPECT_EQ(c->major, k.major);
    EXPECT_EQ(c->nblocks, k.blocks);
    EXPECT_EQ(p1->path, "/dev/sdb1");
    EXPECT_EQ(p1->pv->pvname, "/dev/sdb1");
    EXPECT_EQ(p1->start, 2048u) << "its own layout";
    EXPECT_EQ(p1->nsectors, 400u);
    EXPECT_EQ(p2->path, "/dev/sdb2");
    EXPECT_EQ(p2->type, "fd");
  }
}

// A saved card reader at /dev/sdb (a partition, and a file system on the
// whole card, whose record names the reader as its disk without being in its
// list) yields the name to the missing data disk that the new /dev/sdb
// replaces. Its partitions go with it, to the first /dev/displaced folder
// where none of their names is taken, so that no saved partition name is
// held twice either, and whatever uses them follows.
TEST(Mapping, ADisplacedDeviceTakesItsPartitionsAlong) {
  auto saved = CreateConfig();
  device* sdc = AddDev(saved.get(), "/dev/sdc", "sdc", DEV_DISK | DEV_LISTED, 8, 32, 1000);
  partition* data =
      AddPart(saved.get(), "/dev/sdc1", 1, PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 33, 900, 2048);
  AppendDevicePartition(sdc, data);
  device* card = AddDev(saved.get(), "/dev/sdb", "sdb", DEV_DISK | DEV_LISTED | DEV_REMOVABLE, 8, 16, 64);
  card->idname = "CARD";
  partition* card1 = AddPart(saved.get(), "/dev/sdb1", 1, PART_IN_DISK | PART_PV, "8e", 8, 17, 60, 2);
  card1->pv = AllocPhyVolume();
  card1->pv->pvname = "/dev/sdb1";
  AppendDevicePartition(card, card1);
  partition* whole = AddPart(saved.get(), "/dev/sdb", 0, PART_FILESYSTEM, "", 8, 16, 64, 0);
  whole->dev = card;
  AddPart(saved.get(), "/dev/displaced/sdb1", 1, 0, "", 0, 0, 0, 0);  // taken: the first folder will not do
  auto found = CreateConfig();
  AddDev(found.get(), "/dev/sdb", "sdb", DEV_DISK | DEV_LISTED, 8, 16, 2000)->idname = "NEW";

  CaptureStderr();
  MapFoundToMissingDevices(found.get(), saved.get());
  std::string err = GetCapturedStderr();
  EXPECT_NE(
      err.find("Replacing Device /dev/sdc with /dev/sdb\n"
               "Replacing Partition /dev/sdc1 with /dev/sdb1\n"
               "RenameDisplacedDevices: Renaming Device /dev/sdb to /dev/displaced2/sdb: another expected "
               "device keeps that name\n"
               "RenameDisplacedDevices: Renaming Partition /dev/sdb1 to /dev/displaced2/sdb1\n"
               "RenameDisplacedDevices: Renaming Partition /dev/sdb to /dev/displaced2/sdb\n"),
      std::string::npos)
      << err;
  EXPECT_EQ(sdc->path, "/dev/sdb");
  EXPECT_EQ(data->path, "/dev/sdb1");
  EXPECT_EQ(card->path, "/dev/displaced2/sdb");
  EXPECT_EQ(card->basename, "displaced2!sdb");
  EXPECT_EQ(card->flags, DEV_DISK | DEV_LISTED | DEV_REMOVABLE) << "only the names change";
  EXPECT_EQ(card->major, 8);
  EXPECT_EQ(card1->path, "/dev/displaced2/sdb1");
  EXPECT_EQ(card1->pv->pvname, "/dev/displaced2/sdb1");
  EXPECT_EQ(card1->minor, 17);
  EXPECT_EQ(whole->path, "/dev/displaced2/sdb");
  std::vector<std::string> names;
  for (const partition* p : saved->partitions) names.push_back(TextShown(p->path));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a partition name held twice";
}

TEST(Mapping, PartitionNamesFollowTheKernel) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/sda", "/dev/sda3"},
      {"/dev/hdb", "/dev/hdb3"},
      {"/dev/nvme0n1", "/dev/nvme0n1p3"},
      {"/dev/mmcblk0", "/dev/mmcblk0p3"},
      {"/dev/cciss/c0d0", "/dev/cciss/c0d0p3"},
      {"/dev/md0", "/dev/md0p3"},
      {"/dev/loop0", "/dev/loop0p3"},
  };
  for (const auto& [disk, part] : cases) EXPECT_EQ(PartitionDevicePath(disk, 3), part) << disk;
  EXPECT_EQ(PartitionDevicePath("/dev/sdz", 12), "/dev/sdz12");
}

}  // namespace
