// zqr, the job request tool: reads a tar-style command line into the job
// profile, fills in the station, the server and the starting directory,
// submits the job to the backup server (and a dependent verify job when the
// job asks for verification) and ends with an exit status.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/session/session.h"
#include "jobtool/xcommand.h"
#include "jobtool/zqr.h"
#include "protocol/acks.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/profile.h"
#include "protocol/requests.h"
#include "runtime/dirglobals.h"
#include "runtime/errmsg.h"
#include "runtime/fd.h"
#include "runtime/hostnames.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/loginstance.h"
#include "runtime/master.h"
#include "runtime/memory.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/visible_text.h"

uint8_t* g_packet_buffer = nullptr;
int g_show_log = 0;

namespace {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kNoStartDir = 30;
constexpr int kNoFiles = 31;
constexpr int kNoDevice = 34;
constexpr int kNoServer = 35;
constexpr int kNotMade = 36;
constexpr int kNotUnderstood = 37;
// The job was submitted, but its number could not be written to the last
// "-zFILE=" file; said on standard error. An earlier "-zFILE=" that could not
// be removed is only said: the job and its number are where they were asked
// for (status 0).
constexpr int kNumberNotKept = 38;

// Copies the program's log to standard error, its control characters made
// visible. The usage text, which the screen has just shown, is left out the
// first time it comes.
void ShowLog() {
  StdErrPrintf("\nNow displaying log file to the screen\n");
  FlushLog();
  if (log_fname[0] == '\0') return;
  UniqueFd log(open(log_fname, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!log || !ReadRest(log.get(), 0, &text)) return;
  const std::string usage = XUsageText();
  const size_t at = text.find(usage);
  if (at != std::string::npos) text.erase(at, usage.size());
  StdErrPrintf("%s", VisibleText(text).c_str());
}

// Ends the program with the status; never returns.
[[noreturn]] void Finish(int status) {
  // Without a job number (a failure before or in the submission) no job
  // number file stays behind.
  SettleJobNumberFiles(0);
  if (status != kDone && status != kNumberNotKept) {
    StdErrPrintf("Did not make request.\n");
    if (g_show_log) ShowLog();
    close_log();
  }
  free(g_packet_buffer);
  g_packet_buffer = nullptr;
  Close_Channel();
  FreeFields();
  Free_Req_buffer();
  Free_Profile();
  free(g_reportdir);
  g_reportdir = nullptr;
  free(g_logdir);
  g_logdir = nullptr;
  Destroy_UnlinkAP();
  close_log();
  exit(status);
}

[[noreturn]] void Fail(int status, const char* message) {
  StdErrPrintf("%s", message);
  Finish(status);
}

bool Unset(const char* text) { return text[0] == '\0' || strcmp(text, "N/A") == 0; }

bool IsBackupKind(int kind) {
  return (kind >= 0 && kind <= 3) || (kind >= 10 && kind <= 19) || (kind >= 21 && kind <= 27) ||
         (kind >= 29 && kind <= 32) || (kind >= 37 && kind <= 40);
}

// The line announcing the job, station first and server second.
void Announce() {
  const char* station = Profile.ClientName;
  const char* server = Profile.ServerName;
  switch (Profile.Action) {
    case 4:
    case 7:
    case 8:
      StdErrPrintf("\nRequest will Restore Station %s from Server %s\n", station, server);
      break;
    case 5:
    case 6:
    case 9:
      StdErrPrintf("\nRequest will Verify Station %s from Server %s\n", station, server);
      break;
    case 10:
      StdErrPrintf("\nRequest will Reboot Station %s for Bare Metal backup onto Server %s\n", station, server);
      break;
    case 28:
      StdErrPrintf("\nRequest will Restore Virtual Client for %s from Server %s\n", station, server);
      break;
    case 36:
      StdErrPrintf("\nRequest will perform Integrated ZoraDevav Restore for %s from Server %s\n", station, server);
      break;
    default:
      StdErrPrintf("\nRequest will Backup Station %s onto Server %s\n", station, server);
      break;
  }
}

// Logs the command line.
void NoteCommandLine(int argc, char** argv) {
  std::string line = "Command Line: ";
  for (int i = 0; i < argc; ++i) {
    line += argv[i];
    line += ' ';
  }
  log_printf(0, "%s\n", line.c_str());
}

// Fills the station, the server and the starting directory that the command
// line left open.
void FillNames(const std::string& working_dir) {
  if (Profile.StartDir[0] == '\0')
    StrNCopy(Profile.StartDir, Profile.ClientName[0] != '\0' ? "/" : working_dir.c_str(),
             sizeof Profile.StartDir - 1);
  if (Unset(Profile.ClientName)) Get_localname(Profile.ClientName, sizeof Profile.ClientName);
  if (Unset(Profile.ServerName)) {
    if (State.IsClient)
      ini_get_string("Server Information", "Server1", "", Profile.ServerName, sizeof Profile.ServerName,
                     g_master_ini);
    else
      Get_localname(Profile.ServerName, sizeof Profile.ServerName);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The job number files go first, before anything that may end the run
  // and while the process is still in the user's working directory (relative
  // names stay relative when it cannot be read).
  char cwd[PATH_MAX];
  const bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  if (have_cwd) XSetWorkingDir(cwd);
  TakeJobNumberFiles(argc, argv);

  g_packet_buffer = static_cast<uint8_t*>(zalloc(kPacketBufferSize));
  if (!have_cwd) {
    g_show_log = 1;
    Fail(kNoStartDir, "Unable to determine Starting Dir\n");
  }
  const std::string working_dir = cwd;

  StdErrPrintf("Zqr Revision %s \n", ZQ_VERSION);
  StrNCopy(ghAppName, "zqr", sizeof ghAppName - 1);
  Master_ini();
  InstallInfoLayer();
  InstallSessionHooks();
  SetDefaultFields();
  close_log();
  StartProgramLog(ghAppName, 1);
  StdErrPrintf("\nOutput is logged to %s\n", log_fname);

  if (argc < 2 || strcmp(argv[1], "-?") == 0) {
    g_show_log = 1;
    XUsage();
    Finish(kUsage);
  }

  NoteCommandLine(argc, argv);

  if (XBreakDownProfile(argc - 1, argv + 1) != 0) {
    if (Profile.Action == 4 || CountAP(Profile.Volumes) != 1 || Profile.InclusionList) {
      g_show_log = 1;
      Fail(kUsage, "Could not parse command-line. Details are in logfile\n");
    }
    Fail(kNoFiles, "What files did you want to backup or restore???\n");
  }

  if (Profile.Device1[0] == '\0') {
    XUsage();
    Fail(kNoDevice, "What device did you want to use?\n");
  }

  FillNames(working_dir);
  if (Profile.ServerName[0] == '\0' || Profile.ServerName[0] == '\n' || strcmp(Profile.ServerName, "N/A") == 0)
    Fail(kNoServer, "Could not determine default Server/nEdit your master.ini file and try again\n");
  if (Profile.Device1[0] == '\n' || strcmp(Profile.Device1, "N/A") == 0)
    Fail(kNoDevice, "Could not determine Device Name or Number\n");

  const int kind = Profile.Action;
  if (kind < 0 || kind > 40 || kind == 20 || kind == 33 || kind == 34 || kind == 35)
    Fail(kNotUnderstood, "\nDid not understand request\n");
  Announce();

  // With a verification the after-command belongs to the verify job and the
  // before-command to the backup.
  std::string after_command;
  bool before_noted = false;
  if (IsBackupKind(kind) && (Profile.VerifyLevel == 1 || Profile.VerifyLevel == 2)) {
    if (Profile.ExecAfter == 1 && Profile.AfterCmd[0] != '\0') {
      after_command = std::string(Profile.AfterCmd).substr(0, 255);
      Profile.ExecAfter = 0;
      Profile.AfterCmd[0] = '\0';
    }
    before_noted = Profile.ExecBefore == 1;
  }

  const int submitted = SubmitRequest();
  if (submitted < 0) Finish(kNotMade);
  // The job stands at the server: its verify job follows all the same.
  const int done = submitted == 0 ? kDone : kNumberNotKept;

  if (!after_command.empty()) {
    StrNCopy(Profile.AfterCmd, after_command.c_str(), sizeof Profile.AfterCmd - 1);
    Profile.ExecAfter = 1;
  }
  if (before_noted) {
    Profile.BeforeCmd[0] = '\0';
    Profile.ExecBefore = 0;
  }

  if (Profile.VerifyLevel == 0 || State.Submit_result == -1) Finish(done);
  if (Profile.VerifyLevel == 1)
    Profile.Action = 9;
  else if (Profile.VerifyLevel == 2)
    Profile.Action = 5;
  else if (Profile.Action != 9 && Profile.Action != 5)
    Finish(done);

  State.Action = ACT_SUBMITTING_TASK_TO_SERVER;
  State.Incoming_command = 0;
  State.Session_state = 0;
  StdErrPrintf("Now Sending Verify Request\n");
  SetDependantJobno(State.Job_no);
  if (SubmitRequest() != 0) log_printf(0, "The verify request was not made\n");
  ClearDependantJobno();
  Finish(done);
}
