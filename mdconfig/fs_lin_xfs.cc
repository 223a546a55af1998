// xfs and reiserfs: the superblock probes and the makers (mkfs.<type>, then
// the label and UUID through xfs_admin or reiserfstune).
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

// The relabelling command of a maker: shown, then run.
int Relabel(filesystem* fs, const char* program, const char* label_flag, const char* uuid_flag,
            const char* part) {
  IdentityOptions o = MakeIdentityOptions(fs, label_flag, uuid_flag);
  std::vector<std::string> words = {program};
  words.insert(words.end(), o.words.begin(), o.words.end());
  words.push_back(part);
  std::string shown = std::string(program) + " " + o.label_shown + " " + o.uuid_shown + " " + part;
  return mdmodel::RunApplyCommand(FilesystemDryRun(fs), words, shown, "");
}

}  // namespace

void XfsGetInfo(filesystem* fs) {
  if (fs->flags & FS_PROBED) return;
  std::vector<uint8_t> block;
  if (!ReadSuperblock(FsDevicePath(fs), kXfsLayout, &block)) return;
  uint32_t magic = XfsBlockMagic(block.data());
  if (magic != fs->magic) {
    fprintf(stderr, "WARNING! magic values %x and %x don't match!!\n", fs->magic, magic);
    return;
  }
  TakeIdentity(kXfsLayout, block.data(), fs);
}

void ReiserfsGetInfo(filesystem* fs) {
  if (fs->flags & FS_PROBED) return;
  std::vector<uint8_t> block;
  if (!ReadSuperblock(FsDevicePath(fs), kReiserfsLayout, &block)) return;
  TakeIdentity(kReiserfsLayout, block.data(), fs);
}

int XfsApplyConfig(filesystem* fs) {
  if (fs->flags & FS_MADE) return 0;
  const char* part = AnnounceMaker(fs, "xfs", true, nullptr, 0);
  if (part == nullptr) return 0;
  OSApplyPartitionConfig(fs->part);
  std::string type = TextShown(fs->type);
  // Forced, as the other makers are: a disk partitioned again keeps the
  // signature of the file system that was there before.
  std::vector<std::string> make = {"mkfs." + type, "-f", "-q", part};
  mdmodel::RunApplyCommand(FilesystemDryRun(fs), make, mdmodel::JoinWords(make), "");
  int rc = Relabel(fs, "xfs_admin", "-L", "-U", part);
  fs->flags |= FS_MADE;
  return rc;
}

int ReiserfsApplyConfig(filesystem* fs) {
  if (fs->flags & FS_MADE) return 0;
  const char* part = AnnounceMaker(fs, "reiserfs", true, nullptr, 0);
  if (part == nullptr) return 0;
  OSApplyPartitionConfig(fs->part);
  std::string type = TextShown(fs->type);
  std::vector<std::string> make = {"mkfs." + type, "-f", "-f", "-q", part};
  std::string shown = mdmodel::JoinWords(make) + " >/dev/null";
  fprintf(stderr, "%s\n", shown.c_str());
  if (!FilesystemDryRun(fs)) {
    fflush(stdout);
    fflush(stderr);
    // Its report is dropped, as the command shows; errors still reach stderr.
    UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    mdmodel::RunProgram(make, -1, null ? null.get() : STDERR_FILENO, -1);
  }
  int rc = Relabel(fs, "reiserfstune", "-l", "-u", part);
  fs->flags |= FS_MADE;
  return rc;
}
