// The way out of the console.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "console/app/ccb.h"
#include "console/app/console.h"
#include "console/app/stats_screen.h"
#include "protocol/catalog_client.h"
#include "runtime/logger.h"

void ExitConsole(int status) {
  StatsDetach();
  if (g_stats_shmid >= 0) {
    if (shmctl(g_stats_shmid, IPC_RMID, nullptr) != 0)
      log_perror(1, "ExitConsole: cannot remove segment %d", g_stats_shmid);
    g_stats_shmid = -1;
  }
  DestroyClientList();
  iclose_all();
  pop_name();
  exit(status);
}
