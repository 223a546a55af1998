// End-to-end support for tests of zqclientd: a test installation whose
// master.ini names 127.0.0.1 as the configured server, the daemon started
// stand-alone on a port or under an inet-style launcher
// (systemd-socket-activate --inetd), the test peer run against it, and the
// daemon's log read back.
//
// Run such tests inside private namespaces (first line of the test file
// exactly "// zq-test-nsrun"): the stand-alone daemon listens on every
// address of its network namespace, inet mode writes /tmp/stderr.log and
// /tmp/stdout.log, and the log instances are recorded in
// /etc/default/zq.ini. Inside nsrun only the loopback interface exists and
// /tmp, /var and /etc/default are private.
//
// Typical use:
//
//   zqtest::Clientd d;                         // installation, port, agent
//   ASSERT_TRUE(d.StartStandalone());          // waits until it listens
//   zqtest::PeerRun r = d.Peer({"request 5 73=x", "disconnect"});
//   EXPECT_EQ(r.status, 0) << r.out << r.err;
//   EXPECT_TRUE(d.WaitLog("Exit(0)"));
//
// A stand-alone daemon keeps its control port for its whole run, so a peer
// that must listen on the same port number for the daemon's call-back (a
// queued job) plays the server on a host of its own: with
// ClientdOptions::server_host the peer runs in the network namespace of
// testing/servernet (192.0.2.2) and reaches the daemon at 192.0.2.1.
//
// Every daemon process the fixture started, the successors of a stand-alone
// daemon included, is killed (by its process id) when the object goes away.
// The test process becomes a child subreaper, so that the detached
// successors stay its children and can be reaped.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/fd.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"
#include "tests/support/zqdir.h"

// First statement of every test that runs zqclientd: a release build keeps
// the real time limits (minutes), so such a test is skipped there.
#define ZQ_CLIENTD_TEST_TIMING()                                             \
  do {                                                                       \
    if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "needs the test time divisor"; \
  } while (0)

namespace zqtest {

// The zqclientd of this build.
inline std::string ClientdBinary() { return std::string(ZQ_BINARY_DIR) + "/daemon/zqclientd"; }
// The stand-in archiver agent.
inline std::string BkupStandIn() { return std::string(ZQ_SOURCE_DIR) + "/testing/bkup/bkup"; }
// The inet-style launcher.
inline const char* SocketActivate() { return "/usr/bin/systemd-socket-activate"; }

// The server's host of testing/servernet: the file its network namespace is
// bound at, the daemon's address as the server sees it, and the server's own
// addresses (192.0.2.3 and 192.0.2.4 are further addresses of that host).
inline const char* ServerNetns() { return "/var/tmp/zq-server.netns"; }
inline constexpr char kClientAddress[] = "192.0.2.1";
inline constexpr char kServerAddress[] = "192.0.2.2";

// Makes the server's host (once per test process); false when that failed.
// With link options the host is joined by testing/lossylink's emulated link
// (a delay and lost packets, a stall, its options given as words, each
// passed whole, for as long as the test process lives) instead of
// testing/servernet's veth pair.
inline bool StartServerHost(const std::vector<std::string>& link = {}) {
  std::string out;
  std::string command = std::string(ZQ_SOURCE_DIR) + "/testing/servernet " + ServerNetns();
  if (!link.empty()) {
    command = std::string(ZQ_SOURCE_DIR) + "/testing/lossylink/lossylink " + ServerNetns() + " --owner " +
              std::to_string(getpid());
    for (const std::string& word : link) {
      std::string quoted = "'";
      for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " " + quoted + "'";
    }
  }
  int status = RunShell(command + " 2>&1", &out);
  if (status != 0) ADD_FAILURE() << command << ": " << out;
  return status == 0;
}

// A connection to the daemon (kClientAddress:port) from `source`, an address
// of the server's host, made in that host's network namespace by a thread
// of its own (the test's other threads stay in theirs); returned once
// connected, invalid when it could not be made. Unlike a run of the test
// peer, it costs no program start.
inline UniqueFd ConnectedFromServerHost(const char* source, int port) {
  UniqueFd made;
  std::thread([&] {
    UniqueFd netns(open(ServerNetns(), O_RDONLY | O_CLOEXEC));
    if (!netns || setns(netns.get(), CLONE_NEWNET) != 0) return;
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (!fd || inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        inet_pton(AF_INET, kClientAddress, &to.sin_addr) != 1 ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return;
    made = std::move(fd);
  }).join();
  return made;
}

// A free TCP port on 127.0.0.1 (0 when none could be found).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = BoundPort(fd);
  close(fd);
  return port > 0 ? port : 0;
}

// True when a TCP socket in state LISTEN is bound to the port (any local
// address), as /proc/net/tcp shows it.
inline bool PortListening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[8];
  snprintf(want, sizeof want, "%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    if (colon != std::string::npos && local.substr(colon + 1) == want && state == "0A") return true;
  }
  return false;
}

