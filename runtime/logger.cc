// The leveled logger: line writers, opening and closing, size rotation into
// numbered files and cleanup of old ones.
#include "runtime/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "runtime/errmsg.h"
#include "runtime/fd.h"

#define ZQ_VPRINTF(f) __attribute__((format(printf, f, 0)))

const char* const ZQ_VERSION = "9.1.0-2.20161130_2144";

int log_level = 0;
int log_screen_level = -1;
int log_simple = 0;
char log_fname[1024];
const char* const g_extns[2] = {".log", ".log.gz"};
const char* g_errlog = "/var/log/vantrel-logger";
char* g_logdir = nullptr;
char* g_base_fname = nullptr;
int g_logs_per_instance = 1;

namespace {

constexpr int kDiscardLevel = 200;         // nothing is written
constexpr int kSimpleOffset = 100;         // 100..199: simple mode
constexpr size_t kSimpleLineMax = 5120;    // longest simple-mode line
constexpr size_t kSimplePathMax = 127;     // longest simple-mode log path
constexpr size_t kPerrorArea = 1024;       // log_perror message area
constexpr int kIncludeLine = 2047;         // fgets size: lines of 2046 characters
constexpr size_t kExtLen = 4;              // strlen(".log"): the stem is the rest
constexpr const char* kDefaultLog = "/tmp/program.log";
constexpr const char* kDevNull = "/dev/null";
// Log files hold host names, paths and commands: not readable by others.
constexpr mode_t kLogMode = 0660;

FILE* g_log = nullptr;          // current log stream
FILE* g_rot_stream = nullptr;   // the stream OpenLog opened last
char* g_inst_base = nullptr;    // instance base name (heap)
int g_inst_num = 0;             // instance number
long long g_max_size = -1;      // bytes, -1: no size rotation
int g_rot_counter = 0;          // highest number a rotated file may carry
int g_rename_flag = 0;          // consumed by the next open_log
pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set while a full-mode write holds the lock (all signals blocked): a log
// call made meanwhile can only come from ErrMsgPrintf's procedure.
volatile sig_atomic_t g_in_writer = 0;

const char* Text(const char* s) { return s != nullptr ? s : "(null)"; }

// Numbers in log texts keep the 32-bit values of the original platform.
int32_t Width32(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// "%F %T.mmm %z" in local time, for example "2016-11-30 21:44:05.123 +0100".
void FormatTimeStamp(const struct timeval& tv, char* out, size_t size) {
  struct tm tm;
  time_t secs = tv.tv_sec;
  char date[40];
  char zone[16];
  if (localtime_r(&secs, &tm) == nullptr || strftime(date, sizeof date, "%F %T", &tm) == 0 ||
      strftime(zone, sizeof zone, "%z", &tm) == 0) {
    snprintf(out, size, "%lld.%03u", static_cast<long long>(secs),
             static_cast<unsigned>(tv.tv_usec / 1000));
    return;
  }
  snprintf(out, size, "%s.%03u %s", date, static_cast<unsigned>(tv.tv_usec / 1000), zone);
}

void NowStamp(char* out, size_t size) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  FormatTimeStamp(tv, out, size);
}

// A newline is added when the format is empty or does not end in one.
bool NeedsNewline(const char* format) {
  size_t n = strlen(format);
  return n == 0 || format[n - 1] != '\n';
}

// A level of 100 or more selects simple mode and is reduced by 100.
void NoticeSimpleLevel() {
  if (log_level >= kSimpleOffset && log_level != kDiscardLevel) {
    log_level -= kSimpleOffset;
    log_simple = 1;
  }
}

bool HasStem(const char* path) { return path != nullptr && strlen(path) > kExtLen; }

std::string Stem(const char* path) { return std::string(path, strlen(path) - kExtLen); }

std::string Numbered(const std::string& stem, int n) {
  return n > 0 ? stem + "_" + std::to_string(n) : stem;
}

// True when the path names a regular file of this process's user: the only
// kind of old log that may be removed (a fixed name under /tmp may hold
// another user's log, or anything a local user put there).
bool IsOwnRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// CleanupOldLogs; with own_only, files that are not regular files of this
// process's user are left alone (and counted as present).
int CleanupLogs(const char* path, bool own_only) {
  if (!HasStem(path)) return -1;
  std::string stem = Stem(path);
  int deleted = 0;
  for (int n = 0; n < INT_MAX; ++n) {
    std::string name = Numbered(stem, n);
    int ext = LogfileExists(name.c_str(), nullptr);
    if (ext < 0) break;
    std::string file = name + g_extns[ext];
    if (own_only && !IsOwnRegularFile(file)) continue;
    if (unlink(file.c_str()) == 0) {
      ++deleted;
    } else if (errno != ENOENT) {
      int err = errno;
      ErrMsgPrintf("CleanupOldLogs(): Could not unlink %s because %s \n", file.c_str(), strerror(err));
      return -1;
    }
  }
  return deleted;
}

// Opens a log file for appending; the descriptor is close-on-exec. fresh: a
// regular file of our own at the path is deleted first and the new one
// created exclusively; anything of another user's under the name is neither
// deleted nor opened (the open fails). Otherwise an existing log is appended
// to only when it is a regular file of our own with no other link (never a
// link, a FIFO or another user's file), and a missing one is created
// exclusively. set_mode: a regular file gets the mode 0660 on its
// descriptor. NULL with errno on failure.
FILE* OpenLogFile(const std::string& path, bool fresh, bool set_mode) {
  UniqueFd fd;
  if (fresh) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (st.st_uid != geteuid()) {
        flags |= O_EXCL;
      } else if (S_ISREG(st.st_mode) && (unlink(path.c_str()) == 0 || errno == ENOENT)) {
        flags |= O_EXCL;
      }
    } else if (errno == ENOENT) {
      flags |= O_EXCL;
    }
    fd.reset(open(path.c_str(), flags, kLogMode));
  } else {
    fd = OpenOwnFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, kLogMode);
  }
  if (!fd) return nullptr;
  struct stat st;
  if (set_mode && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) (void)fchmod(fd.get(), kLogMode);
  FILE* f = fdopen(fd.get(), "a");
  if (f != nullptr) fd.release();
  return f;
}

