// zq-test-nsrun
// zqclientd start-up end to end: the mode (stand-alone, inet launcher, -i),
// the descriptors of inet mode, the options and usage text, the pid, lock
// and wait files across the hand-over (names planted beside the pid file, a
// successor held by the wait file), the hand-over variables, a control port
// in use, and the peer check of both modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// A command that, as the unprivileged user nobody, tries to take the control
// port: bind it on every address and on loopback, with SO_REUSEADDR and with
// SO_REUSEPORT, and listen. Exit status 0 when every attempt was refused
// because the port is in use, 1 when one got the port, 2 on another error.
std::string TakeOverCommand(int port) {
  return "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
         "import errno, socket, sys\n"
         "taken = []\n"
         "for address in (\"0.0.0.0\", \"127.0.0.1\"):\n"
         "    for option in (socket.SO_REUSEADDR, socket.SO_REUSEPORT):\n"
         "        s = socket.socket()\n"
         "        s.setsockopt(socket.SOL_SOCKET, option, 1)\n"
         "        try:\n"
         "            s.bind((address, int(sys.argv[1])))\n"
         "            s.listen(1)\n"
         "            taken.append(address)\n"
         "        except OSError as e:\n"
         "            if e.errno != errno.EADDRINUSE: sys.exit(2)\n"
         "        s.close()\n"
         "sys.exit(1 if taken else 0)\n"
         "' " +
         std::to_string(port);
}

// A step of the test peer that holds the conversation until the file exists:
// the test looks at the daemon meanwhile and then lets the peer go on.
std::string HoldUntil(const std::string& go) {
  return "run /bin/sh -c 'while [ ! -e " + go + " ]; do sleep 0.05; done'";
}