// True inside a network namespace that has only the loopback interface (as
// testing/nsrun makes one) and perhaps the link to the server's host of
// testing/servernet, where the daemon may listen and write its fixed paths.
inline bool InPrivateNamespaces() {
  std::ifstream in("/proc/net/dev");
  std::string line;
  bool loopback = false;
  bool other = false;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;
    std::string name = line.substr(0, line.find(':'));
    name.erase(0, name.find_first_not_of(' '));
    loopback = loopback || name == "lo";
    other = other || (name != "lo" && name != "zqclient0");
  }
  return loopback && !other;
}

// How often `what` occurs in the text (a log, a peer's output).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The state letter of a process (R, S, Z, ...), or 0 when it is gone.
inline char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// True once the process has ended (gone, or a zombie not reaped yet).
inline bool WaitEnded(pid_t pid) {
  return WaitUntil([&] {
    const char state = ProcessState(pid);
    return state == 'Z' || state == 0;
  });
}

// What the descriptor of the process refers to ("socket:[123]", a path), or
// "" when it is not open.
inline std::string FdTarget(pid_t pid, int fd) {
  char link[PATH_MAX] = "";
  std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// What a run of the test peer gave.
struct PeerRun {
  int status = -1;  // exit status; -1 when killed at its time-out
  std::string out;  // one line per packet ("> " sent, "< " received)
  std::string err;  // the reason of a failed step
};

// What a foreground run of zqclientd gave (usage texts and start-up errors).
struct ClientdRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The settings of a test installation.
struct ClientdOptions {
  // Lines added to "[Configuration Options]" (after IsClient=1).
  std::string options;
  // Further sections appended to master.ini.
  std::string extra_sections;
  // Write "[Server Information]" with Server1=127.0.0.1. Without it no server
  // is configured, which admits every peer.
  bool configured_server = true;
  // The configured server (Server1), an address or a name, when not
  // 127.0.0.1 (with server_host: 192.0.2.2).
  std::string server = "127.0.0.1";
  // Place the stand-in agent as bin/bkup.
  bool install_agent = true;
  // The debugging level of the daemon's log.
  int log_level = 6;
  // ZQ_TEST_TIME_DIVISOR of the daemon and the peer.
  int time_divisor = kTimeDivisor;
  // The peer's divisor, when it differs (0: time_divisor). TCP retransmits
  // a dropped connect after a second whatever the divisor, so a peer that
  // must get through a full accept queue keeps a longer connect limit.
  int peer_time_divisor = 0;
  // The control port; 0 picks a free one.
  int port = 0;
  // Further environment words of the daemon ("NAME=value").
  std::vector<std::string> environment;
  // A program (with its arguments) that starts the daemon: it is given the
  // daemon's command line ("/usr/bin/env", the environment words, the
  // program and its arguments) after its own words and must execute it.
  std::vector<std::string> launcher;
  // The peer plays the server on a host of its own (see above); the
  // configured server is then 192.0.2.2 unless `server` names another.
  bool server_host = false;
  // With server_host: the options of testing/lossylink, whose emulated link
  // (a delay, lost packets) then joins the server's host (none: the veth
  // pair of testing/servernet).
  std::vector<std::string> link;
};

// A test installation with a zqclientd to run in it.
class Clientd {
 public:
  explicit Clientd(ClientdOptions options = {})
      : options_(ServerHostOptions(std::move(options))),
        dir_(MasterIni(options_)),
        out_dir_("zqclientd-out") {
    if (!InPrivateNamespaces())
      ADD_FAILURE() << "zqclientd tests run inside testing/nsrun (first line \"// zq-test-nsrun\")";
    if (options_.server_host) StartServerHost(options_.link);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    port_ = options_.port > 0 ? options_.port : FreePort();
    symlink(ClientdBinary().c_str(), dir_.sub("bin/zqclientd").c_str());
    if (options_.install_agent) symlink(BkupStandIn().c_str(), dir_.sub("bin/bkup").c_str());
  }
  ~Clientd() { Stop(); }
  Clientd(const Clientd&) = delete;
  Clientd& operator=(const Clientd&) = delete;

  // The installation (ZQDIR names it while the object lives).
  const ZqDir& dir() const { return dir_; }
  // The control port the daemon is started with (-c).
  int port() const { return port_; }
  // The pid file every start passes with -p.
  std::string pid_file() const { return dir_.sub("zqclientd.pid"); }
  // The logs directory: each daemon (successors too) writes an instance log
  // of its own there ("zqclient-<n>.log").
  std::string log_dir() const { return dir_.sub("logs.dir"); }
  // The file that receives the standard output and error of the daemons.
  std::string out_file() const { return out_dir_.file("daemon.out"); }

  // The environment words of a daemon ("NAME=value").
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "ZQDIR=" + dir_.path(),
                                    "ZQ_TEST_TIME_DIVISOR=" + std::to_string(options_.time_divisor)};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    return env;
  }

  // Starts zqclientd stand-alone (-c port -p pid_file, then the extra
  // arguments) and waits until it listens on the port. False when it did not
  // within the seconds.
  bool StartStandalone(const std::vector<std::string>& extra = {}, double seconds = kGenerousSeconds) {
    if (!InPrivateNamespaces()) return false;
    std::vector<std::string> argv = options_.launcher;
    argv.push_back("/usr/bin/env");
    for (const std::string& e : Environment()) argv.push_back(e);
    argv.push_back(dir_.sub("bin/zqclientd"));
    argv.push_back("-c");
    argv.push_back(std::to_string(port_));
    argv.push_back("-p");
    argv.push_back(pid_file());
    argv.insert(argv.end(), extra.begin(), extra.end());
    first_ = std::make_unique<Child>(argv, out_file());
    return WaitListening(seconds);
  }

  // Starts systemd-socket-activate --inetd on 127.0.0.1:port, which runs
  // "zqclientd <extra arguments>" for each accepted connection with the
  // socket on descriptors 0 and 1. Waits until the launcher listens.
  bool StartInet(const std::vector<std::string>& extra = {}, double seconds = kGenerousSeconds) {
    if (!InPrivateNamespaces()) return false;
    std::vector<std::string> argv = {SocketActivate(), "--inetd", "-a", "-l",
                                     "127.0.0.1:" + std::to_string(port_)};
    for (const std::string& e : Environment()) {
      argv.push_back("-E");
      argv.push_back(e);
    }
    argv.push_back("--");
    argv.push_back(dir_.sub("bin/zqclientd"));
    argv.insert(argv.end(), extra.begin(), extra.end());
    first_ = std::make_unique<Child>(argv, out_file());
    return WaitListening(seconds);
  }

  // Runs zqclientd in the foreground with the arguments (no -c, no -p) and
  // waits for its end: for the usage texts and start-up failures.
  ClientdRun RunForeground(const std::vector<std::string>& args, double seconds = kChildSeconds) {
    if (!InPrivateNamespaces()) return {};
    std::vector<std::string> argv = options_.launcher;
    argv.push_back("/usr/bin/env");
    for (const std::string& e : Environment()) argv.push_back(e);
    argv.push_back(dir_.sub("bin/zqclientd"));
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = out_dir_.file("fg" + std::to_string(++runs_) + ".out");
    Child c(argv, out);
    ClientdRun r;
    r.status = c.Wait(seconds);
    r.out = c.Out();
    r.err = c.Err();
    return r;
  }

  // True once something listens on the port (within the seconds).
  bool WaitListening(double seconds = kGenerousSeconds) const {
    return WaitUntil([&] { return PortListening(port_); }, seconds);
  }

  // The time divisor the peer runs with.
  int peer_time_divisor() const {
    return options_.peer_time_divisor > 0 ? options_.peer_time_divisor : options_.time_divisor;
  }

  // Whether the peer plays the server on a host of its own.
  bool server_host() const { return options_.server_host; }
  // The daemon's address as the peer reaches it.
  std::string DaemonAddress() const { return options_.server_host ? kClientAddress : "127.0.0.1"; }

  // The argument vector that runs the test peer with the words, on the
  // server's host when there is one.
  std::vector<std::string> PeerArgv(const std::vector<std::string>& words) const {
    std::vector<std::string> argv;
    if (options_.server_host) argv = {"/usr/bin/nsenter", std::string("--net=") + ServerNetns()};
    argv.push_back("/usr/bin/python3");
    argv.push_back(PeerPath());
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  // Runs "zqpeer connect <daemon> <port>" with one -e per step (and the extra
  // words after them, such as "--no-data") and waits for its end.
  PeerRun Peer(const std::vector<std::string>& steps, const std::vector<std::string>& extra = {},
               double seconds = kChildSeconds) {
    std::unique_ptr<Child> peer = StartPeer(steps, extra);
    PeerRun r;
    r.status = peer->Wait(seconds);
    r.out = peer->Out();
    r.err = peer->Err();
    return r;
  }

  // Starts "zqpeer connect <daemon> <port>" with the steps without waiting
  // (Wait() on the result gives its exit status, Out() its packet lines).
  std::unique_ptr<Child> StartPeer(const std::vector<std::string>& steps,
                                   const std::vector<std::string>& extra = {}) {
    return SpawnPeer({"connect", DaemonAddress(), std::to_string(port_)}, steps, extra);
  }
  // Starts "zqpeer listen --host <host> --port <port>" (the call-back
  // listener on the daemon's control port number) with the steps, and waits
  // until it listens. NULL when it did not within the seconds.
  std::unique_ptr<Child> StartListener(const std::string& host, const std::vector<std::string>& steps,
                                       const std::vector<std::string>& extra = {},
                                       double seconds = kGenerousSeconds) {
    const std::string port_file = out_dir_.file("listener" + std::to_string(runs_ + 1) + ".port");
    std::vector<std::string> words = {
        "listen",           "--host", host,          "--port", std::to_string(port_),
        "--accept-timeout", "60",     "--port-file", port_file};
    std::unique_ptr<Child> c = SpawnPeer(words, steps, extra);
    if (WaitUntil([&] { return !ReadFile(port_file).empty() || !c->Running(); }, seconds) &&
        !ReadFile(port_file).empty())
      return c;
    ADD_FAILURE() << "the call-back listener did not start: " << c->Out() << c->Err();
    return nullptr;
  }

  // How often a wait reads the logs again (all of them, each time).
  static constexpr int kLogLookMs = 20;

  // The daemons' logs so far: every file of the logs directory, the oldest
  // daemon's first. A file's age is the time of its first line ("%F %T.mmm"
  // as every log line begins), not of its last change: a predecessor may
  // still write (its end) after its successor has begun, and a successor
  // that waits writes nothing for a while. Files without a first line yet
  // come last, by their last change.
  std::string Log() const {
    struct File {
      std::string started;  // the first line's time, or "~" for none
      int64_t changed;
      std::string name;
      std::string text;
      bool operator<(const File& o) const {
        return std::tie(started, changed, name) < std::tie(o.started, o.changed, o.name);
      }
    };
    std::vector<File> files;
    DIR* d = opendir(log_dir().c_str());
    if (d == nullptr) return "";
    while (dirent* e = readdir(d)) {
      std::string path = log_dir() + "/" + e->d_name;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      File f;
      f.changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      f.name = e->d_name;
      f.text = ReadFile(path);
      static const std::regex kStamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}");
      std::smatch m;
      const std::string head = f.text.substr(0, 23);
      f.started = std::regex_search(head, m, kStamp) ? m.str() : "~";
      files.push_back(std::move(f));
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    std::string text;
    for (const File& f : files) text += f.text;
    return text;
  }
  // Waits until the log holds the text (at or after the offset) within the seconds.
  bool WaitLog(const std::string& text, double seconds = kGenerousSeconds, size_t from = 0) const {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          return log.size() > from && log.find(text, from) != std::string::npos;
        },
        seconds, kLogLookMs);
  }
  // Waits until the log holds the text more often than `times` within the
  // seconds (an earlier daemon's log may still grow, so an offset into an
  // earlier reading does not mark what is new).
  bool WaitLogMore(const std::string& text, size_t times, double seconds = kGenerousSeconds) const {
    return WaitUntil([&] { return Count(Log(), text) > times; }, seconds, kLogLookMs);
  }

  // The standard output and error of the daemons (and of the launcher).
  std::string Output() const { return ReadFile(out_file()) + ReadFile(out_file() + ".err"); }

  // The wait file: a daemon starting while it exists waits for its removal.
  std::string wait_file() const { return dir_.sub("zqclient_wait"); }
  // Holds a conversation (the version request, then the Disconnect) that
  // makes the wait file before it ends, and waits until the successor it
  // hands over to is held by the file. True when all of that happened.
  bool ConversationThatHoldsTheSuccessor() {
    const std::string waiting = "Waiting for " + wait_file() + " to be removed";
    const size_t before = Count(Log(), waiting);
    PeerRun r = Peer({"request 62", "run /usr/bin/touch " + wait_file(), "disconnect"});
    if (r.status != 0) {
      ADD_FAILURE() << "the conversation failed\n" << r.out << r.err << Log();
      return false;
    }
    if (!WaitLogMore(waiting, before)) {
      ADD_FAILURE() << "no successor waits for the wait file\n" << Log();
      return false;
    }
    return true;
  }

  // The process id in the pid file, or 0.
  pid_t PidFromFile() const {
    std::string text = ReadFile(pid_file());
    return text.empty() || text.back() != '\n' ? 0 : static_cast<pid_t>(atol(text.c_str()));
  }
  // Waits until the pid file names a process other than `other` (0: any)
  // within the seconds; that pid, or 0.
  pid_t WaitPid(pid_t other = 0, double seconds = kGenerousSeconds) const {
    pid_t p = 0;
    return WaitUntil([&] { return (p = PidFromFile()) > 0 && p != other; }, seconds) ? p : 0;
  }
  // The successors a stand-alone daemon announced ("Starting new zqclientd
  // [pid=N]" on its standard output), in order.
  std::vector<pid_t> Successors() const {
    std::vector<pid_t> pids;
    static const std::regex kLine("Starting new zqclientd \\[pid=([0-9]+)\\]");
    std::string text = ReadFile(out_file());
    for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it)
      pids.push_back(static_cast<pid_t>(atol((*it)[1].str().c_str())));
    return pids;
  }
  // Waits for the end of a successor (a child of this test process through
  // the subreaper) and reaps it. Its exit status, or -1 when it was killed by
  // a signal or is still running after the seconds.
  int WaitExit(pid_t pid, double seconds = kGenerousSeconds) {
    int status = 0;
    pid_t r = 0;
    if (!WaitUntil([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; }, seconds) || r != pid) return -1;
    reaped_.insert(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Stops the launcher or first daemon and every successor (SIGKILL, by
  // process id) and reaps them.
  void Stop() {
    first_.reset();
    // A daemon killed while it started its successor may still make one.
    for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
      bool fresh = false;
      for (pid_t p : OwnDaemons()) {
        if (reaped_.count(p) != 0) continue;
        fresh = true;
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        reaped_.insert(p);
      }
      if (fresh) {
        quiet = 0;
      } else {
        ++quiet;
        usleep(30000);
      }
    }
  }

  // The children of this test process (successors reach it through the
  // subreaper) that run this installation's zqclientd.
  std::vector<pid_t> OwnDaemons() const {
    std::vector<pid_t> pids;
    const std::string binary = dir_.sub("bin/zqclientd");
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) != 2 || ppid != self) continue;
      const bool exited_daemon = state == 'Z' && stat.find("(zqclientd)") != std::string::npos;
      // The daemon itself, or a script put in its place (a stand-in) that
      // its interpreter runs until it execs the daemon: a stand-in missed
      // here would become a daemon after the test.
      const std::string cmdline = ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
      const std::string named = binary + std::string(1, '\0');
      const size_t second = cmdline.find('\0');
      const bool runs =
          cmdline.compare(0, named.size(), named) == 0 ||
          (second != std::string::npos && cmdline.compare(second + 1, named.size(), named) == 0);
      if (!runs && !exited_daemon) continue;
      pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
  }

 private:
  std::unique_ptr<Child> SpawnPeer(std::vector<std::string> words, const std::vector<std::string>& steps,
                                   const std::vector<std::string>& extra) {
    for (const std::string& st : steps) {
      words.push_back("-e");
      words.push_back(st);
    }
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back("--time-divisor");
    words.push_back(std::to_string(peer_time_divisor()));
    return std::make_unique<Child>(PeerArgv(words), out_dir_.file("peer" + std::to_string(++runs_) + ".out"));
  }

  static ClientdOptions ServerHostOptions(ClientdOptions o) {
    if (o.server_host && o.server == "127.0.0.1") o.server = kServerAddress;
    return o;
  }

  static std::string MasterIni(const ClientdOptions& o) {
    std::string text = "[Configuration Options]\nIsClient=1\n" + o.options + "\n";
    text += "[Debugging]\nzqclient=" + std::to_string(o.log_level) + "\n";
    if (o.configured_server) text += "[Server Information]\nServer1=" + o.server + "\n";
    text += o.extra_sections;
    return text;
  }

  ClientdOptions options_;
  ZqDir dir_;
  TempDir out_dir_;
  int port_ = 0;
  int runs_ = 0;
  std::unique_ptr<Child> first_;
  std::set<pid_t> reaped_;
};

