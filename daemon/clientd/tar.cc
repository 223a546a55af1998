// TAR_function: one backup or restore job for the server. The job is
// announced (AnnounceJob) with a Put Data on Archive Device (backup) or Get
// Data from Archive Device (restore) request carrying the agent's command
// line and the job's profile; after the server's approval and the include
// list, the before-command runs, the job runner moves the data, the
// after-command runs and the job summary goes to the server.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/run_bkup.h"
#include "daemon/clientd/tar_steps.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/command_builder.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/profile.h"
#include "protocol/profile_transfer.h"
#include "runtime/idlehook.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/paths.h"
#include "runtime/progargv.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/nameguard.h"

namespace {

bool Kept(const std::string& text) { return !text.empty() && text.find("N/A") == std::string::npos; }


// The working directory of the job, in client direction: "/", then the
// start directory unless it is empty or names all volumes.
void EnterStartDir() {
  if (State.Direction != DIR_CLIENT) return;
  if (chdir("/") != 0) {
    int err = errno;
    log_printf(0, "%s:%d: chdir /: %s\n", HERE, strerror(err));
  }
  CleanPath(Profile.StartDir);
  if (Profile.StartDir[0] != '\0' && strncmp(Profile.StartDir, "Allvolumes:", 11) != 0 &&
      chdir(Profile.StartDir) != 0) {
    int err = errno;
    log_printf(0, "%s:%d: chdir %s: %s\n", HERE, Profile.StartDir, strerror(err));
  }
}

// The profile's extra command text with a blank appended.
std::string ExtraCommandText() {
  char path[512];
  char extra[64] = "";
  if (ProfileFileName(State.Job_no, "client", path, sizeof path) == 0)
    ini_get_string(BACK_SECTION, "ExtraCmdStr", "", extra, sizeof extra, path);
  return std::string(extra) + " ";
}

void RemoveFile(const std::string& path) {
  if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    log_printf(0, "%s:%d: cannot remove %s: %s\n", HERE, path.c_str(), strerror(err));
  }
}

// Everything after the approval: the commands, the agent and the summary.
// The job runner's result, or -1 when the before-command stopped the job.
int RunJob(uint8_t* packet, JobAnnouncement& a) {
  log_printf(3, "%s:%d: \nCommand Line\n", HERE);
  log_printf(3, "%s:%d: %s\n", HERE, a.command.data());
  Load_bkup_argv(a.command.data());
  EnterStartDir();
  std::string auto_exclude = AutoExcludeList(argc_t, argv_t, ExtraCommandText());

  const bool incoming = State.Incoming_command == 1;
  std::string before, after;
  bool run_before = incoming && Kept(a.before) && ClientCommandPart(a.before.c_str(), &before);
  bool run_after = incoming && Kept(a.after) && ClientCommandPart(a.after.c_str(), &after);
  if (run_before) {
    log_printf(5, "%s:%d: Before_cmds = %p \"%s\"\n", HERE,
               static_cast<const void*>(a.before.c_str()), a.before.c_str());
    if (run_after)
      log_printf(5, "%s:%d: After_cmds %p = \"%s\"\n", HERE,
                 static_cast<const void*>(a.after.c_str()), a.after.c_str());
    int code = RunJobCommand(before, "Cmd Before", "BeforeCmdWaitTime");
    if (code == -7 || code == 100) {
      log_printf(0, "%s:%d: Exit code %ld returned. Will not proceed further!\n", HERE,
                 static_cast<long>(code));
      CloseBackup(TarTransferType(Profile.Action));
      log_printf(3, "%s:%d: ENDING\n", HERE);
      return -1;  // the job may run again: its exclude list stays
    }
  }

  // The job is the announced one, whatever job number the packets since then
  // carried (or left out).
  State.Job_no = a.job_no;
  CatalogFileName(CatalogHost(Profile.ServerName), State.Job_no, Profile.CatalogFile,
                  sizeof Profile.CatalogFile);
  if (State.Direction == DIR_SERVER) SendAck(nullptr);
  int result = run_bkup(argc_t, argv_t);

  if (run_after) RunJobCommand(after, "After Command:", "AfterCmdWaitTime");
  if (State.Ulf != nullptr) {
    AddLogToUlf();
    fclose(State.Ulf);
    State.Ulf = nullptr;
  }
  RemoveFile(auto_exclude);

  if (net_errno != NET_ERR_DISCONNECT) {
    if (State.Direction == DIR_CLIENT) SetStatusMessage("Waiting for device to release");
    log_printf(5, "%s:%d: Waiting for device to release\n", HERE);
  }
  if (net_errno != NET_ERR_DISCONNECT && (State.Queue_state == 0 || State.Queue_result == 15)) {
    if (State.Direction == DIR_CLIENT) SetStatusMessage("Sending summary to server");
    State.Action = ACT_GETTING_BACKUP_SUMMARY;
    SUMMARY_function(packet);
    RemoveIncludeList(State.Incl_temp_name);
    log_printf(3, "%s:%d: ENDING\n", HERE);
  } else {
    log_printf(0, "%s:%d: %s: %d State: %d net_err: %d\n", HERE, "Network Error: ", 1,
               State.Session_state, static_cast<int>(net_errno));
  }
  return result;
}

}  // namespace

int TAR_function(uint8_t* packet) { return AnnounceJob(packet, RunJob); }
