// Request 5 "Get Status": the server's check that the daemon is there,
// answered with a bare acknowledgement.
#include <cstdint>

#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"

int GetStatusAnswer(uint8_t*) {
  SendAck(nullptr);
  return 0;
}