// What BackupRoad backs up: a tree in work ("src", one file of the numbers
// 1 to count) and the include list that names it.
inline void MakeBackupSource(const TempDir& work, int count) {
  ASSERT_EQ(RunShell("mkdir -p " + work.file("src") + " && seq 1 " + std::to_string(count) + " > " +
                     work.file("src/numbers")),
            0);
  ASSERT_TRUE(WriteFile(work.file("include.lst"), "src\n"));
}

// The arguments of "zqpeer road backup" for a queued backup of work's
// include list into work's store.tar, the server on its own host, with the
// extra words (before-job and after-job commands, say) added.
inline std::vector<std::string> BackupRoad(Clientd& d, const TempDir& work, const std::string& job,
                                           std::vector<std::string> extra = {}) {
  std::vector<std::string> road = {"road",
                                   "backup",
                                   d.DaemonAddress(),
                                   std::to_string(d.port()),
                                   "--dest",
                                   kServerAddress,
                                   "--callback-host",
                                   kServerAddress,
                                   "--job",
                                   job,
                                   "--command",
                                   "-fcbF - 20 F -zWHERE=" + work.path(),
                                   "--store",
                                   work.file("store.tar"),
                                   "--include",
                                   work.file("include.lst")};
  road.insert(road.end(), extra.begin(), extra.end());
  road.insert(road.end(), {"--time-divisor", std::to_string(d.peer_time_divisor())});
  return road;
}

