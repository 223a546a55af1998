// Cancelling the archiver agent that runs on this machine.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/job_launch.h"
#include "runtime/fd.h"

namespace {

// The program name of the agent.
constexpr char kAgentName[] = "bkup";

// True when the process's first argument names the agent (its base name).
bool IsAgent(const std::string& proc, const char* pid) {
  FilePtr in(fopen((proc + "/" + pid + "/cmdline").c_str(), "re"));
  if (!in) return false;
  char arg0[4096] = {};
  size_t n = fread(arg0, 1, sizeof arg0 - 1, in.get());
  arg0[n] = '\0';  // the first argument ends at its NUL
  const char* slash = strrchr(arg0, '/');
  return strcmp(slash != nullptr ? slash + 1 : arg0, kAgentName) == 0;
}

}  // namespace

int cancel_bkup(void) {
  const std::string proc = ConsoleProcPath("");
  DirPtr dir(opendir(proc.c_str()));
  if (!dir) return 0;
  while (dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!isdigit(static_cast<unsigned char>(name[0])) || !IsAgent(proc, name)) continue;
    pid_t pid = static_cast<pid_t>(atol(name));
    if (pid <= 1 || pid == getpid()) continue;
    pid_t group = getpgid(pid);
    // The agent's group, unless that is the console's own.
    if (group <= 1 || group == getpgrp() || kill(-group, SIGTERM) != 0) kill(pid, SIGTERM);
    console_log(0, "Task cancelled by user\n");
    return 0;
  }
  return 0;
}
