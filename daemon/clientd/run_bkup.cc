// The job runner: starts the archiver agent for one job in a session of its
// own under the operator's user, moves the job's data between the agent's
// pipe and the data channel, and writes the job's report into the job message
// file.
#include "daemon/clientd/run_bkup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/checksum/checksum.h"
#include "daemon/clientd/run_bkup_internal.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/chanio.h"
#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/listener_watch.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "protocol/requests.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/exitstatus.h"
#include "runtime/fd.h"
#include "runtime/filecopy.h"
#include "runtime/ini.h"
#include "runtime/jobfiles.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/records.h"

extern char** environ;

namespace {

constexpr int kPiece = 8192;
// The pumps move the stream in large pieces, so that neither the runner nor
// the agent wakes up for every few kilobytes: what the sending pump takes
// from the agent's pipe per wake-up at most (it goes to the data channel in
// one write), the bounds of the receiving pump's reads of the data channel
// where it reads them (each goes to the pipe in one write; as large as the
// pipe within the bounds), and the pipe size asked for when the system's
// limit cannot be read. Spliced pieces are as large as the pipe.
constexpr size_t kSendBuffer = 1 << 20;
constexpr size_t kReceivePiece = 256 << 10;
constexpr size_t kReceivePieceMost = 1 << 20;
constexpr size_t kPipeSize = 1 << 20;
// Exit statuses of a transfer that failed on the runner's side (the agent's
// own statuses mean the same): the pipe to the agent, the data channel in the
// sending and in the receiving direction.
constexpr int kStatusPipeError = 9;
constexpr int kStatusSendFailed = 4;
constexpr int kStatusReceiveFailed = 3;
constexpr int kStatusMiscError = 2;
// The job's files in the installation's folders (message file, error file):
// never writable by others, whatever the umask.
constexpr mode_t kUlfMode = 0660;
constexpr mode_t kErrorFileMode = 0660;

const char* MasterIni() { return g_master_ini != nullptr ? g_master_ini : State.Master_ini_path; }
const char* Dir(const char* dir) { return dir != nullptr ? dir : ""; }

void UlfPrintf(const char* format, ...) ZQ_PRINTF(1, 2);
void UlfPrintf(const char* format, ...) {
  if (State.Ulf == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(State.Ulf, format, args);
  va_end(args);
}

// Moves a descriptor to 3 or above (close-on-exec), so that the runner's own
// never collide with the agent's standard descriptors. The descriptor to
// use: fd itself when it already is, else the copy (fd is closed); -1 stays.
int AboveStandard(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

// Everything one run needs from start to report.
struct Job {
  time_t start = 0;
  std::vector<std::string> args;  // the agent's vector
  EnvBlock env;                   // the job's environment: the agent's and the hooks'
  char mode = 'b';
  std::string ulf_path;
  UniqueFd ulf_fd;  // the message file made for the job: reopened, and known at its name, through it
  std::string catalog_path;
  std::string err_path;
  bool err_own = false;
  UniqueFd err_fd;
  std::string table_path;  // empty: no task table
  pid_t pid = -1;
  UniqueFd exec_status;  // read end: the child writes its errno here when the agent did not start
  int exit_status = 0;
  int result = 0;
  bool failed = false;          // the data did not move: no endings, no verification
  bool stream_flushed = false;  // the received stream ended with the flush pattern
  std::unique_ptr<StreamChecksum> checksum;
};

// The control socket's local address as a dotted text ("" when unknown).
std::string ControlSocketAddress() {
  char text[INET_ADDRSTRLEN] = "";
  if (GetSockName(text) != 0) text[0] = '\0';
  return text;
}

void SummaryHead(const std::vector<std::string>& original) {
  const std::string address = ControlSocketAddress();
  State.Message[0] = '\0';
  if (!address.empty() && GetHostName(address.c_str(), State.Message) != 0) State.Message[0] = '\0';
  UlfPrintf("[Client_Summary]\n");
  UlfPrintf("ClientName=%s\n", State.Message);
  UlfPrintf("ClientAddr=%s\n", address.c_str());
  UlfPrintf("Jobno=%u\n", State.Job_no);
  UlfPrintf("Client Name....: %s [%s]\n", State.Message, address.c_str());
  UlfPrintf("Starting Dir...: %s\n", Profile.StartDir);

  // Bare-metal eligibility: the include list names the root directory.
  bool eligible = false;
  // Read only while the list at its predictable name is our own file.
  FilePtr list = StreamOf(OpenOwnFile(State.Incl_temp_name, O_RDONLY), "r");
  if (list) {
    char line[1024];
    while (!eligible && fgets(line, sizeof line, list.get()) != nullptr) {
      line[strcspn(line, "\r\n")] = '\0';
      log_printf(3, "File included: %s", line);
      if (strcmp(line, "/") == 0) eligible = true;
    }
  } else {
    log_printf(0, "Failed to open inclusion file: %s\n", State.Incl_temp_name);
  }
  if (eligible) {
    log_printf(3, "Root directory is included.  This backup is eligible for Hot Zoradevav restores.\n");
  } else {
    log_printf(3, "This backup is ineligible for Hot Zoradevav restores.\n");
    UlfPrintf("This backup is ineligible for Hot Zoradevav restores.\n");
  }
  if (log_level > 2) {
    UlfPrintf("Command-line...: ");
    for (const std::string& a : original) UlfPrintf("%s ", a.c_str());
    UlfPrintf("\n");
  }
}

// The error file: BKUPSTDERR of the job's environment, else the job's
// ".stderr" file in the logs directory, opened (created, truncated) for the
// agent.
void OpenErrorFile(Job& job) {
  char path[512];
  if (const char* named = job.env.Get("BKUPSTDERR"); named != nullptr && named[0] != '\0') {
    job.err_path = named;
    struct stat st;
    job.err_own = stat(named, &st) == 0 && S_ISREG(st.st_mode);
    job.err_fd.reset(AboveStandard(open(named, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kErrorFileMode)));
  } else {
    // A predictable name in the logs directory: made anew, never written
    // through what stood there.
    snprintf(path, sizeof path, "%s%sbk%u.stderr", Dir(g_logdir), "/", State.Job_no);
    job.err_path = path;
    job.err_own = true;
    job.err_fd.reset(AboveStandard(CreateFresh(path, kErrorFileMode).release()));
  }
  if (job.err_fd.get() < 0)
    log_printf(0, "%s: could not open %s because %s\n", "run_bkup", job.err_path.c_str(), strerror(errno));
  log_printf(1, "STDERR=%s\n", job.err_path.c_str());
}

// The child's end of the exec-status pipe: closed by a successful exec.
int g_exec_status_fd = -1;

[[noreturn]] void ChildFails() {
  const int error = errno;
  log_printf(3, "run_client(C): Could not execvp: %s [errno=%ld]\n", strerror(error),
             static_cast<long>(error));
  if (g_exec_status_fd >= 0) WriteAll(g_exec_status_fd, &error, sizeof error);
  _exit(1);
}

// Whether the agent program was started: its child wrote no errno into the
// exec-status pipe before the pipe closed. Unknown counts as started.
bool AgentStarted(const Job& job) {
  if (job.pid <= 0) return false;
  if (job.exec_status.get() < 0) return true;
  int error = 0;
  ssize_t n;
  while ((n = read(job.exec_status.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n <= 0;
}

// Switches to the operator's user unless it is root. Ends the child on failure.
void BecomeOperator() {
  log_printf(1, "Operator_name..: %s \n", State.Operator_name);
  if (strncmp(State.Operator_name, "root@", 5) == 0) return;
  log_printf(0, "Operator_name not root. Changing uid\n");
  const char* at = strchr(State.Operator_name, '@');
  if (at == nullptr) {
    log_printf(0, "Could not locate @ in Operator_name: %s\n", State.Operator_name);
    ChildFails();
  }
  const std::string user(State.Operator_name, static_cast<size_t>(at - State.Operator_name));
  errno = 0;
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) {
    log_printf(0, "Unable to find user %s in the user database\n", user.c_str());
    ChildFails();
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // Only our own include list changes hands: never a file put at its name
  // by others, nor one a link leads to.
  UniqueFd list = OpenOwnFile(State.Incl_temp_name, O_RDONLY);
  if ((list ? fchown(list.get(), uid, gid) : -1) != 0 && errno != ENOENT)
    log_printf(0, "%s: cannot give %s to %s: %s\n", "run_bkup", State.Incl_temp_name, user.c_str(),
               strerror(errno));
  list.reset();
  if (setgid(gid) != 0 || initgroups(user.c_str(), gid) != 0) {
    log_printf(0, "Unable to setgid for user %s because (%ld) %s \n", user.c_str(), static_cast<long>(errno),
               strerror(errno));
    ChildFails();
  }
  if (setuid(uid) != 0) {
    log_printf(0, "Unable to setuid for user %s because (%ld) %s\n", user.c_str(), static_cast<long>(errno),
               strerror(errno));
    ChildFails();
  }
  log_printf(0, "Successful change to operator %s \n", user.c_str());
  if (access(State.Incl_temp_name, W_OK) == 0)
    log_printf(3, "Found for write: %s\n", State.Incl_temp_name);
  else
    log_printf(3, "Not found for write on system! (%s)\n", State.Incl_temp_name);
}

// Stores the profile's BackupFrom as the date of the last master backup.
void StoreBackupFrom() {
  char value[256] = "N/A";
  Get_Profile_String("Backup", "BackupFrom", value, sizeof value);
  time_t when = 0;
  if (strstr(value, "N/A") == nullptr) when = static_cast<time_t>(strtoul(value, nullptr, 0));
  if (when != 0) {
    char text[64] = "";
    ctime_r(&when, text);
    log_printf(0, "Setting LastMaster: %s", text);
  } else {
    log_printf(1, "No LastMaster setting\n");
  }
  SetMasterBackupDate(when);
}

[[noreturn]] void RunChild(Job& job, int pipe_read, int pipe_write) {
  const pid_t self = getpid();
  setsid();
  g_exec_status_fd = job.exec_status.release();
  if (State.Ulf != nullptr) {
    fclose(State.Ulf);  // the parent flushed it before the fork
    State.Ulf = nullptr;
  }
  log_printf(3, "run_client(C): running command \"");
  for (const std::string& a : job.args) log_printf(3, "%s ", a.c_str());
  log_printf(3, "\"\n");

  // Standard descriptors: the pipe, the error file, and /dev/null for the
  // input of a sending agent (the daemon's own may be the control socket).
  const bool sending = IsSendingMode(job.mode);
  int err = job.err_fd.get() >= 0 ? job.err_fd.get() : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sending) {
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in >= 0) dup2(null_in, 0);
    dup2(pipe_write, 1);
  } else {
    dup2(pipe_read, 0);
    if (err >= 0) dup2(err, 1);
  }
  if (err >= 0) dup2(err, 2);
  close(pipe_read);
  close(pipe_write);

  if (!job.table_path.empty())
    TaskTableAdd(job.table_path.c_str(), FormatTaskRecord(self, State.Remote_name, State.Job_no,
                                                          job.catalog_path.c_str(), job.start, job.mode));
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  // Written as root: the operator cannot write the stamp.
  if (job.mode == 'c' || job.mode == 'i') StoreBackupFrom();
  BecomeOperator();
  // Nothing the daemon holds reaches the agent (nor the hook).
  childrun::CloseOnExecFrom(3);
  // The job's environment, in this child only: the hook and the agent (found
  // through the job's PATH) get it, the daemon keeps its own.
  environ = job.env.envp();
  executeTaskCmds("start", job.mode, environ);

  std::vector<char*> argv;
  for (std::string& a : job.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  ChildFails();
}

void CancelAndReap(Job& job, int status_if_clean) {
  log_printf(0, "%s: the transfer failed; cancelling agent %d\n", "run_bkup", static_cast<int>(job.pid));
  kill(-job.pid, SIGTERM);
  int wait_status = ReapAgent(job.pid, 5);
  int agent = wait_status < 0 ? -1 : AgentExitStatus(wait_status);
  log_printf(0, "%s: agent status %d after the failed transfer\n", "run_bkup", agent);
  job.exit_status = status_if_clean;
  job.result = -1;
  job.failed = true;
}

// The largest pipe an unprivileged program may ask for
// (/proc/sys/fs/pipe-max-size), or kPipeSize when that cannot be read.
size_t PipeSizeLimit() {
  return static_cast<size_t>(ReadSystemNumber("/proc/sys/fs/pipe-max-size", static_cast<int>(kPipeSize)));
}

// Makes the pipe as large as the system lets an unprivileged program make
// it; where that is refused (the user's pipe pages used up, say), half of it,
// and so on down to the size it has. Returns the pipe's size (64 KiB, the
// system's default, where it cannot be asked).
size_t EnlargePipe(int fd) {
  const int had = fcntl(fd, F_GETPIPE_SZ);
  for (size_t size = PipeSizeLimit(); had > 0 && size > static_cast<size_t>(had); size /= 2) {
    if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
    log_printf(4, "%s: the pipe does not grow to %zu bytes: %s\n", "run_bkup", size, strerror(errno));
  }
  const int size = fcntl(fd, F_GETPIPE_SZ);
  return size > 0 ? static_cast<size_t>(size) : 1 << 16;
}

// While it lives, the descriptor (the data channel's socket) is
// non-blocking, as the splice road needs; its flags come back after, unless
// the channel was closed meanwhile. -1: nothing.
class NonBlockingChannel {
 public:
  explicit NonBlockingChannel(int fd) {
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0) return;
    if ((flags & O_NONBLOCK) != 0) {
      on_ = true;
      return;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      fd_ = fd;
      flags_ = flags;
      on_ = true;
    }
  }
  ~NonBlockingChannel() {
    if (fd_ >= 0 && channel.Data_fd == fd_) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlockingChannel(const NonBlockingChannel&) = delete;
  NonBlockingChannel& operator=(const NonBlockingChannel&) = delete;
  // Whether the descriptor is non-blocking now (errno set when not).
  bool on() const { return on_; }

 private:
  int fd_ = -1;
  int flags_ = 0;
  bool on_ = false;
};

// The two roads of the stream between the agent's pipe and the data channel:
// reads and writes through the runner's buffer, or splice(2), where the
// bytes never enter the runner.
enum class Road { kReadWrite, kSplice };

// The road each direction takes where either can serve: the one that
// measured both cheaper and faster on a quiet machine of this kind (the
// README gives the figures). A backup's splice from the pipe moves
// only what the agent has written so far and was slower than reads and
// writes of up to 1 MiB; a restore's splice from the socket was both
// cheaper and faster.
constexpr Road kSendingRoad = Road::kReadWrite;
constexpr Road kReceivingRoad = Road::kSplice;

// Splice, or a call the splice road needs, was refused by the system once in
// this process: every stream goes by reads and writes from then on.
bool g_splice_refused = false;

// Notes that the system refused what (splice, or a call the splice road
// needs) with err, in the log once per process; the pumps go on with the
// read/write road.
void NoteSpliceRefused(const char* what, int err) {
  if (!g_splice_refused)
    log_printf(1, "%s: %s was refused (%s); the stream goes by reads and writes from now on\n", "run_bkup",
               what, strerror(err));
  g_splice_refused = true;
}

// The road of a pump (sending: the backup's) for the job: reads and writes
// where something needs to read the stream's bytes (SSL on the channel, an
// inline checksum) or splice has been refused in this process; else the road
// the test seam asks for, or the direction's own.
Road PumpRoad(const Job& job, bool sending) {
  if (g_splice_refused || job.checksum || channel.Data_fd < 0 || ChanSsl(DATA_CHANNEL) != nullptr)
    return Road::kReadWrite;
  switch (g_run_bkup_road) {
    case StreamRoad::kSplice:
      return Road::kSplice;
    case StreamRoad::kReadWrite:
      return Road::kReadWrite;
    case StreamRoad::kChosen:
      break;
  }
  return sending ? kSendingRoad : kReceivingRoad;
}

// The splice road of a pump, in the log: taken (when on), and, when the pump
// ends, the bytes that went by splice. where names the destination.
class SpliceLog {
 public:
  SpliceLog(bool on, const char* from, const char* where) : on_(on), where_(where) {
    if (on_) log_printf(3, "%s: the stream goes from %s into %s by splice\n", "run_bkup", from, where_);
  }
  ~SpliceLog() {
    if (on_)
      log_printf(3, "%s: %llu bytes went into %s by splice\n", "run_bkup",
                 static_cast<unsigned long long>(bytes_), where_);
  }
  SpliceLog(const SpliceLog&) = delete;
  SpliceLog& operator=(const SpliceLog&) = delete;
  void Add(int bytes) { bytes_ += static_cast<uint64_t>(bytes); }

 private:
  bool on_;
  const char* where_;
  uint64_t bytes_ = 0;
};

// The pumps' schedule. Each call moves as much as it can; a pump waits (and
// looks at the server's control channel) only when there is nothing to move.
// What must be looked at while the stream flows without a wait (the kept
// listener, the server's infos and keep-alives, the agent) is looked at by
// the clock: at most every kLookMs, the infos at most every 3 seconds
// (checkNetworkAndChild). When a move found little or nothing, the
// receiving pump first lets the pipe and the socket fill (or drain) for a
// moment (Filling), and the sending pump waits for the agent's pace
// (AgentPace), so that the next call moves much more; a pump waits for the
// stream only when that wait brought nothing.
constexpr int64_t kLookMs = 10;

// Due at most every kLookMs.
class LookClock {
 public:
  bool Due() {
    const int64_t now = ProtoNowMs();
    if (now >= last_ && now - last_ < kLookMs) return false;
    last_ = now;
    return true;
  }

 private:
  int64_t last_ = 0;
};

// The moment a pump lets its buffers fill: the time half the smaller of the
// pipe and the socket's buffer takes to fill at 1 GB/s, at most half a
// millisecond. Neither the agent nor the network, moving at up to twice
// that, finds its side full or empty before the pump comes back. A move
// below a quarter of that buffer found little.
class Filling {
 public:
  // fd: the data channel's socket; option: SO_SNDBUF or SO_RCVBUF.
  Filling(size_t pipe_size, int fd, int option) : pipe_size_(pipe_size), fd_(fd), option_(option) {
    Update();
  }
  // Takes the socket's buffer anew (the system grows it as the stream goes).
  void Update() {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd_, SOL_SOCKET, option_, &size, &length) != 0 || size < 0) size = 0;
    const size_t smaller = std::min(pipe_size_, static_cast<size_t>(size));
    little_ = smaller / 4;
    us_ = static_cast<int64_t>(std::min<size_t>(smaller, kFullMoment) * 500 / kFullMoment);
  }
  // After a move of moved bytes (0: nothing): lets the buffers fill for the
  // moment where the move found little, or found nothing for the first
  // time since the last move that found something. True when the pump goes
  // on moving; false when nothing came even after that moment, and the pump
  // is to wait for the stream.
  bool AfterMove(long moved) {
    if (moved > 0) {
      waited_ = false;
      if (static_cast<size_t>(moved) < little_) Wait();
      return true;
    }
    waited_ = !waited_;
    if (waited_) Wait();
    return waited_;
  }
  // The moment, in microseconds.
  int64_t MomentUs() const { return us_; }
  // Lets the buffers fill for the moment.
  void Wait() const {
    if (us_ <= 0) return;
    const timespec pause{0, static_cast<long>(us_) * 1000};
    nanosleep(&pause, nullptr);
  }

 private:
  static constexpr size_t kFullMoment = 1 << 20;  // what 1 GB/s moves in about 1 ms
  size_t pipe_size_;
  int fd_;
  int option_;
  size_t little_ = 0;
  int64_t us_ = 0;
  bool waited_ = false;  // the last move found nothing, and the moment has passed since
};

// The sending pump's pace. The agent writes in bursts (an archiver reads a
// file at a few GB/s, then stops to open the next), and a pump that lets
// the pipe fill for a fixed moment after a move that found little, or
// nothing, finds it full after such a burst and has kept the agent waiting.
// After a move, the next read comes when the pipe can be expected to hold a
// quarter of its size at the rate the agent filled it between the last two
// reads, counted from the last read (the time the move took counts). No
// wait, after a move or after a read that found nothing, lasts longer than a
// quarter of the pipe takes to fill at the fastest rate the agent has shown
// in the stream (at least 1 GB/s), nor than the Filling moment; after a
// second read that found nothing the pump waits for the agent's next bytes.
class AgentPace {
 public:
  AgentPace(size_t pipe_size, const Filling& filling) : pipe_size_(pipe_size), filling_(filling) {}
  // The moment of a read of the pipe (CLOCK_MONOTONIC, ns), taken before it.
  static int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  // After a read at read_ns that found moved bytes (more than 0), and their
  // send: waits until the next read is due.
  void AfterMove(long moved, int64_t read_ns) {
    waited_ = false;
    const int64_t since = last_read_ns_ > 0 ? read_ns - last_read_ns_ : 0;
    last_read_ns_ = read_ns;
    const double bytes = static_cast<double>(moved);
    const double quarter = static_cast<double>(pipe_size_) / 4;
    if (since >= kLeastRateNs) fastest_ = std::max(fastest_, bytes / static_cast<double>(since));
    double wait = Longest();
    if (since > 0)
      wait = std::min(wait, quarter * static_cast<double>(since) / bytes);
    else if (bytes >= quarter)
      wait = 0;
    SleepUntil(read_ns + static_cast<int64_t>(wait));
  }
  // After a read at read_ns that found nothing. True when the pump reads
  // again (after the longest wait: the first such read since the last that
  // found something); false when it is to wait for the agent.
  bool AfterNothing(int64_t read_ns) {
    last_read_ns_ = 0;  // the rate of the next bytes is not known
    waited_ = !waited_;
    if (waited_) SleepUntil(read_ns + static_cast<int64_t>(Longest()));
    return waited_;
  }

 private:
  static constexpr int64_t kLeastNs = 20000;      // shorter waits are not worth a sleep
  static constexpr int64_t kLeastRateNs = 50000;  // shorter spans measure no rate
  // The longest wait (ns): a quarter of the pipe at the fastest rate, at
  // most the moment.
  double Longest() const {
    return std::min(static_cast<double>(filling_.MomentUs()) * 1000,
                    static_cast<double>(pipe_size_) / 4 / fastest_);
  }
  static void SleepUntil(int64_t due_ns) {
    const int64_t left = due_ns - Now();
    if (left < kLeastNs) return;
    const timespec pause{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    nanosleep(&pause, nullptr);
  }
  size_t pipe_size_;
  const Filling& filling_;
  int64_t last_read_ns_ = 0;
  double fastest_ = 1.0;  // bytes per ns (GB/s)
  bool waited_ = false;   // the last read found nothing, and the wait after it has passed
};

// A look at the kept listener, where one is watched.
void LookAtListener() {
  if (WatchedListener() >= 0) PollWatchingListener(nullptr, 0, 0);
}

// The rest of a restore stream after the agent ended: read and dropped up
// to the server's flush, as long as the server gives a sign (stream bytes,
// a packet on the control channel) at least as often as a data read waits
// for one (DataTimeLimit rounds of a wait and a pause).
class RestAfterAgent {
 public:
  bool on() const { return on_; }
  void Start() {
    on_ = true;
    Sign();
  }
  // A sign of the server: the wait starts again.
  void Sign() { since_ = ProtoNowMs(); }
  void GiveUp() { given_up_ = true; }
  // Whether the rest is still awaited.
  bool Awaited() {
    if (given_up_) return false;
    const int64_t limit =
        static_cast<int64_t>(DataTimeLimit) * (ProtoMs(PT_ROUND_WAIT) + ProtoMs(PT_ROUND_SLEEP));
    if (ProtoNowMs() - since_ < limit) return true;
    log_printf(
        0,
        "%s: no flush from the server within %lld ms after the agent ended; the stream's rest is given up\n",
        "run_bkup", static_cast<long long>(limit));
    given_up_ = true;
    return false;
  }

 private:
  bool on_ = false;
  bool given_up_ = false;
  int64_t since_ = 0;
};

// Data from the server to the agent. On the splice road each call moves
// what the data channel holds into the pipe, as long as nothing is held in
// the channel's buffer and the flush phase has not begun; from the flush
// request on (and for held bytes) the reads go through a buffer, where the
// flush pattern is looked for. Both roads keep one schedule: the server's
// control channel is looked at by the clock, and when a move, and a moment
// after it another, found nothing on the data channel. An agent that ends
// before the stream does leaves the pump the stream's rest, which it reads
// and drops up to the flush (RestAfterAgent), so that the server's flush is
// confirmed before the step is reported, as for an agent that reads to the
// end.
void ReceivingPump(Job& job, int pipe_write, time_t* last_keepalive, time_t* last_check) {
  UniqueFd to_agent(pipe_write);
  const size_t pipe_size = EnlargePipe(to_agent.get());
  Road road = PumpRoad(job, false);
  NonBlockingChannel nonblocking(road == Road::kSplice ? channel.Data_fd : -1);
  if (road == Road::kSplice && !nonblocking.on()) {
    NoteSpliceRefused("a non-blocking data channel", errno);
    road = Road::kReadWrite;
  }
  // The splice road's pipe is non-blocking: a full pipe is let drain for a
  // moment, so that each move takes much, instead of a wait for each piece
  // the agent takes out. The read/write road writes into it blocking.
  const int pipe_flags = fcntl(to_agent.get(), F_GETFL);
  auto pipe_blocking = [&](bool blocking) {
    if (pipe_flags >= 0) fcntl(to_agent.get(), F_SETFL, blocking ? pipe_flags : pipe_flags | O_NONBLOCK);
  };
  if (road == Road::kSplice) pipe_blocking(false);
  const int splice_piece = static_cast<int>(std::min<size_t>(pipe_size, INT_MAX));
  const int piece = static_cast<int>(std::clamp(pipe_size, kReceivePiece, kReceivePieceMost));
  std::vector<uint8_t> buf;  // the read road's, made when first needed
  bool flush_seen = false;   // the flush phase began: no splice from then on
  bool drained = false;      // the pipe was full, and the agent was let drain it for a moment
  uint64_t moved = 0;        // the stream's bytes so far
  SpliceLog spliced(road == Road::kSplice, "the data channel", "the pipe");
  State.Nonblocking_reads = 1;
  log_printf(3, "%s:%d: Network data channel set to non-blocking mode\n", "run_bkup", __LINE__);
  int wait_status = 0;
  bool ended = false;
  bool stream_done = false;  // the flush was seen: nothing more to read
  LookClock looks;
  Filling filling(pipe_size, channel.Data_fd, SO_RCVBUF);
  RestAfterAgent rest;
  // Whether the agent has ended (ended set); false after a failed wait,
  // which fails the job.
  auto agent_ended = [&]() -> bool {
    const pid_t r = waitpid(job.pid, &wait_status, WNOHANG);
    if (r == job.pid) ended = true;
    if (r >= 0 || errno == EINTR) return true;
    log_printf(0, "%s:%d: waitpid error: %s\n", "run_bkup", __LINE__, strerror(errno));
    job.exit_status = kStatusMiscError;
    job.result = -1;
    job.failed = true;
    return false;
  };
  // Whether the pump is done: the agent has ended, and the stream too, or
  // its rest is no longer awaited (below).
  auto done = [&]() -> bool {
    if (!ended) return false;
    if (stream_done) return true;
    if (!rest.on()) {
      // An agent that stops reading before the stream's end (tar at its end
      // of archive) leaves the rest of the stream and the server's flush:
      // they are read and dropped, so that the flush is confirmed before
      // the step is reported. Not after the server's error, which ends the
      // stream without a flush.
      if (State.Service_state == CS_ERROR || Agent_cancelled_by_server == job.pid) return true;
      log_printf(3,
                 "%s: the agent ended after %llu bytes of the stream; its rest is read and dropped up to the "
                 "flush\n",
                 "run_bkup", static_cast<unsigned long long>(moved));
      to_agent.reset();
      rest.Start();
    }
    // The server ended its step or its service without a flush.
    if (State.Service_state == CS_STEP_RECEIVED || State.Service_state == CS_SERVICE_COMPLETE) {
      log_printf(1, "%s: the server ended the stream without its flush\n", "run_bkup");
      return true;
    }
    return !rest.Awaited();
  };
  while (!done()) {
    int last = 0;       // what this move brought: bytes, 0 nothing, negative a failure
    bool full = false;  // the pipe had no room
    if (!stream_done) {
      if (!flush_seen && (RawFlushAnnounced() || State.Service_state == CS_FLUSH_RECEIVED)) {
        log_printf(3, "%s: the server's flush request after %llu bytes of the stream\n", "run_bkup",
                   static_cast<unsigned long long>(moved));
        flush_seen = true;
      }
      const bool splice_now = road == Road::kSplice && !flush_seen && to_agent.get() >= 0 && RawSpliceReady();
      if (road == Road::kSplice && !splice_now) {
        road = Road::kReadWrite;  // for the rest of the stream
        pipe_blocking(true);
      }
      if (splice_now) {
        last = Vwn_read_to_pipe(VWN_HANDLE, to_agent.get(), splice_piece);
        if (last == kRawSpliceRefused) {
          NoteSpliceRefused("splice", errno);
          road = Road::kReadWrite;
          pipe_blocking(true);
          continue;
        }
        if (last == kRawPipeFull) {
          last = 0;
          full = true;
        }
        if (last == kRawPipeFailed) {
          // The agent stopped reading; the rest of the stream is read and dropped.
          log_printf(0, "%s: agent input closed early: %s\n", "run_bkup", strerror(errno));
          to_agent.reset();
          continue;
        }
        if (last > 0) spliced.Add(last);
      } else {
        if (buf.empty()) buf.resize(static_cast<size_t>(piece));
        last = Vwn_read(VWN_HANDLE, buf.data(), piece);
        if (last > 0 && to_agent.get() >= 0 &&
            !WriteAll(to_agent.get(), buf.data(), static_cast<size_t>(last))) {
          // The agent stopped reading; the rest of the stream is read and dropped.
          log_printf(0, "%s: agent input closed early: %s\n", "run_bkup", strerror(errno));
          to_agent.reset();
        }
      }
      if (last > 0) moved += static_cast<uint64_t>(last);
      if (last > 0) rest.Sign();
      if (last < 0 && rest.on()) {
        // The agent's status stands; the rest of the stream is given up.
        log_printf(1, "%s: the stream's rest failed after the agent ended (net_errno %d)\n", "run_bkup",
                   static_cast<int>(net_errno));
        rest.GiveUp();
        continue;
      }
      if (last < 0) {
        State.Nonblocking_reads = 0;
        log_printf(3, "Failed to read data from network, errno=%d (%s)", errno, strerror(errno));
        to_agent.reset();
        int status = ReapAgent(job.pid, 30);
        job.exit_status = status < 0 ? kStatusReceiveFailed : AgentExitStatus(status);
        if (job.exit_status == 0) job.exit_status = kStatusReceiveFailed;
        job.result = -1;
        job.failed = true;
        return;
      }
      // The flush ended the stream: the agent sees its end of input. Told
      // at once, as the read that found the pattern left the state: a look
      // at the server's infos may change it before the next read.
      if (State.Service_state == CS_FLUSH_RECEIVED) {
        log_printf(3, "%s: end of the stream; closing the agent's input\n", "run_bkup");
        stream_done = true;
        job.stream_flushed = true;
        to_agent.reset();
      }
    }
    if (looks.Due()) {
      checkNetworkAndChild(job.pid, last_keepalive, last_check);
      LookAtListener();
      filling.Update();
      if (!ended && !agent_ended()) break;
      if (done()) break;
    }
    if (last > 0) {
      drained = false;
      filling.AfterMove(last);
      continue;
    }
    if (full) {
      // The agent has not taken what the pipe holds: it is let drain the
      // pipe for a moment, and, when even that left no room, waited for.
      if (drained) {
        pollfd room{to_agent.get(), POLLOUT, 0};
        PollWatchingListener(&room, 1, ProtoMs(PT_ROUND_WAIT));
      }
      filling.Wait();
      drained = true;
      continue;
    }
    if (stream_done) {
      // Only the agent's end is awaited now (3 seconds at a time), unless it
      // was reaped already (an agent that ended before the stream did).
      if (ended) continue;
      checkNetworkAndChild(job.pid, last_keepalive, last_check);
      ended = childrun::WaitChild(job.pid, &wait_status, 3000) == job.pid;
      continue;
    }
    if (filling.AfterMove(0)) continue;
    // Nothing more for now: wait for the next piece or for the server's word
    // on the control channel (the flush request, an error info, a
    // keep-alive), and act on that word at once.
    checkNetworkAndChild(job.pid, last_keepalive, last_check);
    if (!ended && !agent_ended()) break;
    if (done()) break;
    const int ready = Select_read_both_ms(ProtoMs(PT_ROUND_WAIT));
    if (ready > 0 && (ready & SELECT_CONTROL) != 0)
      CheckNetworkAndChildNow(job.pid, last_keepalive, last_check);
    if (ready > 0) rest.Sign();
  }
  State.Nonblocking_reads = 0;
  if (ended) job.exit_status = AgentExitStatus(wait_status);
}

// The bytes the pipe holds now (0 when that cannot be asked).
long PipeHolds(int fd) {
  int held = 0;
  return ioctl(fd, FIONREAD, &held) == 0 ? held : 0;
}

// Data from the agent to the server. Each call moves what the agent's pipe
// holds (as much as the data channel takes; the read/write road up to its
// buffer, which it then sends whole); the next read comes at the agent's
// pace (AgentPace), and a pump that finds nothing even after the wait that
// follows a read that found nothing waits for the agent. The agent's end of
// output ends the stream.
void SendingPump(Job& job, int pipe_read, time_t* last_keepalive, time_t* last_check) {
  UniqueFd from_agent(pipe_read);
  const size_t pipe_size = EnlargePipe(from_agent.get());
  const int pipe_flags = fcntl(from_agent.get(), F_GETFL);
  // A pipe that stays blocking (the flag refused) is asked before each read.
  const bool ask_first = pipe_flags < 0 || fcntl(from_agent.get(), F_SETFL, pipe_flags | O_NONBLOCK) != 0;
  Road road = PumpRoad(job, true);
  NonBlockingChannel nonblocking(road == Road::kSplice ? channel.Data_fd : -1);
  if (road == Road::kSplice && !nonblocking.on()) {
    NoteSpliceRefused("a non-blocking data channel", errno);
    road = Road::kReadWrite;
  }
  const int most = static_cast<int>(std::min<size_t>(pipe_size, INT_MAX));
  Filling filling(pipe_size, channel.Data_fd, SO_SNDBUF);
  std::vector<uint8_t> buf;  // the read road's, made when first needed
  SpliceLog spliced(road == Road::kSplice, "the pipe", "the data channel");
  time_t loop_keepalive = 0;
  bool first = true;
  LookClock looks;
  // The loop's keep-alive: at its first pass, then whenever more than 200
  // seconds have passed since the last one.
  auto keep_alive = [&] {
    const time_t now = g_run_bkup_clock();
    if (first || now - loop_keepalive > 200) {
      SendKeepAlive(300);
      loop_keepalive = now;
      *last_keepalive = now;
      first = false;
    }
  };
  auto send_failed = [&](long bytes) {
    log_printf(0, "%s: failed to send %ld bytes to the server (net_errno %d)\n", "run_bkup", bytes,
               static_cast<int>(net_errno));
    CancelAndReap(job, kStatusSendFailed);
  };
  AgentPace pace(pipe_size, filling);
  for (;;) {
    if (first) keep_alive();
    long moved = 0;  // bytes; 0 nothing now
    bool end = false;
    const int64_t read_ns = AgentPace::Now();
    if (road == Road::kSplice) {
      const int r = Vwn_write_from_pipe(VWN_HANDLE, from_agent.get(), most, true);
      if (r == kRawSpliceRefused) {
        NoteSpliceRefused("splice", errno);
        road = Road::kReadWrite;
        continue;
      }
      if (r == 0) {
        end = true;
      } else if (r > 0) {
        moved = r;
        spliced.Add(r);
      } else if (r != kRawPipeEmpty) {
        send_failed(PipeHolds(from_agent.get()));
        return;
      }
    } else {
      if (buf.empty()) buf.resize(kSendBuffer);
      // A blocking pipe is read only when it holds something or its writer
      // is gone (a failed look counts as nothing now: the wait below asks
      // again).
      ssize_t n = -1;
      pollfd ready{from_agent.get(), POLLIN, 0};
      if (ask_first && poll(&ready, 1, 0) <= 0) {
        errno = EAGAIN;
      } else {
        while ((n = read(from_agent.get(), buf.data(), buf.size())) < 0 && errno == EINTR) {
        }
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        log_printf(0, "%s:%d: run_bkup_agent: read() error from bkup: %s", "run_bkup", __LINE__,
                   strerror(errno));
        CancelAndReap(job, kStatusPipeError);
        return;
      }
      if (n == 0) end = true;
      if (n > 0) {
        if (Vwn_write(VWN_HANDLE, buf.data(), static_cast<int>(n)) != n) {
          send_failed(static_cast<long>(n));
          return;
        }
        if (job.checksum) ChecksumUpdate(job.checksum.get(), buf.data(), static_cast<size_t>(n));
        moved = static_cast<long>(n);
      }
    }
    if (end) break;
    if (looks.Due()) {
      keep_alive();
      checkNetworkAndChild(job.pid, last_keepalive, last_check);
      LookAtListener();
      filling.Update();
    }
    if (moved > 0) {
      pace.AfterMove(moved, read_ns);
      continue;
    }
    if (pace.AfterNothing(read_ns)) continue;
    // Nothing even after a moment: wait for the agent (60 seconds at a time,
    // the kept listener looked at meanwhile).
    pollfd readable{from_agent.get(), POLLIN, 0};
    int s = PollWatchingListener(&readable, 1, 60 * 1000);
    if (s < 0 && errno == EINTR) continue;
    if (s < 0) {
      log_printf(0, "%s:%d: select() failed: %s", "run_bkup", __LINE__, strerror(errno));
      CancelAndReap(job, kStatusPipeError);
      return;
    }
    keep_alive();
    checkNetworkAndChild(job.pid, last_keepalive, last_check);
  }
  int wait_status = 0;
  const pid_t r = childrun::WaitChild(job.pid, &wait_status, -1);
  if (r != job.pid) {
    log_printf(0, "%s:%d: waitpid error: %s\n", "run_bkup", __LINE__, strerror(errno));
    job.exit_status = kStatusMiscError;
    job.result = -1;
    job.failed = true;
    return;
  }
  job.exit_status = AgentExitStatus(wait_status);
}

// Snapshot time and the end of the data phase (step after the pumps).
void EndDataPhase(Job& job) {
  time_t snapshot = job.start;
  if (job.mode == 'i' || job.mode == 'c') {
    time_t master = 0;
    if (GetMasterBackupDate(&master) == 0) snapshot = master;
  }
  UlfPrintf("SnapshotTime=%lu\n", static_cast<unsigned long>(static_cast<uint32_t>(snapshot)));
  UlfPrintf("Snapshot Time...: %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(snapshot)));

  if (job.mode == 'l' || job.mode == 'r' || job.mode == 'v') {
    // The server may have ended its service already (its Service Complete
    // was read while the data moved); the report must not wait for another.
    const bool service_complete = State.Service_state == CS_SERVICE_COMPLETE || RawServiceCompleteCame();
    State.Service_state = CS_COMPLETE;
    SendInfoStepComplete("Restore/Verify complete");
    if (HoldPacketAlloc() == 0) {
      int size = static_cast<int>(
          std::min<size_t>(static_cast<size_t>(std::max(State.Netpacket, 128)), Hold_packet_size));
      // After the flush pattern and a quiet drain no first piece can come:
      // only what is there now is dropped.
      if (job.stream_flushed && RawFlushEndedQuiet())
        DrainDataChannelPending(Hold_packet, size);
      else
        DrainDataChannel(Hold_packet, size);
    }
    if (service_complete) State.Service_state = CS_SERVICE_COMPLETE;
    job.result = job.exit_status != 0 ? -1 : 0;
    return;
  }
  int flush = SendFlushPacket();
  if (State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION &&
      net_errno != NET_ERR_DISCONNECT)
    SendInfoStepComplete("run_bkup: Flush was success");
  job.result = 0;
  if (flush < 0) {
    // The server never confirmed the end of the stream: the backup is not there.
    log_printf(0, "%s: the flush failed (%d)\n", "run_bkup", flush);
    if (job.exit_status == 0) job.exit_status = kStatusSendFailed;
    job.result = -1;
    job.failed = true;
  }
}

void InlineVerification(Job& job) {
  StreamChecksum* cs = job.checksum.get();
  ChecksumFinal(cs);
  UlfPrintf("Client Verification Checksum...: %s\n", cs->digest_text);
  log_printf(4, "%s:%d: Inline verify completed.\n", "run_bkup", __LINE__);
  log_printf(2,
             "%s:%d: Client Inline Verification Summary\n  Checksum = %s\n  Buffers  = %d\n"
             "  Run Time = %02d:%02d.%03d\n",
             "run_bkup", __LINE__, cs->digest_text, cs->updates, cs->minutes, cs->seconds,
             static_cast<int>(cs->elapsed));
  log_printf(2, "%s:%d: Server Inline Verification Summary\n", "run_bkup", __LINE__);
  std::vector<char> server(kPiece, '\0');
  if (GetRemoteInlineChecksum("md4", server.data(), kPiece) != 0) {
    log_printf(2, "%s:%d:   Checksum = (undef)\n", "run_bkup", __LINE__);
    server[0] = '\0';
  } else {
    log_printf(2, "%s:%d:   Checksum = %s\n", "run_bkup", __LINE__, server.data());
  }
  UlfPrintf("Server Verification Checksum...: %s\n", server.data());
  if (!ChecksumMatchesText(cs, server.data())) {
    log_printf(2, "%s:%d: Client/Server Inline Verification Checksums FAIL\n", "run_bkup", __LINE__);
    job.exit_status = 79;
  } else {
    log_printf(2, "%s:%d: Client/Server Inline Verification Checksums MATCH\n", "run_bkup", __LINE__);
  }
}

// Copies the agent's error file into the log and the job message file. An
// empty one says why: the agent did not start, or the server cancelled the
// job (which is said in any case).
void ReportErrorFile(const Job& job) {
  log_printf(0, "Cannot access catalog file %s \n", job.catalog_path.c_str());
  UlfPrintf("Cannot access catalog file %s \n", job.catalog_path.c_str());
  log_printf(0, "client_stderr: %s\n", job.err_path.c_str());
  FILE* in = fopen(job.err_path.c_str(), "re");
  if (in == nullptr) {
    log_printf(0, "%s: could not be located\n", job.err_path.c_str());
    UlfPrintf("%s: could not be located\n", job.err_path.c_str());
    return;
  }
  char line[256];
  bool any = false;
  while (fgets(line, sizeof line, in) != nullptr) {
    any = true;
    log_printf(0, "%s", line);
    UlfPrintf("%s", line);
  }
  fclose(in);
  if (job.pid > 0 && Agent_cancelled_by_server == job.pid) {
    log_printf(0, "Job cancelled by the server\n");
    UlfPrintf("Job cancelled by the server\n");
  } else if (!any && !AgentStarted(job)) {
    const char* program = job.args.empty() ? "" : job.args[0].c_str();
    log_printf(0, "Program %s could not be located to run\n", program);
    UlfPrintf("Program %s could not be located to run\n", program);
  }
}

// A descriptor of its own (close-on-exec, above the standard ones) on the
// open file of fd, appending; invalid with errno set on failure.
UniqueFd AppendingCopy(const UniqueFd& fd) {
  if (!fd) {
    errno = EBADF;
    return UniqueFd();
  }
  UniqueFd copy(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  const int flags = copy ? fcntl(copy.get(), F_GETFL) : -1;
  if (flags < 0 || fcntl(copy.get(), F_SETFL, flags | O_APPEND) != 0) return UniqueFd();
  return copy;
}

void RunJobSummary(Job& job, char job_type) {
  if (State.Ulf != nullptr) {
    fclose(State.Ulf);
    State.Ulf = nullptr;
  }
  std::string program = std::string(Dir(g_bindir)) + "/mk_job_summary";
  std::string type(1, job_type);
  std::string status = std::to_string(job.exit_status);
  std::string catalog = job.catalog_path;
  char* argv[] = {program.data(), type.data(), catalog.data(), status.data(), nullptr};
  std::string command = program + " " + type + " " + catalog + " " + status + " >> " + job.ulf_path;
  log_printf(1, "mk_job_summary: type: %c Command: %s\n", job_type, command.c_str());
  // The message file is reopened through the file made for the job, never
  // through its name, which others may have put something else at.
  UniqueFd out = AppendingCopy(job.ulf_fd);
  int code = -1;
  if (out.get() < 0) {
    log_printf(0, "%s: could not open %s because %s\n", "run_bkup", job.ulf_path.c_str(), strerror(errno));
  } else {
    childrun::Output output;
    output.fd = out.get();
    int st = childrun::Run(program.c_str(), argv, job.env.envp(), output, -2);
    code = st == -1 ? -1 : AgentExitStatus(st);
  }
  log_printf(1, "mk_job_summary: exit code: %d\n", code);
  State.Ulf = StreamOf(AppendingCopy(job.ulf_fd), "a").release();
  if (State.Ulf == nullptr)
    log_printf(0, "%s: could not open %s because %s\n", "run_bkup", job.ulf_path.c_str(), strerror(errno));
}

void Report(Job& job) {
  if (State.Queue_state != 0) State.Queue_result = 15;
  WaitForInfoServiceComplete(200);
  if (job.checksum && IsSendingMode(job.mode) && !job.failed) InlineVerification(job);

  log_printf(3, "Exit status: %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(job.exit_status)));
  UlfPrintf("Exit Code......: %d\n", job.exit_status);
  UlfPrintf("ExitStatus=%d\n", job.exit_status);
  const std::string text = RunExitText(job.exit_status);
  UlfPrintf("Exit Status....: %s\n", text.c_str());
  log_printf(3, "Exit Status....: %s\n", text.c_str());
  if (State.Ulf != nullptr) fflush(State.Ulf);

  executeTaskCmds("stop", job.mode, job.env.envp());

  if (job.err_own && access(job.catalog_path.c_str(), F_OK) != 0) {
    ReportErrorFile(job);
  } else {
    RunJobSummary(job, IsSendingMode(job.mode) ? 'b' : job.mode);
  }
  if (!job.table_path.empty() && job.pid > 0) TaskTableRemove(job.table_path.c_str(), job.pid);
  if (job.err_own) {
    unlink(job.catalog_path.c_str());
    if (access(job.err_path.c_str(), F_OK) == 0) {
      const std::string target = std::string(Dir(g_logdir)) + "/client.stderr";
      if (MoveFile(job.err_path.c_str(), target.c_str()) != 0)
        log_printf(0, "%s: cannot move %s to %s\n", "run_bkup", job.err_path.c_str(), target.c_str());
      unlink(job.err_path.c_str());
    }
  }

  if (State.Ulf != nullptr) fflush(State.Ulf);
  // The keys are read and written at the file's name: only while it still
  // leads to the file made for the job.
  if (!NamesFile(job.ulf_path.c_str(), job.ulf_fd.get())) {
    log_printf(0, "%s: %s is no longer the job's message file: its exit status is not written\n", "run_bkup",
               job.ulf_path.c_str());
    return;
  }
  long set = ini_get_int("Client_Summary", "ExitStatus", -1, job.ulf_path.c_str());
  if (set == -1) {
    log_printf(3, "ExitStatus not set\n");
    log_printf(3, "Setting ExitStatus to %ld - ", static_cast<long>(job.exit_status));
    if (ini_put_int("Client_Summary", "ExitStatus", job.exit_status, job.ulf_path.c_str()) != 0)
      log_printf(0, "Unable to set ExitStatus of %ld\n", static_cast<long>(job.exit_status));
    char english[128];
    BkupExitText(job.exit_status, english, sizeof english);
    log_printf(3, "%s\n", english);
    if (ini_put_string("Client_Summary", "Exit_Status_English", english, job.ulf_path.c_str()) != 0)
      log_printf(0, "Unable to set Exit_Status_English of \"%s\"\n", english);
  } else {
    log_printf(3, "ExitStatus is set to %ld\n", set);
  }
}

int RunJob(int argc, char** argv) {
  Job job;
  job.start = time(nullptr);
  std::vector<std::string> original;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) original.emplace_back(argv[i]);
  if (original.empty()) {
    log_printf(0, "%s: no agent to run\n", "run_bkup");
    return -1;
  }
  if (!CatalogNameIsSafe(Profile.CatalogFile)) {
    log_printf(0, "%s: refusing the catalog file name \"%s\"\n", "run_bkup", Profile.CatalogFile);
    return -1;
  }
  job.ulf_path = JobMessageFilePath(State.Job_no);
  job.catalog_path = std::string(State.Catalog_dir) + "/" + Profile.CatalogFile;
  log_printf(1, "MessageFile....: %s\n", job.ulf_path.c_str());
  log_printf(1, "CatalogPath....: %s\n", job.catalog_path.c_str());
  unlink(job.ulf_path.c_str());
  unlink(job.catalog_path.c_str());
  if (State.Ulf != nullptr) fclose(State.Ulf);
  State.Ulf = nullptr;
  // Made anew at its predictable name, never written through what stood
  // there; a copy of the descriptor is kept to know the file again.
  UniqueFd ulf = CreateFresh(job.ulf_path.c_str(), kUlfMode, true);
  if (ulf) job.ulf_fd.reset(fcntl(ulf.get(), F_DUPFD_CLOEXEC, 3));
  if (job.ulf_fd) State.Ulf = StreamOf(std::move(ulf), "w+").release();
  if (State.Ulf == nullptr) {
    log_printf(0, "%s: could not open %s because %s\n", "run_bkup", job.ulf_path.c_str(), strerror(errno));
    return -1;
  }

  SummaryHead(original);
  job.args = original;
  job.mode = ScanKeyLetters(job.args, State.Ulf);
  job.env = EnvBlock::FromVector(environ);
  SetBkupEnv(BkupEnvKey(job.mode), &job.env);
  job.args = FilterBkupArgs(job.args, &job.env);

  OpenErrorFile(job);
  if (job.env.Get("NOTASKTABLE") == nullptr)
    job.table_path = std::string(Dir(g_listdir)) + "/current_task.tbl";
  // Room for the report lines written later.
  long at = ftell(State.Ulf);
  static const char kZeros[4800] = {};
  fwrite(kZeros, 1, sizeof kZeros, State.Ulf);
  fflush(State.Ulf);
  fseek(State.Ulf, at, SEEK_SET);
  fflush(State.Ulf);
  signal(SIGPIPE, SIG_IGN);

  const int verify_level =
      Profile.ProfilePath[0] != '\0' ? ini_get_int("Backup", "VerifyLevel", 0, Profile.ProfilePath) : 0;
  if (verify_level == 3 && IsSendingMode(job.mode)) {
    job.checksum = ChecksumNew(CHECKSUM_MD4);
    if (job.checksum)
      log_printf(4, "Inline verify data allocated.\n");
    else
      log_printf(
          0, "ERROR: Failed to allocate memory for inline verify data.  Proceeding without verification.\n");
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    log_printf(3, "run_client(c) : Could not pipe: %s [errno=%ld]\n", strerror(errno),
               static_cast<long>(errno));
    UlfPrintf("run_client(c) : Could not pipe: %s\n", strerror(errno));
    job.exit_status = kStatusPipeError;
    job.result = -1;
    job.failed = true;
    Report(job);
    return job.result;
  }
  UniqueFd pipe_read(AboveStandard(fds[0]));
  UniqueFd pipe_write(AboveStandard(fds[1]));
  // The child tells through this pipe when the agent did not start.
  UniqueFd exec_status_write;
  if (pipe2(fds, O_CLOEXEC) == 0) {
    job.exec_status.reset(AboveStandard(fds[0]));
    exec_status_write.reset(AboveStandard(fds[1]));
    fcntl(job.exec_status.get(), F_SETFL, O_NONBLOCK);
  }
  fflush(nullptr);
  job.pid = fork();
  if (job.pid == 0) {
    job.exec_status.reset(exec_status_write.release());
    RunChild(job, pipe_read.get(), pipe_write.get());
  }
  exec_status_write.reset();
  if (job.pid < 0) {
    log_printf(0, "run_client(P): fork() failed because %s\n", strerror(errno));
    UlfPrintf("run_client(P): fork() failed because %s\n", strerror(errno));
    job.exit_status = kStatusMiscError;
    job.result = -1;
    job.failed = true;
    Report(job);
    return job.result;
  }
  job.err_fd.reset();

  SendKeepAlive(300);
  log_printf(3, "run_client(P): child pid is %lu\n", static_cast<unsigned long>(job.pid));
  log_printf(3, "alarm set Waiting on bkup\n");
  time_t last_keepalive = g_run_bkup_clock();
  time_t last_check = last_keepalive;
  if (IsSendingMode(job.mode)) {
    pipe_write.reset();
    SendingPump(job, pipe_read.release(), &last_keepalive, &last_check);
  } else {
    pipe_read.reset();
    ReceivingPump(job, pipe_write.release(), &last_keepalive, &last_check);
  }
  if (!job.failed) EndDataPhase(job);
  Report(job);
  return job.result;
}

}  // namespace

std::string JobMessageFilePath(uint32_t job_no) {
  char path[512];
  snprintf(path, sizeof path, "%s%szq%u.ulf", State.Catalog_dir, "/", job_no);
  return path;
}

int run_bkup(int argc, char** argv) {
  const int previous_level = log_level;
  SetLogLevel(ini_get_int("Debugging", "run_bkup", log_level, MasterIni()));
  push_name("run_bkup");
  // The agent's status must reach our waits: no automatic reaping meanwhile.
  struct sigaction default_child = {}, previous_child = {};
  default_child.sa_handler = SIG_DFL;
  sigemptyset(&default_child.sa_mask);
  sigaction(SIGCHLD, &default_child, &previous_child);
  int result = RunJob(argc, argv);
  sigaction(SIGCHLD, &previous_child, nullptr);
  SetLogLevel(previous_level);
  pop_name();
  return result;
}