// A socket of the test's listening on 127.0.0.1 at the port (so that the
// daemon cannot bind it), or -1.
int ListenOnLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// -h, an unknown option and -c before -h: the usage text on standard output
// and exit status 1.
TEST(ClientdStartup, OptionsAndUsage) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, "  -h report usage                   [1]\n", ""},
      {{"-x"}, "  -h report usage                   [0]\n", "Error: Unknown option: x(78)\n"},
      {{"-c", "5000", "-h"}, "  -c control port                   [5000]\n", ""},
      {{"-l", "/tmp/lk", "-p", "/tmp/pf", "-h"}, "  -l remove upon clean termination  [/tmp/lk]\n", ""},
  };
  for (const Case& c : cases) {
    ClientdRun r = d.RunForeground(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.out.find("Usage: zqclient [-u]\n       zqclient [-i]\n"
                         "       zqclient [-l file] [-p file] [-c port] [-d port] [-h]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -i act as server under inetd      [0]\n"), std::string::npos) << r.out;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// A stand-alone daemon writes its pid file, removes the lock file at the
// clean end and hands over to a successor that writes its own pid.
TEST(ClientdStartup, PidAndLockFilesAcrossTheRestart) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  const std::string lock = d.dir().sub("zqclientd.lock");
  ASSERT_TRUE(WriteFile(lock, "x"));
  ASSERT_TRUE(d.StartStandalone({"-l", lock}));
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  EXPECT_EQ(ReadFile(d.pid_file()), std::to_string(first) + "\n");
  PeerRun r = d.Peer({"request 5 73=x", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const pid_t second = d.WaitPid(first);
  ASSERT_GT(second, 0) << d.Log();
  EXPECT_FALSE(PathExists(lock));
  EXPECT_TRUE(d.WaitListening());
  EXPECT_NE(d.Log().find("Removing lockfile"), std::string::npos);
  EXPECT_NE(d.Log().find("Starting over"), std::string::npos);
}

// The control port is never free while a stand-alone daemon runs: an
// unprivileged process cannot take it during a conversation, while the
// daemon hands over to its successor, or afterwards; the successor serves on
// the listener it was handed.
TEST(ClientdStartup, ControlPortCannotBeTakenOver) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  const std::string take_over = TakeOverCommand(d.port());
  PeerRun r = d.Peer({"request 62", "run " + take_over, "request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << "the port could be taken during the conversation\n" << r.out << r.err;
  EXPECT_EQ(RunShell(take_over), 0) << "at the end of the conversation";
  // The first daemon has ended; its successor waits to start.
  ASSERT_TRUE(WaitEnded(first));
  EXPECT_EQ(RunShell(take_over), 0) << "during the hand-over";
  const pid_t second = d.WaitPid(first);
  ASSERT_GT(second, 0) << d.Log();
  EXPECT_EQ(RunShell(take_over), 0) << "after the hand-over";
  PeerRun next = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
  EXPECT_NE(next.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << next.out;
  EXPECT_NE(d.Log().find("serving on the control listener handed over by the predecessor"), std::string::npos)
      << d.Log();
}

// A command-line prefix that starts the daemon's command line (the words
// after its own) with descriptor 9 made as asked: "listener" a TCP socket
// listening on 127.0.0.1 at the port, "socket" a TCP socket that does not
// listen.
std::vector<std::string> DescriptorLauncher(const std::string& kind, int port) {
  return {"/usr/bin/python3", "-c",
          "import os, socket, sys\n"
          "s = socket.socket()\n"
          "if sys.argv[1] == 'listener':\n"
          "    s.bind(('127.0.0.1', int(sys.argv[2])))\n"
          "    s.listen(4)\n"
          "os.dup2(s.fileno(), 9)\n"
          "os.execv(sys.argv[3], sys.argv[3:])\n",
          kind, std::to_string(port)};
}

// Whether the descriptor of the process is close-on-exec (its fdinfo flags).
bool CloseOnExec(pid_t pid, int fd) {
  std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  size_t at = info.find("flags:");
  return at != std::string::npos && (strtoul(info.c_str() + at + 6, nullptr, 8) & 02000000) != 0;
}

// Whether any descriptor of the process is the object (a FdTarget text).
bool HoldsDescriptor(pid_t pid, const std::string& target) {
  for (int fd = 0; fd < 1024; ++fd)
    if (FdTarget(pid, fd) == target) return true;
  return false;
}

// The hand-over variable is taken only when it names a listening socket on
// the control port. A listener on another port, a socket that does not
// listen, a number that names no open descriptor and a text that is no
// number are each left alone (an inherited descriptor stays open but becomes
// close-on-exec, so that neither the daemon's programs nor its successor get
// it). With the port free the daemon binds it and serves; with the port
// taken it ends with status 1, as every first start whose port is taken.
TEST(ClientdStartup, HandOverVariableTakenOnlyForTheControlPort) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    std::string value;
    std::string descriptor;  // what the launcher makes descriptor 9 ("": no launcher)
  };
  const Case cases[] = {
      {"a listener on another port", "9", "listener"},
      {"a socket that does not listen", "9", "socket"},
      {"a number that names no open descriptor", "237", ""},
      {"a text that is no number", "9x", ""},
  };
  for (const Case& c : cases) {
    for (bool taken : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (taken ? ", the port taken" : ", the port free"));
      ClientdOptions o;
      o.environment = {"ZQCLIENTD_LISTEN_FD=" + c.value};
      if (!c.descriptor.empty()) o.launcher = DescriptorLauncher(c.descriptor, FreePort());
      Clientd d(o);
      const std::string ignored = "ZQCLIENTD_LISTEN_FD=" + c.value +
                                  " names no listening socket on the control port " +
                                  std::to_string(d.port()) + ": not taken";
      if (taken) {
        const int fd = ListenOnLoopback(d.port());
        ASSERT_GE(fd, 0);
        ClientdRun r = d.RunForeground({"-c", std::to_string(d.port())});
        close(fd);
        EXPECT_EQ(r.status, 1) << d.Log();
        const std::string log = d.Log();
        EXPECT_NE(log.find(ignored), std::string::npos) << log;
        EXPECT_NE(log.find("could not be bound; no successor is started"), std::string::npos) << log;
        EXPECT_EQ(log.find("trying again"), std::string::npos) << log;
        continue;
      }
      ASSERT_TRUE(d.StartStandalone()) << d.Log();
      const pid_t first = d.WaitPid();
      ASSERT_GT(first, 0);
      EXPECT_TRUE(d.WaitLog(ignored)) << d.Log();
      std::string inherited;
      if (!c.descriptor.empty()) {
        inherited = FdTarget(first, 9);
        EXPECT_EQ(inherited.rfind("socket:", 0), 0u) << "the inherited descriptor was closed";
        EXPECT_TRUE(CloseOnExec(first, 9));
      }
      PeerRun r = d.Peer({"request 62", "disconnect"});
      EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
      EXPECT_NE(r.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << r.out;
      const pid_t second = d.WaitPid(first);
      ASSERT_GT(second, 0) << d.Log();
      if (!inherited.empty()) {
        EXPECT_FALSE(HoldsDescriptor(second, inherited));
      }
      PeerRun next = d.Peer({"request 62", "disconnect"});
      EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
    }
  }
}

// The hand-over link variable is taken only when it names a connected
// local sequenced-packet socket of this user. A TCP socket, a number that
// names no open descriptor and a text that is no number are each left alone
// (an inherited descriptor stays open but becomes close-on-exec), and the
// daemon serves as a first start does.
TEST(ClientdStartup, HandOverLinkVariableTakenOnlyForALink) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    std::string value;
    std::string descriptor;  // what the launcher makes descriptor 9 ("": no launcher)
  };
  const Case cases[] = {
      {"a TCP socket", "9", "socket"},
      {"a number that names no open descriptor", "237", ""},
      {"a text that is no number", "9x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientdOptions o;
    o.environment = {"ZQCLIENTD_HANDOVER_FD=" + c.value};
    if (!c.descriptor.empty()) o.launcher = DescriptorLauncher(c.descriptor, FreePort());
    Clientd d(o);
    ASSERT_TRUE(d.StartStandalone()) << d.Log();
    const pid_t first = d.WaitPid();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(d.WaitLog("ZQCLIENTD_HANDOVER_FD=" + c.value + " names no hand-over link: not taken"))
        << d.Log();
    std::string inherited;
    if (!c.descriptor.empty()) {
      inherited = FdTarget(first, 9);
      EXPECT_EQ(inherited.rfind("socket:", 0), 0u) << "the inherited descriptor was closed";
      EXPECT_TRUE(CloseOnExec(first, 9));
    }
    PeerRun r = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
    const pid_t second = d.WaitPid(first);
    ASSERT_GT(second, 0) << d.Log();
    if (!inherited.empty()) {
      EXPECT_FALSE(HoldsDescriptor(second, inherited));
    }
    PeerRun next = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
  }
}

// A conversation ends and the successor serves the next at once: all along,
// sampled without a pause, the pid file is there and names a live daemon
// (kill $(cat zqclientd.pid) always reaches one), and the predecessor is
// gone once it has handed over.
TEST(ClientdStartup, PidFileNamesALiveDaemonThroughTheHandOver) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  PidFileSampler sampler(d);
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const pid_t second = d.WaitPid(first);
  EXPECT_GT(second, 0) << d.Log();
  EXPECT_TRUE(WaitEnded(first));
  PeerRun next = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
  EXPECT_NE(next.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << next.out;
  EXPECT_GT(d.WaitPid(second), 0) << d.Log();
  sampler.StopAndExpectNoFault();
}

// Another user plants, at the names "<pid file>.<process id>" of the process
// ids to come, directories (each with a file inside, so that it cannot be
// removed), links, FIFOs and files, as a loop of an unprivileged user would
// where the pid file lies in a folder others can write. Through three
// conversations, each served by a fresh daemon, the pid file is there at
// every sample and names a live daemon, and nothing planted is touched.
TEST(ClientdStartup, PidFileStaysWhateverIsPlantedBesideIt) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  pid_t daemon = d.WaitPid();
  ASSERT_GT(daemon, 0);
  const std::string victim = d.dir().sub("victim");
  ASSERT_TRUE(WriteFile(victim, "keep\n"));
  constexpr long kPlanted = 5000;
  const long next = atol(ReadFile("/proc/sys/kernel/ns_last_pid").c_str()) + 1;
  ASSERT_GT(next, 1);
  // Three names in four a directory; the fourth a link, a FIFO or a file.
  for (long p = next; p < next + kPlanted; ++p) {
    const std::string name = d.pid_file() + "." + std::to_string(p);
    switch (p % 4 != 3 ? 0 : 1 + (p / 4) % 3) {
      case 0:
        ASSERT_EQ(mkdir(name.c_str(), 0777), 0) << name;
        ASSERT_TRUE(WriteFile(name + "/inside", ""));
        break;
      case 1:
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
        break;
      case 2:
        ASSERT_EQ(mkfifo(name.c_str(), 0666), 0) << name;
        break;
      default:
        ASSERT_TRUE(WriteFile(name, "planted\n")) << name;
        break;
    }
  }
  PidFileSampler sampler(d);
  for (int conversation = 0; conversation < 3; ++conversation) {
    PeerRun r = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
    daemon = d.WaitPid(daemon);
    ASSERT_GT(daemon, 0) << d.Log();
  }
  ASSERT_TRUE(WaitUntil([&] { return d.Successors().size() >= 3; })) << d.Output();
  sampler.StopAndExpectNoFault();
  // The successors' process ids were among those planted at (else the test
  // showed nothing).
  for (pid_t successor : d.Successors()) EXPECT_LT(successor, next + kPlanted) << next;
  EXPECT_EQ(ReadFile(victim), "keep\n");
  for (long p = next; p < next + kPlanted; p += 97) {
    const std::string name = d.pid_file() + "." + std::to_string(p);
    if (p % 4 != 3) {
      EXPECT_TRUE(PathExists(name + "/inside")) << name;
    }
  }
}

