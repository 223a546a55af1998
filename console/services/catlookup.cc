// The backup file search and the client's last-backup update (see
// catnames.h).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/services/catnames.h"
#include "console/services/catsvc_internal.h"
#include "runtime/dates.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

using catsvc::FieldText;
using catsvc::TableVisit;

namespace {

// Locates a backup's file on disk from the catalog, and records a client's latest backup in its
// node record. The search follows a chain of records, backup to fileset to device and backup to
// node, each read taking its key from a buffer filled earlier, so the order of reads matters. The
// device supplies the directory, and the endings in this table are tried there in order. The
// update reads the node record, changes it in the buffer and rewrites it.
const char* const kBackupEndings[] = {"", ".gz", ".z", ".Z", ".zoo", ".zip", ".arc", ".rx9", ".bz2"};

constexpr uint32_t kPurging = 0xFFFFFFFFu;  // TAPE_NO of a backup being purged

}  // namespace

int find_bfile(uint32_t backup_no, char* path, int size, int* windows, int* flag2, int* dedup) {
  TableVisit fileset_visit(TBL_FILESETS, IC_MODE_INPUT);
  TableVisit device_visit(TBL_DEVICES, IC_MODE_INPUT);
  TableVisit backup_visit(TBL_BACKUPS, IC_MODE_INPUT);
  TableVisit node_visit(TBL_NODES, IC_MODE_INPUT, true);

  iclear_rec(TBL_BACKUPS);
  backups.BACKUP_NO = backup_no;
  if (iread_rec(TBL_BACKUPS, 0, IC_REPORT) > 0) {
    log_printf(0, "Unable to find backup #%u record in BACKUPS\n", backup_no);
    return -1;
  }
  iclear_rec(TBL_FILESETS);
  filesets.FILESET_NO = backups.FILESET_NO;
  if (iread_rec(TBL_FILESETS, 0, IC_REPORT) > 0) {
    log_printf(0, "Unable to find record in FILESETS\n");
    return -1;
  }
  iclear_rec(TBL_DEVICES);
  // The fileset names its device instead of numbering it, so this lookup goes by name and passes 1
  // where the numbered lookups pass 0.
  catsvc::SetField(devices.DEV_NAME, FieldText(filesets.TAPE_DRIVE_NAME).c_str(), 31);
  if (iread_rec(TBL_DEVICES, 1, IC_REPORT) > 0) {
    log_printf(0, "Unable to find record in DEVICES\n");
    return -1;
  }
  iclear_rec(TBL_NODES);
  nodes.NODE_NO = backups.NODE_NO;
  if (iread_rec(TBL_NODES, 0, IC_REPORT) > 0) {
    log_printf(0, "Unable to find record in NODES\n");
    return -1;
  }
  log_printf(3, "Device %s\n", FieldText(devices.DEV_NAME).c_str());
  // A purging backup still has its record, so the successful reads above do not prove that it is
  // usable.
  if (backups.TAPE_NO == kPurging) {
    log_printf(0, "Backup %u is logically deleted (being purged).\n", backup_no);
    return -1;
  }
  // *windows and *flag2 are only ever set to 1, so the caller must initialise them to 0. *windows
  // can be set even when no file is found afterwards.
  if (windows != nullptr && IsWindowsNtType(nodes.OS)) *windows = 1;

  const std::string directory = FieldText(devices.DEV_NR_NAME);
  // The first readable candidate wins: if only backup_57.gz and backup_57.zip exist, the .gz file
  // is returned because it stands earlier in the table. The longest name, with a ten-digit number,
  // takes 21 characters of the 64.
  for (const char* ending : kBackupEndings) {
    char name[64];
    snprintf(name, sizeof name, "backup_%u%s", backup_no, ending);
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), R_OK) != 0) continue;
    if (path != nullptr && size >= 1) StrNCopy(path, candidate.c_str(), size - 1);
    if (flag2 != nullptr && (backups.PROPERTIES & 0x2)) *flag2 = 1;
    // The two property bits are independent: 0x402 sets both *flag2 and *dedup. Unlike *flag2,
    // *dedup is also written as 0, but only once a file is found.
    const bool deduplicated = (backups.PROPERTIES & 0x400) != 0;
    if (dedup != nullptr) *dedup = deduplicated ? 1 : 0;
    log_printf(3, "find_bfile: Backup %u %s deduplicated\n", backup_no, deduplicated ? "is" : "is not");
    return 0;
  }
  log_printf(0, "There is no backup #%u on the device %s.\n", backup_no, directory.c_str());
  return -1;
}

int UpdateNodesBackup(uint16_t node_no, int type, uint32_t time, uint32_t backup_no) {
  nodes.NODE_NO = node_no;
  TableVisit visit(TBL_NODES, IC_MODE_IO);
  if (visit.ok() && iread_rec(TBL_NODES, 0, IC_REPORT) <= 0) {
    // LAST_BACKUPS has one slot per known type, so type 4 goes to slot 2 and type 1024 to slot 3.
    // Another type, such as 3, leaves slot at -1, and both the last and first backup fields stay
    // as read.
    int slot = -1;
    switch (type) {
      case 1: slot = 0; break;
      case 2: slot = 1; break;
      case 4: slot = 2; break;
      case 1024: slot = 3; break;
      default: break;
    }
    if (slot >= 0) {
      nodes.LAST_BACKUPS[slot].START_TIME = time;
      nodes.LAST_BACKUPS[slot].BACKUP_NO = backup_no;
      // A zero backup number marks the first backup as not yet recorded. Once filled, it is kept
      // while later calls replace only the slot of their type.
      if (nodes.FIRST_BACKUP.BACKUP_NO == 0) {
        nodes.FIRST_BACKUP.START_TIME = time;
        nodes.FIRST_BACKUP.BACKUP_NO = backup_no;
        log_printf(1, "UpdateNodesBackup: Updation for first backup with backup no=%d",
                   static_cast<int>(backup_no));
      }
    }
    log_printf(1, "UpdateNodesBackup: k=%d last_backup=%d", slot, static_cast<int>(backup_no));
    log_printf(1,
               "UpdateNodesBackup: For %s, The last backup time has been updated to %s and last backup no "
               "to %d",
               FieldText(nodes.NODE_NAME).c_str(), TimeText(static_cast<time_t>(time)),
               static_cast<int>(backup_no));
    irewrite_rec(TBL_NODES, IC_REPORT);
  }
  return visit.Restore();
}
