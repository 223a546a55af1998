// zq-test-nsrun
// The hand-over of a stand-alone zqclientd to its successor, end to end,
// where the successor is not what the predecessor expects: a successor that
// does not take the hand-over link (a build that does not know it) serves
// every conversation and its predecessor ends at once; one that sends what
// is no hand-over message ends its predecessor's watch, and the pid file
// goes on naming it; one that greets is waited for however busy the
// machine, and one that never greets is given up in time however little a
// CPU quota lets it run. And a stop signal sent to the process the pid file
// names while the successor starts stops the daemon.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fd.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/cpu_quota.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// Replaces bin/zqclientd of the installation (through which every daemon,
// successors included, is started) by a script that runs `first` (shell
// lines, with the link's descriptor number in $link: empty for the first
// daemon), then the daemon of this build. Without `keep_link` the daemon
// runs as a build that does not know the hand-over link would: without the
// variable ZQCLIENTD_HANDOVER_FD, but with the link's descriptor inherited
// and kept open.
void InstallStandIn(const Clientd& d, const std::string& first, bool keep_link) {
  const std::string path = d.dir().sub("bin/zqclientd");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(WriteFile(path, "#!/bin/bash\nlink=${ZQCLIENTD_HANDOVER_FD:-}\n" + first + "\n" +
                                  (keep_link ? "" : "unset ZQCLIENTD_HANDOVER_FD\n") + "exec -a \"$0\" " +
                                  ClientdBinary() + " \"$@\"\n"));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}
void InstallSuccessorWithoutLink(const Clientd& d, const std::string& first = "") {
  InstallStandIn(d, first, false);
}

// The server as zqflood plays it: `count` conversations held back to back,
// each ended by the Disconnect, the next one's connection made during the
// pause and made again at once when it is closed before the "Connect"
// acknowledgement, for up to `limit` seconds per conversation.
std::vector<std::string> ConverseArgv(const Clientd& d, int count, int limit) {
  return {"/usr/bin/python3",
          std::string(ZQ_SOURCE_DIR) + "/testing/flood/zqflood",
          "converse",
          "--port",
          std::to_string(d.port()),
          "--count",
          std::to_string(count),
          "--disconnect",
          "--limit",
          std::to_string(limit),
          "--time-divisor",
          std::to_string(d.peer_time_divisor())};
}

// Holds `count` conversations as ConverseArgv's server, each but the last
// ended in a hand-over (the last one's successor is the daemon left), and
// waits until every successor has taken the notes of the server names over.
void ConverseThroughHandOvers(Clientd& d, const TempDir& work, int count) {
  Child server(ConverseArgv(d, count, 30), work.file("converse"));
  EXPECT_EQ(server.Wait(std::max(kChildSeconds, count * 40.0)), 0) << server.Out() << server.Err() << d.Log();
  EXPECT_EQ(Count(server.Out(), "open "), static_cast<size_t>(count)) << server.Out();
  EXPECT_TRUE(WaitUntil([&] {
    return Count(d.Log(), "took over the notes of the server names from the predecessor") >=
           static_cast<size_t>(count);
  })) << d.Log();
}

// Strangers flooding the control port: 100 connections held from 100
// addresses of 127.1.0.0/16 (none a configured server), another opened at
// once for every one the daemon closes; until the object goes.
class StrangersFlood {
 public:
  StrangersFlood(const Clientd& d, const TempDir& work)
      : flood_({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/testing/flood/zqflood", "hold", "--port",
                std::to_string(d.port()), "--first", "127.1.0.1", "--addresses", "100", "--connections",
                "100", "--kind", "held"},
               work.file("flood")) {}

 private:
  Child flood_;
};

// The server's conversations beside the hand-overs: with the daemon's own
// time limits scaled down as in the other tests, or (with a flood of
// strangers) at the real ones, the pause after the Disconnect included.
struct ConversationsCase {
  const char* what;
  bool strangers;
  int conversations;
};
const ConversationsCase kConversationsCases[] = {
    {"no strangers", false, 12},
    {"a flood of strangers", true, 4},
};

ClientdOptions ConversationsOptions(bool strangers) {
  ClientdOptions o;
  o.log_level = 3;
  if (strangers) o.time_divisor = 1;
  return o;
}