// A successor held by the wait file: from its start the pid file names it,
// never its predecessor (which watches the control port meanwhile and ends
// once the successor has taken over), sampled without a pause through a hold
// longer than ten seconds and the hand-over that follows. The server's
// connection made during the hold is held by the predecessor and its
// conversation served by the successor once the file is gone.
TEST(ClientdStartup, PidFileNamesTheSuccessorHeldByTheWaitFile) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  PidFileSampler sampler(d);
  ASSERT_TRUE(d.ConversationThatHoldsTheSuccessor());
  ASSERT_EQ(d.Successors().size(), 1u) << d.Output();
  const pid_t held = d.Successors().front();
  EXPECT_TRUE(WaitUntil([&] { return d.PidFromFile() == held; })) << d.PidFromFile();
  // The hold is the situation under test: longer than the ten seconds a
  // predecessor once waited for its successor's own pid file.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_NE(ProcessState(first), 0) << "the predecessor watches the port while the successor is held";
  EXPECT_EQ(d.PidFromFile(), held);
  const std::string holding = "holding the connection of 127.0.0.1 for the next conversation";
  const size_t before = Count(d.Log(), holding);
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", "disconnect"});
  EXPECT_TRUE(d.WaitLogMore(holding, before)) << d.Log();
  unlink(d.wait_file().c_str());
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  EXPECT_NE(peer->Out().find("76='9.1.0-2.20161130_2144'"), std::string::npos) << peer->Out();
  EXPECT_TRUE(WaitEnded(first));
  EXPECT_GT(d.WaitPid(held), 0) << d.Log();
  sampler.StopAndExpectNoFault();
}

