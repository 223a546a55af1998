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

int CreateCommandLog(const char* caller) {
  if (unlink(Cmds_log_name) != 0 && errno != ENOENT) {
    int err = errno;
    log_printf(0, "%s: cannot remove %s: %s\n", caller, Cmds_log_name, strerror(err));
    return -1;
  }
  int fd = open(Cmds_log_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    log_printf(0, "%s: cannot create %s: %s\n", caller, Cmds_log_name, strerror(err));
  }
  return fd;
}

void RunSystemCmd(const char* command) {
  if (command == nullptr || command[0] == '\0') return;
  if (strstr(command, "N/A") != nullptr) return;
  if (strncasecmp(command, "SRV:", 4) == 0) return;

  std::string line = std::string(command) + " >" + Cmds_log_name + " 2>&1";
  log_printf(0, "System Command \"%s\"\n", line.c_str());

  // The program makes the output file itself, afresh: nothing planted under
  // the fixed name receives the output.
  int fd = CreateCommandLog("RunSystemCmd");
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
  close(fd);
  unlink(Cmds_log_name);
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
