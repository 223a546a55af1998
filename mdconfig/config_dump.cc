// config.dump: the description as text.
#include "mdconfig/config_dump.h"

#include <cinttypes>

#include "mdconfig/uuid_text.h"

namespace {

// The path, flags, boot indicator, type, numbers, size and start of a
// partition.
void DumpPartitionLine(FILE* file, const partition* p) {
  // The path is padded and cut to 30 characters to keep the columns aligned. The size comes before
  // the start: a partition from sector 2048 to 1050623 ends its line with "1048576 2048".
  fprintf(file, "%-30.30s %x %x %s %d:%d %" PRIu64 " %" PRIu64 "\n", TextShown(p->path), p->flags,
          static_cast<uint32_t>(p->boot), p->type.c_str(), p->major, p->minor, p->nsectors, p->start);
}

// The device column of a file system: its partition's path, else its own
// device path.
const char* FilesystemDevice(const filesystem* fs) {
  // A partition record without a path does not end the search: the file system's own device path
  // is tried next, and the placeholder keeps the column filled when both are missing.
  if (fs->part != nullptr && fs->part->path) return fs->part->path->c_str();
  if (fs->device_path) return fs->device_path->c_str();
  return "<nuldev>";
}

}  // namespace

void DumpConfig(FILE* file, const bmconfig* config) {
  DumpFilesystems(file, config);
  DumpPartitions(file, config);
  DumpDevices(file, config);
  DumpVolGroups(file, config);
  DumpBootLoader(file, config);
  DumpNetworks(file, config);
  DumpApplications(file, config);
}

void DumpFilesystems(FILE* file, const bmconfig* config) {
  fputs("File Systems:\n", file);
  for (const filesystem* fs : config->filesystems) {
    // Mount path and device are cut to 20 characters and the type to 12. The magic number has at
    // least eight hex digits, so 0xef53 shows as 0000ef53.
    fprintf(file, "%-20.20s %-20.20s %12.12s %8.8x %x %s %s\n", fs->mount_path ? fs->mount_path->c_str() : "<null>",
            FilesystemDevice(fs), TextShown(fs->type), fs->magic, fs->flags, TextShown(fs->options),
            fs->volname.substr(0, kVolNameMax).c_str());
    // A null UUID means that none is known, so the line is left out rather than shown as zeros.
    if (!UuidIsNull(fs->uuid)) fprintf(file, "\t%s\n", UuidToGuidText(fs->uuid));
  }
}

void DumpPartitions(FILE* file, const bmconfig* config) {
  fputs("Partitions:\n", file);
  for (const partition* p : config->partitions) {
    DumpPartitionLine(file, p);
    // The flags choose the extra lines, not the presence of the data. A partition with both flags
    // gets both lines, and one whose data is missing gets a message on stderr while the dump goes
    // on.
    if (p->flags & PART_PV) DumpPhyVolPartition(file, p);
    if (p->flags & PART_LV) DumpLogVolPartition(file, p);
  }
}

void DumpPhyVolPartition(FILE* file, const partition* p) {
  // The partition itself is tested first, since the second test reads through it.
  if (p == nullptr || p->pv == nullptr) {
    fputs("DumpPhyVolPartition() passed a NULL pvconfig!\n", stderr);
    return;
  }
  const phyvol* pv = p->pv.get();
  fprintf(file, "\tPV: VG %s pvsize %d pesize %d totalpe %d uuid %s\n", TextShown(pv->vgname), pv->pvsize,
          pv->pesize, pv->totalpe, TextShown(pv->pvuuid));
}

void DumpLogVolPartition(FILE* file, const partition* p) {
  if (p == nullptr || p->lv == nullptr) {
    fputs("DumpLogVolPartition() passed a NULL lvconfig!\n", stderr);
    return;
  }
  const logvol* lv = p->lv.get();
  // This leaves the line open; the current extent count and the newline are written by the calls
  // below.
  fprintf(file, "\tLV: VG %s %d:%d lvaccess %s lvsize %" PRIu64 " uuid %s ", TextShown(lv->vgname), lv->major,
          lv->minor, TextShown(lv->access), lv->size, TextShown(lv->lvuuid));
  fprintf(file, "Cur. Le %u ", static_cast<uint32_t>(lv->cur_le));
  fputs("\n", file);
}

