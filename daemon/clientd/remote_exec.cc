// Remote execution: request 45 "Advanced remote exec". The server names a
// command line and, optionally, a user with a password; the command runs
// through the shell as root or, after PAM authenticated the user, through su
// as that user. Its exit status and its output (or its error output) go back
// as the acknowledgement "STATUS SIZE" followed by SIZE raw bytes on the data
// channel.
#include "daemon/clientd/remote_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/pam_conv.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "runtime/childrun.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/paths.h"
#include "runtime/records.h"
#include "runtime/tempfile.h"

extern char** environ;

namespace {

constexpr char kPamService[] = "vantrel";
constexpr char kRunAs[] = "--runas ";
constexpr char kCommand[] = "--command ";
constexpr char kShell[] = "/bin/sh";
constexpr char kSu[] = "/bin/su";
constexpr char kTempDir[] = "/tmp";
constexpr char kTempPrefix[] = "REx_";
constexpr int kInstallDirMax = 256;      // 255 characters
constexpr int kKeepAliveSeconds = 90;
constexpr int kPollSeconds = 5;
constexpr int kKeepAliveEvery = 65;      // 13 polls
constexpr size_t kTransferPiece = 8192;

constexpr char kInvalidParameter[] = "System error: invalid parameter";
constexpr char kOutOfMemory[] = "System error: out of memory";

void Wipe(std::string* text) {
  if (!text->empty()) explicit_bzero(text->data(), text->size());
  text->clear();
}

// SIGPIPE ignored while the handler runs; the previous action restored after.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    saved_ = sigaction(SIGPIPE, &ign, &old_) == 0;
  }
  ~IgnoreSigpipe() {
    if (saved_) sigaction(SIGPIPE, &old_, nullptr);
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction old_ {};
  bool saved_ = false;
};

// SIGCHLD at its default action while the handler waits for its child, so that
// an inherited "ignore" cannot reap the child behind waitpid's back.
class DefaultSigchld {
 public:
  DefaultSigchld() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    saved_ = sigaction(SIGCHLD, &dfl, &old_) == 0;
  }
  ~DefaultSigchld() {
    if (saved_) sigaction(SIGCHLD, &old_, nullptr);
  }
  DefaultSigchld(const DefaultSigchld&) = delete;
  DefaultSigchld& operator=(const DefaultSigchld&) = delete;

 private:
  struct sigaction old_ {};
  bool saved_ = false;
};

// Writes a text and a newline into the error file (replacing its content, or
// after it with append). The file is this process's own (runtime/tempfile.h).
void WriteErrorFile(const TempFile& file, const std::string& text, bool append) {
  if (!file) {
    log_printf(0, "%s:%d: Failed to open error file\n", __FILE_NAME__, __LINE__);
    return;
  }
  struct stat st {};
  if (!append && ftruncate(file.fd(), 0) != 0) st.st_size = -1;
  if (append && fstat(file.fd(), &st) != 0) st.st_size = -1;
  std::string line = text + "\n";
  if (st.st_size < 0 || !WriteAt(file.fd(), line.data(), line.size(), st.st_size))
    log_printf(0, "%s:%d: write of %s failed: %s\n", __FILE_NAME__, __LINE__, file.name(), strerror(errno));
}

// Authenticates user with password through PAM (service "vantrel"): the
// password, then the account check, with the peer's address as the remote
// host. Returns true on success; false with the PAM error text in *error.
bool Authenticate(const std::string& user, const std::string& password, std::string* error) {
  if (PamPrepareReply(user.c_str(), password.c_str()) != 0) {
    *error = kOutOfMemory;
    return false;
  }
  pam_handle_t* pamh = nullptr;
  int rc = pam_start(kPamService, user.c_str(), &conv, &pamh);
  if (rc == PAM_SUCCESS && State.Remote_ip[0] != '\0')
    rc = pam_set_item(pamh, PAM_RHOST, State.Remote_ip);
  if (rc == PAM_SUCCESS) rc = pam_authenticate(pamh, 0);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh, 0);
  PamForgetReply();
  if (rc != PAM_SUCCESS) {
    const char* text = pam_strerror(pamh, rc);
    *error = text != nullptr ? text : "Unknown PAM error";
    log_printf(0, "%s:%d: Authentication failed: %s - %s\n", __FILE_NAME__, __LINE__,
               user.c_str(), error->c_str());
    if (pamh != nullptr) pam_end(pamh, rc);
    *error = "PAM Authentication Error: " + *error;
    return false;
  }
  log_printf(2, "%s:%d: Authentication successful: %s\n", __FILE_NAME__, __LINE__, user.c_str());
  pam_end(pamh, PAM_SUCCESS);
  return true;
}