// Every successor started without the link (as by a rollback to a build
// that does not know it): conversations held back to back by the server,
// each ended by the Disconnect, are all served, also while strangers flood
// the control port. The server's next connection, made during the
// Disconnect pause, is held by the ending daemon and closed once its
// successor waits for connections on the control port without a greeting
// (what /proc shows: a successor that greets does so before that wait; one
// that refuses strangers all the while is not waited for because it keeps
// moving); the server (zqflood converse) opens it again at once, as it does
// for any connection closed before the "Connect" acknowledgement, for up to
// 20 seconds per conversation. Meanwhile no predecessor accepts beside its
// successor and each ends within its bound: never more than a predecessor,
// the successor's short-lived parent and the successor run at once, and one
// daemon is left.
TEST(ClientdHandOver, SuccessorWithoutTheLinkServesEveryConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  for (const ConversationsCase& c : kConversationsCases) {
    SCOPED_TRACE(c.what);
    Clientd d(ConversationsOptions(c.strangers));
    InstallSuccessorWithoutLink(d);
    ASSERT_TRUE(d.StartStandalone());
    TempDir work("nolink");
    std::unique_ptr<StrangersFlood> flood;
    if (c.strangers) {
      flood = std::make_unique<StrangersFlood>(d, work);
      ASSERT_TRUE(d.WaitLog("not a configured server")) << d.Log();
    }
    LiveDaemonCount count(d);
    Child server(ConverseArgv(d, c.conversations, 20), work.file("converse"));
    EXPECT_EQ(server.Wait(std::max(kChildSeconds, c.conversations * 30.0)), 0)
        << server.Out() << server.Err() << d.Log();
    flood.reset();
    const std::string out = server.Out();
    EXPECT_EQ(Count(out, "open "), static_cast<size_t>(c.conversations)) << out;
    EXPECT_EQ(Count(out, "lost"), 0u) << out;
    EXPECT_TRUE(WaitUntil([&] { return LiveDaemons(d) == 1; })) << LiveDaemons(d) << "\n" << d.Log();
    EXPECT_LE(count.most(), 3u);
    // Each daemon that handed over found its successor waiting for
    // connections without a greeting, before its patience ran out.
    const std::string log = d.Log();
    EXPECT_GE(
        Count(log, "waits for connections on the control port without a greeting over the hand-over link"),
        static_cast<size_t>(c.conversations - 1))
        << log;
    EXPECT_EQ(Count(log, "did not greet over the hand-over link in time"), 0u) << log;
  }
}

// A successor slow to greet, as on a busy machine, where it runs or waits
// for a processor from its exec on: each successor spins for 3 seconds
// before its greeting, longer than the predecessor's patience for a
// successor that shows no sign of moving on, also while strangers flood
// the control port (they wait in its queue meanwhile: neither daemon
// accepts). The predecessor waits for it all the same, and the hand-over
// is whole: the successor takes over the notes of the refusals and of the
// server names, and the connection the server made during the Disconnect
// pause, which the predecessor held.
TEST(ClientdHandOver, SuccessorSlowToGreetTakesTheWholeHandOver) {
  ZQ_CLIENTD_TEST_TIMING();
  for (const bool strangers : {false, true}) {
    SCOPED_TRACE(strangers ? "a flood of strangers" : "no strangers");
    Clientd d(ConversationsOptions(strangers));
    InstallStandIn(d,
                   "if [ -n \"$link\" ]; then\n"
                   "  end=$(( ${EPOCHREALTIME//[!0-9]/} + 3000000 ))\n"
                   "  while [ ${EPOCHREALTIME//[!0-9]/} -lt $end ]; do :; done\n"
                   "fi",
                   true);
    ASSERT_TRUE(d.StartStandalone());
    TempDir work("slowgreet");
    std::unique_ptr<StrangersFlood> flood;
    if (strangers) {
      flood = std::make_unique<StrangersFlood>(d, work);
      ASSERT_TRUE(d.WaitLog("not a configured server")) << d.Log();
    }
    const int conversations = 3;
    ConverseThroughHandOvers(d, work, conversations);
    flood.reset();
    const std::string log = d.Log();
    EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;
    EXPECT_EQ(Count(log, "did not greet"), 0u) << log;
    EXPECT_EQ(Count(log, "nothing taken over"), 0u) << log;
    EXPECT_GE(Count(log, "took over the notes of the refusals logged by the predecessor"),
              static_cast<size_t>(conversations))
        << log;
    EXPECT_GE(Count(log, "the next conversation begins with the connection the predecessor held"),
              static_cast<size_t>(conversations - 1))
        << log;
  }
}

