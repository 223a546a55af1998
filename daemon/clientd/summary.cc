// Request 14 "Send Summary": in server direction the server's summary records
// are received into a temporary file; in client direction (after a job) the
// job's message file is sent to the server as String Records.
#include "daemon/clientd/summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/run_bkup.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "protocol/proto_times.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

// Depending on the session's direction, a job summary is either received into a held temporary
// file or read from the job's message file and sent. Receiving replaces the held file and its key
// together, so the key fits the file until the next summary. Sending opens the message file before
// asking the server, so an unreadable file costs no request, and removes it only after the records
// were sent. Writing drive exclusions is a separate job that shares the stream opener.
std::string ReceivedSummaryName;

namespace {

// The file that holds the summary last received.
TempFile g_received_summary;

// Opens a stream on an open(2) of the path (never through a symbolic link).
FilePtr OpenStream(const char* path, int flags, const char* mode) {
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  FILE* f = fd >= 0 ? fdopen(fd, mode) : nullptr;
  // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed here
  // or it would stay open.
  if (f == nullptr && fd >= 0) close(fd);
  return FilePtr(f);
}

// Empty items are dropped: "C:||D:" gives "C:" and "D:", and an empty text gives no items. After
// the last item start becomes size + 1, which ends the loop.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    if (bar > start) items.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return items;
}

int ReceiveSummary() {
  // The summary is this process's alone: a file without a name in /tmp,
  // held until the next one comes or the process ends.
  TempFile file(nullptr, "summary", TempFile::Reach::kDescriptor);
  if (!file) {
    log_printf(0, "%s:%d: cannot make a temporary file: %s\n", HERE, strerror(errno));
    SendNak("No Client Resources");
    return -1;
  }
  // The held file is replaced only once the new one exists, so a failed creation leaves the
  // previous summary and its key in place.
  g_received_summary = std::move(file);
  ReceivedSummaryName = g_received_summary.name();
  // The acknowledgement waits until there is a file to take the records; the failure path above
  // has already refused the request.
  SendAck("Ok send summary");
  log_printf(1, "%s:%d: SummaryName: %s\n", HERE, ReceivedSummaryName.c_str());
  return RecvInfoRecsIntoFile(ReceivedSummaryName.c_str()) == 0 ? 0 : -1;
}

int RequestToSendSummary() {
  static char request_text[] = "ReqToSendSummary";
  oFlds.Type = RQ_SEND_SUMMARY;
  oFlds.F76_Message = request_text;
  int status = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr);
  // oFlds is shared by the whole process, so the pointer is cleared to keep this text out of later
  // requests.
  oFlds.F76_Message = nullptr;
  log_printf(4, "%s:%d: Err: ReqToSendSummary [status=%ld]\n", HERE, static_cast<long>(status));
  return status;
}

int SendSummary(uint8_t* packet) {
  static const char name[] = "SUMMARY_function";
  const std::string ulf_path = JobMessageFilePath(oFlds.F95_Job_no);
  const char* path = ulf_path.c_str();
  log_printf(2, "%s:%d: Job_Summary: %s\n", HERE, path);
  unsigned char testing = 0;
  ini_get_bool("Testing", "SummaryTest", 0, &testing, State.Master_ini_path);
  if (testing) log_printf(0, "%s:%d: %s: Summary testing is in effect.\n", HERE, name);

  if (testing) {
    // O_EXCL below fails on an existing name, so an earlier message file has to go first.
    unlink(path);
    FilePtr ulf = OpenStream(path, O_WRONLY | O_CREAT | O_EXCL, "w");
    if (!ulf) {
      log_printf(0, "%s:%d: %s: Could not open %s\n", HERE, name, path);
      return -1;
    }
    State.Ulf = ulf.get();
    AddLogToUlf();
    // The stream belongs to ulf, which closes it at the end of this block; State.Ulf must not
    // point to it after that.
    State.Ulf = nullptr;
  }
  // Read only while it is our own file: nothing put at its name by others
  // goes to the server, and a FIFO there never stops the daemon.
  FilePtr summary = StreamOf(OpenOwnFile(path, O_RDONLY), "r");
  if (!summary) {
    if (!testing) {
      int err = errno;
      char text[768];
      snprintf(text, sizeof text, "Cannot open summary file %s because %s (%lu)\n", path, strerror(err),
               static_cast<unsigned long>(err));
      log_printf(0, "%s:%d: %s", HERE, text);
      log_printf(0, "%s", text);
    }
    return -1;
  }
  log_printf(1, "%s:%d: Summary file is now open.\n", HERE);
  log_printf(1, "%s:%d: %s: Proceeding\n", HERE, name);

  int status = RequestToSendSummary();
  if (status < 0) {
    log_printf(0, "%s:%d: Err: ReqToSendSummary [status=%ld]\n", HERE, static_cast<long>(status));
    log_printf(0, "%s:%d: First request to send summary failed, retrying ...\n", HERE);
    // There is one retry. If it fails too, the early return leaves the message file on disk,
    // because the unlink comes after the sending.
    status = RequestToSendSummary();
    if (status < 0) {
      time_t now = time(nullptr);
      char when[64] = "";
      ctime_r(&now, when);
      when[strcspn(when, "\n")] = '\0';
      log_printf(0, "Server is not responding\n");
      log_printf(0, "%s:%d: SERIOUS ERROR: Request to send summary failed (%s)\n", HERE, when);
      return -1;
    }
  }
  InfoFromFP(summary.get(), packet);
  ProtoSleepMs(ProtoScaleSeconds(1));
  SendInfoServiceComplete("Summary is done");
  summary.reset();
  unlink(path);
  return 0;
}

}  // namespace

int SUMMARY_function(uint8_t* packet) {
  NameGuard guard("SUMMARY_function");
  if (State.Direction == DIR_SERVER) return ReceiveSummary();
  return SendSummary(packet);
}

void WriteDriveExclusions(const char* output, const char* profile, int plain) {
  NameGuard guard("WriteDriveExclusions");
  if (output == nullptr || profile == nullptr) return;
  char drives[64] = "";
  ini_get_string("Header", "Drives", "", drives, sizeof drives, profile);
  std::vector<char> names(20481);
  FilePtr out;
  for (const std::string& drive : SplitBars(drives)) {
    // "C:" gives the stem "C" and the section "Drive-C". Without a colon rfind returns npos, which
    // min cuts to the length, so the whole name is the stem.
    std::string stem = drive.substr(0, std::min(drive.rfind(':'), drive.size()));
    std::string section = "Drive-" + stem;
    // The buffer serves all drives in turn; emptying it keeps one drive's exclusions from being
    // taken for the next one's.
    names[0] = '\0';
    ini_get_string(section.c_str(), "ExclName", "", names.data(), static_cast<int>(names.size()), profile);
    for (const std::string& exclusion : SplitBars(names.data())) {
      // Without plain, drive "C:" and exclusion "/tmp/x" give "C:\tmp\x".
      std::string line = plain ? exclusion : drive + exclusion;
      if (!plain)
        for (char& c : line)
          if (c == '/') c = '\\';
      // The stream stays open across drives, so the truncation happens once and later drives add
      // to the same list.
      if (!out) {
        out = OpenStream(output, O_WRONLY | O_CREAT | O_TRUNC, "w");
        if (!out) {
          log_printf(0, "%s:%d: cannot create %s: %s\n", HERE, output, strerror(errno));
          return;
        }
      }
      fprintf(out.get(), "%s\n", line.c_str());
    }
  }
}