// kill $(cat zqclientd.pid) while the successor is held by the wait file
// stops the daemon: the held successor ends, its predecessor (still
// watching the port) ends with it, the port is free and the pid file is
// gone.
TEST(ClientdStartup, KillingTheHeldSuccessorStopsTheDaemon) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(d.ConversationThatHoldsTheSuccessor());
  const pid_t named = d.PidFromFile();
  ASSERT_GT(named, 0);
  EXPECT_NE(named, first);
  ASSERT_EQ(kill(named, SIGTERM), 0);
  EXPECT_TRUE(WaitEnded(first)) << "the predecessor goes on after its successor was killed\n" << d.Log();
  EXPECT_TRUE(WaitUntil([&] { return !PortListening(d.port()); }));
  EXPECT_TRUE(WaitUntil([&] { return !PathExists(d.pid_file()); })) << ReadFile(d.pid_file());
  EXPECT_TRUE(d.WaitLog("ended before it took over")) << d.Log();
  unlink(d.wait_file().c_str());
}

// While the wait file exists nothing listens.
TEST(ClientdStartup, WaitFileHoldsTheStart) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  const std::string wait_file = d.dir().sub("zqclient_wait");
  ASSERT_TRUE(WriteFile(wait_file, ""));
  d.StartStandalone({}, 0);  // started; not listening yet at any rate
  // Once the daemon says it waits, it must not listen (an order, not a time:
  // however slow the start, the port is looked at after that line).
  ASSERT_TRUE(d.WaitLog("Waiting for " + wait_file + " to be removed")) << d.Log();
  EXPECT_FALSE(PortListening(d.port())) << "listening while the wait file exists\n" << d.Log();
  unlink(wait_file.c_str());
  EXPECT_TRUE(d.WaitListening());
}

