// The announcement of a backup or restore job to the server.
#include "daemon/session/announce.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/session/jobfields.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/command_builder.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/profile_transfer.h"
#include "runtime/idlehook.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/nameguard.h"

namespace {

// Asks the server to approve a job and, once it has, passes the job to a runner. AnnounceJob fills
// one JobAnnouncement from the received request or from the profile; Announce points oFlds into
// its texts, sends the request and waits for the answer. Received fields, outgoing fields, State
// and Profile are shared with the rest of the program, so the order matters: texts are complete
// before oFlds points at them, and the fields are released only after the runner has returned.
constexpr size_t kCommandBuffer = 2048;
constexpr size_t kIncomingExtra = 256;

// The fields of a command line that came with the request.
void FromRequest(JobAnnouncement& a) {
  log_printf(5, "%s:%d: Incoming Command setup:\n", HERE);
  // The announcement holds its own copies of the received texts, so it doesn't depend on how long
  // the received fields live.
  a.options = ReceivedText(iFlds.F73_Options);
  a.filename = ReceivedText(iFlds.F72_Filename);
  a.startdir = ReceivedText(iFlds.F96_Startdir);
  a.style = ReceivedText(iFlds.F75_Style);
  a.device = ReceivedText(iFlds.F74_Device);
  a.before = ReceivedText(iFlds.F52_BeforeCmds);
  a.after = ReceivedText(iFlds.F53_AfterCmds);
  // The request's start directory and device replace those in Profile, so that code reading
  // Profile sees the values of this job.
  StrNCopy(Profile.StartDir, a.startdir.c_str(), sizeof Profile.StartDir - 1);
  StrNCopy(Profile.Device1, a.device.c_str(), sizeof Profile.Device1 - 1);
  State.Job_no = iFlds.F95_Job_no;
  oFlds.F95_Job_no = iFlds.F95_Job_no;
  oFlds.F50_Backup_no = iFlds.F50_Backup_no;
  oFlds.F51_Job_no = iFlds.F51_Job_no;
  oFlds.F121_Password = iFlds.F121_Password;
  oFlds.F122_Verify_level = iFlds.F122_Verify_level;
  std::string command = ReceivedText(iFlds.F99_Command);
  // AnnounceJob made the buffer 256 bytes longer than this text, so a command of 40 characters
  // gets 296 bytes and is copied whole, with its terminator at index 40. The buffer must not be
  // empty, or size() - 1 would wrap around.
  size_t n = std::min(command.size(), a.command.size() - 1);
  memcpy(a.command.data(), command.data(), n);
  a.command[n] = '\0';
}

// The fields of a command line built here from the profile. 0 or -1.
int FromProfile(JobAnnouncement& a) {
  if (MakeCommand(a.command.data(), a.command.size()) != 0) {
    log_printf(0, "%s:%d: Unable to MakeCommand\n", HERE);
    return -1;
  }
  SplitCommandLine(a.command.data(), &a.options, &a.filename);
  // Makes the start directory absolute: "home/data" becomes "/home/data" and an empty one becomes
  // "/". The result is built in a separate string because source and destination are the same
  // array.
  if (Profile.StartDir[0] != '/') {
    std::string fixed = std::string("/") + Profile.StartDir;
    StrNCopy(Profile.StartDir, fixed.c_str(), sizeof Profile.StartDir - 1);
  }
  StrNCopy(State.Style, "S", sizeof State.Style - 1);
  a.startdir = Profile.StartDir;
  a.style = State.Style;
  a.device = Profile.Device1;
  a.before = Profile.BeforeCmd;
  a.after = Profile.AfterCmd;
  oFlds.F95_Job_no = 0;
  oFlds.F50_Backup_no = static_cast<uint32_t>(Profile.BackupNo);
  oFlds.F51_Job_no = static_cast<uint32_t>(Profile.TapeNo);
  oFlds.F121_Password = Profile.JobCredential;
  oFlds.F122_Verify_level = Profile.VerifyLevel;
  return 0;
}

// Announces the job and waits for the server's answer. Its result: 0 or more
// approved, negative refused or failed.
int Announce(JobAnnouncement& a, int request_type) {
  // Has to wait until the texts are final, since assigning to a string afterwards could move its
  // characters and leave oFlds pointing at the old place.
  PointJobFields(a);

  log_printf(2, "%s:%d: \nCommand Line\n%s\n", HERE, a.command.data());
  StrNCopy(State.Message, "Waiting for server authorization", sizeof State.Message - 1);
  iFlds.Group = 0;
  ShowStatusMessage();
  GiveUpProcessor();

  // Drops whatever profile an earlier announcement left in these fields before this job's profile
  // is loaded.
  oFlds.F150_Profile = nullptr;
  oFlds.F151_Profile_length = 0;
  ProfileMemoryLoadFile(&oFlds, "client", State.Job_no);
  ProfileMemorySetStem(&oFlds, "media");

  errno = 0;
  net_errno = 0;
  oFlds.Type = static_cast<int16_t>(request_type);
  int status = Vwn_ioctl(State.Channel_handle, N_PUT_REQUEST_NOWAIT, nullptr);
  log_printf(4, "%s:%d: From N_PUT_REQUEST: %ld\n", HERE, static_cast<long>(status));
  // The wait below overwrites status, so this remembers which of the two steps failed for the log.
  bool sent = status >= 0;
  if (sent) {
    status = WaitForAck(300);
    log_printf(4, "%s:%d: From Wait_for_ACK: %ld", HERE, static_cast<long>(status));
  }
  // Stands before the result is examined, so that the display's wait ends after an approval, a
  // refusal and a failed send alike.
  EndStatusWait();
  LogErrno(4);
  if (status >= 0) return status;

  if (sent)
    log_printf(0, "%s:%d: From Wait_for_ACK: %ld", HERE, static_cast<long>(status));
  else
    log_printf(0, "%s:%d: From N_PUT_REQUEST: %ld\n", HERE, static_cast<long>(status));
  std::string answer = ReceivedText(iFlds.F76_Message);
  // Without a queue state the server's answer goes to the log only; with one, client direction
  // also shows it as the status text.
  if (State.Queue_state == 0) {
    log_printf(0, "%s", answer.c_str());
    log_printf(0, "%s:%d: %s\n", HERE, answer.c_str());
  } else if (State.Direction == DIR_CLIENT) {
    StrNCopy(State.Message, answer.c_str(), sizeof State.Message - 1);
    log_printf(0, "%s:%d: %s\n", HERE, answer.c_str());
    ShowStatusMessage();
  }
  log_printf(0, "%s:%d: TAR_function: request failed [status=%ld]\n", HERE,
             static_cast<long>(status));
  return status;
}

}  // namespace