// The seconds since midnight of a log line's time stamp ("%F %T.mmm" as
// every log line begins), or -1.
inline double LogLineSeconds(const std::string& line) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (line.size() < 23 || sscanf(line.c_str() + 11, "%2d:%2d:%2d.%3d", &h, &m, &sec, &ms) != 4) return -1;
  return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

// Whether the process can still run: it has not ended (gone, or a zombie)
// and no kill (SIGKILL) waits for it, as /proc shows it. A process killed
// while the kernel holds it in an uninterruptible wait ends only when that
// wait ends, and never runs again.
inline bool CanRun(pid_t pid) {
  const char state = ProcessState(pid);
  if (state == 0 || state == 'Z') return false;
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  for (const char* name : {"\nSigPnd:", "\nShdPnd:"}) {
    const size_t at = status.find(name);
    if (at != std::string::npos &&
        (strtoull(status.c_str() + at + strlen(name), nullptr, 16) & (uint64_t{1} << (SIGKILL - 1))) != 0)
      return false;
  }
  return true;
}

// The daemons of the installation that can still run (CanRun).
inline size_t LiveDaemons(const Clientd& d) {
  const std::vector<pid_t> all = d.OwnDaemons();
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), CanRun));
}

// Counts the daemons of the installation that can run, every 10 ms, in a
// thread of its own until the object goes; keeps the largest number seen.
class LiveDaemonCount {
 public:
  explicit LiveDaemonCount(const Clientd& d) : d_(d) {
    thread_ = std::thread([this] {
      while (!stop_) {
        most_ = std::max(most_.load(), LiveDaemons(d_));
        usleep(10000);
      }
    });
  }
  ~LiveDaemonCount() {
    stop_ = true;
    thread_.join();
  }
  LiveDaemonCount(const LiveDaemonCount&) = delete;
  LiveDaemonCount& operator=(const LiveDaemonCount&) = delete;
  size_t most() const { return most_; }