// The installation directory from the location file (default "/usr/zq").
std::string InstallDir() {
  char dir[kInstallDirMax] = {};
  ini_get_string(Location_section, START_DIR, TrovDirectory, dir, sizeof dir, Start_location);
  return dir;
}

// What the child runs: the program, its argument vector and its environment,
// all prepared before the fork.
struct ChildPlan {
  const char* program = kShell;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

ChildPlan MakePlan(const RemoteExecRequest& request, const std::string& install_dir) {
  ChildPlan plan;
  if (request.has_credentials) {
    // su's options first and "--" before the name: whatever the name holds,
    // it stays the name, and no shell ever parses it.
    plan.program = kSu;
    plan.args = {"su", "-c", request.command, "--", request.user};
  } else {
    plan.args = {"sh", "-c", request.command};
  }
  const char* old_path = getenv("PATH");
  std::string path = "PATH=";
  path += old_path != nullptr ? old_path : "";
  path += ":" + install_dir + "/bin";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, "PATH=", 5) != 0) plan.env.emplace_back(*e);
  }
  plan.env.push_back(path);
  return plan;
}

// Child side: standard input from /dev/null, output and error into the two
// files, no other descriptor of the daemon, default SIGPIPE, then exec.
[[noreturn]] void RunChild(const ChildPlan& plan, int out_fd, int err_fd,
                           char* const* argv, char* const* envp) {
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
    _exit(127);
  if (null_fd > 2) close(null_fd);
  childrun::CloseOnExecFrom(3);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program, argv, envp);
  int err = errno;
  dprintf(2, "cannot run %s: %s\n", plan.program, strerror(err));
  _exit(127);
}

// Waits up to ms for the child to end (a pidfd wakes at its end; without one,
// a plain sleep), watching the kept listener meanwhile.
void PauseForChild(int pidfd, int64_t ms) {
  if (pidfd >= 0) {
    pollfd p{};
    p.fd = pidfd;
    p.events = POLLIN;
    PollWatchingListener(&p, 1, ms);
  } else {
    ProtoSleepMs(ms);
  }
}

// Runs the plan with output and error into the files, sending keep-alives
// while it runs. The exit status (128 + signal for a command ended by a
// signal), or -1 when it could not be started or waited for. *polls counts
// the polls.
int RunCommand(const ChildPlan& plan, const TempFile& out, const TempFile& err_file, int* polls) {
  *polls = 0;
  std::vector<char*> argv;
  for (const std::string& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  DefaultSigchld sigchld;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) RunChild(plan, out.fd(), err_file.fd(), argv.data(), envp.data());
  if (pid < 0) {
    int err = errno;
    log_printf(0, "%s:%d: fork failed: %s\n", __FILE_NAME__, __LINE__, strerror(err));
    WriteErrorFile(err_file, std::string("Failed to start the command: ") + strerror(err), true);
    return -1;
  }
#ifdef SYS_pidfd_open
  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  UniqueFd pidfd;
#endif
  int since_keepalive = 0;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      int err = errno;
      log_printf(0, "%s:%d: Failed to wait for child process: %s\n", __FILE_NAME__, __LINE__,
                 strerror(err));
      WriteErrorFile(err_file, std::string("Failed to wait for child process: ") + strerror(err), true);
      return -1;
    }
    log_printf(4, "%s:%d: Waiting %d seconds (last keep alive: %d)\n", __FILE_NAME__, __LINE__,
               kPollSeconds, since_keepalive);
    PauseForChild(pidfd.get(), ProtoScaleSeconds(kPollSeconds));
    ++*polls;
    since_keepalive += kPollSeconds;
    if (since_keepalive >= kKeepAliveEvery) {
      SendKeepAlive(kKeepAliveSeconds);
      since_keepalive = 0;
    }
  }
  int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  log_printf(4, "%s:%d: Exit status is %d\n", __FILE_NAME__, __LINE__, exit_status);
  return exit_status;
}

