// The root disk's device path.
#include "console/app/root_drive.h"

#include <cstring>

#include "console/app/ccb.h"
#include "runtime/ini.h"
#include "runtime/strings.h"

// Resolves the root disk's path from three sources in order: this run's override, the CCB key
// "SetRootDrive", then "_DiskCfg" translated through a table. The result sits in one static
// buffer, so a caller that needs it past the next call must copy it.
char g_root_override[256];
int g_root_override_set = 0;

namespace {

struct DiskKind {
  const char* token;
  const char* device;
};

constexpr DiskKind kDiskKinds[] = {
    {"HDA_DISK", "/dev/hda"}, {"HDB_DISK", "/dev/hdb"}, {"HDC_DISK", "/dev/hdc"},
    {"HDD_DISK", "/dev/hdd"}, {"SDA_DISK", "/dev/sda"}, {"SDB_DISK", "/dev/sdb"},
    {"SDC_DISK", "/dev/sdc"}, {"IDA_DISK", "/dev/ida/c0d0"}, {"CCISS_DISK", "/dev/cciss/c0d0"},
};

char g_root_path[128];

}  // namespace

const char* root_drive_path(void) {
  if (g_root_override_set) {
    StrNCopy(g_root_path, g_root_override, sizeof g_root_path - 1);
    return g_root_path;
  }
  ini_get_string(client_section, "SetRootDrive", "", g_root_path, sizeof g_root_path, g_ccb_path);
  if (g_root_path[0] != '\0') return g_root_path;
  char kind[128];
  ini_get_string(client_section, "_DiskCfg", "", kind, sizeof kind, g_ccb_path);
  // Starting from the raw value lets an unlisted one through: "SDB_DISK" becomes "/dev/sdb", while
  // "/dev/sdd" stays as it is.
  const char* path = kind;
  for (const DiskKind& k : kDiskKinds)
    if (strcmp(kind, k.token) == 0) path = k.device;
  StrNCopy(g_root_path, path, sizeof g_root_path - 1);
  return g_root_path;
}
