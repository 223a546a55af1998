// Support for the channel tests: a clean channel state per test, child
// processes (the test peer, openssl), certificates made at test time, a
// stand-in for the info/ack layer the channel layer calls through its hooks,
// and small socket helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "runtime/ini.h"
#include "runtime/records.h"
#include "tests/support/random_bytes.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace zqtest {

// Every time budget of the channel layer divided by this in the tests (set
// before the first budget is read).
constexpr int kTimeDivisor = 20;

struct TimeDivisorSetter {
  TimeDivisorSetter() { setenv("ZQ_TEST_TIME_DIVISOR", "20", 1); }
};
inline TimeDivisorSetter g_time_divisor_setter;

inline std::string PeerPath() { return std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqpeer"; }

// A child process started by absolute path with a small environment; its
// standard output and error go to files, its standard input is a pipe the
// test may write to (or /dev/null). Killed (by its id) if still running at
// destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out_path, bool stdin_pipe = false)
      : out_path_(out_path), err_path_(out_path + ".err") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int in_pipe[2] = {-1, -1};
    if (stdin_pipe && pipe2(in_pipe, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
      stdin_ = in_pipe[1];
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    static char path_env[] = "PATH=/usr/bin:/bin";
    static char lang_env[] = "LC_ALL=C";
    static char pyc_env[] = "PYTHONDONTWRITEBYTECODE=1";
    static char rnd_env[] = "RANDFILE=/dev/null";
    char* env[] = {path_env, lang_env, pyc_env, rnd_env, nullptr};
    int r = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (r != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(r);
      pid_ = -1;
    }
  }
  ~Child() {
    CloseStdin();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes bytes to the child's standard input.
  bool Feed(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = write(stdin_, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Waits for the exit; the exit status, or -1 after a kill at the time-out
  // (a bound that only stops a hung test: kChildSeconds, see wait.h).
  int Wait(double seconds = kChildSeconds) {
    if (pid_ <= 0) return ended_status_;
    if (WaitUntil([&] { return !Running(); }, seconds)) return ended_status_;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ADD_FAILURE() << "child did not end within " << seconds << " s";
    return -1;
  }
  // True while the child runs; a child that has ended is reaped here, and a
  // later Wait() gives its exit status.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    ended_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // The child's process id (-1 once it was waited for).
  pid_t pid() const { return pid_; }
  std::string Out() const { return ReadFile(out_path_); }
  std::string Err() const { return ReadFile(err_path_); }

 private:
  pid_t pid_ = -1;
  int ended_status_ = -1;  // the exit status once reaped (-1: killed by a signal, or never ran)
  int stdin_ = -1;
  std::string out_path_;
  std::string err_path_;
};

// zqpeer with the test time divisor.
inline std::vector<std::string> PeerArgs(std::vector<std::string> words) {
  std::vector<std::string> argv = {"/usr/bin/python3", PeerPath()};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back("--time-divisor");
  argv.push_back(std::to_string(kTimeDivisor));
  return argv;
}

// Waits for the peer's port file and returns the port (0 on time-out).
inline int WaitPortFile(const std::string& path, double seconds = kGenerousSeconds) {
  std::string text;
  if (!WaitUntil([&] { return !(text = ReadFile(path)).empty() && text.back() == '\n'; }, seconds)) return 0;
  return atoi(text.c_str());
}

// Starts "zqpeer listen" with the extra words and one -e per step, its port
// file and output in the directory, and waits until it listens; *port
// receives the port (0 when it did not start).
inline std::unique_ptr<Child> StartPeerListener(const TempDir& dir, const std::vector<std::string>& steps,
                                                int* port, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> words = {"listen", "--port-file", dir.file("port")};
  words.insert(words.end(), extra.begin(), extra.end());
  for (const std::string& s : steps) {
    words.push_back("-e");
    words.push_back(s);
  }
  unlink(dir.file("port").c_str());
  auto peer = std::make_unique<Child>(PeerArgs(words), dir.file("peer.out"));
  *port = WaitPortFile(dir.file("port"));
  return peer;
}

// A self-signed certificate and key made with openssl req -x509.
inline bool MakeCertificate(const TempDir& dir, const std::string& name) {
  std::string cmd =
      "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -keyout " +
      dir.file(name + ".key") + " -out " + dir.file(name + ".crt") +
      " -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  return RunShell(cmd) == 0;
}

// Hex SHA-256 of bytes.
inline std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

// Waits, as the daemon does between two requests (its idle limits are
// minutes), until the next control packet (or the end of the channel) has
// come: a request read at once then never runs into the read's scaled
// limit, however long the peer's steps before it took on a busy machine.
// False when nothing came within the seconds.
inline bool WaitForRequest(double seconds = kChildSeconds) {
  return WaitUntil([] { return Select_read_ms(0, CONTROL_CHANNEL) != 0; }, seconds);
}

// True when the descriptor becomes readable within ms.
inline bool ChanPollForTest(int fd, int ms) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  return poll(&p, 1, ms) > 0;
}

inline int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// ---------------------------------------------------------------------------
// A stand-in for the info/ack layer, reached through the hooks.

inline int TestGetInfoMessages() {
  int status = 0;
  while (Select_read_ms(0, CONTROL_CHANNEL) == 1) {
    status = Vwn_ioctl(VWN_HANDLE, N_GET_INFO, nullptr);
    if (status < 0) return status;
    if (iFlds.Group == PKT_GROUP_INFO) {
      switch (iFlds.Type) {
        case INFO_ERROR_DURING_SERVICE:
          State.Service_state = CS_ERROR;
          return status;
        case INFO_SERVICE_COMPLETE:
          if (!RawServiceCompleteInFlush()) State.Service_state = CS_SERVICE_COMPLETE;
          return status;
        case INFO_KEEP_ALIVE:
          State.Service_state = CS_KEEP_ALIVE;
          continue;
        case INFO_STEP_COMPLETE:
          if (!RawStepCompleteInFlush()) State.Service_state = CS_STEP_RECEIVED;
          return status;
        default:
          return status;
      }
    }
    if (iFlds.Group == PKT_GROUP_REQUEST && iFlds.Type == RQ_TO_SEND_FLUSH_BLOCK) {
      State.Service_state = CS_FLUSHING_DATA;
      RawFlushRequested();
      static char ok[] = "ok";
      oFlds.F76_Message = ok;
      Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr);
      oFlds.F76_Message = nullptr;
    }
    return status;
  }
  return status;
}

inline int TestPollInfoMessages(int seconds) {
  if (Select_read_ms(ProtoScaleSeconds(seconds), CONTROL_CHANNEL) == 1) return TestGetInfoMessages();
  return -1;
}

inline int TestWaitForStepComplete(int seconds) {
  int64_t deadline = ProtoNowMs() + ProtoScaleSeconds(seconds);
  while (State.Service_state != CS_STEP_RECEIVED && ProtoNowMs() < deadline &&
         net_errno != NET_ERR_DISCONNECT)
    TestPollInfoMessages(1);
  return net_errno;
}

inline int TestSendFlushPacket() {
  oFlds.Type = RQ_TO_SEND_FLUSH_BLOCK;
  oFlds.F70_Blocking = 1;
  int r = Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST_NOWAIT, nullptr);
  if (r < 0) return r;
  if (Vwn_ioctl(VWN_HANDLE, N_GET_ACK, nullptr) < 0) return -1;
  std::vector<uint8_t> block(static_cast<size_t>(State.Netpacket));
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(FLUSH_STRING[i % 28]);
  for (int i = 0; i < 13; ++i) {
    int w = Vwn_write(VWN_HANDLE, block.data(), static_cast<int>(block.size()));
    if (net_errno < 0) return net_errno;
    TestWaitForStepComplete(4);
    if (State.Service_state == CS_STEP_RECEIVED) return w;
  }
  return -1;
}

inline void InstallTestInfoLayer() {
  g_get_info_messages_hook = TestGetInfoMessages;
  g_poll_info_messages_hook = TestPollInfoMessages;
  g_wait_for_info_step_complete_hook = TestWaitForStepComplete;
  g_send_flush_packet_hook = TestSendFlushPacket;
}

// ---------------------------------------------------------------------------
// A clean channel state and a master.ini of the test's own.

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests rely on the shortened time limits of a test build.
    if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "a release build keeps the real time limits";
    ResetChannelHooks();
    channel = ChannelRecord{};
    channel.Control_fd = -1;
    channel.Data_fd = -1;
    channel.Control_state = CS_NEED_SOCKET;
    channel.Data_state = CS_NEED_SOCKET;
    State = StateRecord{};
    State.Netpacket = 768;
    State.Listen_queue = 4;
    State.Info_watch = 1;
    State.Direction = DIR_SERVER;
    State.Channels_to_open = OPEN_BOTH;
    State.Data_port = 1744;
    net_errno = 0;
    FreeFields();
    oFlds = Flds{};
    ini_ = dir_.file("master.ini");
    WriteIni("");
    snprintf(State.Master_ini_path, sizeof State.Master_ini_path, "%s", ini_.c_str());
  }
  void TearDown() override {
    Vwn_close();
    FreeFields();
    channel.Use_ssl = 0;
    ResetChannelHooks();
    State.Session_state = 0;
  }
  // Writes the master.ini: the lines after "[Configuration Options]", and
  // extra sections after them.
  void WriteIni(const std::string& options, const std::string& extra = "") {
    WriteFile(ini_, "[Configuration Options]\n" + options + "\n" + extra);
  }

  TempDir dir_{"zqchan"};
  std::string ini_;
};

}  // namespace zqtest
