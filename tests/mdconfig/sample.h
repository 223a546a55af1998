// A handcrafted machine description that holds every record type, and a
// canonical text of a description for comparing two of them.
#pragma once

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/uuid_text.h"

namespace mdtest {

// The config takes ownership of the record. The pointer handed back lets callers go on setting
// fields that have no parameter here, such as boot, idname, pv and lv. The type is a plain string,
// not an optional text, so a partition without one passes "" and not a null pointer.
inline partition* AddPart(bmconfig* c, const char* path, int32_t number, uint32_t flags, const char* type,
                          int32_t major, int32_t minor, uint64_t nsectors, uint64_t start) {
  auto p = AllocPartition();
  p->path = path;
  p->number = number;
  p->flags = flags;
  p->type = type;
  p->major = major;
  p->minor = minor;
  p->nsectors = nsectors;
  p->start = start;
  return InsertPartition(c, std::move(p));
}

// Works as AddPart does: the record moves into the config and the returned pointer serves to fill
// in idname, diskpath, parttype and md afterwards. nblocks is 64 bits wide because sda's
// 5860533168 blocks are more than 32 bits can hold.
inline device* AddDev(bmconfig* c, const char* path, const char* base, uint32_t flags, int32_t major,
                      int32_t minor, int64_t nblocks) {
  auto d = AllocDevice();
  d->path = path;
  d->basename = base;
  d->flags = flags;
  d->major = major;
  d->minor = minor;
  d->nblocks = nblocks;
  return InsertDevice(c, std::move(d));
}

// Byte i is 0x11 * i: byte 0 is 0x00, byte 10 is 0xaa and byte 15 is 0xff, the largest value a
// byte holds. As the sixteen bytes all differ, a swapped or shifted one shows in the text form.
inline Uuid Bytes00ToFF() {
  Uuid u;
  for (int i = 0; i < 16; ++i) u[i] = static_cast<uint8_t>(0x11 * i);
  return u;
}

// Three disks (one GPT with a 2 TiB partition and a partition 10), two md
// arrays (metadata 1.2 and 0.90), a holder, a volume group with a physical
// and a logical volume and an empty one, file systems (one whose UUID begins
// with a 0 byte, one with nothing but flags), a boot loader, two interfaces
// (one without broadcast address), a default route and an application.
inline std::unique_ptr<bmconfig> MakeSample() {
  // The config owns the records and cp only borrows it. Returning c hands over the same object, so
  // the raw pointers that link the records to each other stay good for as long as the caller keeps
  // the config.
  auto c = CreateConfig();
  bmconfig* cp = c.get();

  device* sda = AddDev(cp, "/dev/sda", "sda", DEV_DISK | DEV_LISTED, 8, 0, 5860533168LL);
  sda->idname = "WD-WCC4E0123456";
  sda->diskpath = "pci-0000:00:1f.2-ata-1";
  sda->parttype = "gpt";
  device* sdb = AddDev(cp, "/dev/sdb", "sdb", DEV_DISK | DEV_LISTED, 8, 16, 976773168);
  sdb->idname = "ST1000DM003-Z1D1";
  sdb->parttype = "mbr";
  device* sdc = AddDev(cp, "/dev/sdc", "sdc", DEV_DISK | DEV_LISTED, 8, 32, 976773168);
  sdc->idname = "ST1000DM003-Z1D2";
  sdc->parttype = "mbr";
  device* md0 = AddDev(cp, "/dev/md0", "md0", DEV_MD | DEV_LISTED, 9, 0, 1953260544);
  // An id name that is present but empty. md1 below gets none at all, and Canonical prints the two
  // alike.
  md0->idname = "";
  device* md1 = AddDev(cp, "/dev/md1", "md1", DEV_MD | DEV_LISTED | DEV_ERROR, 9, 1, 2097024);
  // The mapped device appears twice under one path: here as a device that holds sda10, and below
  // as the partition record dm0p, which carries the logical volume and the root file system.
  device* dm0 = AddDev(cp, "/dev/dm-0", "dm-0", DEV_HOLDER, 253, 0, 20971520);
  dm0->parttype = "mbr";
  md0->parttype = "mbr";
  md1->parttype = "mbr";

  // 4294967296 sectors are 2^32, one more than an unsigned 32-bit count can hold; at 512 bytes
  // each they make 2 TiB. A sector count cut to 32 bits would come out as 0.
  partition* sda1 = AddPart(cp, "/dev/sda1", 1, PART_LISTED | PART_IN_DISK | PART_FILESYSTEM,
                            "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 8, 1, 4294967296ULL, 2048);
  sda1->boot = 1;
  sda1->idname = "WD-WCC4E0123456-part1";
  partition* sda2 = AddPart(cp, "/dev/sda2", 2, PART_LISTED | PART_IN_DISK | PART_IN_VG | PART_PV,
                            "e6d6d379-f507-44c2-a23c-238f2a3df928", 8, 2, 1000000000ULL, 5000000000ULL);
  // Number 10 tells numeric order from text order: as text, "sda10" sorts before "sda2". It also
  // checks that a two-digit number is kept whole.
  partition* sda10 = AddPart(cp, "/dev/sda10", 10, PART_LISTED | PART_IN_DISK | PART_PV,
                             "0fc63daf-8483-4772-8e79-3d69d8477de4", 8, 10, 2048, 6000000000ULL);
  // The members on the mbr disks have the short type "fd" where the gpt partitions above have a
  // full GUID, so both forms of type text are covered.
  partition* sdb1 = AddPart(cp, "/dev/sdb1", 1, PART_LISTED | PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 17,
                            976771072, 2048);
  // 0x80 is the active mark of an MBR entry. Canonical prints boot in decimal, so it appears there
  // as 128, against 1 for sda1.
  sdb1->boot = 0x80;
  partition* sdb2 = AddPart(cp, "/dev/sdb2", 2, PART_LISTED | PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 18, 2048, 976773120);
  partition* sdc1 = AddPart(cp, "/dev/sdc1", 1, PART_LISTED | PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 33,
                            976771072, 2048);
  partition* sdc2 = AddPart(cp, "/dev/sdc2", 2, PART_LISTED | PART_IN_DISK | PART_MD_MEMBER, "fd", 8, 34, 2048, 976773120);
  // Number 0 and an empty type, since this is a whole mapped device. It is the one partition
  // record not appended to a disk's partition list below; the root file system points to it
  // directly.
  partition* dm0p = AddPart(cp, "/dev/dm-0", 0, PART_LV | PART_FILESYSTEM, "", 253, 0, 20971520, 0);

  // The calls run in the order the lists are to have, because Canonical prints each list as it
  // stands and another order would give another text.
  AppendDevicePartition(sda, sda1);
  AppendDevicePartition(sda, sda2);
  AppendDevicePartition(sda, sda10);
  AppendDevicePartition(sdb, sdb1);
  AppendDevicePartition(sdb, sdb2);
  AppendDevicePartition(sdc, sdc1);
  AppendDevicePartition(sdc, sdc2);
  // sda10 is now in two lists, as a partition of sda and as a slave of dm0. The lists hold
  // pointers to one record, so a change to it shows through both.
  AppendDeviceSlave(dm0, sda10);

  // The md data is what makes the device print an md line in Canonical. The two arrays differ in
  // each field set here, and md1 leaves sb1 at what AllocMDDevice gives it.
  md0->md = AllocMDDevice();
  md0->md->sb1 = 1;
  md0->md->metadata = "1.2";
  md0->md->name = "rescue:0";
  md0->md->uuid = {0xa1, 0xb2, 0xc3, 0xd4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
  md0->md->chunk_size = 512;
  md0->md->level = "raid1";
  md0->md->raid_disks = 2;
  md0->md->layout = "0";
  AppendMDMember(md0, sdb1);
  AppendMDMember(md0, sdc1);
  md1->md = AllocMDDevice();
  md1->md->metadata = "0.90";
  md1->md->name = "";
  md1->md->uuid = Bytes00ToFF();
  md1->md->chunk_size = 64;
  md1->md->level = "raid5";
  md1->md->raid_disks = 3;
  md1->md->layout = "left-symmetric";
  AppendMDMember(md1, sdb2);
  AppendMDMember(md1, sdc2);

  auto vg = AllocVolGroup();
  vg->name = "vg00";
  // The group has its extent size in bytes and the physical volume below has the same size in KiB:
  // 4194304 / 1024 = 4096. Changing one calls for changing the other.
  vg->pesize = 4194304;
  vg->members.push_back(sda2);
  // After the move vg is empty, so the logical volume further down must link to the returned vg00.
  // The member was added before the move for the same reason.
  volgroup* vg00 = InsertVolGroup(cp, std::move(vg));
  auto empty_vg = AllocVolGroup();
  empty_vg->name = "vgempty";
  empty_vg->flags = VG_RESTORED;
  InsertVolGroup(cp, std::move(empty_vg));

  sda2->pv = AllocPhyVolume();
  sda2->pv->pvname = "/dev/sda2";
  sda2->pv->vgname = "vg00";
  sda2->pv->pesize = 4096;
  sda2->pv->totalpe = 119209;
  sda2->pv->pvuuid = "Pq1aBc-dEfG-hIjK-lMnO-pQrS-tUvW-xYz012";
  dm0p->lv = AllocLogVolume();
  dm0p->lv->lvname = "root";
  dm0p->lv->vgname = "vg00";
  dm0p->lv->lvuuid = "Lv1aBc-dEfG-hIjK-lMnO-pQrS-tUvW-xYz012";
  dm0p->lv->access = "read/write";
  // The sizes of the logical volume agree: 2560 extents of 4194304 bytes are 10737418240 bytes,
  // and so are the 20971520 sectors of 512 bytes in dm0p.
  dm0p->lv->size = 10737418240ULL;
  dm0p->lv->cur_le = 2560;
  dm0p->lv->segments = 1;
  dm0p->lv->allocation = "inherit";
  dm0p->lv->readahead = "auto";
  dm0p->lv->major = 253;
  dm0p->lv->minor = 0;
  // The group is referred to twice, by name in vgname and by this pointer. Canonical prints both,
  // so a link lost on the way shows even when the name survives.
  dm0p->lv->vg = vg00;

  auto root = AllocFilesystem();
  root->flags = FS_FSTAB | FS_MOUNTED | FS_PROBED;
  root->mount_path = "/";
  root->device_path = "/dev/dm-0";
  root->options = "rw,relatime";
  // Only the first byte is 0, so code that judged a UUID absent by its first byte alone would drop
  // this one.
  root->uuid = {0x00, 0x5e, 0x1f, 0x3a, 0x2b, 0x4c, 0x4d, 0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06};
  root->type = "ext4";
  root->blksize = 4096;
  root->magic = 0xEF53;
  // device_path and part name the same partition, once as text and once as a link; keep them in
  // step when changing either.
  root->part = dm0p;
  InsertFilesystem(cp, std::move(root));
  auto boot = AllocFilesystem();
  boot->flags = FS_FSTAB | FS_MOUNTED | FS_PROBED;
  boot->mount_path = "/boot";
  boot->device_path = "/dev/sda1";
  boot->options = "rw";
  boot->uuid = Bytes00ToFF();
  boot->volname = "boot";
  boot->type = "ext3";
  boot->blksize = 1024;
  boot->magic = 0xEF53;
  boot->part = sda1;
  InsertFilesystem(cp, std::move(boot));
  // No path, type, UUID or partition is set, so each reader and writer of the record has to cope
  // with absent texts and a missing link.
  auto bare = AllocFilesystem();
  bare->flags = FS_SWAP;
  InsertFilesystem(cp, std::move(bare));

  // The config owns the loader, which is why AppendBootDevice gets a borrowed pointer. The loader
  // links to sda1 as its partition and to sda through its list of boot devices, while its own dev
  // is left unset.
  cp->boot = AllocBootLoader();
  cp->boot->name = "grub2";
  cp->boot->altname = "(hd0)";
  cp->boot->arch = 64;
  cp->boot->part = sda1;
  AppendBootDevice(cp->boot.get(), sda);

  auto eth = AllocNetwork();
  eth->name = "eth0";
  eth->address = "192.168.1.10";
  eth->broadcast = "192.168.1.255";
  eth->mask = "255.255.255.0";
  // A 16-bit flag word is widened with its sign and then put in network byte order. 0x1043 has its
  // top bit clear, so it widens to 0x00001043; a little-endian machine then holds 0x43100000,
  // which is what Canonical prints there. A value such as 0x8043 would widen to 0xffff8043.
  eth->if_flags = htonl(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(0x1043))));
  InsertNetwork(cp, std::move(eth));
  auto lo = AllocNetwork();
  lo->name = "lo";
  lo->address = "127.0.0.1";
  lo->mask = "255.0.0.0";
  lo->if_flags = htonl(0x49);
  InsertNetwork(cp, std::move(lo));
  auto route = AllocRoute();
  route->destination = "0.0.0.0";
  route->mask = "0.0.0.0";
  route->gateway = "192.168.1.1";
  // Stored in host order, unlike if_flags above, so Canonical prints it as 3 on either kind of
  // machine.
  route->rt_flags = 0x3;
  InsertRoute(cp, std::move(route));
  auto app = AllocApplication();
  app->name = "ledger";
  app->flags = 0x1;
  InsertApplication(cp, std::move(app));
  return c;
}

// The attribute sits on a declaration of its own because GCC does not accept it in this place on a
// definition. It has the compiler check the arguments from the third on against the format, the
// second.
inline void Line(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void Line(std::string* out, const char* fmt, ...) {
  // A line holds at most 1023 characters; vsnprintf cuts off what goes beyond that and still ends
  // the text with a null byte. Keep sample texts well below this length.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  *out += buf;
  *out += '\n';
}

// Every field of every record in list order, references by key, absent
// texts as empty ones (config.xml writes them so).
inline std::string Canonical(const bmconfig* c) {
  std::string out;
  // Returns a copy, which lives until the end of the full expression. That is long enough for the
  // c_str() pointers given to Line, but such a pointer must not be kept in a variable.
  auto t = [](const Text& x) { return x ? *x : std::string(); };
  // A missing link prints as "-" and a record without a path as an empty text, so the two can be
  // told apart.
  auto ppath = [&](const partition* p) { return p != nullptr ? t(p->path) : std::string("-"); };
  for (const device* d : c->devices) {
    Line(&out, "device %s base=%s id=%s disk=%s type=%s flags=%x %d:%d blocks=%" PRId64, t(d->path).c_str(),
         t(d->basename).c_str(), t(d->idname).c_str(), t(d->diskpath).c_str(), d->parttype.c_str(), d->flags,
         d->major, d->minor, d->nblocks);
    // The lists give paths only; the fields of each partition follow once, in the partition
    // section. The indented words keep a partition, a member and a slave of the same path
    // distinct.
    for (const partition* p : d->partitions) Line(&out, "  part %s", ppath(p).c_str());
    for (const partition* p : d->md_members) Line(&out, "  member %s", ppath(p).c_str());
    for (const partition* p : d->slaves) Line(&out, "  slave %s", ppath(p).c_str());
    if (const mddevice* m = d->md.get()) {
      Line(&out, "  md sb1=%d meta=%s name=%s uuid=%s chunk=%d level=%s disks=%d layout=%s", m->sb1,
           t(m->metadata).c_str(), t(m->name).c_str(), UuidToGuidText(m->uuid), m->chunk_size, t(m->level).c_str(),
           m->raid_disks, t(m->layout).c_str());
    }
  }
  for (const volgroup* vg : c->volgroups) {
    Line(&out, "volgroup %s flags=%x pesize=%d", t(vg->name).c_str(), vg->flags, vg->pesize);
    for (const partition* p : vg->members) Line(&out, "  member %s", ppath(p).c_str());
  }
  // Walks the config's own list, so partitions that belong to no disk, such as dm0p, are printed
  // too. The device at the end of the line comes from the partition's link back, which checks the
  // opposite direction to the device's list above.
  for (const partition* p : c->partitions) {
    Line(&out, "partition %s flags=%x id=%s disk=%s num=%d boot=%d type=%s %d:%d n=%" PRIu64 " start=%" PRIu64 " dev=%s",
         t(p->path).c_str(), p->flags, t(p->idname).c_str(), t(p->diskpath).c_str(), p->number, p->boot,
         p->type.c_str(), p->major, p->minor, p->nsectors, p->start,
         p->dev != nullptr ? t(p->dev->path).c_str() : "-");
    if (const logvol* l = p->lv.get()) {
      Line(&out, "  lv %s vg=%s uuid=%s access=%s size=%" PRIu64 " le=%d seg=%d alloc=%s ra=%s %d:%d group=%s",
           t(l->lvname).c_str(), t(l->vgname).c_str(), t(l->lvuuid).c_str(), t(l->access).c_str(), l->size,
           l->cur_le, l->segments, t(l->allocation).c_str(), t(l->readahead).c_str(), l->major, l->minor,
           l->vg != nullptr ? t(l->vg->name).c_str() : "-");
    }
    if (const phyvol* v = p->pv.get()) {
      Line(&out, "  pv %s vg=%s size=%d pe=%d total=%d uuid=%s", t(v->pvname).c_str(), t(v->vgname).c_str(), v->pvsize,
           v->pesize, v->totalpe, t(v->pvuuid).c_str());
    }
  }
  for (const filesystem* f : c->filesystems) {
    Line(&out, "filesystem %s dev=%s opts=%s uuid=%s vol=%s type=%s blk=%d magic=%x flags=%x part=%s",
         t(f->mount_path).c_str(), t(f->device_path).c_str(), t(f->options).c_str(), UuidToGuidText(f->uuid),
         f->volname.c_str(), t(f->type).c_str(), f->blksize, f->magic, f->flags, ppath(f->part).c_str());
  }
  if (const bootloader* b = c->boot.get()) {
    Line(&out, "bootloader %s alt=%s flags=%x partnum=%d dev=%s part=%s", t(b->name).c_str(), t(b->altname).c_str(),
         b->flags, b->bootpartnum, b->dev != nullptr ? t(b->dev->path).c_str() : "-", ppath(b->part).c_str());
    for (const device* d : b->bootdevices) Line(&out, "  bootdevice %s", t(d->path).c_str());
  } else {
    // Gives a config without a loader a text of its own, distinct from one whose loader has only
    // empty fields.
    Line(&out, "no bootloader");
  }
  for (const network* n : c->networks) {
    Line(&out, "netif %s %s %s %s if=%x flags=%x", t(n->name).c_str(), t(n->address).c_str(), t(n->broadcast).c_str(),
         t(n->mask).c_str(), n->if_flags, n->flags);
  }
  for (const bmroute* r : c->routes) {
    Line(&out, "route %s %s %s rt=%x flags=%x", t(r->destination).c_str(), t(r->mask).c_str(), t(r->gateway).c_str(),
         r->rt_flags, r->flags);
  }
  for (const application* a : c->applications) Line(&out, "application %s flags=%x", t(a->name).c_str(), a->flags);
  return out;
}

}  // namespace mdtest
