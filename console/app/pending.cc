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

ZQ_PENDING int ChangeRootDrive(void) {
  NotAvailable("Set Root Drive");
  return 1;
}

ZQ_PENDING int ZapMbr(void) {
  NotAvailable("Zap the MBR");
  return 0;
}

ZQ_PENDING int ViewNetworkSettings(void) {
  NotAvailable("View Network Settings");
  return 0;
}

ZQ_PENDING int ViewPciBus(void) {
  NotAvailable("View PCI bus");
  return 0;
}

ZQ_PENDING int ViewScsiDevices(void) {
  NotAvailable("View SCSI Devices");
  return 0;
}

ZQ_PENDING int ViewLoadedModules(void) {
  NotAvailable("View Loaded Modules");
  return 0;
}

ZQ_PENDING int DeleteLogs(void) {
  NotAvailable("Delete Logs");
  return 0;
}

ZQ_PENDING int ChangeNetworkSettings(void) {
  NotAvailable("Change Network Settings");
  return 0;
}

ZQ_PENDING int ViewHardDrive(void) {
  NotAvailable("View Hard Drive");
  return 0;
}

ZQ_PENDING int FdiskRootDisk(void) {
  NotAvailable("Fdisk the root disk");
  return 0;
}

ZQ_PENDING int QuickTest(void) {
  NotAvailable("Bare Metal Quick Test");
  return 0;
}

ZQ_PENDING int ConfirmHardware(void) {
  NotAvailable("Confirm hardware detection");
  return 0;
}

ZQ_PENDING int DiskTest(void) {
  NotAvailable("The hard disk test");
  return -1;
}

ZQ_PENDING int ViewLogFile(MENU* /*menu*/) {
  NotAvailable("Viewing log files");
  return 0;
}
