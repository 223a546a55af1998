// The stored copy of a queued request and its re-reading, include lists sent
// as info records, and the program log copied into a job's message file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/chan_util.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "runtime/fd.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/temp_names.h"
#include "runtime/tempfile.h"

// Keeps one queued request as raw bytes and decodes it a second time when its turn comes, filling
// the profile from the decoded fields. The include list that came with it is tracked apart from
// the bytes by a held name, which ends in RemoveIncludeList or Free_Req_buffer. The sending half
// opens an include list in SendIncludes and lets InfoFromFP turn its lines into info records,
// while AddLogToUlf copies the log into the job's message stream. The steps hand data to each
// other through State, Profile, iFlds and oFlds, so their order matters.
uint8_t* Req_buffer = nullptr;
int Req_size = 0;

namespace {

// The include list of the queued request, while its name is held.
HeldTempName g_queued_list;

}  // namespace

// Req_size keeps its old value. GetQueuedRequest tests the pointer first, so a null Req_buffer is
// enough to mark that nothing is stored.
void Free_Req_buffer(void) {
  std::free(Req_buffer);
  Req_buffer = nullptr;
  g_queued_list.Leave();
}

void HoldQueuedIncludeList(const char* path) { g_queued_list.Hold(path); }

int RemoveIncludeList(const char* path) {
  // The names are compared as text, so another spelling of the same file takes the plain unlink
  // and leaves the hold in place.
  const bool queued = g_queued_list.held() && strcmp(g_queued_list.name(), path) == 0;
  const int result = queued ? g_queued_list.Remove() : unlink(path);
  if (result != 0 && errno != ENOENT) {
    // Saved because logging may change errno, which the caller reads.
    int err = errno;
    log_printf(0, "%s:%d: cannot remove %s: %s\n", HERE, path, strerror(err));
    errno = err;
  }
  return result;
}

namespace {

// Whether a profile action is one of the backup kinds.
bool IsBackupAction(int action) {
  // The actions 4, 5, 6 and 9 that QueuedProfileAction takes from option letters lie in the gap
  // between 3 and 10, so they count as restore or verify; its 0 counts as backup.
  return (action >= 0 && action <= 3) || (action >= 10 && action <= 19) || (action >= 21 && action <= 27) ||
         (action >= 29 && action <= 32) || (action >= 37 && action <= 40);
}

}  // namespace

int QueuedProfileAction(int request_type, const char* options, int current) {
  if (request_type == RQ_GET_LIVE_FILES) return 0;
  if (options == nullptr) return current;
  const char* blank = strchr(options, ' ');
  if (blank == nullptr) return current;
  // Letters are looked for before the first blank only, and the tests below run in order of
  // precedence. "xT /data" gives 4 because x is tested first, "cT /data" gives 9, "TvT /data"
  // gives 5, and "xvf" without a blank keeps current.
  const std::string word(options, static_cast<size_t>(blank - options));
  if (word.find('x') != std::string::npos) return 4;
  if (word.find('t') != std::string::npos) return 6;
  size_t first_t = word.find('T');
  if (first_t != std::string::npos) return word.find('T', first_t + 1) != std::string::npos ? 5 : 9;
  return current;
}

int GetQueuedRequest(uint8_t* packet) {
  log_printf(2, "%s:%d: GetQueued Request. [Action=%ld]\n", HERE, static_cast<long>(Profile.Action));
  // The upper bound protects the copy below: packet must have room for kPacketBufferSize bytes. On
  // this path Profile and Queue_state stay as they were.
  if (Req_buffer == nullptr || Req_size <= 0 || static_cast<size_t>(Req_size) > kPacketBufferSize) {
    log_printf(0, "%s:%d: GetQueuedRequest: no stored request\n", HERE);
    return 0;
  }
  memcpy(packet, Req_buffer, static_cast<size_t>(Req_size));
  // Raised just for the two decoder calls and lowered again whatever LOAD_PKT returned.
  State.Reparse_queued = 1;
  if (LOAD_PKT(packet, Req_size) == 0) EX_PKT();
  State.Reparse_queued = 0;
  const char* destination = iFlds.F78_Inet != nullptr ? iFlds.F78_Inet : "";
  StrNCopy(Profile.HostId, destination, sizeof Profile.HostId - 1);
  // Must come before the status message, whose text is chosen by the new action.
  Profile.Action = QueuedProfileAction(iFlds.Type, iFlds.F73_Options, Profile.Action);
  log_printf(5, "%s:%d: PPA final. [Action=%ld]\n", HERE, static_cast<long>(Profile.Action));
  StrNCopy(Profile.ServerName, destination, sizeof Profile.ServerName - 1);
  Profile.JobCredential = iFlds.F121_Password;
  if (State.Direction == DIR_CLIENT) {
    StrNCopy(State.Message,
             IsBackupAction(Profile.Action) ? "Backup of this client" : "Restore/Verify to this client",
             sizeof State.Message - 1);
    ShowStatusMessage();
  }
  State.Queue_state = CS_QUEUED_REQUEST_READY;
  return 0;
}

