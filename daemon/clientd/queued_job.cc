// The queued backup or restore: a "Get Live Files" or "Put Live Files"
// request that arrives in server direction is stored with its include list
// by the shared listen step (QueueReq) and run later, after the daemon called
// the server back, as action 80 (RunQueuedJob, around TAR_function).
#include "daemon/clientd/handlers.h"

int RunQueuedJob(uint8_t* packet) { return RunArchiverAction(packet, TAR_function); }
