// zqclientd: the client daemon. Serves one conversation with the backup
// server per process: under the inet daemon (the control connection arrives
// on descriptor 1) the process ends with the conversation; a stand-alone
// daemon listens on the control port and hands over to a fresh successor
// after each conversation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "daemon/clientd/handover.h"
#include "daemon/clientd/listen.h"
#include "daemon/session/session.h"
#include "daemon/system/shredder.h"
#include "daemon/system/stackdump.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "runtime/childrun.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"
#include "runtime/loginstance.h"
#include "runtime/master.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/syscmds.h"

namespace {

constexpr size_t kReceiveBufferSize = 122880;
constexpr char kAppName[] = "zqclient";
constexpr char kStderrLog[] = "/tmp/stderr.log";
constexpr char kStdoutLog[] = "/tmp/stdout.log";

// A descriptor of 0 to 2 that is closed gets /dev/null, so that no socket or
// file of ours lands on a standard descriptor.
void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) close(got);
  }
}

// Whether descriptor 1 is a connected TCP socket; its peer goes into *peer.
bool StdoutIsInetSocket(sockaddr_storage* peer, int* error) {
  socklen_t length = sizeof *peer;
  *error = 0;
  if (getpeername(1, reinterpret_cast<sockaddr*>(peer), &length) != 0) {
    *error = errno;
    return false;
  }
  int type = 0;
  socklen_t type_length = sizeof type;
  if (getsockopt(1, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM) {
    *error = ENOTSOCK;
    return false;
  }
  if (peer->ss_family != AF_INET && peer->ss_family != AF_INET6) {
    *error = EAFNOSUPPORT;
    return false;
  }
  return true;
}

// How this process was started (the "Mode" step of main).
struct StartMode {
  bool dash_i = false;          // -i as the first argument
  bool inet = false;            // under the inet daemon: -i, or descriptor 1 a TCP socket
  in_addr peer_ip{};            // the socket's IPv4 peer (0.0.0.0 when not known)
  bool peer_known = false;      // peer_ip came from the socket
  int peer_error = 0;           // why descriptor 1 is no socket
  int start_mode = 0;           // the channels to open at start (State.Channels_to_open)
  int stderr_failure = 0;       // why the log of standard error or output could
  int stdout_failure = 0;       // not be made (an errno; inet mode), or 0
};

// Removes the file and creates it anew for writing, not through a symbolic
// link and not writable by others. When it cannot be made (anyone may put
// something at a name in /tmp that cannot be removed, a directory, or take
// the name again meanwhile; /tmp may have no room left) the output goes to
// /dev/null (*failure set to the errno, for a log line once the log is open)
// and the daemon goes on. The descriptor, or -1 when not even /dev/null
// opens.
int RecreateLog(const char* path, int* failure) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC, 0640);
  if (fd >= 0) return fd;
  *failure = errno;
  return open("/dev/null", O_WRONLY);
}

// Inet mode: the standard descriptors become /dev/null and the two logs.
void PrepareInetDescriptors(StartMode* mode) {
  if (close(2) != 0) log_printf(1, "Close of stderr failed\n");
  int fd = RecreateLog(kStderrLog, &mode->stderr_failure);
  if (fd != 2) {
    log_printf(1, "Cannot create new stderr [fd returned is %d]\n", fd);
    exit(1);
  }
  close(0);
  close(1);
  if (open("/dev/null", O_RDONLY) != 0) {
    log_printf(1, "Cannot open psuedo stdin of /dev/null\n");
    exit(1);
  }
  if (RecreateLog(kStdoutLog, &mode->stdout_failure) != 1) {
    log_printf(1, "Cannot open psuedo stdout of /dev/null\n");
    exit(1);
  }
}

void Usage(int help, const char* lock_file, const char* pid_file) {
  printf("Usage: %s [-u]\n", kAppName);
  printf("       %s [-i]\n", kAppName);
  printf("       %s [-l file] [-p file]", kAppName);
  printf(" [-c port] [-d port] [-h]\n");
  printf("  -c control port                   [%d]\n", static_cast<int>(State.Control_port));
  printf("  -d data port                      [%d]\n", static_cast<int>(State.Data_port));
  printf("  -h report usage                   [%d]\n", help);
  printf("  -i act as server under inetd      [%d]\n", 0);
  printf("  -l remove upon clean termination  [%s]\n", lock_file);
  printf("  -p write pid and remove on clean  [%s]\n", pid_file);
  fflush(stdout);
}