int InfoFromFP(FILE* stream, uint8_t* packet) {
  char line[1024];
  while (fgets(line, sizeof line, stream) != nullptr) {
    // Compacts the line in place; out never overtakes in, so no second buffer is needed. A line
    // holding just CR and LF becomes empty and is skipped.
    char* out = line;
    for (const char* in = line; *in != '\0'; ++in)
      if (*in != '\r' && *in != '\n') *out++ = *in;
    *out = '\0';
    if (line[0] == '\0') continue;
    oFlds.Type = INFO_STRING_RECORD;
    oFlds.F76_Message = line;
    int status = Vwn_ioctl(VWN_HANDLE, N_PUT_INFO, packet);
    // line is a local array, so the global field must not keep pointing at it.
    oFlds.F76_Message = nullptr;
    log_printf(4, "%s:%d: Err: InfoFromFP: [status=%ld]\n", HERE, static_cast<long>(status));
    if (status < 0) {
      log_printf(0, "%s:%d: Err: InfoFromFP: [status=%ld]\n", HERE, static_cast<long>(status));
      return -1;
    }
  }
  return 0;
}

int SendIncludes(uint8_t* packet) {
  log_printf(3, "%s:%d: SendIncludes\n", HERE);
  if (State.Direction == DIR_SERVER) MakeInclTempname();
  // The list at its predictable name is read only when it is our own file:
  // nothing put there by others (a link, a FIFO, their file) goes out. The
  // list of a submission is held without a name (MakeCommand).
  UniqueFd held;
  if (!OpenHeldTempFile(State.Incl_temp_name, &held)) held = OpenOwnFile(State.Incl_temp_name, O_RDONLY);
  // release passes ownership to State.Incl_fp, hence the explicit fclose. A failed open sends no
  // record, but the completion below still goes out.
  State.Incl_fp = StreamOf(std::move(held), "r").release();
  if (State.Incl_fp != nullptr) {
    InfoFromFP(State.Incl_fp, packet);
    fclose(State.Incl_fp);
    State.Incl_fp = nullptr;
  }
  SendInfoServiceComplete("INCL done");
  return 0;
}

int AddLogToUlf(void) {
  log_printf(1, "%s:%d: AddLogToUlf ", HERE);
  log_printf(1, "%s:%d: Ulp %s set.", HERE, State.Ulf != nullptr ? "is" : "is not");
  log_printf(1, "%s:%d: \n", HERE);
  if (log_level != 0) {
    if (State.Ulf != nullptr) {
      fprintf(State.Ulf, "No client messages due to log level %d\n", log_level);
      fprintf(State.Ulf, "See client log in %s\n", State.Log_path);
    }
    log_printf(3, "%s:%d: AddLogToUlf : Printed the loglevel of client in State.Ulf.\n", HERE);
    return 0;
  }
  // Messages written while the log is copied go to a scratch stream, so that
  // they do not mix with the copy.
  FilePtr scratch(tmpfile());
  // When tmpfile fails, previous stays null and logging keeps its usual stream.
  FILE* previous = scratch ? SetLogStream(scratch.get()) : nullptr;
  const int saved_level = log_level;
  log_level = 0;
  if (State.Ulf != nullptr) {
    // If the log cannot be opened, the two heading lines are still written with nothing between
    // them.
    const char* path = log_fname[0] != '\0' ? log_fname : State.Log_path;
    FilePtr log(fopen(path, "re"));
    fputs("\n----- Client Messages -----\n", State.Ulf);
    char piece[1024];
    while (log && fgets(piece, sizeof piece, log.get()) != nullptr) fputs(piece, State.Ulf);
  }
  log_level = saved_level;
  // The old stream has to be back before scratch is closed, or the logger would hold a closed
  // FILE.
  if (previous != nullptr) SetLogStream(previous);
  scratch.reset();
  if (State.Ulf != nullptr) fputs("----- End Client Messages -----\n", State.Ulf);
  return 0;
}