void PointJobFields(JobAnnouncement& a) {
  oFlds.F73_Options = a.options.data();
  oFlds.F72_Filename = a.filename.data();
  oFlds.F96_Startdir = a.startdir.data();
  oFlds.F75_Style = a.style.data();
  oFlds.F74_Device = a.device.data();
  oFlds.F78_Inet = a.inet.data();
  oFlds.F99_Command = a.command.data();
  oFlds.F52_BeforeCmds = a.before.data();
  oFlds.F53_AfterCmds = a.after.data();
}

int TarTransferType(int profile_action) {
  bool restore = (profile_action >= 4 && profile_action <= 9) || profile_action == 28 ||
                 profile_action == 36;
  return restore ? RQ_GET_DATA_FROM_ARCHIVE_DEVICE : RQ_PUT_DATA_ON_ARCHIVE_DEVICE;
}

int TarRequestType(int action, int profile_action) {
  // The profile's action matters only while data is backed up or restored: there 5 asks for a
  // restore and 10 for a backup.
  if (action != ACT_BACKING_UP_RESTORING_DATA) return RQ_PROCESS_TASK;
  return TarTransferType(profile_action);
}

int AnnounceJob(uint8_t* packet, AnnouncedJobRunner run) {
  log_printf(3, "%s:%d: Tar direction %ld\n", HERE, static_cast<long>(State.Direction));
  log_printf(3, "%s:%d: Incoming Command: %ld\n", HERE,
             static_cast<long>(State.Incoming_command));
  const bool incoming = State.Incoming_command == 1;
  std::string queued_command = incoming ? ReceivedText(iFlds.F99_Command) : std::string();
  if (State.Queue_state != 0) {
    State.Queue_result = 7;
    log_printf(3, "%s:%d: Queued Command: %s\n", HERE, ReceivedText(iFlds.F99_Command).c_str());
  }

  // Stays -1 unless the runner is called, so an approved job without a runner also returns -1.
  int result = -1;
  {
    // The inner block ends the announcement's life only after ReleaseJobFields has dealt with the
    // fields that point into it.
    JobAnnouncement a;
    a.command.assign(incoming ? queued_command.size() + kIncomingExtra : kCommandBuffer, '\0');
    const int request_type = TarRequestType(State.Action, Profile.Action);

    if (incoming) {
      log_printf(3, "%s:%d: State.Incoming_command == TRUE\n", HERE);
      oFlds.F70_Blocking = iFlds.F70_Blocking;
    } else {
      log_printf(3, "%s:%d: State.Incoming_command == FALSE\n", HERE);
      oFlds.F70_Blocking = Profile.Blocking;
    }
    // Must come before the next line, because inet takes a copy of Local_ip.
    GetSockName(State.Local_ip);
    a.inet = State.Local_ip;

    // FromRequest can't fail, so the comma expression supplies 0 for it; FromProfile may give -1,
    // and then nothing is sent.
    int ready = incoming ? (FromRequest(a), 0) : FromProfile(a);
    // Read only now because FromRequest sets State.Job_no from the request.
    a.job_no = State.Job_no;
    if (ready == 0 && Announce(a, request_type) >= 0) {
      SendIncludes(packet);
      if (State.Action != ACT_SUBMITTING_TASK_TO_SERVER && run != nullptr) result = run(packet, a);
    }
    ReleaseJobFields();
  }

  // The received fields are given up only here, since the runner may still need them.
  FreeFields();
  if (State.Direction == DIR_CLIENT) SetStatusMessage("\n*** Done ***\n");
  // Reached whether the job was approved, refused or failed, as the function has no earlier
  // return.
  Profile.JobCredential = 0;
  return result;
}
