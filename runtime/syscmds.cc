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
#include "runtime/paths.h"
#include "runtime/process.h"

extern char** environ;

char Cmds_log_name[128] = "";

namespace {

constexpr const char* kEnvSection = "Configuration Options";
// The own log's folder (in the system's temporary directory) and file.
constexpr const char* kOwnFolderPrefix = "zqcmds";
constexpr const char* kOwnFile = "cmds.log";
// The folder lets the operator a command runs as reach the file given to it.
constexpr mode_t kOwnFolderMode = 0711;

// The name of the innermost own log that lives (in this process or the one
// it was forked from); empty when none.
char g_own_log[sizeof Cmds_log_name] = "";

// Copies text into Cmds_log_name or g_own_log (cut to fit).
void SetName(char (&to)[sizeof Cmds_log_name], const std::string& text) {
  snprintf(to, sizeof to, "%s", text.c_str());
}

}  // namespace

CommandLog::CommandLog(const char* caller) {
  const bool own = Cmds_log_name[0] == '\0' || strcmp(Cmds_log_name, g_own_log) == 0;
  std::string failed;
  int err = 0;
  {
    // No stop signal between the making of a name and its hold.
    SignalsBlocked blocked;
    if (!(own ? MakeOwn(&failed) : MakeAtName(&failed))) err = errno;
  }
  if (!failed.empty()) log_printf(0, "%s: cannot %s: %s\n", caller, failed.c_str(), strerror(err));
}

bool CommandLog::MakeOwn(std::string* failed) {
  std::string folder = TempNameTemplate(nullptr, kOwnFolderPrefix);
  name_ = folder + "/" + kOwnFile;  // the name tried, for the log
  if (mkdtemp(folder.data()) == nullptr) {
    *failed = "make " + folder;
    return false;
  }
  name_ = folder + "/" + kOwnFile;
  folder_.HoldDirectory(folder.c_str());
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir)
    *failed = "open " + folder;
  else if (fchmod(dir.get(), kOwnFolderMode) != 0)
    *failed = "set the mode of " + folder;
  else
    fd_.reset(openat(dir.get(), kOwnFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) {
    if (failed->empty()) *failed = "create " + name_;
    const int err = errno;
    folder_.Remove();
    errno = err;
    return false;
  }
  file_.Hold(name_.c_str());
  own_ = true;
  name_before_ = Cmds_log_name;
  own_before_ = g_own_log;
  SetName(Cmds_log_name, name_);
  SetName(g_own_log, name_);
  return true;
}

bool CommandLog::MakeAtName(std::string* failed) {
  name_ = Cmds_log_name;
  if (unlink(name_.c_str()) != 0 && errno != ENOENT) {
    *failed = "remove " + name_;
    return false;
  }
  fd_.reset(open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) {
    *failed = "create " + name_;
    return false;
  }
  file_.Hold(name_.c_str());
  return true;
}

CommandLog::~CommandLog() {
  if (!fd_) return;
  const int saved = errno;
  fd_.reset();
  int removed = 0;
  {
    SignalsBlocked blocked;
    if (own_) {
      // The folder with the file in it, once more if a shell of the command
      // makes the file again meanwhile.
      if (folder_.held()) removed = folder_.Remove();
      file_.Leave();
      if (strcmp(Cmds_log_name, name_.c_str()) == 0) SetName(Cmds_log_name, name_before_);
      SetName(g_own_log, own_before_);
    } else {
      file_.Remove();
    }
  }
  if (removed != 0) {
    const int err = errno;
    log_printf(0, "%s: cannot remove %s: %s\n", "CommandLog", folder_.name(), strerror(err));
  }
  errno = saved;
}

void RunSystemCmd(const char* command) {
  if (command == nullptr || command[0] == '\0') return;
  if (strstr(command, "N/A") != nullptr) return;
  if (strncasecmp(command, "SRV:", 4) == 0) return;

  // The program makes the output file itself, afresh: nothing planted
  // anywhere receives the output.
  CommandLog log("RunSystemCmd");
  const int fd = log.fd();
  std::string line = std::string(command) + " >" + log.name() + " 2>&1";
  log_printf(0, "System Command \"%s\"\n", line.c_str());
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
