// RunSystemCmd and RebootSystem.
#include "runtime/syscmds.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/process.h"

extern char** environ;

char Cmds_log_name[128] = "/tmp/cmds.log";

namespace {

constexpr const char* kEnvSection = "Configuration Options";

}  // namespace

CommandLog::CommandLog(const char* caller) {
  int err = 0;
  const char* failed = nullptr;
  {
    // No stop signal between the file's making and the hold of its name.
    SignalsBlocked blocked;
    if (unlink(Cmds_log_name) != 0 && errno != ENOENT) {
      err = errno;
      failed = "remove";
    } else {
      fd_.reset(open(Cmds_log_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      err = errno;
      if (!fd_)
        failed = "create";
      else
        name_.Hold(Cmds_log_name);
    }
  }
  if (failed != nullptr)
    log_printf(0, "%s: cannot %s %s: %s\n", caller, failed, Cmds_log_name, strerror(err));
}

CommandLog::~CommandLog() {
  if (!fd_) return;
  const int saved = errno;
  fd_.reset();
  name_.Remove();
  errno = saved;
}

void RunSystemCmd(const char* command) {
  if (command == nullptr || command[0] == '\0') return;
  if (strstr(command, "N/A") != nullptr) return;
  if (strncasecmp(command, "SRV:", 4) == 0) return;

  std::string line = std::string(command) + " >" + Cmds_log_name + " 2>&1";
  log_printf(0, "System Command \"%s\"\n", line.c_str());

  // The program makes the output file itself, afresh: nothing planted under
  // the fixed name receives the output.
  CommandLog log("RunSystemCmd");
  const int fd = log.fd();
  if (fd < 0) {
    log_printf(0, "Command \"%s\"\n*** FAILED *** Code: %ld\n", line.c_str(), -1L);
    return;
  }

  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string text = command;
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  childrun::Output out;
  out.fd = fd;
  int status = childrun::Run("/bin/sh", argv, environ, out, fd);
  int code = status == -1 ? -1 : WaitStatusCode(status);
  if (status == -1) {
    int err = errno;
    log_printf(0, "RunSystemCmd: cannot run /bin/sh: %s\n", strerror(err));
  }
  if (code != 0)
    log_printf(0, "Command \"%s\"\n*** FAILED *** Code: %ld\n", line.c_str(), static_cast<long>(code));

  log_include_fd(0, fd);
}

void RebootSystem(void) {
  char command[1024];
  if (g_master_ini != nullptr &&
      ini_get_string(kEnvSection, "RebootCmd", nullptr, command, sizeof command, g_master_ini) == 0) {
    RunSystemCmd(command);
    return;
  }
  const char* bindir = g_bindir != nullptr ? g_bindir : "";
  log_printf(0, "Could not find [%s] RebootCmd= in your master.ini\n", kEnvSection);
  log_printf(0, "Add the RebootCmd= to your master.ini located at %s\n",
             g_master_ini != nullptr ? g_master_ini : "");
  log_printf(0, "Will try default reboot cmd %s/reboot\n", bindir);
  std::string reboot = std::string(bindir) + "/reboot";
  if (bindir[0] != '\0' && access(reboot.c_str(), X_OK) == 0)
    RunSystemCmd(ShellQuote(reboot.c_str()).c_str());
  else
    log_printf(0, "Default reboot cmd is not available!!!!!\n");
}