// For each hand-over in the log: the seconds from the predecessor's
// "Starting over" to the greeting (the predecessor's watch of the port
// begins) and to the successor's taking over, one line each.
std::string HandOverTimes(const std::string& log) {
  std::vector<double> started, greeted, taken;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Starting over") != std::string::npos) started.push_back(LogLineSeconds(line));
    if (line.find("watching the control port until the successor") != std::string::npos)
      greeted.push_back(LogLineSeconds(line));
    if (line.find("took over the notes of the server names") != std::string::npos)
      taken.push_back(LogLineSeconds(line));
  }
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(3);
  for (size_t i = 0; i < started.size() && i < greeted.size() && i < taken.size(); ++i)
    out << "  hand-over " << i + 1 << ": greeted after " << greeted[i] - started[i] << " s, taken over after "
        << taken[i] - started[i] << " s\n";
  return out.str();
}

// Processes that spin, three for every processor this process may run on,
// until the object goes: the load of a busy machine.
class BusyLoops {
 public:
  BusyLoops() {
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (int i = 0; i < 3 * processors; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (;;) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A successor that greets on a machine kept busy by three busy loops per
// processor is waited for through its whole start: each hand-over is whole
// (the notes of the refusals and of the server names, and the connection
// held), none given up. The daemon runs with the tests' time divisor, which
// shortens the bound of a wait in real time the most.
TEST(ClientdHandOver, GreetingSuccessorOnABusyMachineIsNeverGivenUp) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.log_level = 3;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  BusyLoops busy;
  TempDir work("busy");
  const int conversations = 3;
  ConverseThroughHandOvers(d, work, conversations);
  const std::string log = d.Log();
  EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;
  EXPECT_EQ(Count(log, "nothing taken over"), 0u) << log;
  EXPECT_GE(Count(log, "the next conversation begins with the connection the predecessor held"),
            static_cast<size_t>(conversations - 1))
      << log;
  std::cout << "beside " << busy.count() << " busy loops:\n" << HandOverTimes(log);
}

// A successor that never greets and spins in a control group whose CPU quota
// lets it run a tenth of a processor: always runnable, it shows a sign of
// moving on at every look, and most of its time the quota holds it back,
// which the kernel counts as a wait for a processor. Its predecessor gives
// up on it: the quota's hold counts as the successor's own time (the wait
// runs out after 30 seconds of it, as for a successor that spins freely),
// and at the latest the bound of two minutes in real time ends the wait,
// whatever the machine's load.
TEST(ClientdHandOver, SuccessorHeldBackByACpuQuotaIsGivenUpInTime) {
  ZQ_CLIENTD_TEST_TIMING();
  CpuQuotaGroup group(10000, 100000);
  if (!group.ok()) GTEST_SKIP() << group.why();
  ClientdOptions o;
  o.log_level = 3;
  Clientd d(o);
  InstallStandIn(d,
                 "if [ -n \"$link\" ]; then\n"
                 "  echo $$ > " +
                     group.procs() +
                     "\n"
                     "  while :; do :; done\n"
                     "fi",
                 true);
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  // The successor as its start announced it (the pid file names it only
  // once the predecessor gives up on its greeting).
  ASSERT_TRUE(WaitUntil([&] { return !d.Successors().empty(); })) << d.Output() << d.Log();
  const pid_t successor = d.Successors().front();
  const auto started = std::chrono::steady_clock::now();
  // Above the bound in real time; below the minutes the predecessor waited
  // without it.
  const bool ended = WaitUntil(
      [&] {
        const char state = ProcessState(first);
        return state == 'Z' || state == 0;
      },
      150);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(ended) << "the predecessor still waits " << seconds << " s after its successor started\n"
                     << d.Log();
  EXPECT_NE(d.Log().find("did not greet over the hand-over link in time"), std::string::npos) << d.Log();
  // The successor spun in the group, held back by its quota.
  const std::vector<pid_t> members = group.Members();
  EXPECT_NE(std::find(members.begin(), members.end(), successor), members.end());
  EXPECT_GT(group.ThrottledUs(), 0);
  EXPECT_EQ(d.PidFromFile(), successor);
  std::cout << "the predecessor ended " << seconds << " s after its successor started\n";
}

// A successor that sends what is no hand-over message over the link (as a
// first message, or after its greeting), and one that greets but never asks
// for the hand-over, take nothing over: the predecessor ends (at once, or
// when the ask has not come within its bound of seconds), the pid file names
// the successor, which lives and serves the next conversation.
TEST(ClientdHandOver, SuccessorThatDoesNotAskEndsTheWatch) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    std::vector<std::string> messages;  // in hex, one packet each
    const char* logged;
  };
  const Case cases[] = {
      {"bytes that are no message", {"6a756e6b"}, "sent no hand-over message (4 bytes)"},
      {"another marker", {"5a51483200000001"}, "sent no hand-over message (8 bytes)"},
      {"a message too long", {"5a5148310000000100"}, "sent no hand-over message (9 bytes)"},
      {"the greeting, then a message of another kind",
       {"5a51483100000002", "5a51483100000007"},
       "sent no hand-over message (8 bytes)"},
      {"the greeting, then nothing", {"5a51483100000002"}, "did not ask for the hand-over in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clientd d;
    std::string send =
        "if [ -n \"$link\" ]; then /usr/bin/python3 -c 'import os, sys\n"
        "for m in sys.argv[2:]: os.write(int(sys.argv[1]), bytes.fromhex(m))\n' \"$link\"";
    for (const std::string& m : c.messages) send += " " + m;
    send += "; fi";
    InstallSuccessorWithoutLink(d, send);
    ASSERT_TRUE(d.StartStandalone());
    const pid_t first = d.WaitPid();
    ASSERT_GT(first, 0);
    PeerRun r = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
    const pid_t second = d.WaitPid(first);
    ASSERT_GT(second, 0) << d.Log();
    EXPECT_TRUE(WaitEnded(first)) << "the predecessor watches on\n" << d.Log();
    EXPECT_TRUE(d.WaitLog(c.logged)) << d.Log();
    EXPECT_EQ(d.PidFromFile(), second);
    EXPECT_EQ(kill(second, 0), 0);
    PeerRun next = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
    EXPECT_NE(next.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << next.out;
  }
}

// A signal set of the process as /proc shows it ("SigBlk", "SigIgn"): bit
// n - 1 for signal n; 0 when it cannot be read.
uint64_t SignalSet(pid_t pid, const std::string& name) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + name + ":");
  return at == std::string::npos ? 0 : strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}
