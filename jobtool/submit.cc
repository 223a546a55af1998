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
  const std::string text = std::to_string(job_no) + "\n";

  const mode_t mask = umask(0);
  umask(mask);
  std::string temp;
  UniqueFd fd = CreateTempBeside(path.c_str(), 0644 & ~mask, &temp);
  if (!fd) {
    log_printf(0, "WriteJobNumberFile: cannot create a file beside %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = WriteAll(fd.get(), text) && fd.Close() == 0 && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    log_printf(0, "WriteJobNumberFile: cannot write %s: %s\n", path.c_str(), strerror(errno));
    unlink(temp.c_str());
  }
  return ok;
}

namespace {

void ConnectionFailed() {
  StdErrPrintf("Unable to make connection (net_errno=%d)\n", static_cast<int>(net_errno));
  Close_client();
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
    // Only an accepted job has a number, the one the listen step read from
    // the answer (the text's words are the server's to choose).
    if (!g_jobno_file.empty() && State.Job_no != 0) {
      WriteJobNumberFile(g_jobno_file, State.Job_no);
      g_jobno_file.clear();
    }
    if (TempString[strlen(TempString) - 1] != '\n') StdErrPrintf("\n");
  }
  Close_client();
  return State.Job_no != 0 ? result : -1;
}
