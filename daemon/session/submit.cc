// SUBMIT_function: hands a job to the server as a Process Task request with
// the agent's command line and the current profile, sends the include list
// once the server took the job, and keeps the job number it gave. The client
// daemon and the job request tool share it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/session/announce.h"
#include "daemon/session/jobfields.h"
#include "daemon/session/listen_step.h"
#include "daemon/session/session.h"
#include "protocol/channel.h"
#include "protocol/command_builder.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/profile_transfer.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/nameguard.h"

namespace {

// Carries one job from the profile, or from a command received earlier, to the server and takes
// back the job number. SUBMIT_function sizes the command buffer of a JobAnnouncement, Prepare
// fills it and sets the outgoing fields, and Submit sends the request, evaluates the answer and
// sends the include list. The announcement lives in an inner block, and both the sending and
// ReleaseJobFields happen before it ends. The cleanup after the block runs whether or not the job
// was taken.
constexpr size_t kCommandBuffer = 8192;
// Spare room behind a received command line: a text of 100 characters gets a buffer of 120 zero
// bytes, so the copy in Prepare stays terminated.
constexpr size_t kIncomingExtra = 20;


// Builds the request's fields. 0, or -1 when the command line cannot be made.
int Prepare(JobAnnouncement& s) {
  const bool incoming = State.Incoming_command == 1;
  oFlds.Type = RQ_PROCESS_TASK;
  log_printf(5, "%s:%d: oFlds.Type: %ld\n", HERE, static_cast<long>(oFlds.Type));
  s.device = Profile.Device1;
  oFlds.F70_Blocking = incoming ? iFlds.F70_Blocking : Profile.Blocking;
  // The replacement is written into the profile itself and so outlasts this call. When GetSockName
  // fails, local is still the empty string.
  if (Profile.ClientName[0] == '\0' || strstr(Profile.ClientName, "N/A") != nullptr) {
    char local[64] = "";
    GetSockName(local);
    StrNCopy(Profile.ClientName, local, sizeof Profile.ClientName - 1);
  }
  s.inet = Profile.ClientName;

  if (incoming) {
    std::string line = ReceivedText(iFlds.F99_Command);
    size_t n = std::min(line.size(), s.command.size() - 1);
    memcpy(s.command.data(), line.data(), n);
  } else {
    if (MakeCommand(s.command.data(), s.command.size()) != 0) {
      log_printf(0, "%s:%d: Unable to MakeCommand\n", HERE);
      return -1;
    }
    // A relative start directory is made absolute, so "home/data" becomes "/home/data"; what
    // IsHostPath accepts is left alone. A received command skips this step.
    if (Profile.StartDir[0] != '/' && !IsHostPath(Profile.StartDir, 16)) {
      std::string fixed = std::string("/") + Profile.StartDir;
      StrNCopy(Profile.StartDir, fixed.c_str(), sizeof Profile.StartDir - 1);
    }
  }

  SplitCommandLine(s.command.data(), &s.options, &s.filename);
  StrNCopy(State.Style, "S", sizeof State.Style - 1);
  s.startdir = Profile.StartDir;
  s.style = State.Style;
  s.before = Profile.BeforeCmd;
  s.after = Profile.AfterCmd;

  PointJobFields(s);
  oFlds.F95_Job_no = 0;
  oFlds.F121_Password = Profile.JobCredential;
  oFlds.F122_Verify_level = Profile.VerifyLevel;
  oFlds.F125_Lcs = Profile.Lcs;
  // The comment goes out only when there is one.
  oFlds.F76_Message = Profile.Message != nullptr && Profile.Message[0] != '\0' ? Profile.Message : nullptr;
  // A dependency already present in oFlds wins over the profile's. F123_Jdt is set here just when
  // a nonzero number was taken from the profile.
  if (oFlds.F124_Dependant_jobno == 0) {
    oFlds.F124_Dependant_jobno = Profile.DependantJobno;
    if (oFlds.F124_Dependant_jobno != 0) oFlds.F123_Jdt = 1;
  }
  log_printf(0, "%s:%d: \nCommand Line\n", HERE);
  log_printf(0, "%s:%d: %s", HERE, s.command.data());
  log_printf(0, "%s:%d: \n", HERE);
  return 0;
}

// Sends the request and handles the answer. 0 when the server took the job.
int Submit(uint8_t* packet) {
  SetStatusMessage("Waiting for server authorization");
  // Cleared first, so that a failed submission does not leave the number of an earlier job behind.
  State.Job_no = 0;
  oFlds.F150_Profile = nullptr;
  oFlds.F151_Profile_length = 0;
  ProfileMemoryLoadCurrent(&oFlds, "submit", &Profile);
  log_printf(5, "%s:%d: oFlds.Type before ioctl: %ld %p\n", HERE,
             static_cast<long>(oFlds.Type), static_cast<void*>(&oFlds));
  // Both error numbers are cleared so that an older value is not taken for the outcome of this
  // request.
  errno = 0;
  net_errno = 0;
  // Prepare set the type already, but oFlds was handed to ProfileMemoryLoadCurrent since then.
  oFlds.Type = RQ_PROCESS_TASK;
  int status = Vwn_ioctl(State.Channel_handle, N_PUT_REQUEST, nullptr);
  EndStatusWait();
  log_printf(4, "%s:%d: From N_PUT_REQUEST: %ld\n", HERE, static_cast<long>(status));
  std::string answer = ReceivedText(iFlds.F76_Message);

  if (status < 0) {
    log_printf(0, "%s:%d: From N_PUT_REQUEST: %ld\n", HERE, static_cast<long>(status));
    LogErrno(4);
    // While a request is queued, the server's refusal text goes neither to the log here nor to the
    // status line; the general failure line below is still written.
    if (State.Queue_state == 0) {
      StrNCopy(TempString, answer.c_str(), sizeof TempString - 1);
      if (TempString[0] == '\0')
        log_printf(0, "Submission request failed. Has this client been registered?\n");
      else
        log_printf(0, "%s\n", TempString);
      if (State.Direction == DIR_CLIENT) SetStatusMessage(TempString);
    }
    log_printf(0, "%s:%d: SUBMIT_function: request failed [status=%ld]\n", HERE,
               static_cast<long>(status));
    return -1;
  }
  LogErrno(4);
  StrNCopy(TempString, answer.c_str(), sizeof TempString - 1);
  // Kept in a local because sending the include list may bring new traffic that overwrites iFlds.
  uint32_t job_no = iFlds.F95_Job_no;
  SendIncludes(packet);
  State.Job_no = job_no;
  State.Submit_result = 0;
  return 0;
}

}  // namespace

