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
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/clientd/daemon_hooks.h"
#include "daemon/clientd/listen.h"
#include "daemon/session/session.h"
#include "daemon/system/shredder.h"
#include "daemon/system/stackdump.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/proto_times.h"
#include "runtime/dirglobals.h"
#include "runtime/ini.h"
#include "runtime/loginstance.h"
#include "runtime/logger.h"
#include "runtime/master.h"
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

// Removes the file and creates it anew for writing, not through a symbolic
// link and not writable by others. The descriptor, or -1.
int RecreateLog(const char* path) {
  unlink(path);
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_TRUNC, 0640);
}

// Inet mode: the standard descriptors become /dev/null and the two logs.
void PrepareInetDescriptors() {
  if (close(2) != 0) log_printf(1, "Close of stderr failed\n");
  int fd = RecreateLog(kStderrLog);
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
  if (RecreateLog(kStdoutLog) != 1) {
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

// Prepends the configured value to an environment variable.
void PrependEnvironment(const char* variable, const char* value, int level) {
  std::string text = value;
  if (const char* old = getenv(variable)) {
    text += ":";
    text += old;
  }
  log_printf(level, "Setting New Path to: %s=%s\n", variable, text.c_str());
  setenv(variable, text.c_str(), 1);
}

void LoadEnvironmentSection() {
  char value[1024];
  if (GetMasterString("Environment", "PATH", value, sizeof value) == 0) {
    log_printf(4, "Adding %s to PATH.\n", value);
    PrependEnvironment("PATH", value, 4);
  } else {
    log_printf(1, "No Env found\n");
  }
  char variable[256];
  if (GetMasterString("Environment", "LD_LIBRARY_VARIABLE", variable, sizeof variable) != 0) {
    log_printf(1, "No LD_LIBRARY_VARIABLE found\n");
    return;
  }
  if (GetMasterString("Environment", variable, value, sizeof value) != 0) {
    log_printf(1, "No LD_library Env found: %s \n", variable);
    return;
  }
  log_printf(4, "Adding %s to %s.\n", value, variable);
  PrependEnvironment(variable, value, 3);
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

// Starts the successor: a detached grandchild that waits a second and
// executes <bin>/zqclientd with the original arguments.
void StartSuccessor(char** argv) {
  log_printf(1, "Starting over\n");
  FlushLog();
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    log_printf(0, "Could not start the successor: fork failed: %s\n", strerror(errno));
    return;
  }
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  pid_t grandchild = fork();
  if (grandchild != 0) {
    if (grandchild > 0 && log_level > 0) {
      printf("Starting new zqclientd [pid=%ld]\n", static_cast<long>(grandchild));
      fflush(stdout);
    }
    _exit(0);
  }
  std::string path = std::string(g_bindir != nullptr ? g_bindir : "") + "/" + kAppName + "d";
  sleep(1);
  execv(path.c_str(), argv);
  int error = errno;
  log_printf(0, "Could not exec \"%s\" because %s\n", path.c_str(), error != 0 ? strerror(error) : "No Errno");
  FlushLog();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  FillStandardDescriptors();
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  log_level = 5;

  // Mode.
  const bool dash_i = argc > 1 && strcmp(argv[1], "-i") == 0;
  sockaddr_storage peer{};
  int peer_error = 0;
  const bool inet_socket = StdoutIsInetSocket(&peer, &peer_error);
  const bool inet = dash_i || inet_socket;
  in_addr peer_ip{};
  const bool peer_known = inet_socket && SocketIPv4Address(&peer, &peer_ip) == 0;
  if (inet) {
    int control = fcntl(1, F_DUPFD_CLOEXEC, 3);
    channel.Control_fd = control;
    channel.Control_state = control >= 0 ? CS_CHANNEL_OPEN : CS_NEED_SOCKET;
    channel.Data_fd = -1;
    channel.Data_state = CS_NEED_SOCKET;
    channel.Peer_addr = sockaddr_in{};
    channel.Peer_addr.sin_family = AF_INET;
    channel.Peer_addr.sin_addr = peer_ip;
    channel.Control_connect_time = time(nullptr);
    PrepareInetDescriptors();
    State.Channels_to_open = OPEN_DATA_ONLY;
  } else {
    State.Channels_to_open = OPEN_BOTH;
  }
  const int start_mode = State.Channels_to_open;

  // Configuration and log.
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
  if (inet)
    log_printf(1, "We are being called from inet deamon\n");
  else
    log_printf(0, "getpeername failed due to errno %d\n", peer_error);
  InstallInfoLayer();
  InstallSessionHooks();

  // Wait file.
  std::string wait_file = std::string(g_appdir != nullptr ? g_appdir : "") + "/" + ghAppName + "_wait";
  struct stat st {};
  while (stat(wait_file.c_str(), &st) == 0) {
    ProtoSleepMs(ProtoScaleSeconds(2));
    log_printf(3, "Waiting for %s to be removed...\n", wait_file.c_str());
  }

  // Peer.
  char peer_name[32] = "";
  char peer_address[INET_ADDRSTRLEN] = "0.0.0.0";
  if (dash_i) {
    StrNCopy(peer_name, "Foreign_host", sizeof peer_name - 1);
    StrNCopy(peer_address, "Unknown_address", sizeof peer_address - 1);
  } else {
    inet_ntop(AF_INET, &peer_ip, peer_address, sizeof peer_address);
    if (GetHostName(peer_address, peer_name) != 0 || peer_name[0] == '\0' || strcmp(peer_name, "N/A") == 0) {
      log_printf(0, "%s:%d: Couldn't resolve name from IP address: substitute %s for name.\n", __FILE_NAME__,
                 __LINE__, peer_address);
      StrNCopy(peer_name, peer_address, sizeof peer_name - 1);
    }
  }
  log_printf(0, "%s:%d: rem_name: %s, rem_ip: %s\n", __FILE_NAME__, __LINE__, peer_name, peer_address);
  log_printf(3, "Channel to open is: %s\n", ChannelsText(State.Channels_to_open));

  // Options.
  std::string program_path = argv[0];
  if (program_path.find('/') == std::string::npos)
    program_path = std::string(g_bindir != nullptr ? g_bindir : "") + "/" + program_path;
  if (program_path.size() > 1023) program_path.resize(1023);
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

  if (relative_install) {
    log_printf(0, "%s: the installation directory is not an absolute path; not serving\n", ghAppName);
    exit(1);
  }

  // The peer of an inherited control connection must be a configured server.
  if (inet) {
    sockaddr_in check{};
    check.sin_family = AF_INET;
    check.sin_addr = peer_ip;
    if (!IsConfiguredServer(&check)) {
      log_printf(0, "%s: Refused the control connection from %s: not a configured server\n", ghAppName,
                 peer_known ? peer_address : "an unknown peer");
      exit(1);
    }
  }

  char dump_command[128] = "";
  bool have_dump = GetMasterString("debugging", "StackDumpCmd", dump_command, sizeof dump_command) == 0;
  InstallStackDump(program_path.c_str(), have_dump ? dump_command : nullptr);
  LoadDaemonProfile();

  StrNCopy(State.Remote_name, peer_name, sizeof State.Remote_name - 1);
  StrNCopy(State.Remote_ip, peer_address, sizeof State.Remote_ip - 1);
  log_printf(3, "%s: Started ok, connect from %s [%s], %s\n", ghAppName, peer_name, peer_address, TimeStamp());
  LoadEnvironmentSection();

  State.Action = 0;
  State.Direction = DIR_SERVER;
  State.Session_state = 0;
  if (inet) StrNCopy(Profile.ServerName, peer_name, sizeof Profile.ServerName - 1);
  State.Last_activity = time(nullptr);
  State.Idle_timeouts = 1;
  SetDefaultFields();

  // Session loop.
  do {
    log_printf(4, "Entering Main_Listen: %s\n", TimeStamp());
    MainListen(buffer.data());
    log_printf(4, "Main_Listen State: %ld, %s\n", static_cast<long>(State.Session_state), TimeStamp());
  } while (State.Session_state != CS_SHUTTING_DOWN && State.Session_state != CS_RESET_CONNECTION);

  // End.
  buffer.clear();
  buffer.shrink_to_fit();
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
  if (start_mode == OPEN_BOTH) {
    if (ControlBindFailed()) {
      log_printf(0, "%s: the control port %d could not be bound; no successor is started\n", ghAppName,
                 static_cast<int>(State.Control_port));
      exit(1);
    }
    StartSuccessor(argv);
  }
  log_printf(1, "Exit(0)\n");
  exit(0);
}
