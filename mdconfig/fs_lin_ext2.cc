// ext2, ext3 and ext4: the superblock probe and the maker (mkfs.<type>, then
// the label and UUID through tune2fs, or tune4fs for ext4 where it exists).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"

namespace {

constexpr const char* kModule = "fs_lin_ext2";

// The relabelling program of a type. ext4 is relabelled with tune4fs where
// the machine has one (older systems kept ext4 apart); tune2fs handles
// every ext type elsewhere.
std::string TuneProgram(const std::string& type) {
  if (type == "ext4" && !mdmodel::FindProgram("tune4fs").empty()) return "tune4fs";
  return "tune2fs";
}

}  // namespace

void Ext2GetInfo(filesystem* fs) {
  if ((fs->flags & FS_PROBED) || fs->part == nullptr) return;
  const char* path = FsDevicePath(fs);
  std::vector<uint8_t> block;
  if (!ReadSuperblock(path, kExt2Layout, &block)) return;
  uint32_t magic = Ext2BlockMagic(block.data());
  if (magic != fs->magic) {
    fprintf(stderr, "WARNING! Magic values %x and %x don't match on partition %s!\n", fs->magic, magic, path);
    return;
  }
  TakeIdentity(kExt2Layout, block.data(), fs);
  fs->flags |= FS_PROBED;
}

int Ext2ApplyConfig(filesystem* fs) {
  if (fs->flags & FS_MADE) return 0;
  std::string type = TextShown(fs->type);
  const char* part = AnnounceMaker(fs, type.c_str(), false, kModule, 52);
  if (part == nullptr) return 0;
  OSApplyPartitionConfig(fs->part);
  bool dry = FilesystemDryRun(fs);

  std::vector<std::string> make = {"mkfs." + type, "-F", part};
  int rc = mdmodel::RunApplyCommand(dry, make, "", std::string(kModule) + ":63 " + mdmodel::JoinWords(make));

  std::string tune = TuneProgram(type);
  IdentityOptions o = MakeIdentityOptions(fs, "-L", "-U");
  std::vector<std::string> words = {tune};
  words.insert(words.end(), o.words.begin(), o.words.end());
  words.push_back(part);
  std::string shown = tune + " " + o.label_shown + " " + o.uuid_shown + " " + part;
  rc = mdmodel::RunApplyCommand(dry, words, shown, std::string(kModule) + ":84 " + shown);
  fs->flags |= FS_MADE;
  return rc;
}
