// The submission loop of the job request tool and its job number file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/services/listen.h"
#include "daemon/session/session.h"
#include "jobtool/zqr.h"
#include "protocol/proto_times.h"
#include "runtime/errmsg.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/visible_text.h"

bool WriteJobNumberFile(const std::string& path, uint32_t job_no) {
  const mode_t mask = umask(0);
  umask(mask);
  if (ReplaceFileWhole(path.c_str(), std::to_string(job_no) + "\n", 0644 & ~mask)) return true;
  log_printf(0, "WriteJobNumberFile: cannot write %s: %s\n", path.c_str(), strerror(errno));
  return false;
}

namespace {

// The job number file follows the first submission only: it gets the job
// number the server gave, and a submission that got none (no connection, a
// refusal, an answer without a number) leaves no file behind, so that an
// earlier run's number is never taken for this job.
void SettleJobNumberFile() {
  if (g_jobno_file.empty()) return;
  if (State.Job_no != 0) {
    WriteJobNumberFile(g_jobno_file, State.Job_no);
  } else if (unlink(g_jobno_file.c_str()) == 0) {
    log_printf(1, "SettleJobNumberFile: no job number; removed %s\n", g_jobno_file.c_str());
  } else if (errno != ENOENT) {
    log_printf(0, "SettleJobNumberFile: cannot remove %s: %s\n", g_jobno_file.c_str(), strerror(errno));
  }
  g_jobno_file.clear();
}

void ConnectionFailed() {
  StdErrPrintf("Unable to make connection (net_errno=%d)\n", static_cast<int>(net_errno));
  Close_client();
  SettleJobNumberFile();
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
  // text says (the text's words are the server's to choose).
  SettleJobNumberFile();
  Close_client();
  return State.Job_no != 0 ? result : -1;
}
