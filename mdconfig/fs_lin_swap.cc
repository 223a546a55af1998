// Swap areas: the probe of the swap header and the maker (mkswap with the
// label and UUID in one command).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/filesys_linux.h"
#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"

namespace {

constexpr const char* kModule = "fs_lin_swap";
constexpr size_t kUuidTextLen = 36;

// The device a "UUID=<uuid>" name stands for: the real path of its
// /dev/disk/by-uuid link. Absent when the text is not a UUID (it must not
// reach outside that directory) or the link does not resolve.
Text DeviceOfUuidName(const char* at) {
  std::string uuid(at, strnlen(at, kUuidTextLen));
  if (uuid.empty()) return Text();
  for (char c : uuid) {
    if (!isxdigit(static_cast<unsigned char>(c)) && c != '-') return Text();
  }
  return CanonicalPath((std::string(kByUuidDir) + "/" + uuid).c_str());
}

}  // namespace

void SwapGetInfo(filesystem* fs) {
  if (fs->flags & FS_PROBED) return;
  Text by_uuid;
  const char* path = FsDevicePath(fs);
  const char* uuid_name = fs->device_path ? strstr(fs->device_path->c_str(), "UUID=") : nullptr;
  if (uuid_name != nullptr) {
    by_uuid = DeviceOfUuidName(uuid_name + 5);
    if (!by_uuid) return;
    path = by_uuid->c_str();
  }
  if (path == nullptr) return;
  std::vector<uint8_t> block;
  if (!ReadSuperblock(path, kSwapLayout, &block)) return;
  TakeIdentity(kSwapLayout, block.data(), fs);
  fs->flags |= FS_PROBED;
}

int SwapApplyConfig(filesystem* fs) {
  if (fs->flags & FS_MADE) return 0;
  const char* part = FsPartitionPath(fs);
  const char* where = part != nullptr ? part : TextShown(fs->device_path);
  fprintf(stderr, "Applying swap to %s on %s\n", TextShown(fs->mount_path), where);
  OSLogMessage("%s %d: Applying swap to %s on %s", kModule, 38, TextShown(fs->mount_path), where);
  if (part == nullptr) {
    fprintf(stderr, "No swap partition found!\n%s was suggested\n", TextShown(fs->device_path));
    return 0;
  }
  OSApplyPartitionConfig(fs->part);
  IdentityOptions o = MakeIdentityOptions(fs, "-L", "-U");
  std::vector<std::string> words = {"mkswap"};
  words.insert(words.end(), o.words.begin(), o.words.end());
  words.push_back(part);
  std::string shown = "mkswap " + o.label_shown + " " + o.uuid_shown + " " + part;
  int rc =
      mdmodel::RunApplyCommand(FilesystemDryRun(fs), words, shown, std::string(kModule) + " 57: " + shown);
  fs->flags |= FS_MADE;
  return rc;
}
