// The administrator checks, running a command as the job's operator, and
// user and group lookups.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/childrun.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/process.h"
#include "runtime/records.h"

namespace {

// Decides who counts as administrator and runs shell commands under a job's operator.
// IsValidSysWord first tries the operator through IsValidSysAdm and only then compares its number.
// RunAsOperator forks: the child goes through OperatorChild, which changes identity where needed,
// and becomes the shell in ExecShell, while the parent waits and turns the wait status into its
// result. The lookups turn ids into names held in static records.
constexpr char kShell[] = "/bin/sh";

// Runs the command through the shell in place of the calling (child)
// process; ends it with 127 when the shell cannot be started.
[[noreturn]] void ExecShell(const char* command) {
  // execl returns only on failure, so the next line means that no shell was started; _exit then
  // skips the exit handlers and stdio buffers inherited from the parent.
  execl(kShell, "sh", "-c", command != nullptr ? command : "", static_cast<char*>(nullptr));
  _exit(127);
}

// The child of RunAsOperator: takes the operator's identity and runs the
// command. Never returns.
[[noreturn]] void OperatorChild(const char* command, const char* op) {
  log_printf(1, "Operator_name: %s \n", op);
  // The five characters include the @, so "rooty@h" does not match, and a bare "root" goes on to
  // the missing-@ exit below.
  if (strncmp(op, "root@", 5) == 0) ExecShell(command);

  log_printf(0, "Operator_name not root. Changing uid\n");
  const char* at = strchr(op, '@');
  if (at == nullptr) {
    log_printf(0, "Could not locate @ in Operator_name %s\n", op);
    _exit(255);
  }
  std::string user(op, static_cast<size_t>(at - op));
  errno = 0;
  struct passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) {
    log_printf(0, "Unknown user %s in Operator_name\n", user.c_str());
    _exit(255);
  }
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  // The groups must change before setuid, because a process that has given up root can no longer
  // set them. A failure ends the child, so the command never runs under a half-changed identity.
  if (setgid(gid) != 0 || initgroups(user.c_str(), gid) != 0) {
    int err = errno;
    log_printf(0, "Unable to setgid for user %s because, (%ld) %s \n", user.c_str(),
               static_cast<long>(err), strerror(err));
    _exit(255);
  }
  if (setuid(uid) != 0) {
    int err = errno;
    log_printf(0, "Unable to setuid for user %s because, (%ld) %s\n", user.c_str(),
               static_cast<long>(err), strerror(err));
    _exit(255);
  }
  log_printf(0, "Successful change to operator %s \n", op);
  ExecShell(command);
}

// This machine's host name ("" when it cannot be had).
std::string HostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace

int IsValidSysAdm(const char* user) {
  if (user == nullptr) user = "";
  log_printf(1, "IsValidSysAdm: %s\n", user);
  char sysadm[1024];
  // An empty or "N/A" entry ends the check here, so an empty user text cannot match an unset
  // SysAdm.
  if (GetMasterString(ENV_SECTION, "SysAdm", sysadm, sizeof sysadm) != 0) return 0;
  log_printf(1, "Found SysAdm on file: \"%s\"\n", sysadm);

  const char* at = strchr(user, '@');
  std::string name = at != nullptr ? std::string(user, static_cast<size_t>(at - user)) : user;
  // With SysAdm "amy", both "amy" and "amy@h1" pass; with "amy@h1", only that whole text does.
  if (strcmp(user, sysadm) == 0 || name == sysadm) {
    log_printf(1, "User is Sysadm\n");
    return 1;
  }
  if (at != nullptr && name == "root") {
    std::string host = HostName();
    if (!host.empty() && host == at + 1) {
      log_printf(1, "From: \"%s\" on \"%s\"\n", at + 1, host.c_str());
      log_printf(1, "root is on server.\n");
      return 1;
    }
  }
  return 0;
}

int IsValidSysWord(uint32_t number) {
  if (IsValidSysAdm(State.Operator_name)) return 1;
  char word[1024];
  if (GetMasterString(ENV_SECTION, "SysWord", word, sizeof word) != 0) return 0;
  if (!isxdigit(static_cast<unsigned char>(word[0]))) return 0;
  char printed[32];
  // Lowercase, without prefix or leading zeros: 48879 prints as "beef", so an entry "BEEF" or
  // "0beef" does not match.
  snprintf(printed, sizeof printed, "%lx", static_cast<unsigned long>(number));
  return strcmp(word, printed) == 0 ? 1 : 0;
}

int RunAsOperator(const char* command, const char* op) {
  if (op == nullptr) op = "";
  // Log text still buffered at the fork would exist in both processes and could be written twice.
  FlushLog();
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    log_printf(0, "Could not fork. (%ld) %s\n", static_cast<long>(err), strerror(err));
    return -1;
  }
  if (pid == 0) OperatorChild(command, op);
  // A wait like every other wait for a child: through the program's wait
  // procedure (a daemon tends its listener meanwhile).
  int status = 0;
  if (childrun::WaitChild(pid, &status, -1) != pid) {
    int err = errno;
    log_printf(0, "RunAsOperator: the wait for %ld failed: %s\n", static_cast<long>(pid), strerror(err));
    return -1;
  }
  return status == 0 ? 0 : WaitStatusCode(status);
}

int LookupGroupById(gid_t gid, IdNameRecord** rec) {
  static IdNameRecord record;
  struct group* gr = getgrgid(gid);
  if (gr == nullptr) {
    if (rec != nullptr) *rec = nullptr;
    return -1;
  }
  // Ids above 2147483647 turn negative in the signed field: 4294967294 becomes -2.
  record.id = static_cast<int32_t>(gr->gr_gid);
  snprintf(record.name, sizeof record.name, "%s", gr->gr_name != nullptr ? gr->gr_name : "");
  if (rec != nullptr) *rec = &record;
  return 0;
}

int LookupUserById(uid_t uid, IdNameRecord** rec) {
  // Separate from the group record, so a user and a group result can be held together.
  static IdNameRecord record;
  struct passwd* pw = getpwuid(uid);
  if (pw == nullptr) {
    if (rec != nullptr) *rec = nullptr;
    return -1;
  }
  record.id = static_cast<int32_t>(pw->pw_uid);
  snprintf(record.name, sizeof record.name, "%s", pw->pw_name != nullptr ? pw->pw_name : "");
  if (rec != nullptr) *rec = &record;
  return 0;
}
