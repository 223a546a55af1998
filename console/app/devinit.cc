// Bringing up the network and detecting the disks of the client.
#include <fcntl.h>
#include <unistd.h>

#include "console/app/client_config.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/disk_detect.h"
#include "console/app/netsetup.h"
#include "runtime/fd.h"

// Runs network setup for mode 0 or 1, then disk detection for mode 0 or 2. Only the network result
// is kept as the return value, so a run of the disks alone returns 0.
int do_devinit(int mode) {
  g_log_tag = "do_devinit";
  int error = 0;
  if (mode == 0 || mode == 1) {
    console_log(0, "Configuring network...\n");
    error = configure_network(nullptr, nullptr);
  }
  if (mode == 0 || mode == 2) {
    console_log(0, "\nConfiguring SCSI...\n");
    configure_disks(nullptr);
  }
  if (error != 0) {
    console_log(0, "\n\nCould not configure the network from this module subset.\n");
    console_log(0, "\nGERROR=%d\n", error);
  }
  // A console that cannot be opened only loses this message; the return value stays as it is.
  UniqueFd tty(open(kChildConsole, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (tty.valid()) WriteAll(tty.get(), "Waiting for output to display...\n\n");
  return error;
}
