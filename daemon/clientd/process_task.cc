// "Process Task" sent by a server to this client: refused, since only a
// server queues tasks.
#include <cstdio>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"
#include "runtime/hostnames.h"

int NotAServerAnswer(uint8_t*) {
  char host[128] = "";
  Get_localname(host, sizeof host);
  char text[256];
  snprintf(text, sizeof text, "Task not queued because \"%s\" is NOT A SERVER", host);
  SendNak(text);
  return 0;
}
