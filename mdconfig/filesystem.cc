// Discovery and apply of file systems: the mount table, fstab and the active
// swap areas merged into one list keyed by mount path.
#include "mdconfig/bmconfig.h"
#include "mdconfig/model_internal.h"
#include "mdconfig/oslayer.h"

using mdmodel::Enumerate;

namespace {

// A new file system joins the description and is linked to its partition.
filesystem* InsertLinked(bmconfig* config, std::unique_ptr<filesystem> fs) {
  filesystem* f = InsertFilesystem(config, std::move(fs));
  if (partition* p = GetOrAddPartition(config, TextOrNull(f->device_path))) {
    GetPartitionId(p);
    p->flags |= PART_FILESYSTEM;
    f->part = p;
  }
  return f;
}

// A merge step of discovery: an entry that matches a known file system is
// merged into it, any other joins the description; either is then probed.
template <typename Merge>
auto MergeOrInsert(bmconfig* config, filesystem* (*match)(const bmconfig*, const char*),
                   const Text filesystem::*key, Merge merge) {
  return [=](std::unique_ptr<filesystem> fs) {
    filesystem* old = match(config, TextOrNull(fs.get()->*key));
    if (old != nullptr) {
      merge(old, fs.get());
    } else {
      old = InsertLinked(config, std::move(fs));
    }
    OSGetFilesystemInfo(old);
  };
}

}  // namespace

void DiscoverFilesystems(bmconfig* config) {
  // The mount table: a known mount path gains the flags and takes the options.
  Enumerate(config, OSSetMnttabEnt, OSGetMnttabEnt, OSEndMnttabEnt, AllocFilesystem,
            MergeOrInsert(config, FindFilesystemByMount, &filesystem::mount_path,
                          [](filesystem* old, const filesystem* fs) {
                            old->flags |= fs->flags;
                            old->options = fs->options;
                          }));
  // fstab: a known mount path takes the device path, options, type and magic.
  Enumerate(config, OSSetFstabEnt, OSGetFstabEnt, OSEndFstabEnt, AllocFilesystem,
            MergeOrInsert(config, FindFilesystemByMount, &filesystem::mount_path,
                          [](filesystem* old, const filesystem* fs) {
                            old->device_path = fs->device_path;
                            old->options = fs->options;
                            old->type = fs->type;
                            old->magic = fs->magic;
                            old->flags |= fs->flags;
                          }));
  // Active swap areas, matched by device path.
  Enumerate(config, OSSetSwaptabEnt, OSGetSwaptabEnt, OSEndSwaptabEnt, AllocFilesystem,
            MergeOrInsert(config, FindFilesystemByDevice, &filesystem::device_path,
                          [](filesystem* old, const filesystem* fs) {
                            old->flags |= fs->flags;
                            old->device_path = fs->device_path;
                            old->options = fs->options;
                          }));
}

void ApplyFilesystems(bmconfig* config) {
  for (filesystem* fs : config->filesystems) {
    OSLogMessage("%s %d:***%s*** mp:%s type:%s magic:%d", "filesystem", 241, fs->volname.c_str(),
                 TextShown(fs->mount_path), TextShown(fs->type), static_cast<int>(fs->magic));
    OSApplyFilesystemConfig(fs);
  }
}