constexpr uint64_t Bit(int signo) { return uint64_t{1} << (signo - 1); }

// The successor starts with the signal mask and the ignored signals the
// daemon was started with, not with what the daemon blocked while it
// handed over (its stop signals): started with SIGUSR2 blocked and SIGHUP
// ignored (as under nohup), the daemon and its successor block SIGUSR2
// alone and ignore SIGHUP.
TEST(ClientdHandOver, SuccessorStartsWithTheSignalsTheDaemonWasStartedWith) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.launcher = {"/usr/bin/python3", "-c",
                "import os, signal, sys\n"
                "signal.signal(signal.SIGHUP, signal.SIG_IGN)\n"
                "signal.pthread_sigmask(signal.SIG_SETMASK, {signal.SIGUSR2})\n"
                "os.execv(sys.argv[1], sys.argv[1:])\n"};
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(WaitUntil([&] { return SignalSet(first, "SigBlk") == Bit(SIGUSR2); }))
      << std::hex << SignalSet(first, "SigBlk");
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  const pid_t second = d.WaitPid(first);
  ASSERT_GT(second, 0) << d.Log();
  ASSERT_TRUE(WaitEnded(first)) << d.Log();
  EXPECT_TRUE(WaitUntil([&] { return SignalSet(second, "SigBlk") == Bit(SIGUSR2); }))
      << std::hex << SignalSet(second, "SigBlk");
  EXPECT_NE(SignalSet(second, "SigIgn") & Bit(SIGHUP), 0u) << std::hex << SignalSet(second, "SigIgn");
  // The successor stops as the daemon does.
  ASSERT_EQ(kill(second, SIGTERM), 0);
  EXPECT_TRUE(WaitEnded(second));
}

// Waits without a pause until the daemon has forked (the parent of its
// successor shows in /proc): the start of its successor's start. The parent
// lives for moments only; a busy machine may run this process too seldom to
// see it, and then the successor's announcement ("Starting new zqclientd",
// made right after the fork) ends the wait a little later. False when
// neither came within a minute.
bool SeeTheFork(const Clientd& d, pid_t daemon) {
  const std::string children =
      "/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (unsigned looks = 1; std::chrono::steady_clock::now() < give_up; ++looks) {
    if (!ReadFile(children).empty()) return true;
    if (looks % 256 == 0 && !d.Successors().empty()) return true;
  }
  return false;
}

