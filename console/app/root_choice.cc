// The user's choice of the root disk.
#include <sys/stat.h>

#include <cstring>

#include "console/app/ccb.h"
#include "console/app/root_drive.h"
#include "console/ui/lineedit.h"
#include "console/ui/winlib3.h"
#include "runtime/ini.h"
#include "runtime/strings.h"

// Lets the user name the root disk and records the answer for this run and in the CCB.
// choose_root_drive starts from root_drive_path, checks a changed path with stat, and stores the
// token that disk_cfg_token finds by substring, where the order of the tests decides which name
// wins.
const char* disk_cfg_token(const char* path) {
  if (strstr(path, "ida") != nullptr) return "IDA_DISK";
  if (strstr(path, "cciss") != nullptr) return "CCISS_DISK";
  static const char* const kIde[][2] = {
      {"hda", "HDA_DISK"}, {"hdb", "HDB_DISK"}, {"hdc", "HDC_DISK"}, {"hdd", "HDD_DISK"}};
  const char* token = nullptr;
  // No early exit: a path containing both "hda" and "hdc" gives "HDC_DISK", unlike the SCSI loop,
  // which returns its first match.
  for (const auto& ide : kIde)
    if (strstr(path, ide[0]) != nullptr) token = ide[1];
  if (token != nullptr) return token;
  static const char* const kScsi[][2] = {{"sda", "SDA_DISK"}, {"sdb", "SDB_DISK"}, {"sdc", "SDC_DISK"}};
  for (const auto& scsi : kScsi)
    if (strstr(path, scsi[0]) != nullptr) return scsi[1];
  return nullptr;
}

int choose_root_drive(int mode) {
  char current[256];
  StrNCopy(current, root_drive_path(), sizeof current - 1);
  char chosen[256];
  StrNCopy(chosen, current, sizeof chosen - 1);
  PromptString(chosen, sizeof chosen, mode == 1 ? "Enter the disk to backup: " : "Enter the new root disk: ");

  int result = 1;
  if (strcmp(chosen, current) == 0) {
    if (mode == 0) MessageBox("Root disk not changed!");
  } else {
    struct stat st;
    if (stat(chosen, &st) != 0) {
      ErrorBox("Failed!! Cannot access the specified device name!!");
      // Leaves before anything is stored, so the former root disk stays in force.
      return -1;
    }
    if (const char* token = disk_cfg_token(chosen))
      ini_put_string(client_section, "_DiskCfg", token, g_ccb_path);
    result = 0;
  }
  // Reached for an unchanged path too: once the flag is set, root_drive_path takes the override
  // and no longer reads the CCB.
  StrNCopy(g_root_override, chosen, sizeof g_root_override - 1);
  g_root_override_set = 1;
  ini_put_string(client_section, "SetRootDrive", chosen, g_ccb_path);
  return result;
}
