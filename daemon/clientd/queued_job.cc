// The queued backup or restore: a "Get Live Files" or "Put Live Files"
// request that arrives in server direction is stored with its include list
// (QueueReq) and run later, after the daemon called the server back, as
// action 80 (RunQueuedJob, around TAR_function).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/clientd/handlers.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/chan_util.h"
#include "protocol/device.h"
#include "protocol/proto_times.h"
#include "runtime/dirglobals.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/records.h"

void QueueReq(uint8_t* packet, int length) {
  State.Queue_state = CS_QUEUED_REQUEST;
  Req_size = length;
  log_printf(3, "%s:%d: QueueReq: %ld\n", ZQ_SRC, __LINE__, static_cast<long>(Req_size));
  Free_Req_buffer();
  if (Req_size > 0 && static_cast<size_t>(Req_size) <= kPacketBufferSize)
    Req_buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(Req_size), 1));
  State.Queue_retries = 360;
  if (Req_buffer == nullptr) {
    log_printf(0, "Unable to queue request\n");
    SendNak("Client does not have not enough memory to accept request");
    State.Session_state = CS_SHUTTING_DOWN;
    return;
  }
  memcpy(Req_buffer, packet, static_cast<size_t>(Req_size));
  State.Peer_ip[0] = '\0';
  GetPeerName(State.Peer_ip);
  log_printf(1, "%s:%d: Incoming request from %s\n", ZQ_SRC, __LINE__, State.Peer_ip);
  snprintf(State.Message, sizeof State.Message, "%s/%s", g_bindir != nullptr ? g_bindir : "", "bkup");
  struct stat st {};
  if (stat(State.Message, &st) == 0) {
    SendAck(nullptr);
    log_printf(3, "%s:%d: RecvIncludes\n", ZQ_SRC, __LINE__);
    MakeInclTempname();
    unlink(State.Incl_temp_name);
    RecvInfoRecsIntoFile(State.Incl_temp_name);
  } else {
    // The refusal holds at most 79 characters.
    std::string text = std::string("Could not find agent \"") + State.Message + "\" ";
    if (text.size() > 79) text.resize(79);
    SendNak(text.c_str());
    State.Session_state = CS_SHUTTING_DOWN;
  }
  log_printf(3, "%s:%d: End of this\n", ZQ_SRC, __LINE__);
}

// Action 80: the queued or incoming backup and restore.
int RunQueuedJob(uint8_t* packet) {
  State.Saved_show_profile = Profile.ShowProfile;
  Profile.ShowProfile = 0;
  int r = TAR_function(packet);
  if (State.Queue_state != 0) {
    if (State.Queue_result == 15) {
      State.Queue_state = 0;
      Free_Req_buffer();
    } else if (--State.Queue_retries <= 0) {
      Free_Req_buffer();
      State.Queue_state = 0;
      State.Queue_result = 0;
    } else {
      ProtoSleepMs(ProtoScaleSeconds(1));
    }
  }
  State.Incoming_command = 0;
  Profile.ShowProfile = static_cast<uint8_t>(State.Saved_show_profile);
  return r;
}
