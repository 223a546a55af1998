// Placeholder handlers until the real ones land: each refuses its request.
#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"

int ACTION_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int TEST_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
