// The recovery request, the boot-layout preparation and the automated
// backup.
#include "console/app/recovery_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/app/backup_forms.h"
#include "console/app/boot_nodes.h"
#include "console/app/boot_record.h"
#include "console/app/boot_report.h"
#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/disk_detect.h"
#include "console/app/job_launch.h"
#include "console/app/root_drive.h"
#include "console/ui/winlib3.h"
#include "runtime/fd.h"
#include "runtime/hostnames.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

// Holds the shared request and takes an automated backup from an empty request to a launched job.
// AutomatedBackup resets the request, fills in the names, has PrepareBootLayout check the root
// disk and save its layout, and calls do_backup last. PrepareBootLayout relies on IsDeviceDynamic
// to tell a dynamic disk from an unreadable one, and closes g_tsr_file as soon as the save is
// over. A result of -1 ends the sequence; the user has then been told why, except when the report
// could not be created.
RecoveryRequest g_recovery_request;

namespace {

// Bytes of a disk's first sector, and where the four primary entries keep
// their type byte.
constexpr size_t kFirstSectorSize = 512;
// The partition table starts at byte 446 with 16-byte entries, the type at byte 4 of each: 446 + 4
// = 450, then 466, 482 and 498.
constexpr size_t kPrimaryTypeOffsets[] = {450, 466, 482, 498};
constexpr unsigned char kDynamicDiskType = 0x42;

// The advice of the boxes that refuse the root disk.
constexpr char kSetRootDrive[] = "Please set the root drive in Utilities->Disk Utilities->Set Root Drive";

// The save refused a disk of more than 16 partitions.
constexpr int kTooManyPartitions = -16;

// The technical report, created with mode 0644 (the console runs with a
// file-creation mask of 0).
FILE* CreateReport(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w");
  // Until fdopen succeeds the descriptor still belongs to this function; afterwards closing the
  // FILE closes it too.
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

void RecoveryRequestReset(void) {
  RecoveryRequest& r = g_recovery_request;
  r.station[0] = r.server[0] = r.device[0] = r.comment[0] = r.partitions[0] = '\0';
  r.verify = 1;
  r.backup_number = 0;
  g_exclude_text[0] = g_include_text[0] = '\0';
}

int IsDeviceDynamic(const char* path) {
  const char* me = "IsDeviceDynamic()";
  log_printf(0, "%s:Enter:check for existence of dynamic disk\n", me);
  if (path == nullptr) {
    log_printf(0, "%s:input disk_name is null! \n", me);
    return -1;
  }
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    log_printf(0, "%s:open(%s) failed!!\n", me, path);
    return -1;
  }
  unsigned char sector[kFirstSectorSize];
  if (ReadFull(fd.get(), sector, sizeof sector) != static_cast<ssize_t>(sizeof sector)) {
    log_printf(0, "%s:read(%s) for MBR failed!!\n", me, path);
    return -1;
  }
  const size_t* at = kPrimaryTypeOffsets;
  log_printf(0, "%s:check for part type on %s:%02x,%02x,%02x,%02x\n", me, path, sector[at[0]], sector[at[1]],
             sector[at[2]], sector[at[3]]);
  for (size_t offset : kPrimaryTypeOffsets) {
    if (sector[offset] == kDynamicDiskType) {
      log_printf(3, "%s: %s is found as a dynamic diskd!\n", me, path);
      return 1;
    }
  }
  log_printf(0, "%s: %s is not a dynamic disk.\n", me, path);
  return 0;
}

int PrepareBootLayout(BootLayoutUse use) {
  // The lists go before any check, so even a call that returns -1 has discarded the previous
  // layout.
  FreeBootNodeLists();
  if (use == LAYOUT_SELECTIVE_RESTORE) {
    g_tsr_file.reset();
  } else {
    g_tsr_file.reset(CreateReport(kTsrPath));
    if (!g_tsr_file) return -1;
  }
  char root[128];
  // A private copy, since each root_drive_path call rewrites one static buffer and the name is
  // still needed for messages after the save. With no disk configured it is empty, the open in
  // IsDeviceDynamic fails, and the -1 branch tells the two cases apart by root[0].
  StrNCopy(root, root_drive_path(), sizeof root - 1);
  int dynamic = IsDeviceDynamic(root);
  if (dynamic == -1) {
    // No disk to scan: say so, not that it is dynamic.
    g_tsr_file.reset();
    if (root[0] == '\0') {
      console_log(0, "No root disk was found\n");
      ErrorBox("No root disk was found.\n\n%s", kSetRootDrive);
    } else {
      console_log(0, "The root disk %s cannot be opened or read\n", root);
      ErrorBox("The root disk %s cannot be opened or read.\n\n%s", root, kSetRootDrive);
    }
    return -1;
  }
  if (dynamic != 0) {
    g_tsr_file.reset();
    if (use == LAYOUT_SELECTIVE_RESTORE)
      ErrorBox("The root drive selected (%s) is a dynamic disk.\nYou must use the \"Restore All\" option.",
               root);
    else
      ErrorBox(
          "Your current root drive %s is a dynamic disk!\n"
          "Please go to \"Utilities->Advanced->Backup entire disk\"\nto do the backup.\n",
          root);
    return -1;
  }
  int saved = save_boot_layout(0);
  // Closed before the result is examined, so the report is complete on success and failure alike,
  // ahead of any message box or backup job.
  g_tsr_file.reset();
  if (saved == -1) {
    char text[400];
    if (IsIdeCdrom(root) == 1)
      snprintf(text, sizeof text, "The root drive selected (%s) is a CDROM.\n\n%s", root, kSetRootDrive);
    else
      snprintf(text, sizeof text, "Cannot get the Master Boot Record for %s\n\n%s", root, kSetRootDrive);
    ErrorBox("%s", text);
    return -1;
  }
  // For the other uses -16 is returned as it is; AutomatedBackup stops only at -1 and so goes on
  // to do_backup.
  if (use == LAYOUT_BACKUP_FORM && saved == kTooManyPartitions) {
    MessageBox("Specified disk has more than 16 partitions and is not supported");
    return -1;
  }
  return saved;
}

void AutomatedBackup(void) {
  // Comment, verify, backup number and partitions keep their reset values; without this call a
  // form's earlier entries would reach do_backup.
  RecoveryRequestReset();
  RecoveryRequest& r = g_recovery_request;
  Get_localname(r.station, sizeof r.station);
  StrNCopy(r.server, ccb_text("ZqServer").c_str(), sizeof r.server - 1);
  StrNCopy(r.device, ccb_text("TapeName").c_str(), sizeof r.device - 1);
  if (PrepareBootLayout(LAYOUT_AUTOMATED_BACKUP) == -1) return;
  do_backup(1, g_recovery_request, 0);
}