int SUBMIT_function(uint8_t* packet) {
  // The profile is not shown during the submission; the last lines of this function put the saved
  // value back.
  State.Saved_show_profile = Profile.ShowProfile;
  Profile.ShowProfile = 0;
  log_printf(1, "%s:%d: SUBMIT_function\n", HERE);
  log_printf(3, "%s:%d: NOTAR tar direction %ld\n", HERE, static_cast<long>(State.Direction));
  // Failure is assumed from the start. Submit changes this to 0 as its last step, after the
  // include list went out.
  State.Submit_result = -1;
  if (State.Queue_state != 0) State.Queue_result = 7;

  int result = -1;
  {
    JobAnnouncement s;
    size_t size = State.Incoming_command == 1 ? ReceivedText(iFlds.F99_Command).size() + kIncomingExtra
                                              : kCommandBuffer;
    s.command.assign(size, '\0');
    if (Prepare(s) == 0) result = Submit(packet);
    ReleaseJobFields();
  }

  log_printf(3, "%s:%d: ENDING\n", HERE);
  // Runs after failed submissions too. ENOENT is not logged, since a list held without a name
  // leaves no file here.
  if (State.Incl_temp_name[0] != '\0' && unlink(State.Incl_temp_name) != 0 && errno != ENOENT) {
    int err = errno;
    log_printf(0, "%s:%d: cannot remove %s: %s\n", HERE, State.Incl_temp_name, strerror(err));
  }
  FreeFields();
  if (State.Direction == DIR_CLIENT) SetStatusMessage("\n*** Done ***\n");
  // The credential and the incoming mark serve one submission; without this reset the next call
  // would reuse them.
  Profile.JobCredential = 0;
  State.Incoming_command = 0;
  Profile.ShowProfile = static_cast<uint8_t>(State.Saved_show_profile);
  return result;
}