void DumpDevices(FILE* file, const bmconfig* config) {
  fputs("Devices:\n", file);
  for (const device* d : config->devices) {
    // The device numbers are shown unsigned here but signed in partition lines, so a -1 would read
    // 4294967295 here and -1 there.
    fprintf(file, "%-30.30s %x %u:%u %" PRId64 " %s\n", TextShown(d->path), d->flags, static_cast<uint32_t>(d->major),
            static_cast<uint32_t>(d->minor), d->nblocks, TextShown(d->idname));
    // These are the records linked to the device, without their volume lines; a partition that is
    // also in the description's own list appears in both sections.
    for (const partition* p : d->partitions) {
      fputc('\t', file);
      DumpPartitionLine(file, p);
    }
    if (d->flags & DEV_MD) {
      // When the md data is missing, this call only reports it on stderr, and the member paths are
      // still listed below.
      DumpMDDevice(file, d);
      for (const partition* p : d->md_members) fprintf(file, "\t%s\n", TextShown(p->path));
    }
  }
}

void DumpMDDevice(FILE* file, const device* d) {
  // The device and its md data are tested separately so that stderr tells which of the two was
  // missing.
  if (d == nullptr) {
    fputs("DumpMDDevice called w/ NULL Dev\n", stderr);
    return;
  }
  if (d->md == nullptr) {
    fputs("DumpMDDevice called w/ NULL MDconfig\n", stderr);
    return;
  }
  const mddevice* md = d->md.get();
  fprintf(file, "\tlevel %s chunk %d ndisks %d layout %s metadata %s name %s\n", TextShown(md->level),
          md->chunk_size, md->raid_disks, TextShown(md->layout), TextShown(md->metadata), TextShown(md->name));
  // The sb1 field selects which of the two text forms the UUID is written in.
  if (!UuidIsNull(md->uuid)) fprintf(file, "\t%s\n", md->sb1 ? UuidToMd1Text(md->uuid) : UuidToMd0Text(md->uuid));
}

void DumpVolGroups(FILE* file, const bmconfig* config) {
  fputs("VolGroups:\n", file);
  for (const volgroup* vg : config->volgroups) {
    // Three writes make up one line: name and flags, extent size, newline. A group without members
    // has just this line.
    fprintf(file, "%-30.30s %x", TextShown(vg->name), vg->flags);
    fprintf(file, " %d", vg->pesize);
    fputs("\n", file);
    for (const partition* p : vg->members) fprintf(file, "\t%s\n", TextShown(p->path));
  }
}

void DumpBootLoader(FILE* file, const bmconfig* config) {
  const bootloader* bl = config->boot.get();
  if (bl == nullptr) return;
  fputs("Bootloader:\n", file);
  // The question marks stand both for a boot loader without a device and for a device without a
  // path.
  const char* dev = bl->dev != nullptr && bl->dev->path ? bl->dev->path->c_str() : "????";
  // The alternate name follows "on", before the device: a grub2 record without one on /dev/sda
  // gives "grub2 on (NULL) /dev/sda".
  fprintf(file, "\t%s on %s %s\n", bl->name ? bl->name->c_str() : "(NULL)",
          bl->altname ? bl->altname->c_str() : "(NULL)", dev);
}

void DumpNetworks(FILE* file, const bmconfig* config) {
  fputs("Networks:\n", file);
  for (const network* n : config->networks) {
    // Sixteen characters hold the longest dotted IPv4 address, which has 15; longer text is cut.
    fprintf(file, "%-16.16s %-16.16s %-16.16s %-16.16s %x\n", TextShown(n->name), TextShown(n->address),
            TextShown(n->broadcast), TextShown(n->mask), n->if_flags);
  }
  // Routes come from a list of their own, so this heading appears even when there are no networks
  // or no routes.
  fputs("Routes:\n", file);
  for (const bmroute* r : config->routes) {
    fprintf(file, "%-16.16s %-16.16s %-16.16s %8.8x\n", TextShown(r->destination), TextShown(r->mask),
            TextShown(r->gateway), r->rt_flags);
  }
}

void DumpApplications(FILE* file, const bmconfig*) {
  // The heading only: the applications' dump hook writes nothing.
  fputs("Applications:\n", file);
}