FILE* OpenDevNull() {
  int fd = open(kDevNull, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) close(fd);
  return f;
}

void ReplaceBaseName(const std::string& path) {
  free(g_base_fname);
  g_base_fname = strdup(path.c_str());
}

// Blocks all signals, marks the writer busy and takes the lock; undoes all
// three in reverse order, also on early returns.
class WriterSession {
 public:
  WriterSession() {
    sigset_t all;
    sigfillset(&all);
    blocked_ = sigprocmask(SIG_BLOCK, &all, &saved_) == 0;
    g_in_writer = 1;
    if (!blocked_) ErrMsgPrintf("can't block signals");
    int rc = pthread_mutex_lock(&g_log_mutex);
    locked_ = rc == 0;
    if (!locked_) ErrMsgPrintf("Error getting mutex lock:%d\n", rc);
  }
  ~WriterSession() {
    if (locked_) {
      int rc = pthread_mutex_unlock(&g_log_mutex);
      if (rc != 0) ErrMsgPrintf("Error releasing mutex lock:%d\n", rc);
    }
    g_in_writer = 0;
    if (blocked_ && sigprocmask(SIG_SETMASK, &saved_, nullptr) != 0) {
      ErrMsgPrintf("sigprocmask(SIG_SETMASK,,)\n");
    }
  }
  WriterSession(const WriterSession&) = delete;
  WriterSession& operator=(const WriterSession&) = delete;

 private:
  sigset_t saved_;
  bool blocked_ = false;
  bool locked_ = false;
};

