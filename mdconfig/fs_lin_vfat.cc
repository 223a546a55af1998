// vfat: the probe (the partition only has to open) and the maker (mkfs.vfat;
// no label or UUID is carried over).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"
#include "runtime/fd.h"

namespace {

constexpr const char* kModule = "fs_lin_vfat";

}  // namespace

void VfatGetInfo(filesystem* fs) {
  if ((fs->flags & FS_PROBED) || fs->part == nullptr) return;
  const char* path = FsDevicePath(fs);
  // A null path becomes descriptor -1, so it takes the same warning branch as a failed open.
  UniqueFd fd(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1);
  if (!fd) {
    fprintf(stderr, "Cannot open %s to get FS info\n", path != nullptr ? path : "(null)");
    return;
  }
  // Set only once the open succeeds, so a failed probe is tried again on the next call.
  fs->flags |= FS_PROBED;
}

int VfatApplyConfig(filesystem* fs) {
  if (fs->flags & FS_MADE) return 0;
  std::string type = TextShown(fs->type);
  const char* part = AnnounceMaker(fs, type.c_str(), false, kModule, 41);
  if (part == nullptr) return 0;
  OSApplyPartitionConfig(fs->part);
  // A type of "vfat" gives the words "mkfs.vfat" and the partition path.
  std::vector<std::string> make = {"mkfs." + type, part};
  int rc = mdmodel::RunApplyCommand(FilesystemDryRun(fs), make, "",
                                    std::string(kModule) + ":49 " + mdmodel::JoinWords(make));
  // Set whatever rc is, and after a dry run too: a later call returns 0 without running the maker
  // again.
  fs->flags |= FS_MADE;
  return rc;
}