// A control port in use ends the daemon with status 1 and no successor.
TEST(ClientdStartup, ControlPortInUseExitsWithoutSuccessor) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.extra_sections = "[Environment]\nPATH=/opt/zqx/bin\nLD_LIBRARY_VARIABLE=LD_LIBRARY_PATH\n"
                     "LD_LIBRARY_PATH=/opt/zqx/lib\n";
  Clientd d(o);
  const int fd = ListenOnLoopback(d.port());
  ASSERT_GE(fd, 0);
  ClientdRun r = d.RunForeground({"-c", std::to_string(d.port())});
  close(fd);
  EXPECT_EQ(r.status, 1) << d.Log();
  EXPECT_NE(d.Log().find("could not be bound; no successor is started"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("Starting over"), std::string::npos);
  EXPECT_TRUE(d.OwnDaemons().empty());
  // The [Environment] additions come first.
  EXPECT_NE(d.Log().find("Setting New Path to: PATH=/opt/zqx/bin:/usr/bin:/bin"), std::string::npos) << d.Log();
  EXPECT_NE(d.Log().find("Setting New Path to: LD_LIBRARY_PATH=/opt/zqx/lib"), std::string::npos);
}

// Stand-alone: a peer that is not a configured server is refused at the
// accept, and the daemon goes on listening for a configured one.
TEST(ClientdStartup, StandaloneRefusesAnUnconfiguredPeer) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.server = "127.0.0.5";
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  PeerRun refused = d.Peer({"request 5 73=x"});
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_TRUE(d.WaitLog("Refused a connection from 127.0.0.1: not a configured server")) << d.Log();
  PeerRun served = d.Peer({"request 5 73=x", "disconnect"}, {"--source", "127.0.0.5", "--data-source", "127.0.0.5"});
  EXPECT_EQ(served.status, 0) << served.out << served.err << d.Log();
}

