// The crash stack dump. Everything reached from DumpStackOnSignal must stay
// async-signal-safe: no stdio, no heap, no locks, no time-zone lookups.
#include "daemon/system/stackdump.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/signal_text.h"
#include "runtime/temp_names.h"

const char kDefaultStackDumpCmd[] = "/usr/bin/gdb -batch -n -ex where";

namespace {

constexpr int kDiscardLevel = 200;  // the logger writes nothing
constexpr int kSimpleOffset = 100;  // 100..199: simple mode, level - 100
constexpr size_t kCommandMax = 511;
constexpr int kTempTries = 100;
constexpr int kShellMissing = 127;
constexpr int kDumpSignals[] = {SIGUSR1, SIGSEGV, SIGBUS};

char g_program[1024];
char g_dump_command[kCommandMax + 1];
long g_gmtoff = 0;                    // local time offset (seconds east of UTC)
char g_command_line[kCommandMax + 1];  // built in the handler
unsigned g_temp_serial = 0;
TempNameEntry g_temp_entry;  // the temporary file's name while a dump runs

// "YYYY-MM-DD HH:MM:SS.mmm +hhmm" from the real-time clock and the offset
// taken at installation (days to a civil date without any library call).
void AddStamp(SignalText& t) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  long long local = static_cast<long long>(ts.tv_sec) + g_gmtoff;
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long long secs = local - days * 86400;
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  long off = g_gmtoff < 0 ? -g_gmtoff : g_gmtoff;
  t.Num(year, 4).Put('-').Num(month, 2).Put('-').Num(day, 2).Put(' ');
  t.Num(secs / 3600, 2).Put(':').Num(secs / 60 % 60, 2).Put(':').Num(secs % 60, 2);
  t.Put('.').Num(ts.tv_nsec / 1000000, 3).Put(' ').Put(g_gmtoff < 0 ? '-' : '+');
  t.Num(off / 3600, 2).Num(off / 60 % 60, 2);
}

// One level-0 log line for the message (a newline is added when missing).
void LogLine(const char* message, size_t n) {
  int level = log_level;
  if (level == kDiscardLevel) return;
  if (level >= kSimpleOffset) level -= kSimpleOffset;
  bool to_screen = log_screen_level >= 0;
  if (level < 0 && !to_screen) return;
  SignalText line;
  AddStamp(line);
  line.Add(" : [LOG0] ").Add(message, n).EndLine();
  int log_fd = -1;
  if (level >= 0) {
    FILE* stream = SetLogStream(nullptr);  // no side effect below level 200
    log_fd = stream != nullptr ? fileno(stream) : STDERR_FILENO;
    if (log_fd >= 0) WriteAll(log_fd, line.str(), line.size());
  }
  if (to_screen && log_fd != STDERR_FILENO) WriteAll(STDERR_FILENO, line.str(), line.size());
}

void LogText(const SignalText& t) { LogLine(t.str(), t.size()); }

// Makes "/tmp/stack_XXXXXX" exclusively (mode 0600) and closes it; the name
// goes into name. false with errno set when no name could be made.
bool MakeTempFile(SignalText& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long seed = static_cast<unsigned long long>(ts.tv_nsec) * 2654435761ULL ^
                              static_cast<unsigned long long>(getpid()) << 20 ^ ++g_temp_serial;
    name = SignalText();
    name.Add("/tmp/stack_");
    for (int i = 0; i < 6; ++i) {
      name.Put(kLetters[seed % (sizeof kLetters - 1)]);
      seed /= sizeof kLetters - 1;
    }
    int fd = open(name.str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// In the child: default signal handling, no descriptors but 0 to 2, then
// the shell. Never returns.
[[noreturn]] void ExecShell() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, g_command_line, nullptr};
  execve("/bin/sh", argv, environ);
  _exit(kShellMissing);
}

