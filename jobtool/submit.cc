// The submission loop of the job request tool.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/services/listen.h"
#include "daemon/session/session.h"
#include "jobtool/zqr.h"
#include "protocol/proto_times.h"
#include "runtime/errmsg.h"
#include "runtime/records.h"
#include "runtime/visible_text.h"

namespace {

void ConnectionFailed() {
  StdErrPrintf("Unable to make connection (net_errno=%d)\n", static_cast<int>(net_errno));
  Close_client();
  SettleJobNumberFiles(0);
}

}  // namespace

int SubmitRequest(void) {
  Make_client();
  MainListen(g_packet_buffer);
  while (State.Session_state != CS_CHANNEL_OPEN) {
    if (net_errno != 0) {
      ConnectionFailed();
      return -1;
    }
    ProtoSleepMs(ProtoScaleSeconds(1));
    if (--State.Connect_countdown <= 0) {
      ConnectionFailed();
      return -1;
    }
    MainListen(g_packet_buffer);
  }

  State.Action = ACT_SUBMITTING_TASK_TO_SERVER;
  State.Incoming_command = 0;
  const int result = MainListen(g_packet_buffer);

  if (TempString[0] != '\0') {
    // The server's text, never its control sequences.
    StdErrPrintf("%s", VisibleText(TempString).c_str());
    if (TempString[strlen(TempString) - 1] != '\n') StdErrPrintf("\n");
  }
  // The number is the one the listen step read from the answer, whatever its
  // text says (the text's words are the server's to choose); a job the server
  // did not take has none.
  const uint32_t job_no = result == 0 ? State.Job_no : 0;
  const bool number_kept = SettleJobNumberFiles(job_no);
  Close_client();
  if (job_no == 0) return -1;
  return number_kept ? 0 : 1;
}