// Starts the daemon and a conversation that ends in a hand-over, and returns
// once the daemon has forked for its successor (SeeTheFork). *first: the
// daemon's process id; *peer: the conversation, which runs on.
void StartUntilTheFork(Clientd& d, pid_t* first, std::unique_ptr<Child>* peer) {
  ASSERT_TRUE(d.StartStandalone());
  *first = d.WaitPid();
  ASSERT_GT(*first, 0);
  *peer = d.StartPeer({"request 62", "disconnect"});
  ASSERT_TRUE(SeeTheFork(d, *first)) << d.Log();
}

// kill -TERM $(cat zqclientd.pid) at moments spread over the start of the
// successor, from the fork of the successor's parent to a little after the
// pid file has come to name the successor (how long that takes is measured
// first, through a hand-over without a signal): each time the daemon stops.
// Neither the predecessor nor the successor runs on (a signal that comes
// before the successor's exec kills its start), the port can be bound
// again, the pid file is gone (unless the signal came so late that it ended
// a successor which had taken over, as it ends any daemon), and no temporary
// file of either is left in the logs folder.
TEST(ClientdHandOver, StopSignalWhileTheSuccessorStartsStopsTheDaemon) {
  ZQ_CLIENTD_TEST_TIMING();
  constexpr int kTries = 12;
  std::chrono::microseconds window{};
  {
    Clientd d;
    pid_t first = 0;
    std::unique_ptr<Child> peer;
    ASSERT_NO_FATAL_FAILURE(StartUntilTheFork(d, &first, &peer));
    const auto forked = std::chrono::steady_clock::now();
    const auto give_up = forked + std::chrono::seconds(60);
    while (d.PidFromFile() == first && std::chrono::steady_clock::now() < give_up) {
    }
    window = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - forked);
    ASSERT_NE(d.PidFromFile(), first) << d.Log();
  }
  int predecessor_named = 0;
  // The window was measured once, on a machine whose load comes and goes:
  // while fewer than a third of kTries signals have reached the predecessor,
  // another round follows over half the window (three rounds at most).
  for (int i = 0; i < kTries || (predecessor_named < kTries / 3 && i < 3 * kTries); ++i) {
    if (i > 0 && i % kTries == 0) window /= 2;
    SCOPED_TRACE("try " + std::to_string(i) + " of a start window of " + std::to_string(window.count()) +
                 " microseconds");
    Clientd d;
    pid_t first = 0;
    std::unique_ptr<Child> peer;
    ASSERT_NO_FATAL_FAILURE(StartUntilTheFork(d, &first, &peer));
    std::this_thread::sleep_for(window * (i % kTries) / (kTries - 2));
    const pid_t named = d.PidFromFile();
    ASSERT_GT(named, 0);
    ASSERT_EQ(kill(named, SIGTERM), 0);
    predecessor_named += named == first;
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(first) == 'Z' || ProcessState(first) == 0; }))
        << "the predecessor runs on\n"
        << d.Log();
    // A signal that came before the successor's exec killed its start, which
    // may not have come as far as its announcement: then no successor ran.
    const std::vector<pid_t> successors = d.Successors();
    EXPECT_LE(successors.size(), 1u) << d.Output();
    const pid_t successor = successors.empty() ? 0 : successors.front();
    EXPECT_TRUE(WaitUntil([&] { return LiveDaemons(d) == 0; })) << "a daemon runs on\n" << d.Log();
    EXPECT_TRUE(WaitUntil([&] { return PortBindable(d.port()); }));
    // A successor that had taken over already is a daemon ended by a signal
    // like any other: it leaves the pid file behind.
    const bool took_over = successor > 0 && d.Log().find("the successor " + std::to_string(successor) +
                                                         " took over") != std::string::npos;
    if (named == first || !took_over) {
      EXPECT_TRUE(WaitUntil([&] { return !PathExists(d.pid_file()); })) << ReadFile(d.pid_file());
    }
    // Neither leaves a temporary file behind.
    EXPECT_EQ(DirectoryNames(d.log_dir(), true), std::vector<std::string>{});
  }
  // Else the test showed little.
  EXPECT_GE(predecessor_named, kTries / 3);
}

}  // namespace
}  // namespace zqtest
