// The taskcmds hook run at the start and the end of every agent run, and the
// task table "current_task.tbl" that lists the running agents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/run_bkup_internal.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/line_records.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "runtime/syscmds.h"

// Runs an executable from the binary directory as a hook and keeps a table of rows keyed by
// process id. executeTaskCmds builds the argument list, collects the child's output in a command
// log and copies it into the daemon's log only when the exit code is not 0. FormatTaskRecord makes
// the kind of row that TaskTableAdd appends, and both table functions find rows by the pid that
// leads them. The dba calls take no table handle, so each function that opens the table also
// closes it.
extern char** environ;

// Cleared when the hook is missing or its permissions are refused; later calls then return 0
// without looking at the file again.
int Taskcmds_enabled = 1;

namespace {

// Copies what the descriptor's file holds into the log at level 0.
void LogFileContent(int fd) {
  // The offset may stand at the end of what the hook wrote, so reading has to start with a rewind.
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n <= 0) break;
    buf[n] = '\0';
    log_raw_printf(0, "%s", buf);
  }
}

}  // namespace

// Returns -1 only on the call that finds the hook missing or refuses its permissions. A hook that
// ran and failed still gives 0, and its exit code shows up in the log alone.
int executeTaskCmds(const char* what, char mode, char* const* envp) {
  if (!Taskcmds_enabled) return 0;
  const std::string path = std::string(g_bindir != nullptr ? g_bindir : "") + "/taskcmds";
  log_printf(1, "%s path: %s\n", "executeTaskCmds", path.c_str());
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    log_printf(1, "taskcmds not present.\n");
    Taskcmds_enabled = 0;
    return -1;
  }
  // Mode 0775 is refused for its group bit while 0755 passes; stat follows links, so the target's
  // mode counts.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    log_printf(0, "taskcmds found but is writtable by group or other users\n");
    log_printf(0, "This is a potential security problem\n");
    log_printf(0, "change the permissions to not be writable (0755).\n");
    log_printf(0, "taskcmds is located in the %s directory.\n", g_bindir != nullptr ? g_bindir : "");
    Taskcmds_enabled = 0;
    return -1;
  }
  // This process's own command log, made afresh: nothing anyone put in /tmp
  // is followed, reused or removed.
  CommandLog log("executeTaskCmds");
  const int out = log.fd();
  if (out < 0) log_printf(0, "%s: the hook's output is discarded\n", "executeTaskCmds");

  // 'c' and 's' both become "S", while 'b' becomes "B". The cast to unsigned char keeps toupper
  // defined for negative char values.
  const char mode_text[2] = {mode == 'c' ? 'S' : static_cast<char>(toupper(static_cast<unsigned char>(mode))),
                             '\0'};
  // argv points into these strings, so the vector must stay unchanged until Run returns.
  std::vector<std::string> words = {path, what, mode_text, State.Operator_name, Profile.CatalogFile};
  std::string command;
  std::vector<char*> argv;
  for (std::string& w : words) {
    if (!command.empty()) command += ' ';
    command += w;
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  log_printf(1, "%s: Running \"%s\"\n", "executeTaskCmds", command.c_str());
  // Without the log file the hook writes into /dev/null, never into a
  // descriptor of the daemon's.
  int sink = out >= 0 ? out : open("/dev/null", O_WRONLY | O_CLOEXEC);
  childrun::Output output;
  output.fd = sink;
  int status = childrun::Run(path.c_str(), argv.data(), envp != nullptr ? envp : environ, output,
                             sink >= 0 ? sink : -2);
  int code = status == -1 ? -1 : AgentExitStatus(status);
  // Only the /dev/null descriptor opened here is closed; the other one came from log.
  if (sink >= 0 && sink != out) close(sink);
  log_printf(1, "%s: Exit status is %d\n", "executeTaskCmds", code);
  if (code != 0) {
    log_printf(0, "Command failed.: \"%s\"\nExit code......: %d\nOutput follows.:\n", command.c_str(), code);
    if (out >= 0) LogFileContent(out);
  }
  return 0;
}

std::string FormatTaskRecord(pid_t pid, const char* remote_name, uint32_t job_no, const char* catalog,
                             time_t start, char mode) {
  char when[64] = "";
  ctime_r(&start, when);
  // ctime_r ends its text with a newline, which would split the row in two.
  when[strcspn(when, "\n")] = '\0';
  char line[2048];
  snprintf(line, sizeof line, "%u\t%s\t%u\t%s\t%lld\t%s\t%c\n", static_cast<uint32_t>(pid), remote_name, job_no,
           catalog, static_cast<long long>(start), when, mode);
  return line;
}

int TaskTableAdd(const char* path, const std::string& record) {
  log_printf(3, "run_client(C): dba_open begin\n");
  if (dba_open(path) != 0) {
    log_printf(0, "Unable to open dba file: %s\n", path);
    return -1;
  }
  // Records of agents that ended without removing their own.
  std::vector<std::string> dead;
  for (DbaRecord* r = dba_first(); r != nullptr; r = dba_next()) {
    std::string line(r->text, static_cast<size_t>(r->length));
    const size_t tab = line.find_first_of("\t \n");
    const std::string key = line.substr(0, tab);
    char* end = nullptr;
    unsigned long pid = strtoul(key.c_str(), &end, 10);
    // A row whose first field is empty or not wholly a number, such as 12x, is left in place.
    if (key.empty() || *end != '\0') continue;
    if (!PidExists(static_cast<pid_t>(pid))) {
      log_printf(3, "run_bkup(C): process %lu from local task table died.\n", pid);
      // Keys are only collected here, because deleting during the dba_first and dba_next walk
      // could disturb it.
      dead.push_back(key + "\t");
    }
  }
  for (const std::string& key : dead) {
    if (dba_delete(key.c_str()) == 0)
      log_printf(3, "run_bkup(C): this entry deleted from task table \"%s\"\n", path);
  }
  std::string text = record;
  DbaRecord rec_out{text.data(), static_cast<int>(text.size())};
  log_printf(3, "run_client(C): task_record: %s\n", record.c_str());
  int result = 0;
  // A failed append still goes on to dba_close.
  if (dba_append(&rec_out) != 0) {
    log_printf(0, "Unable to add dba record...\n%s\n", record.c_str());
    result = -1;
  }
  dba_close();
  return result;
}

int TaskTableRemove(const char* path, pid_t pid) {
  if (dba_open(path) != 0) {
    log_printf(0, "Unable to open dba file: %s\n", path);
    return -1;
  }
  // The key ends with the field's tab, so that pid 12 never matches 123.
  char key[32];
  snprintf(key, sizeof key, "%u\t", static_cast<uint32_t>(pid));
  int r = dba_delete(key);
  dba_close();
  return r == 0 ? 0 : -1;
}