 private:
  const Clientd& d_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> most_{0};
  std::thread thread_;
};

// Whether a fresh daemon could take the port now: a listening socket bound
// to it on every address, as the daemon binds it (SO_REUSEADDR).
inline bool PortBindable(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return fd && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
         bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd.get(), 1) == 0;
}

// Samples the pid file without a pause, in a thread of its own, until
// Stop: at each sample the file must be there and name a live daemon (not
// ended, not a zombie), so that kill $(cat zqclientd.pid) always reaches
// one. The first faults are kept.
class PidFileSampler {
 public:
  explicit PidFileSampler(const Clientd& d) : d_(d) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PidFileSampler() { Stop(); }
  PidFileSampler(const PidFileSampler&) = delete;
  PidFileSampler& operator=(const PidFileSampler&) = delete;

  void Stop() {
    if (!stop_.exchange(true)) thread_.join();
  }
  // Stops and expects that samples were taken and every one passed.
  void StopAndExpectNoFault() {
    Stop();
    EXPECT_GT(samples_, 0);
    EXPECT_EQ(Faults(), "");
  }
  // "" when every sample passed; else the first faults and their number.
  std::string Faults() const {
    if (faults_.empty()) return "";
    std::string text = std::to_string(fault_count_) + " faults in " + std::to_string(samples_) + " samples:";
    for (const std::string& f : faults_) text += "\n  " + f;
    return text;
  }

 private:
  void Run() {
    while (!stop_) {
      ++samples_;
      const pid_t named = d_.PidFromFile();
      if (named <= 0) {
        Fault("no pid file");
        continue;
      }
      const char state = ProcessState(named);
      if (kill(named, 0) == 0 && state != 0 && state != 'Z') continue;
      // The file may have moved on between the two looks.
      if (d_.PidFromFile() != named) continue;
      Fault("the pid file names " + std::to_string(named) + ", which has ended");
    }
  }
  void Fault(const std::string& what) {
    ++fault_count_;
    if (faults_.size() < 5) faults_.push_back(what);
  }

  const Clientd& d_;
  std::atomic<bool> stop_{false};
  std::atomic<long> samples_{0};
  long fault_count_ = 0;
  std::vector<std::string> faults_;
  std::thread thread_;
};

}  // namespace zqtest
