// Marks the devices, partitions and volume groups that the found machine and
// the saved description have in common.
#include "mdconfig/compare.h"

namespace {

// The volume's major and minor numbers take no part, so a volume whose device numbers changed can
// still match.
bool SameLogVol(const logvol& f, const logvol& s) {
  return f.lvname == s.lvname && f.vgname == s.vgname && f.lvuuid == s.lvuuid && f.access == s.access &&
         f.size == s.size && f.cur_le == s.cur_le && f.segments == s.segments &&
         f.allocation == s.allocation && f.readahead == s.readahead;
}

bool SamePhyVol(const phyvol& f, const phyvol& s) {
  return f.pvname == s.pvname && f.vgname == s.vgname && f.pvsize == s.pvsize && f.pesize == s.pesize &&
         f.totalpe == s.totalpe && f.pvuuid == s.pvuuid;
}

// The md data that decides whether two arrays are the same (not the UUID,
// metadata version or name).
bool SameMdLayout(const mddevice* f, const mddevice* s) {
  // Two arrays that both lack md data count as different, so a saved array without it is never
  // marked.
  if (f == nullptr || s == nullptr) return false;
  return f->chunk_size == s->chunk_size && f->level == s->level && f->raid_disks == s->raid_disks &&
         f->layout == s->layout;
}

// The first partition of the list with that number, or none.
partition* PartitionNumbered(const std::vector<partition*>& list, int32_t number) {
  for (partition* p : list) {
    if (p->number == number) return p;
  }
  return nullptr;
}

}  // namespace

void CompareConfig(bmconfig* found, bmconfig* saved) {
  // Both passes only set flags and never clear them, so a device reached by both ends up the same
  // as if it were compared once.
  CompareFilesystems(found, saved);
  CompareDevices(found, saved);
}

void CompareDevices(bmconfig* found, bmconfig* saved) {
  for (device* s : saved->devices) CompareDevice(found, saved, s);
}

void CompareDevice(bmconfig* found, bmconfig*, device* s) {
  if (s == nullptr || TextEmpty(s->idname)) return;
  device* f = FindDeviceById(found, s->idname->c_str());
  if (f == nullptr) return;
  // With equal counts and no repeated numbers, finding a twin for each saved partition also proves
  // that the found disk has no extra one.
  if (f->nblocks != s->nblocks || f->partitions.size() != s->partitions.size()) return;
  for (partition* sp : s->partitions) {
    partition* fp = PartitionNumbered(f->partitions, sp->number);
    // Partitions are marked as the loop goes: if 1 and 2 match but 3 differs, 1 and 2 stay marked
    // while the device does not.
    if (fp == nullptr || ComparePartition(fp, sp) != 0) return;
  }
  if (f->md_members.size() != s->md_members.size() || f->slaves.size() != s->slaves.size()) return;
  if ((s->flags & DEV_MD) && !SameMdLayout(f->md.get(), s->md.get())) return;
  s->flags |= DEV_MATCHED_SAVED | DEV_IN_PLACE;
  f->flags |= DEV_MATCHED_FOUND;
}

int ComparePartition(partition* f, partition* s) {
  if (f == nullptr || s == nullptr) return 1;
  // The path counts too, so a saved /dev/sda1 does not match a found /dev/sdb1 of the same size
  // and start.
  if (f->path != s->path || f->number != s->number || f->boot != s->boot || f->type != s->type ||
      f->nsectors != s->nsectors || f->start != s->start)
    return 1;
  if (s->flags & PART_LV) {
    if (f->lv == nullptr || s->lv == nullptr || !SameLogVol(*f->lv, *s->lv)) return 1;
    // The group's members come back through this function, so comparing a logical volume also
    // marks the equal members of its group.
    if (CompareVolGroup(f->lv->vg, s->lv->vg) != 0) return 1;
  }
  if (s->flags & PART_PV) {
    if (f->pv == nullptr || s->pv == nullptr || !SamePhyVol(*f->pv, *s->pv)) return 1;
  }
  s->flags |= PART_MATCHED_SAVED | PART_IN_PLACE;
  f->flags |= PART_MATCHED_FOUND;
  return 0;
}

// Pass the found group as a and the saved one as b, because ComparePartition gives its two
// arguments different flags.
int CompareVolGroup(volgroup* a, volgroup* b) {
  if (a == nullptr || b == nullptr) return 1;
  if (a->name != b->name || a->pesize != b->pesize || a->members.size() != b->members.size()) return 1;
  for (partition* bp : b->members) {
    partition* ap = PartitionNumbered(a->members, bp->number);
    if (ap == nullptr || ComparePartition(ap, bp) != 0) return 1;
  }
  return 0;
}

void CompareFilesystems(bmconfig* found, bmconfig* saved) {
  for (filesystem* sfs : saved->filesystems) {
    filesystem* ffs = FindFilesystemByMount(found, TextOrNull(sfs->mount_path));
    if (ffs == nullptr || ffs->part == nullptr || sfs->part == nullptr) continue;
    CompareDevice(found, saved, sfs->part->dev);
    // A partition can be equal although its device is not, for example when another partition of
    // the disk changed, so it gets a comparison of its own.
    if (!(sfs->part->flags & PART_IN_PLACE)) ComparePartition(ffs->part, sfs->part);
  }
}
