// Weak placeholders of the procedures declared in pending.h: each says that
// the function is not available yet and does nothing. A real definition
// replaces one at link time.
#include "console/app/pending.h"

#include <cstdio>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

#define ZQ_PENDING __attribute__((weak))

namespace {

// "<name> is not available yet." in a message box, or on standard error
// while no screen runs.
void NotAvailable(const char* name) {
  if (ScreenStarted())
    MessageBox("%s is not available yet.", name);
  else
    fprintf(stderr, "%s is not available yet.\n", name);
}

}  // namespace

ZQ_PENDING int g_stats_shmid = -1;

ZQ_PENDING int ChangeSettings(void) {
  NotAvailable("Change settings");
  return -1;
}

ZQ_PENDING int ZoraDevavBackup(void) {
  NotAvailable("Backup");
  return EVENT_HANDLED;
}

ZQ_PENDING int BackupEntireDisk(void) {
  NotAvailable("Backup entire disk");
  return EVENT_HANDLED;
}

ZQ_PENDING int RestoreAll(void) {
  NotAvailable("Restore All");
  return EVENT_HANDLED;
}

ZQ_PENDING int RestoreMbr(void) {
  NotAvailable("Restore Master Boot Record");
  return EVENT_HANDLED;
}

ZQ_PENDING int RestoreMbrAndEmbr(void) {
  NotAvailable("Restore MBR and Extended MBR");
  return EVENT_HANDLED;
}

ZQ_PENDING int RestoreSelected(void) {
  NotAvailable("Restore Selected Partitions");
  return EVENT_HANDLED;
}

ZQ_PENDING int TaskMonitorInit(OBION* /*ob*/, void* /*user*/) {
  NotAvailable("The task monitor");
  return -1;
}

ZQ_PENDING int RealTimeStatistics(void) {
  NotAvailable("Real Time Statistics");
  return -1;
}

ZQ_PENDING int StatsDispInit(OBION* /*ob*/, void* /*form*/) {
  NotAvailable("The statistics screen");
  return -1;
}

ZQ_PENDING void StatsDetach(void) {}