// A port number of an option; exits with the usage text when it is not one.
int32_t PortOption(const char* text, const char* lock_file, const char* pid_file) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) {
    fprintf(stderr, "Error: Bad port: %s\n", text);
    Usage(0, lock_file, pid_file);
    exit(1);
  }
  return static_cast<int32_t>(value);
}

// Prepends the configured value to an environment variable. The log shows
// the variable as shown_variable and, for a value read from secret text
// (secret), ini_secrets::kShown for the new text.
void PrependEnvironment(const char* variable, const char* shown_variable, const char* value, int level,
                        bool secret) {
  std::string text = value;
  if (const char* old = getenv(variable)) {
    text += ":";
    text += old;
  }
  log_printf(level, "Setting New Path to: %s=%s\n", shown_variable,
             secret ? ini_secrets::kShown : text.c_str());
  setenv(variable, text.c_str(), 1);
}

void LoadEnvironmentSection() {
  char value[1024];
  bool secret = false;
  if (GetMasterString("Environment", "PATH", value, sizeof value, &secret) == 0) {
    log_printf(4, "Adding %s to PATH.\n", secret ? ini_secrets::kShown : value);
    PrependEnvironment("PATH", "PATH", value, 4, secret);
  } else {
    log_printf(1, "No Env found\n");
  }
  char variable[256];
  if (GetMasterString("Environment", "LD_LIBRARY_VARIABLE", variable, sizeof variable, &secret) != 0) {
    log_printf(1, "No LD_LIBRARY_VARIABLE found\n");
    return;
  }
  const char* shown_variable = secret ? ini_secrets::kShown : variable;
  if (GetMasterString("Environment", variable, value, sizeof value, &secret) != 0) {
    log_printf(1, "No LD_library Env found: %s \n", shown_variable);
    return;
  }
  log_printf(4, "Adding %s to %s.\n", secret ? ini_secrets::kShown : value, shown_variable);
  PrependEnvironment(variable, shown_variable, value, 3, secret);
}

const char* ChannelsText(int channels) {
  static char unknown[32];
  switch (channels) {
    case OPEN_DATA_ONLY: return "Data only";
    case OPEN_BOTH: return "Both channels";
    case OPEN_CONTROL_ONLY: return "Control only";
    default:
      snprintf(unknown, sizeof unknown, "Unknown = %x", static_cast<unsigned>(channels));
      return unknown;
  }
}

// The peer's name and address as the session records them.
struct PeerNames {
  char name[32] = "";
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
};

// Mode: decides between the inet daemon and stand-alone; under the inet
// daemon the control channel becomes a duplicate of descriptor 1 and the
// standard descriptors are replaced. Returns what it found.
StartMode DecideMode(int argc, char** argv) {
  StartMode mode;
  mode.dash_i = argc > 1 && strcmp(argv[1], "-i") == 0;
  sockaddr_storage peer{};
  const bool inet_socket = StdoutIsInetSocket(&peer, &mode.peer_error);
  mode.inet = mode.dash_i || inet_socket;
  mode.peer_known = inet_socket && SocketIPv4Address(&peer, &mode.peer_ip) == 0;
  if (mode.inet) {
    int control = fcntl(1, F_DUPFD_CLOEXEC, 3);
    channel.Control_fd = control;
    channel.Control_state = control >= 0 ? CS_CHANNEL_OPEN : CS_NEED_SOCKET;
    channel.Data_fd = -1;
    channel.Data_state = CS_NEED_SOCKET;
    channel.Peer_addr = sockaddr_in{};
    channel.Peer_addr.sin_family = AF_INET;
    channel.Peer_addr.sin_addr = mode.peer_ip;
    channel.Control_connect_time = time(nullptr);
    PrepareInetDescriptors(&mode);
    State.Channels_to_open = OPEN_DATA_ONLY;
  } else {
    State.Channels_to_open = OPEN_BOTH;
  }
  mode.start_mode = State.Channels_to_open;
  return mode;
}

// Configuration and log: the file-creation mask, the application name, the
// master configuration, the program log and the session hooks. Returns true
// when the installation path is relative (the session must not be served).
bool OpenConfigurationAndLog(const StartMode& mode) {
  umask(007);
  StrNCopy(ghAppName, kAppName, sizeof ghAppName - 1);
  push_name(ghAppName);
  log_printf(4, "Before Load_Env: %s\n", TimeStamp());
  Master_ini();
  // A relative installation path ends the session before it starts.
  const bool relative_install = State.Session_state == CS_SHUTTING_DOWN;
  log_printf(4, "After Load_Env: %s\n", TimeStamp());
  close_log();
  StartProgramLog(ghAppName, ini_get_int("LogFiles", ghAppName, 32, g_master_ini));
  atexit(close_log);
  // The mode as decided before the log was open.
  if (mode.inet) {
    log_printf(1, "We are being called from inet deamon\n");
    for (auto [failure, path] :
         {std::pair{mode.stderr_failure, kStderrLog}, std::pair{mode.stdout_failure, kStdoutLog}})
      if (failure != 0)
        log_printf(1, "%s: cannot make %s anew: %s; its output goes to /dev/null\n", "RecreateLog", path,
                   failure == EEXIST ? "something else is at that name" : strerror(failure));
  } else
    log_printf(0, "getpeername failed due to errno %d\n", mode.peer_error);
  InstallInfoLayer();
  InstallSessionHooks();
  return relative_install;
}