// Runs g_command_line through the shell and waits. true when it exited with
// status 0; otherwise false with errno set (0 for a non-zero status).
bool RunCommand() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction old_chld {};
  bool restore = sigaction(SIGCHLD, &dfl, &old_chld) == 0;
  bool ok = false;
  int err = 0;
  pid_t pid = _Fork();
  if (pid == 0) ExecShell();
  if (pid < 0) {
    err = errno;
  } else {
    int status = 0;
    pid_t w;
    do {
      w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
      err = errno;
    } else {
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  if (restore) sigaction(SIGCHLD, &old_chld, nullptr);
  errno = err;
  return ok;
}

// Copies the file into the log, one line per log line.
void CopyIntoLog(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char chunk[1024];
  char line[2047];
  size_t used = 0;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        LogLine(line, used);
        used = 0;
        continue;
      }
      if (used == sizeof line) {
        LogLine(line, used);
        used = 0;
      }
      line[used++] = chunk[i];
    }
  }
  if (used > 0) LogLine(line, used);
  close(fd);
}

// The dump itself; true when it worked, else false with errno set.
bool Dump() {
  if (access(g_program, F_OK) != 0) {
    int err = errno;
    LogText(SignalText().Add("Unable to access ").Add(g_program).Add("\n"));
    errno = err;
    return false;
  }
  SignalText temp;
  bool made = false;
  {
    // The shell writes the file by name: its name is removed by a stop
    // signal that comes meanwhile too (runtime/temp_names.h).
    SignalsBlocked blocked;
    made = MakeTempFile(temp);
    if (made) {
      g_temp_entry.name = temp.str();
      EnterTempName(&g_temp_entry);
    }
  }
  if (!made) {
    int err = errno;
    LogText(SignalText().Add("Unable to make tempfile\n"));
    errno = err;
    return false;
  }
  SignalText cmd;
  cmd.Add(g_dump_command).Put(' ').Add(g_program).Put(' ').Num(getpid()).Add(" >> ").Add(temp.str());
  if (cmd.full() || cmd.size() > kCommandMax) {
    RemoveTempName(temp.str());
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(g_command_line, cmd.str(), cmd.size() + 1);
  LogText(SignalText().Add("About to run \"").Add(g_command_line).Add("\"\n"));
  bool ok = RunCommand();
  int err = errno;
  CopyIntoLog(temp.str());
  RemoveTempName(temp.str());
  errno = err;
  return ok;
}

}  // namespace

void DumpStackOnSignal(int signo) {
  int saved_errno = errno;
  LogText(SignalText().Add("Dumping stack because signo=").Num(signo).Add("\n"));
  if (!Dump()) {
    int err = errno;
    const char* reason = strerrordesc_np(err);
    LogText(SignalText()
                .Add(g_program)
                .Add(": could not dump stack. (")
                .Num(err)
                .Add(") ")
                .Add(reason != nullptr ? reason : "Unknown error")
                .Add("\n"));
  }
  if (signo == SIGUSR1) {
    LogText(SignalText().Add("Continuing program after signal ").Num(signo).Add("\n"));
    errno = saved_errno;
    return;
  }
  LogText(SignalText().Add("Stopping program on signal ").Num(signo).Add("\n"));
  EndBySignal(signo);
}

int InstallStackDump(const char* program_path, const char* dump_command) {
  const char* command = dump_command != nullptr && dump_command[0] != '\0' ? dump_command : kDefaultStackDumpCmd;
  if (program_path == nullptr || strlen(program_path) >= sizeof g_program) {
    log_printf(0, "InstallStackDump: program path missing or too long\n");
    return -1;
  }
  if (strlen(command) > kCommandMax) {
    log_printf(0, "InstallStackDump: dump command too long\n");
    return -1;
  }
  // The handler reads these: keep the signals away while they change.
  sigset_t block;
  sigset_t saved;
  sigemptyset(&block);
  for (int s : kDumpSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &saved);
  snprintf(g_program, sizeof g_program, "%s", program_path);
  snprintf(g_dump_command, sizeof g_dump_command, "%s", command);
  time_t now = time(nullptr);
  struct tm tm {};
  g_gmtoff = localtime_r(&now, &tm) != nullptr ? tm.tm_gmtoff : 0;

  int result = 0;
  struct sigaction sa {};
  sa.sa_handler = DumpStackOnSignal;
  sa.sa_mask = block;
  sa.sa_flags = SA_RESTART;
  for (int s : kDumpSignals) {
    if (sigaction(s, &sa, nullptr) != 0) {
      int err = errno;
      log_printf(0, "InstallStackDump: sigaction(%d) failed: %s\n", s, strerror(err));
      result = -1;
    }
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return result;
}
