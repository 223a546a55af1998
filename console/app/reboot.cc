// The reboot of the recovery environment.
#include "console/app/reboot.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/root_drive.h"
#include "console/app/sysops.h"
#include "protocol/proto_times.h"
#include "runtime/fd.h"
#include "runtime/ini_helpers.h"

int g_diskette_mounted = 0;

namespace {

constexpr size_t kBootSectorSize = 512;
// How long the console waits for the end after it handed over to the child
// (it is one of the processes the child kills).
constexpr int kConsoleWaitSeconds = 60;

}  // namespace

int CopyBootSector(const char* disk, const char* device) {
  unsigned char sector[kBootSectorSize];
  UniqueFd in(open(disk, O_RDONLY | O_CLOEXEC));
  if (!in || ReadFull(in.get(), sector, sizeof sector) != static_cast<ssize_t>(sizeof sector)) {
    console_log_errno(disk);
    return -1;
  }
  UniqueFd out(open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!out || !WriteAll(out.get(), sector, sizeof sector) || out.Close() != 0) {
    console_log_errno(device);
    return -1;
  }
  return 0;
}

void reboot_machine(int flag) {
  g_log_tag = "reboot_machine";
  console_log(0, "\nRebooting...\n");
  if (g_diskette_mounted) {
    if (g_sysops->unmount(kCcbDiskette) != 0) console_log_errno("umount");
    g_diskette_mounted = 0;
  }
  unsigned char auto_reboot = 1;
  ini_get_bool(client_section, "AutoReboot", 1, &auto_reboot, g_ccb_path);
  if (auto_reboot != 0 && flag == 1) {
    const std::string root = root_drive_path();
    CopyBootSector(root.c_str(), kCcbDiskette);
  }
  if (g_sysops->signal_process(1, SIGTSTP) != 0) console_log_errno("kill(1, SIGTSTP)");
  signal(SIGTERM, SIG_IGN);
  fflush(nullptr);
  pid_t child = fork();
  if (child > 0) {
    ProtoSleepMs(ProtoScaleSeconds(kConsoleWaitSeconds));
    _exit(0);
  }
  // Without a child the console does the rest itself (kill(-1) spares the
  // caller).
  if (child < 0) console_log_errno("fork");
  setpgid(0, 0);
  g_sysops->signal_process(-1, SIGKILL);
  sync();
  sleep(1);
  g_sysops->restart_machine();
  perror("reboot");
  _exit(1);
}