// Wait file: holds the start while "<appdir>/<app>_wait" exists, looking
// every 2 seconds.
void AwaitWaitFile() {
  const std::string wait_file = WaitFilePath();
  struct stat st {};
  while (stat(wait_file.c_str(), &st) == 0) {
    ProtoSleepMs(ProtoScaleSeconds(2));
    log_printf(3, "Waiting for %s to be removed...\n", wait_file.c_str());
  }
}

// Peer: the name and address of the peer (placeholders under -i, the address
// itself when the name cannot be resolved), logged. Returns both. Without a
// peer (a stand-alone start) the address 0.0.0.0 names nobody: it is the
// name too, and no name server is asked (the step runs between a successor's
// greeting and its ask for the hand-over).
PeerNames NamePeer(const StartMode& mode) {
  PeerNames peer;
  if (mode.dash_i) {
    StrNCopy(peer.name, "Foreign_host", sizeof peer.name - 1);
    StrNCopy(peer.address, "Unknown_address", sizeof peer.address - 1);
  } else if (!mode.peer_known) {
    inet_ntop(AF_INET, &mode.peer_ip, peer.address, sizeof peer.address);
    StrNCopy(peer.name, peer.address, sizeof peer.name - 1);
  } else {
    inet_ntop(AF_INET, &mode.peer_ip, peer.address, sizeof peer.address);
    if (GetHostName(peer.address, peer.name) != 0 || peer.name[0] == '\0' || strcmp(peer.name, "N/A") == 0) {
      log_printf(0, "%s:%d: Couldn't resolve name from IP address: substitute %s for name.\n", __FILE_NAME__,
                 __LINE__, peer.address);
      StrNCopy(peer.name, peer.address, sizeof peer.name - 1);
    }
  }
  log_printf(0, "%s:%d: rem_name: %s, rem_ip: %s\n", __FILE_NAME__, __LINE__, peer.name, peer.address);
  log_printf(3, "Channel to open is: %s\n", ChannelsText(State.Channels_to_open));
  return peer;
}

// The program's own path for the stack dump: argv[0], in the bin directory
// when it names no directory; at most 1023 characters.
std::string ProgramPath(const char* argv0) {
  std::string program_path = argv0;
  if (program_path.find('/') == std::string::npos)
    program_path = std::string(g_bindir != nullptr ? g_bindir : "") + "/" + program_path;
  if (program_path.size() > 1023) program_path.resize(1023);
  return program_path;
}

// Options: the ports, the lock and pid files (removed at a clean exit).
// Exits 1 with the usage text on -h and on a bad or unknown option.
void ReadOptions(int argc, char** argv) {
  log_printf(4, "%s:%d: Default State .Control_port=%d .Data_port=%d\n", __FILE_NAME__, __LINE__,
             static_cast<int>(State.Control_port), static_cast<int>(State.Data_port));
  std::string lock_file;
  std::string pid_file;
  opterr = 0;
  int option;
  while ((option = getopt(argc, argv, "c:d:l:p:hi?")) != -1) {
    switch (option) {
      case 'c': State.Control_port = PortOption(optarg, lock_file.c_str(), pid_file.c_str()); break;
      case 'd': State.Data_port = PortOption(optarg, lock_file.c_str(), pid_file.c_str()); break;
      case 'l':
        lock_file = optarg;
        SetLockFile(optarg);
        atexit(RemoveLockFile);
        break;
      case 'p':
        pid_file = optarg;
        if (WritePidFile(optarg) == 0) atexit(RemovePidFile);
        break;
      case 'i': break;
      case 'h':
        Usage(1, lock_file.c_str(), pid_file.c_str());
        exit(1);
      default: {
        const int letter = option == '?' ? optopt : option;
        fprintf(stderr, "Error: Unknown option: %c(%02x)\n", letter, static_cast<unsigned>(letter));
        Usage(0, lock_file.c_str(), pid_file.c_str());
        exit(1);
      }
    }
  }
}

