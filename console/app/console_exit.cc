// The way out of the console.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "console/app/ccb.h"
#include "console/app/console.h"
#include "console/app/stats_screen.h"
#include "console/ui/winlib3.h"
#include "protocol/catalog_client.h"
#include "runtime/logger.h"

namespace {

// Detaches the statistics segment and removes it when this process obtained
// it; a segment the statistics screen never opened stays.
void RemoveStatsSegment(const char* who) {
  StatsDetach();
  if (g_stats_shmid >= 0) {
    if (shmctl(g_stats_shmid, IPC_RMID, nullptr) != 0)
      log_perror(1, "%s: cannot remove segment %d", who, g_stats_shmid);
    g_stats_shmid = -1;
  }
}

}  // namespace

void ExitConsole(int status) {
  RemoveStatsSegment("ExitConsole");
  DestroyClientList();
  iclose_all();
  pop_name();
  exit(status);
}

void ExitAfterCleanup(void) {
  RemoveStatsSegment("ExitAfterCleanup");
  iclose_all();
  exit(0);
}

int RestoreViewBox(void) { return MessageBox(" restore_view"); }