// Under the inet launcher: inet mode by getpeername, the peer's address
// logged, descriptors 0 to 2 on /dev/null and the two /tmp logs (planted
// links replaced, not followed), the control socket at 3 or above, exit 0 and
// no successor.
TEST(ClientdStartup, InetLauncherServesOneConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  ASSERT_EQ(access(SocketActivate(), X_OK), 0) << "package systemd";
  WriteFile("/tmp/victim", "keep\n");
  ASSERT_EQ(symlink("/tmp/victim", "/tmp/stderr.log"), 0);
  Clientd d;
  ASSERT_TRUE(d.StartInet({"-p", d.pid_file()}));
  const std::string go = d.dir().sub("peer.go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 5 73=x", HoldUntil(go), "request 62", "disconnect"});
  const pid_t pid = d.WaitPid();
  ASSERT_GT(pid, 0) << d.Output();
  ASSERT_TRUE(d.WaitLog("Entering Main_Listen"));
  EXPECT_EQ(FdTarget(pid, 0), "/dev/null");
  EXPECT_EQ(FdTarget(pid, 1), "/tmp/stdout.log");
  EXPECT_EQ(FdTarget(pid, 2), "/tmp/stderr.log");
  int sockets_low = 0;
  int sockets_high = 0;
  for (int fd = 0; fd < 64; ++fd) {
    if (FdTarget(pid, fd).rfind("socket:", 0) == 0) ++(fd < 3 ? sockets_low : sockets_high);
  }
  EXPECT_EQ(sockets_low, 0);
  EXPECT_GE(sockets_high, 1);
  ASSERT_TRUE(WriteFile(go, ""));
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  EXPECT_TRUE(d.WaitLog("Exit(0)")) << d.Log();
  const std::string log = d.Log();
  EXPECT_NE(log.find("We are being called from inet deamon"), std::string::npos);
  EXPECT_NE(log.find("rem_ip: 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Channel to open is: Data only"), std::string::npos);
  EXPECT_EQ(log.find("Starting over"), std::string::npos);
  EXPECT_EQ(ReadFile("/tmp/victim"), "keep\n");
  struct stat st {};
  ASSERT_EQ(lstat("/tmp/stderr.log", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0007, 0u);
  ASSERT_EQ(lstat("/tmp/stdout.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
  // The exit handler removed the pid file of the process that wrote it.
  EXPECT_TRUE(WaitUntil([&] { return !PathExists(d.pid_file()); }));
  unlink("/tmp/stderr.log");
  unlink("/tmp/stdout.log");
  unlink("/tmp/victim");
}

// An inet-mode daemon just started serves a conversation to its end with
// standard output and error on /dev/null.
void ServedWithLogsOnDevNull(Clientd& d) {
  const std::string go = d.dir().sub("peer.go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 5 73=x", HoldUntil(go), "request 62", "disconnect"});
  const pid_t pid = d.WaitPid();
  ASSERT_GT(pid, 0) << d.Output() << d.Log();
  ASSERT_TRUE(d.WaitLog("Entering Main_Listen")) << d.Log();
  EXPECT_EQ(FdTarget(pid, 1), "/dev/null");
  EXPECT_EQ(FdTarget(pid, 2), "/dev/null");
  ASSERT_TRUE(WriteFile(go, ""));
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  EXPECT_TRUE(d.WaitLog("Exit(0)")) << d.Log();
}

// Folders that anyone may make at the two /tmp log names stop no
// conversation: the daemon serves it with standard output and error on
// /dev/null, says so, and leaves the folders.
TEST(ClientdStartup, FoldersAtTheLogNamesStopNoConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  ASSERT_EQ(access(SocketActivate(), X_OK), 0) << "package systemd";
  for (const char* name : {"/tmp/stderr.log", "/tmp/stdout.log"}) {
    ASSERT_EQ(mkdir(name, 01777), 0);
    WriteFile(std::string(name) + "/theirs", "keep\n");
  }
  Clientd d;
  ASSERT_TRUE(d.StartInet({"-p", d.pid_file()}));
  ServedWithLogsOnDevNull(d);
  for (const char* name : {"/tmp/stderr.log", "/tmp/stdout.log"}) {
    EXPECT_NE(d.Log().find(std::string("RecreateLog: cannot make ") + name + " anew"), std::string::npos)
        << d.Log();
    EXPECT_EQ(ReadFile(std::string(name) + "/theirs"), "keep\n");
    unlink((std::string(name) + "/theirs").c_str());
    rmdir(name);
  }
}

// /tmp with no free inode left (its tmpfs limited to what it holds, the rest
// taken by files), for as long as the object lives; then /tmp has its room
// back.
class TmpWithoutRoom {
 public:
  TmpWithoutRoom() {
    struct statvfs st {};
    if (statvfs("/tmp", &st) != 0 || st.f_files == 0) return;
    files_ = st.f_files;
    if (!Limit(st.f_files - st.f_ffree + 16)) return;
    for (int n = 0;; ++n) {
      const std::string name = "/tmp/zq-fill." + std::to_string(n);
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        full_ = errno == ENOSPC && statvfs("/tmp", &st) == 0 && st.f_ffree == 0;
        break;
      }
      close(fd);
      fills_.push_back(name);
    }
  }
  ~TmpWithoutRoom() {
    for (const std::string& name : fills_) unlink(name.c_str());
    if (files_ != 0) Limit(files_);
  }
  TmpWithoutRoom(const TmpWithoutRoom&) = delete;
  TmpWithoutRoom& operator=(const TmpWithoutRoom&) = delete;

  // Whether /tmp can take no new file.
  bool full() const { return full_; }

 private:
  static bool Limit(unsigned long inodes) {
    return RunShell("mount -o remount,nr_inodes=" + std::to_string(inodes) + " /tmp") == 0;
  }

  unsigned long files_ = 0;
  std::vector<std::string> fills_;
  bool full_ = false;
};