// The peer of an inherited control connection must be a configured server;
// exits 1 when it is not.
void RefuseUnconfiguredPeer(const StartMode& mode, const PeerNames& peer) {
  sockaddr_in check{};
  check.sin_family = AF_INET;
  check.sin_addr = mode.peer_ip;
  if (!IsConfiguredServer(&check)) {
    log_printf(0, "%s: Refused the control connection from %s: not a configured server\n", ghAppName,
               mode.peer_known ? peer.address : "an unknown peer");
    exit(1);
  }
}

// The stack dump, the daemon's profile, the peer in State, the Environment
// section, and State in server direction with no action.
void PrepareSession(const std::string& program_path, const StartMode& mode, const PeerNames& peer) {
  char dump_command[128] = "";
  bool have_dump = GetMasterString("debugging", "StackDumpCmd", dump_command, sizeof dump_command) == 0;
  InstallStackDump(program_path.c_str(), have_dump ? dump_command : nullptr);
  LoadDaemonProfile();

  StrNCopy(State.Remote_name, peer.name, sizeof State.Remote_name - 1);
  StrNCopy(State.Remote_ip, peer.address, sizeof State.Remote_ip - 1);
  log_printf(3, "%s: Started ok, connect from %s [%s], %s\n", ghAppName, peer.name, peer.address, TimeStamp());
  LoadEnvironmentSection();

  State.Action = 0;
  State.Direction = DIR_SERVER;
  State.Session_state = 0;
  if (mode.inet) StrNCopy(Profile.ServerName, peer.name, sizeof Profile.ServerName - 1);
  State.Last_activity = time(nullptr);
  State.Idle_timeouts = 1;
  SetDefaultFields();
}

// Session loop: MainListen until the session shuts down or resets.
void RunSession(uint8_t* buffer) {
  do {
    log_printf(4, "Entering Main_Listen: %s\n", TimeStamp());
    MainListen(buffer);
    log_printf(4, "Main_Listen State: %ld, %s\n", static_cast<long>(State.Session_state), TimeStamp());
  } while (State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION);
}

// End: frees the session, removes the lock file, runs a requested bare-metal
// reboot, and for a stand-alone start hands over to a successor. Exits 0.
[[noreturn]] void EndProcess(std::vector<uint8_t>* buffer, int start_mode, char** argv) {
  buffer->clear();
  buffer->shrink_to_fit();
  Close_Channel();
  FreeFields();
  Free_Req_buffer();
  FreeDaemonProfile();
  if (LockFileName()[0] != '\0') {
    log_printf(4, "Removing lockfile\n");
    RemoveLockFile();
  }
  if (save_for_reboot != 0) {
    log_printf(1, "Bare Metal rebooting\n");
    if (save_for_reboot & 2) shredder(0, 1);
    if (save_for_reboot & 1) RebootSystem();
  }
  // This process serves the control port until a successor takes over (or
  // ends, or takes nothing over), however many starts that takes, and
  // passes a stop signal on to it.
  if (start_mode == OPEN_BOTH) HandOverToSuccessor(argv);
  log_printf(1, "Exit(0)\n");
  exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // What the successor gets: the signals as this daemon was started.
  SaveStartSignals();
  signal(SIGPIPE, SIG_IGN);
  FillStandardDescriptors();
  const Handover handover = TakeHandover();
  // What the successor gets: the environment as started, without the
  // hand-over variable and before the configuration adds to it.
  SaveStartEnvironment();
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  log_level = 5;

  const StartMode mode = DecideMode(argc, argv);
  if (mode.start_mode == OPEN_BOTH) GreetPredecessor(handover);
  const bool relative_install = OpenConfigurationAndLog(mode);
  AwaitWaitFile();
  const PeerNames peer = NamePeer(mode);
  const std::string program_path = ProgramPath(argv[0]);
  ReadOptions(argc, argv);
  if (relative_install) {
    log_printf(0, "%s: the installation directory is not an absolute path; not serving\n", ghAppName);
    exit(1);
  }
  if (mode.inet) RefuseUnconfiguredPeer(mode, peer);
  PrepareSession(program_path, mode, peer);
  // The waits for child programs watch the kept listener too.
  childrun::SetWaitPoll(PollWatchingListener);
  if (mode.start_mode == OPEN_BOTH) {
    KeepControlListener(handover);
    TakeOverAtFirstAccept(handover);
  } else {
    IgnoreHandover(handover, "is not for a daemon under the inet daemon");
  }
  RunSession(buffer.data());
  EndProcess(&buffer, mode.start_mode, argv);
}
