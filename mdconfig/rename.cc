// Renaming a partition: its path, and every name of its description that
// stands for it.
#include "mdconfig/bmconfig.h"

void SetPartitionPath(partition* p, const std::string& now) {
  Text old = p->path;
  p->path = now;
  if (p->pv != nullptr) p->pv->pvname = now;
  if (p->owner == nullptr || !old) return;
  for (filesystem* fs : p->owner->filesystems) {
    if (fs->part == p && fs->device_path == old) fs->device_path = now;
  }
}