// A /tmp where no file can be made (no free inode: the two logs cannot be
// made, ENOSPC) stops no conversation: the daemon serves it with standard
// output and error on /dev/null and says why.
TEST(ClientdStartup, NoRoomInTmpStopsNoConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  ASSERT_EQ(access(SocketActivate(), X_OK), 0) << "package systemd";
  // The installation and the daemon's output elsewhere.
  const char* tmpdir = getenv("TMPDIR");
  const std::string tmpdir_before = tmpdir != nullptr ? tmpdir : "";
  ASSERT_EQ(setenv("TMPDIR", "/var/tmp", 1), 0);
  Clientd d;
  if (tmpdir != nullptr)
    setenv("TMPDIR", tmpdir_before.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(d.StartInet({"-p", d.pid_file()}));
  TmpWithoutRoom full;
  ASSERT_TRUE(full.full());
  ServedWithLogsOnDevNull(d);
  for (const char* name : {"/tmp/stderr.log", "/tmp/stdout.log"}) {
    EXPECT_NE(d.Log().find(std::string("RecreateLog: cannot make ") + name +
                           " anew: No space left on device; its output goes to /dev/null"),
              std::string::npos)
        << d.Log();
    EXPECT_FALSE(PathExists(name));
  }
}

// Under the inet launcher, a peer that is not a configured server gets
// nothing: the daemon exits 1 before serving.
TEST(ClientdStartup, InetRefusesAnUnconfiguredPeer) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.server = "127.0.0.5";
  Clientd d(o);
  ASSERT_TRUE(d.StartInet());
  PeerRun r = d.Peer({"request 5 73=x"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Connect"), std::string::npos) << r.out;
  EXPECT_TRUE(d.WaitLog("Refused the control connection from 127.0.0.1: not a configured server")) << d.Log();
  EXPECT_EQ(d.Log().find("Entering Main_Listen"), std::string::npos);
}

// "-i" with no socket on descriptor 1: inet mode all the same, with the peer
// "Foreign_host"; with a configured server there is no peer to admit.
TEST(ClientdStartup, DashIWithoutSocket) {
  ZQ_CLIENTD_TEST_TIMING();
  {
    ClientdOptions o;
    o.configured_server = false;
    Clientd d(o);
    ClientdRun r = d.RunForeground({"-i"});
    EXPECT_EQ(r.status, 0) << d.Log();
    EXPECT_NE(d.Log().find("rem_name: Foreign_host, rem_ip: Unknown_address"), std::string::npos) << d.Log();
    EXPECT_NE(d.Log().find("Channel to open is: Data only"), std::string::npos);
  }
  {
    Clientd d;
    ClientdRun r = d.RunForeground({"-i"});
    EXPECT_EQ(r.status, 1) << d.Log();
    EXPECT_NE(d.Log().find("Refused the control connection from an unknown peer"), std::string::npos) << d.Log();
  }
  unlink("/tmp/stderr.log");
  unlink("/tmp/stdout.log");
}

// A Unix-domain socket on standard output is not an inet control connection.
TEST(ClientdStartup, UnixSocketOnStdoutIsStandalone) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  std::string cmd = "/usr/bin/python3 -c \"import socket,subprocess,sys\n"
                    "a,b=socket.socketpair()\n"
                    "p=subprocess.Popen(sys.argv[1:],stdout=b,stderr=subprocess.DEVNULL,stdin=subprocess.DEVNULL)\n"
                    "b.close()\n"
                    "sys.exit(p.wait())\" /usr/bin/env";
  for (const std::string& e : d.Environment()) cmd += " " + e;
  cmd += " " + d.dir().sub("bin/zqclientd") + " -h";
  std::string out;
  EXPECT_EQ(RunShell(cmd, &out), 1);
  EXPECT_NE(d.Log().find("getpeername failed due to errno"), std::string::npos) << d.Log();
  EXPECT_EQ(d.Log().find("We are being called from inet deamon"), std::string::npos);
}


// With UseSSL both modes run the conversation under TLS (the peer's TLS
// client checks the daemon's certificate).
TEST(ClientdStartup, TlsInBothModes) {
  ZQ_CLIENTD_TEST_TIMING();
  TempDir certs("clientd-certs");
  ASSERT_TRUE(MakeCertificate(certs, "client"));
  ClientdOptions o;
  o.options = "UseSSL=yes\ncertfile=" + certs.file("client.crt") + "\nkeyfile=" + certs.file("client.key") + "\n";
  for (bool inet : {false, true}) {
    Clientd d(o);
    ASSERT_TRUE(inet ? d.StartInet() : d.StartStandalone());
    PeerRun r = d.Peer({"request 62", "disconnect"}, {"--tls", "--ca", certs.file("client.crt")});
    EXPECT_EQ(r.status, 0) << inet << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << r.out;
    // Plain text against the TLS daemon gets nothing.
    if (!inet) {
      ASSERT_TRUE(d.WaitListening());
      PeerRun plain = d.Peer({"request 62"}, {"--timeout", "2"});
      EXPECT_NE(plain.status, 0) << plain.out;
      EXPECT_EQ(plain.out.find("9.1.0"), std::string::npos) << plain.out;
    }
  }
}

// A relative installation path: the daemon ends with status 1 and starts no
// successor (instead of serving, or restarting every second). A process that
// the daemon left behind would come to this test process (a subreaper, see
// Clientd) when the daemon ended.
TEST(ClientdStartup, RelativeInstallationPathExits) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  const std::string path = d.dir().path();
  const std::string parent = path.substr(0, path.rfind('/'));
  const std::string relative = path.substr(path.rfind('/') + 1);
  std::string cmd = "cd " + parent + " && /usr/bin/env ZQDIR=" + relative + " ZQ_TEST_TIME_DIVISOR=20 " +
                    d.dir().sub("bin/zqclientd") + " -c " + std::to_string(d.port()) + " >/dev/null 2>&1";
  EXPECT_EQ(RunShell(cmd), 1);
  // Reap what came here; none is left only when every process has ended.
  EXPECT_TRUE(WaitUntil([] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
  })) << "a process the daemon started lives on";
  EXPECT_FALSE(PortListening(d.port()));
  EXPECT_TRUE(d.OwnDaemons().empty());
}

}  // namespace
}  // namespace zqtest