// The size of a file, or -1 (logged) when it cannot be examined.
double FileSize(const TempFile& file) {
  struct stat st {};
  if (!file || fstat(file.fd(), &st) != 0) {
    int err = file ? errno : EBADF;
    log_printf(0, "%s:%d: Failed to stat file %s.  errno(%d) %s.\n", __FILE_NAME__, __LINE__,
               file ? file.name() : "(none)", err, strerror(err));
    return -1;
  }
  return static_cast<double>(st.st_size);
}

// Sends the first `size` bytes of the file on the data channel.
void SendFile(const TempFile& file, double size) {
  // Never more than announced: a command left running in the background may
  // still be writing.
  auto left = static_cast<uint64_t>(size);
  uint8_t buffer[kTransferPiece];
  off_t at = 0;
  while (left > 0) {
    size_t want = left < kTransferPiece ? static_cast<size_t>(left) : kTransferPiece;
    ssize_t n = pread(file.fd(), buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_printf(0, "%s:%d: REMOTE_EXEC_function: Unable to transfer the file, read failed: %d\n",
                 __FILE_NAME__, __LINE__, n < 0 ? errno : 0);
      return;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      int w = Vwn_write(VWN_HANDLE, buffer + done, static_cast<int>(n - done));
      if (w <= 0) {
        log_printf(0,
                   "%s:%d: REMOTE_EXEC_function: Unable to transfer the file, write failed: %d\n",
                   __FILE_NAME__, __LINE__, w);
        return;
      }
      done += static_cast<size_t>(w);
    }
    left -= static_cast<uint64_t>(n);
    at += n;
  }
  log_printf(3, "%s:%d: REMOTE_EXEC_function: Success!\n", __FILE_NAME__, __LINE__);
}

// The text for the log: the masked copy of a tyw_nas command line, and never
// the password of the request itself.
std::string LoggableCommand(const RemoteExecRequest& request) {
  char* masked = MaskCommandPassword(request.command.c_str());
  std::string text = masked != nullptr ? masked : request.command;
  if (masked != nullptr) {
    explicit_bzero(masked, strlen(masked));
    free(masked);
  }
  if (!request.password.empty()) {
    for (size_t at = text.find(request.password); at != std::string::npos;
         at = text.find(request.password, at + request.password.size()))
      text.replace(at, request.password.size(), request.password.size(), '*');
  }
  return text;
}

}  // namespace

RemoteExecRequest::~RemoteExecRequest() { Wipe(&password); }

void ParseRemoteExecRequest(const char* text, RemoteExecRequest* request) {
  request->ok = false;
  request->has_credentials = false;
  request->error.clear();
  request->user.clear();
  Wipe(&request->password);
  request->command.clear();
  if (text == nullptr) {
    log_printf(0, "%s:%d: Request string is NULL\n", __FILE_NAME__, __LINE__);
    request->error = kInvalidParameter;
    return;
  }
  const char* rest = text;  // the command line when there is no "--command "
  if (const char* runas = strstr(text, kRunAs)) {
    const char* name = runas + strlen(kRunAs);
    const char* percent = strchr(name, '%');
    if (percent == nullptr) {
      log_printf(0, "%s:%d: Malformed credentials.  Missing '%%' token.\n", __FILE_NAME__,
                 __LINE__);
      return;
    }
    const char* pass = percent + 1;
    const char* pass_end = strchr(pass, ' ');
    if (pass_end == nullptr) pass_end = pass + strlen(pass);
    request->user.assign(name, percent);
    request->password.assign(pass, pass_end);
    request->has_credentials = true;
    // Without "--command " the command is what follows the credentials, so
    // that the password never becomes part of the command line.
    rest = *pass_end == ' ' ? pass_end + 1 : pass_end;
  }
  if (const char* command = strstr(text, kCommand)) rest = command + strlen(kCommand);
  request->command = rest;
  request->ok = true;
}