// The message alone to standard error with the newline rule; the characters
// written.
ZQ_VPRINTF(1)
int ScreenWrite(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vfprintf(stderr, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (NeedsNewline(format) && fputc('\n', stderr) != EOF) ++n;
  fflush(stderr);
  return n;
}

// The size check failed: the message and the reason go into g_errlog.
ZQ_VPRINTF(1)
void WriteErrLog(const char* format, va_list args, const char* reason) {
  if (g_errlog == nullptr) return;
  int fd = open(g_errlog, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogMode);
  if (fd < 0) return;
  FilePtr f(fdopen(fd, "w"));
  if (!f) {
    close(fd);
    return;
  }
  va_list copy;
  va_copy(copy, args);
  vfprintf(f.get(), format, copy);
  va_end(copy);
  fputc('\n', f.get());
  fputs(reason, f.get());
}

// Rotation inside a full-mode write, with the lock held.
void RotateForSize(const char* stamp, long long position) {
  fprintf(g_log, "%s : ", stamp);
  fprintf(g_log, "Current log size = %ld; Moving log file...  \n",
          static_cast<long>(Width32(position)));
  if (GetNewLogFile() == 0) {
    if (g_log == nullptr) return;
    fprintf(g_log, "[%s, pid = %d]: started (Log level=%d)\n", ZQ_VERSION,
            static_cast<int>(getpid()), log_level);
    fprintf(g_log, "Log size limit reached, starting new log file. For prior logs, check %s-%d*.log\n",
            Text(g_inst_base), g_inst_num);
  } else {
    static const char kWarning[] = "WARNING: Attempt to rotate logs failed, turning off log rotation!\n ";
    static_assert(sizeof kWarning - 1 == 67);
    if (g_log != nullptr) fwrite(kWarning, 1, sizeof kWarning - 1, g_log);
    g_max_size = -1;
  }
}

ZQ_VPRINTF(2)
int FullWrite(int level, const char* format, va_list args) {
  if (level > log_level && level > log_screen_level) return 0;
  if (g_in_writer) {
    // Called from ErrMsgPrintf's procedure while the writer holds the lock.
    return ScreenWrite(format, args);
  }
  WriterSession session;
  struct timeval now;
  gettimeofday(&now, nullptr);
  char stamp[64];
  FormatTimeStamp(now, stamp, sizeof stamp);

  int result = 0;
  if (level <= log_screen_level) result = ScreenWrite(format, args);
  if (level > log_level) return result;

  if (g_log == nullptr) open_log(kDefaultLog);
  if (g_log != nullptr && g_log == g_rot_stream && g_logs_per_instance > 1 && g_max_size != -1) {
    off_t position = ftello(g_log);
    if (position < 0) {
      int err = errno;
      char reason[1024];
      snprintf(reason, sizeof reason, "Error checking logfile size %s because: %s\n",
               Text(g_base_fname), strerror(err));
      ErrMsgPrintf("%s", reason);
      WriteErrLog(format, args, reason);
      return 0;
    }
    if (static_cast<long long>(position) + static_cast<long long>(strlen(format)) > g_max_size) {
      RotateForSize(stamp, position);
    }
  }
  if (g_log == nullptr) return result;

  fprintf(g_log, "%s : ", stamp);
  fprintf(g_log, "[LOG%d] ", level);
  va_list copy;
  va_copy(copy, args);
  int n = vfprintf(g_log, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (NeedsNewline(format) && fputc('\n', g_log) != EOF) ++n;
  fflush(g_log);
  return n;
}

ZQ_VPRINTF(2)
int SimpleWrite(int level, const char* format, va_list args) {
  int effective = log_level >= kSimpleOffset ? log_level - kSimpleOffset : log_level;
  if (level > effective) return 0;
  if (g_log == nullptr) open_log(kDefaultLog);
  if (g_log == nullptr) return 0;

  char stamp[64];
  NowStamp(stamp, sizeof stamp);
  char line[kSimpleLineMax + 1];
  int head = snprintf(line, sizeof line, "%s : [LOG%d] ", stamp, level);
  if (head < 0) return 0;
  va_list copy;
  va_copy(copy, args);
  int body = vsnprintf(line + head, sizeof line - static_cast<size_t>(head), format, copy);
  va_end(copy);
  if (body < 0) return 0;
  long long total = static_cast<long long>(head) + body;
  int n;
  if (total > static_cast<long long>(kSimpleLineMax)) {
    n = fprintf(g_log, "Message below was truncated from %d to %d bytes\n%s\n", Width32(total),
                static_cast<int>(kSimpleLineMax), line);
  } else if (NeedsNewline(format)) {
    n = fprintf(g_log, "%s\n", line);
  } else {
    n = fprintf(g_log, "%s", line);
  }
  if (g_log != stderr) fflush(g_log);
  return n < 0 ? 0 : n;
}

// Simple mode: one file shared by all instances of a program; no cleanup and
// no rotation.
int OpenSimple(const std::string& name) {
  std::string path;
  if (!name.empty() && name[0] == '/') {
    path = name;
  } else {
    path = (g_logdir != nullptr && g_logdir[0] != '\0') ? g_logdir : "/tmp";
    path += "/";
    path += name;
  }
  // "zqclient-2.log" -> "zqclient.log"; only the file name is rewritten.
  size_t slash = path.rfind('/');
  size_t dash = path.rfind('-');
  if (dash != std::string::npos && (slash == std::string::npos || dash > slash)) {
    path = path.substr(0, dash) + ".log";
  }
  if (path.size() > kSimplePathMax) {
    fprintf(stderr, "Error opening logfile %s because: %s\n", path.c_str(), strerror(ENAMETOOLONG));
    return -1;
  }
  FILE* f = OpenLogFile(path, false, false);
  if (f == nullptr) {
    int err = errno;
    fprintf(stderr, "Error opening logfile %s because: %s\n", path.c_str(), strerror(err));
    return -1;
  }
  close_log();
  g_log = f;
  g_rot_stream = nullptr;
  ReplaceBaseName(path);
  return 0;
}

void ReadLevelFromEnvironment() {
  const char* value = getenv("LOG_LEVEL");
  if (value == nullptr) return;
  char* end = nullptr;
  errno = 0;
  long level = strtol(value, &end, 10);
  if (end == value || errno != 0 || level < INT32_MIN || level > INT32_MAX) return;
  log_level = static_cast<int>(level);
}

}  // namespace

int log_vprintf(int level, const char* format, va_list args) {
  if (format == nullptr) format = "";
  if (log_level == kDiscardLevel) return 0;
  if (log_level >= kSimpleOffset) {
    NoticeSimpleLevel();
    return SimpleWrite(level, format, args);
  }
  return log_simple ? SimpleWrite(level, format, args) : FullWrite(level, format, args);
}

int log_printf(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = log_vprintf(level, format, args);
  va_end(args);
  return n;
}

int log_vperror(int level, const char* format, va_list args) {
  int err = errno;
  if (level > log_level) return 0;
  char message[kPerrorArea];
  message[0] = '\0';
  if (format != nullptr && vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  size_t len = strlen(message);
  bool newline = len > 0 && message[len - 1] == '\n';
  if (newline) message[len - 1] = '\0';
  int n = log_printf(level, "%s", message);
  n += log_printf(level, " because...(%d) %s ", err, strerror(err));
  if (newline) n += log_printf(level, "\n");
  errno = err;
  return n;
}

int log_perror(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = log_vperror(level, format, args);
  va_end(args);
  return n;
}

int log_raw_printf(int level, const char* format, ...) {
  if (format == nullptr) format = "";
  if (log_level == kDiscardLevel) return 0;
  NoticeSimpleLevel();
  va_list args;
  va_start(args, format);
  int result = 0;
  if (log_simple) {
    result = SimpleWrite(level, format, args);
  } else {
    if (level <= log_level) {
      if (g_log == nullptr) open_log(kDefaultLog);
      if (g_log != nullptr) {
        va_list copy;
        va_copy(copy, args);
        int n = vfprintf(g_log, format, copy);
        va_end(copy);
        fflush(g_log);
        if (n > 0) result = n;
      }
    }
    if (level <= log_screen_level) {
      va_list copy;
      va_copy(copy, args);
      int n = vfprintf(stderr, format, copy);
      va_end(copy);
      fflush(stderr);
      if (result == 0 && n > 0) result = n;
    }
  }
  va_end(args);
  return result;
}

// Each line of the stream into the log, as log_include copies them.
static void IncludeLines(int level, FILE* f) {
  char line[kIncludeLine + 1];
  while (fgets(line, kIncludeLine, f) != nullptr) log_printf(level, "%s ", line);
}

int log_include(int level, const char* path) {
  FilePtr f(path != nullptr ? fopen(path, "re") : nullptr);
  if (!f) {
    int err = path != nullptr ? errno : EINVAL;
    log_printf(0, "logger: Cannot include contents of %s (open failed - %s)\n", Text(path),
               strerror(err));
    return -1;
  }
  IncludeLines(level, f.get());
  return 0;
}

int log_include_fd(int level, int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return -1;
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return -1;
  FilePtr f(fdopen(copy.get(), "r"));
  if (!f) return -1;
  copy.release();  // the stream closes it
  IncludeLines(level, f.get());
  return 0;
}

int log_include_file(const char* path) { return log_include(0, path); }

int open_log(const char* name) {
  std::string log_name = name != nullptr ? name : kDefaultLog;
  if (log_level == kDiscardLevel) {
    close_log();
    g_log = OpenDevNull();
    g_rot_stream = nullptr;
    return 0;
  }
  if (log_level >= kSimpleOffset) {
    log_level -= kSimpleOffset;
    log_simple = 1;
    if (log_name.find("zqserver") != std::string::npos) log_simple = 0;
  }
  if (log_simple) return OpenSimple(log_name);

  ReadLevelFromEnvironment();
  std::string path;
  if (!log_name.empty() && log_name[0] == '/') {
    path = log_name;
  } else {
    path = (g_logdir != nullptr && g_logdir[0] != '\0') ? g_logdir : "/tmp";
    if (path.back() != '/') path += '/';
    path += log_name;
  }
  if (path.size() >= sizeof log_fname) {
    ErrMsgPrintf("Fatal error opening logfile %s because: %s\n", path.c_str(), strerror(ENAMETOOLONG));
    return -1;
  }
  memcpy(log_fname, path.c_str(), path.size() + 1);

  CleanupLogs(path.c_str(), true);
  int result;
  if (g_rename_flag) {
    RenameLogs(path.c_str(), 0);
    result = OpenLog(path.c_str());
    g_rename_flag = 0;
  } else {
    result = OpenLog(path.c_str());
  }
  ReplaceBaseName(path);
  return result;
}

int OpenLog(const char* path_arg) {
  // A copy: the argument may point into log_fname or g_base_fname.
  std::string path = path_arg != nullptr ? path_arg : "";
  close_log();
  if (log_level == kDiscardLevel) {
    g_log = OpenDevNull();
    g_rot_stream = nullptr;
    return 0;
  }
  int result = 0;
  FILE* f = OpenLogFile(path, g_rename_flag == 0, true);
  if (f != nullptr) {
    g_log = f;
    g_rot_stream = f;
  } else {
    int err = errno;
    g_log = OpenDevNull();
    g_rot_stream = nullptr;
    snprintf(log_fname, sizeof log_fname, "%s", kDevNull);
    ErrMsgPrintf("Fatal error opening logfile %s because: %s\n", path.c_str(), strerror(err));
    if (g_log == nullptr) exit(1);
    result = -1;
  }
  if (log_simple || log_level >= kSimpleOffset) {
    NoticeSimpleLevel();
    log_printf(2, "OpenLog(%s) status = %d", path.c_str(), result);
  }
  return result;
}

void close_log(void) {
  FILE* f = g_log;
  if (f == nullptr) return;
  g_log = nullptr;
  if (f == g_rot_stream) g_rot_stream = nullptr;
  if (f == stderr) return;
  if (log_level != kDiscardLevel) {
    char stamp[64];
    NowStamp(stamp, sizeof stamp);
    fprintf(f, "%s : pid=%d %d : Log Closed\n", stamp, static_cast<int>(getpid()),
            static_cast<int>(getppid()));
  }
  fclose(f);
}

int GetNewLogFile(void) {
  if (!HasStem(g_base_fname)) return -1;  // no stem: nothing can be numbered
  std::string path = g_base_fname;
  RenameLogs(path.c_str(), 1);
  ++g_rot_counter;
  return OpenLog(path.c_str());
}

void RenameLogs(const char* new_path, int shift) {
  if (!HasStem(g_base_fname) || !HasStem(new_path)) return;
  std::string old_stem = Stem(g_base_fname);
  std::string new_stem = Stem(new_path);
  close_log();
  for (int n = g_rot_counter; n >= 0; --n) {
    std::string old_name = Numbered(old_stem, n);
    int ext = LogfileExists(old_name.c_str(), nullptr);
    if (ext < 0) continue;
    std::string from = old_name + g_extns[ext];
    int m = shift ? n + 1 : n;
    if (m < g_logs_per_instance) {
      std::string to = Numbered(new_stem, m) + g_extns[ext];
      if (rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ErrMsgPrintf("Renaming file %s to %s failed because: %s\n", from.c_str(), to.c_str(),
                     strerror(err));
      }
    } else if (unlink(from.c_str()) != 0) {
      int err = errno;
      ErrMsgPrintf("Unlinking %s failed because %s \n", from.c_str(), strerror(err));
    }
  }
}

int CleanupOldLogs(const char* path) { return CleanupLogs(path, false); }

int LogfileExists(const char* stem, struct stat* st) {
  if (stem == nullptr) return -1;
  for (int i = 0; i < 2; ++i) {
    std::string path = std::string(stem) + g_extns[i];
    struct stat found;
    if (stat(path.c_str(), &found) == 0) {
      if (st != nullptr) *st = found;
      return i;
    }
  }
  return -1;
}

void SetLogRotation(const char* base, int instance, int max_kb, int logs_per_instance) {
  if (base != nullptr) {
    free(g_inst_base);
    g_inst_base = strdup(base);
  }
  g_inst_num = instance;
  if (logs_per_instance >= 2 && max_kb > 0) {
    g_max_size = static_cast<long long>(max_kb) * 1024;
    g_logs_per_instance = logs_per_instance;
  } else {
    g_max_size = -1;
    g_logs_per_instance = 1;
  }
}

void FreeLogRotation(void) {
  free(g_inst_base);
  g_inst_base = nullptr;
  free(g_base_fname);
  g_base_fname = nullptr;
}

void SetLogRenameFlag(int flag) {
  log_printf(6, " setting log rename flag %d \n", flag);
  g_rename_flag = flag;
}

FILE* SetLogStream(FILE* stream) {
  if (stream != nullptr) {
    FILE* previous = g_log;
    if (previous != nullptr) fflush(previous);
    g_log = stream;
    return previous;
  }
  if (g_log == nullptr && log_level == kDiscardLevel) g_log = OpenDevNull();
  return g_log;
}

void FlushLog(void) {
  if (g_log != nullptr) fflush(g_log);
}

void SetCloseOnExec(FILE* stream) {
  if (stream == nullptr) return;
  int fd = fileno(stream);
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
