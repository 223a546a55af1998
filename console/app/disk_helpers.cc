// Partition node removal and first-sector zeroing.
#include "console/app/disk_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "console/app/boot_nodes.h"
#include "console/app/mbr_reader.h"
#include "console/disk/partition_records.h"
#include "runtime/fd.h"

void RemovePartitionNodes(const char* disk) {
  unlink(kMasterBootNode);
  APLIST table = read_partition_table(disk);
  if (table == nullptr) return;
  for (int n = 1; table[n] != nullptr; n++) {
    const auto* entry = static_cast<const MbrEntry*>(table[n]);
    if (entry->type == 0) continue;
    unlink(PartitionNodePath(n, partition_type_name(entry->type)).c_str());
  }
  DestroyAP(table);
}

int ZeroFirstSector(const char* path) {
  // Never created: a mistyped disk must not become a file under /dev.
  UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return 0;
  static const char kZeros[kSectorSize] = {};
  if (!WriteAll(fd.get(), kZeros, sizeof kZeros)) return 0;
  return fd.Close() == 0 ? kSectorSize : 0;
}
