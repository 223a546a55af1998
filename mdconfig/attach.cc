// Links between records: the partitions of a disk, the members of an md
// array, the slaves of a holder device and the members of a volume group.
#include <cstdio>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/model_internal.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/out_of_memory.h"
#include "runtime/fd.h"

namespace {

// Ties records together by putting plain pointers to partitions into the lists of disks, md
// arrays, holder devices and volume groups. The Add functions turn a bare name such as "sda1" into
// "/dev/sda1", find or create its partition record in the owner's bmconfig, and then link it. They
// do nothing for a record without an owner, so a record has to be inserted into a configuration
// first. Flags on the partition record earlier links, and the Add functions test some of them to
// refuse a second one; the Append functions test nothing.
std::string DevPath(const char* name) { return std::string("/dev/") + name; }

// A partition found by its numbers may have no path, hence the fallback. The result points into
// one of the two strings and is good only while that string lives.
const char* PartName(const partition* p, const std::string& fallback) {
  return p->path ? p->path->c_str() : fallback.c_str();
}

// A slave partition joins an md array as member, and a holder device as
// slave.
void AttachSlave(device* d, partition* p, const std::string& path) {
  // The flag belongs to the partition, not to the pair, so a member of one array is refused by
  // every other array too.
  if (d->flags & DEV_MD) {
    if (p->flags & PART_MD_MEMBER) {
      fprintf(stderr, "Partition %s already a slave\n", PartName(p, path));
    } else {
      AppendMDMember(d, p);
      p->flags |= PART_MD_MEMBER;
    }
  }
  // Tested apart from the md case: a device with both flags gets the partition as a slave even
  // when its membership was just refused. Repeated calls list the slave again.
  if (d->flags & DEV_HOLDER) {
    AppendDeviceSlave(d, p);
    p->flags |= PART_PV;
  }
}

}  // namespace

// Searches by device numbers before the path, so that two names of one node lead to one record;
// GetOrAddPartition searches by path alone.
partition* mdmodel::PartitionOfNode(bmconfig* config, const char* path) {
  if (path == nullptr || path[0] != '/') return nullptr;
  int32_t major = 0;
  int32_t minor = 0;
  bool node = OSDeviceGetMajMinByName(path, &major, &minor) == 0;
  // Without a readable node the numbers mean nothing, and a search for 0:0 could hit an unrelated
  // record that was never numbered.
  if (node) {
    if (partition* p = FindPartitionByMajMin(config, major, minor)) return p;
  }
  if (partition* p = FindPartition(config, path)) return p;
  std::unique_ptr<partition> p = AllocPartition();
  if (p == nullptr) return nullptr;
  p->path = path;
  p->major = major;
  p->minor = minor;
  return InsertPartition(config, std::move(p));
}

// Sets both directions of the link; p->dev names the device of the latest call.
void AppendDevicePartition(device* d, partition* p) {
  d->partitions.push_back(p);
  p->dev = d;
}

void AppendMDMember(device* d, partition* p) { d->md_members.push_back(p); }

void AppendDeviceSlave(device* d, partition* p) { d->slaves.push_back(p); }

void AddDevicePartition(device* d, const char* name) {
  if (d == nullptr || d->owner == nullptr || name == nullptr) return;
  std::string path = DevPath(name);
  partition* p = mdmodel::PartitionOfNode(d->owner, path.c_str());
  if (p == nullptr) return;
  // A partition lies in one disk only: the first disk to claim it keeps it, and a repeated call
  // does not list it twice.
  if (p->flags & PART_IN_DISK) {
    fprintf(stderr, "Partition %s already in a device\n", PartName(p, path));
    return;
  }
  AppendDevicePartition(d, p);
  p->flags |= PART_IN_DISK;
}

// The numbers come from a text file: with dir "/sys/block/md0/slaves" and name "sda1" it reads
// "/sys/block/md0/slaves/sda1/dev", where "8:1" means major 8, minor 1.
void AddDeviceSlave(device* d, const char* dir, const char* name) {
  if (d == nullptr || d->owner == nullptr || dir == nullptr || name == nullptr) return;
  std::string devfile = std::string(dir) + "/" + name + "/dev";
  FilePtr f(fopen(devfile.c_str(), "re"));
  if (!f) {
    // Comes before the message so that a lack of memory ends in an exception and is not passed off
    // as a missing file.
    mdmodel::ThrowIfNoMemory();
    fprintf(stderr, "AddDeviceSlave: Failed to open %s\n", devfile.c_str());
    return;
  }
  int major = 0;
  int minor = 0;
  if (fscanf(f.get(), "%d:%d", &major, &minor) != 2) {
    fprintf(stderr, "AddDeviceSlave: Failed to scan %s\n", devfile.c_str());
    return;
  }
  std::string path = DevPath(name);
  // The numbers just read decide; the path serves only when no record has them. A record created
  // then takes its numbers from the device node, not from this file.
  partition* p = FindPartitionByMajMin(d->owner, major, minor);
  if (p == nullptr) p = GetOrAddPartition(d->owner, path.c_str());
  if (p != nullptr) AttachSlave(d, p, path);
}

void AddDeviceSlaveByName(device* d, const char* name) {
  if (d == nullptr || d->owner == nullptr || name == nullptr) return;
  std::string path = DevPath(name);
  partition* p = GetOrAddPartition(d->owner, path.c_str());
  if (p != nullptr) AttachSlave(d, p, path);
}

void AddVolGroupPartition(volgroup* vg, const char* name) {
  if (vg == nullptr || vg->owner == nullptr || name == nullptr) return;
  std::string path = DevPath(name);
  partition* p = GetOrAddPartition(vg->owner, path.c_str());
  if (p == nullptr) return;
  if (p->flags & PART_IN_VG) {
    fprintf(stderr, "Partition %s already in a device\n", PartName(p, path));
    return;
  }
  vg->members.push_back(p);
  p->flags |= PART_IN_VG;
}
