// The self-contained steps of a queued backup or restore.
#include "daemon/clientd/tar_steps.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/profile_transfer.h"
#include "protocol/channel.h"
#include "runtime/dirglobals.h"
#include "runtime/hostnames.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/syscmds.h"

namespace {

// These steps choose the client's part of a job command, run it as the operator with its output
// captured, find the exclude list to delete after the job, and build the catalog file name. Text
// accepted by ClientCommandPart is what RunJobCommand expects, and the host from CatalogHost,
// which may be empty, goes into CatalogFileName. Nothing is kept here between calls.
constexpr int kDefaultWaitSeconds = 600;

bool HasNa(const std::string& text) { return text.find("N/A") != std::string::npos; }

// The command log made afresh (CommandLog) is the only file the shell's
// redirection as root can write. A non-root operator gets the file so that
// its shell can write it (the log's folder lets it reach the file, nothing
// more).
void GiveCommandLog(const CommandLog& log, const char* operator_name) {
  const char* at = strchr(operator_name, '@');
  // For root, or a name without "@", the log keeps its owner. An unknown user also changes
  // nothing, and a failed fchown is only logged, so the command is still tried.
  if (at != nullptr && strncmp(operator_name, "root@", 5) != 0) {
    std::string user(operator_name, static_cast<size_t>(at - operator_name));
    struct passwd* pw = getpwnam(user.c_str());
    if (pw != nullptr && fchown(log.fd(), pw->pw_uid, pw->pw_gid) != 0) {
      int err = errno;
      log_printf(0, "%s: cannot give %s to %s: %s\n", "RunJobCommand", log.name(), user.c_str(),
                 strerror(err));
    }
  }
}

}  // namespace

bool ClientCommandPart(const char* kept, std::string* command) {
  command->clear();
  if (kept == nullptr) return false;
  const char* text = kept;
  // The marker is searched for in the whole text and what precedes it is dropped: "SRV:a CNT:b"
  // yields "b", while "SRV:a" alone is refused below and a plain "b" is taken whole.
  if (const char* cnt = StrCaseStr(text, "CNT:")) text = cnt + 4;
  if (StrNCaseCmp(text, "SRV:", 4) == 0) return false;
  if (text[0] == '\0') return false;
  *command = text;
  return true;
}

int RunJobCommand(const std::string& command, const char* label, const char* wait_key) {
  CommandLog log("RunJobCommand");
  std::string line = command + " >" + log.name() + " 2>&1";
  log_printf(0, "%s:%d: %s \"%s\"\n", __FILE_NAME__, __LINE__, label, line.c_str());
  int wait = kDefaultWaitSeconds;
  if (g_master_ini != nullptr) wait = ini_get_int(ENV_SECTION, wait_key, kDefaultWaitSeconds, g_master_ini);
  // Sent before the command starts, because this process is busy until the command ends.
  SendKeepAlive(wait);

  // Stays -1 when the log could not be made; the command is then not run and is reported as
  // failed.
  int code = -1;
  if (log.fd() >= 0) {
    GiveCommandLog(log, State.Operator_name);
    code = RunAsOperator(line.c_str(), State.Operator_name);
  }
  if (code != 0)
    log_printf(0, "%s:%d: Command \"%s\"\n*** FAILED *** Code: %ld\n", __FILE_NAME__, __LINE__,
               line.c_str(), static_cast<long>(code));
  if (log.fd() >= 0) log_include_fd(0, log.fd());
  return code;
}

std::string AutoExcludeList(int argc, char* const* argv, const std::string& extra) {
  std::string automatic;
  // The bound leaves room for the word after "-X", so a "-X" at the very end is ignored. When
  // several lists qualify, the last one is returned.
  for (int i = 0; i + 1 < argc; ++i) {
    if (argv[i] == nullptr || strcmp(argv[i], "-X") != 0) continue;
    const char* list = argv[i + 1] != nullptr ? argv[i + 1] : "";
    log_printf(3, "%s:%d: Option -X found. Look if it's Auto Generated Exclude List %s\n",
               __FILE_NAME__, __LINE__, list);
    // The closing blank makes the match exact: list "/tmp/ex1" is not found in "-X /tmp/ex10 ". It
    // is also why extra must end with a blank.
    std::string manual = std::string("-X ") + list + " ";
    if (extra.find(manual) != std::string::npos) {
      log_printf(3, "%s:%d: Manually created exclude list %s found\n", __FILE_NAME__, __LINE__, list);
    } else {
      automatic = std::string(list).substr(0, 511);
      log_printf(3, "%s:%d: Auto Generated Exclude List %s found\n", __FILE_NAME__, __LINE__, list);
    }
  }
  return automatic;
}

std::string CatalogHost(const char* server_name) {
  std::string server = server_name != nullptr ? server_name : "";
  std::string host;
  if (!server.empty() && !HasNa(server)) {
    if (isdigit(static_cast<unsigned char>(server[0]))) {
      char name[32] = "";
      host = GetHostName(server.c_str(), name) == 0 ? std::string(name) : server;
    } else {
      host = server;
    }
  } else {
    char name[128] = "";
    if (Get_localname(name, sizeof name) == 0) host = name;
  }
  // Checked after the lookup, so that names from the resolver or the local host pass the same
  // tests as the server name given.
  if (host.empty() || HasNa(host)) return std::string();
  if (host.find('/') != std::string::npos || host.find("..") != std::string::npos) {
    log_printf(0, "%s:%d: Server name \"%s\" refused as a catalog file name\n", __FILE_NAME__,
               __LINE__, host.c_str());
    return std::string();
  }
  return host;
}

void CatalogFileName(const std::string& host, unsigned long job_no, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  // Host "alpha" and job 42 give "alpha_42.lst"; an empty host gives "_42.lst".
  snprintf(out, size, "%s_%lu.lst", host.c_str(), job_no);
}
