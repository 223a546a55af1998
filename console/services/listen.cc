// The reduced listen step: the archiver request in its client-only form and
// the job submission.
#include "console/services/listen.h"

#include <iterator>

#include "daemon/session/announce.h"
#include "protocol/chan_util.h"
#include "protocol/decoder.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

int RunArchiverRequest(uint8_t* packet) { return RunArchiverAction(packet, TAR_function); }

constexpr ListenAction kReducedActions[] = {
    {ACT_BACKING_UP_RESTORING_DATA, RunArchiverRequest},
    {ACT_SUBMITTING_TASK_TO_SERVER, SUBMIT_function},
};

}  // namespace

int MainListen(uint8_t* packet) { return ListenStep(packet, kReducedActions, std::size(kReducedActions)); }

// Only a program in client direction announces the job; it never runs one.
int TAR_function(uint8_t* packet) {
  if (State.Direction == DIR_CLIENT) {
    AnnounceJob(packet, nullptr);
  } else {
    log_printf(3, "%s:%d: Tar direction %ld\n", HERE, static_cast<long>(State.Direction));
    FreeFields();
    Profile.JobCredential = 0;
  }
  log_printf(3, "%s:%d: ENDING\n", HERE);
  return -1;
}