char* MaskCommandPassword(const char* command_line) {
  if (command_line == nullptr || strstr(command_line, "tyw_nas") == nullptr) return nullptr;
  char* copy = strdup(command_line);
  if (copy == nullptr) return nullptr;
  char* word = strstr(copy, "connect");
  if (word == nullptr) word = strstr(copy, "create");
  if (word == nullptr) {
    free(copy);
    return nullptr;
  }
  char* p = word;
  for (int blanks = 0; blanks < 8; ++p) {
    if (*p == '\0') {
      free(copy);
      return nullptr;
    }
    if (*p == ' ') ++blanks;
  }
  if (*p == '\0') {
    free(copy);
    return nullptr;
  }
  for (; *p != '\0' && *p != ' ' && *p != '\n'; ++p) *p = '*';
  return copy;
}

int REMOTE_EXEC_function(uint8_t*) {
  State.Idle_timeouts = 0;
  State.Info_watch = 0;
  log_printf(2, "%s:%d: REMOTE_EXEC_function\n", __FILE_NAME__, __LINE__);
  // Files of this process alone: without a name in the folder.
  TempFile out_file(kTempDir, kTempPrefix, TempFile::Reach::kDescriptor);
  TempFile err_file(kTempDir, kTempPrefix, TempFile::Reach::kDescriptor);
  const std::string install_dir = InstallDir();
  IgnoreSigpipe sigpipe;

  // An unset field points at the shared default text: the request has none.
  const char* text = iFlds.F76_Message;
  if (text == State.Message) text = nullptr;

  RemoteExecRequest request;
  bool ok = true;
  std::string error;
  if (text == nullptr || out_file.name() == nullptr || err_file.name() == nullptr) {
    if (text == nullptr)
      log_printf(0, "%s:%d: Request string is NULL\n", __FILE_NAME__, __LINE__);
    else if (out_file.name() == nullptr)
      log_printf(0, "%s:%d: StdOut string is NULL\n", __FILE_NAME__, __LINE__);
    else
      log_printf(0, "%s:%d: StdErr string is NULL\n", __FILE_NAME__, __LINE__);
    ok = false;
    error = kInvalidParameter;
  } else {
    ParseRemoteExecRequest(text, &request);
    ok = request.ok;
    error = request.error;
    if (ok && request.has_credentials) ok = Authenticate(request.user, request.password, &error);
  }

  int status = -1;
  int polls = 0;
  if (!ok) {
    log_printf(0, "%s:%d: Failed to parse remote execution request\n", __FILE_NAME__, __LINE__);
    WriteErrorFile(err_file, error, false);
  } else {
    ChildPlan plan = MakePlan(request, install_dir);
    log_printf(3, "%s:%d: Real command to exec: %s\n", __FILE_NAME__, __LINE__,
               LoggableCommand(request).c_str());
    Wipe(&request.password);
    SendKeepAlive(kKeepAliveSeconds);
    status = RunCommand(plan, out_file, err_file, &polls);
  }

  // What goes back: the output after success, else the error output when
  // there is some, else the output.
  const TempFile* chosen = &out_file;
  if (status != 0) {
    log_printf(2, "%s:%d: REMOTE_EXEC_function: error returned %d, (i=%d)\n", __FILE_NAME__,
               __LINE__, status, polls);
    chosen = &err_file;
    if (!err_file || FileSize(err_file) <= 0) {
      log_printf(3, "%s:%d: Failed to stat file %s. Trying %s\n", __FILE_NAME__, __LINE__,
                 err_file ? err_file.name() : "(none)", out_file ? out_file.name() : "(none)");
      chosen = &out_file;
    }
  }
  double size = *chosen ? FileSize(*chosen) : -1;
  if (size < 0) size = 0;

  char answer[64];
  snprintf(answer, sizeof answer, "%d %.0f", status, size);
  log_printf(2, "%s:%d: REMOTE_EXEC_function: Size=%.0f\n", __FILE_NAME__, __LINE__, size);
  if (SendAck(answer) < 0) {
    log_printf(0, "%s:%d: REMOTE_EXEC_function: the acknowledgement could not be sent\n",
               __FILE_NAME__, __LINE__);
  } else if (size > 0) {
    SendFile(*chosen, size);
  }
  return 0;
}
