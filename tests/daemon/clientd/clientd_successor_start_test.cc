// zq-test-nsrun
// A successor that cannot be started does not end a stand-alone zqclientd:
// a refused fork (the process limit of a control group, for the daemon's
// fork or for its successor's parent's), a failed exec (the program file
// gone, then back), a program that ends before its greeting, and a start
// held past its bound (the program's path on a file system that does not
// answer; the file system answering after the bound, or never). Each time
// the daemon keeps the port as between conversations (a stranger closed,
// the server's connection held across the failed starts), logs each failed
// start once, starts again after pauses that double, and the server's
// conversation is served once a start succeeds, by one daemon: no process
// of a start given up runs on, and the pid file names a live daemon
// throughout. A stop signal sent through the pid file while no successor
// runs ends the daemon by that signal and removes the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/connections.h"
#include "tests/support/control_group.h"
#include "tests/support/stalling_fs.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The bound of a successor's start in these tests (ZQ_TEST_START_LIMIT_MS;
// two minutes without it).
constexpr int kStartLimitMs = 3000;

ClientdOptions StartLimitOptions(int limit_ms = kStartLimitMs) {
  ClientdOptions o;
  o.environment.push_back("ZQ_TEST_START_LIMIT_MS=" + std::to_string(limit_ms));
  return o;
}

// A failed start as the daemon logged it.
struct FailedStart {
  std::string why;
  int pause = 0;   // the seconds of the pause before the next start (unscaled)
  double at = -1;  // the line's time (LogLineSeconds)
};

std::vector<FailedStart> FailedStarts(const std::string& log) {
  static const std::regex kLine("could not start a successor \\((.*)\\); trying again in ([0-9]+) seconds");
  std::vector<FailedStart> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kLine))
      found.push_back({m[1].str(), std::stoi(m[2].str()), LogLineSeconds(line)});
  }
  return found;
}

// One line per failed start, and the pauses double from a second up to a
// minute: each start comes no sooner than its pause (scaled by the tests'
// time divisor) after the line of the one before.
void ExpectPausesDouble(const std::vector<FailedStart>& failed) {
  int pause = 1;
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].pause, pause) << "failed start " << i + 1 << ": " << failed[i].why;
    if (i > 0) {
      // (The stamps are whole milliseconds.)
      EXPECT_GE(failed[i].at - failed[i - 1].at + 0.002,
                failed[i - 1].pause / static_cast<double>(kTimeDivisor))
          << "failed starts " << i << " and " << i + 1;
    }
    pause = std::min(2 * pause, 60);
  }
}

// The failed starts, one line each: the seconds from the first, the
// reason and the pause.
std::string Shown(const std::vector<FailedStart>& failed) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(3);
  for (const FailedStart& f : failed)
    out << "  +" << f.at - failed.front().at << " s: " << f.why << "; pause " << f.pause << " s\n";
  return out.str();
}

// A stranger's connection made now is closed by the daemon.
void ExpectStrangerRefused(const Clientd& d) {
  UniqueFd stranger = ConnectedFrom("127.1.0.9", d.port());
  ASSERT_TRUE(stranger.valid());
  EXPECT_TRUE(ClosedByPeer(stranger.get())) << d.Log();
}

constexpr char kHolding[] = "holding the connection of 127.0.0.1 for the next conversation";
constexpr char kTakenOver[] = "the next conversation begins with the connection the predecessor held";

// The server connects (the test peer: the version, then the Disconnect)
// and the daemon holds its connection for the next conversation; the peer
// runs on.
std::unique_ptr<Child> ServerHeld(Clientd& d) {
  const size_t before = Count(d.Log(), kHolding);
  std::unique_ptr<Child> server = d.StartPeer({"request 62", "disconnect"});
  EXPECT_TRUE(d.WaitLogMore(kHolding, before)) << d.Log();
  return server;
}

// The server's conversation on the connection held is served by the
// successor that took that connection over.
void ExpectServed(Clientd& d, Child* server, size_t taken_before) {
  EXPECT_EQ(server->Wait(), 0) << server->Out() << server->Err() << d.Log();
  EXPECT_NE(server->Out().find("76='9.1.0-2.20161130_2144'"), std::string::npos) << server->Out();
  EXPECT_TRUE(d.WaitLogMore(kTakenOver, taken_before)) << d.Log();
}

// Whether the process has ended by the signal, as its parent (this test
// process) would reap it; it is left to be reaped.
bool EndedBySignal(pid_t pid, int signo) {
  siginfo_t info{};
  if (!WaitUntil([&] {
        info = siginfo_t{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
      }))
    return false;
  return info.si_code == CLD_KILLED && info.si_status == signo;
}

// The conversation that ends in the start of a successor, on a daemon whose
// starts fail until `undo`: once `failures` have failed, the daemon serves
// the port as between conversations (a stranger is refused, the server's
// connection held) and the pid file names it; the server's connection
// stays held through a further failed start, and once `undo` lets the
// starts succeed, its conversation is served by the successor that took it
// over, and one daemon is left. Never more than the daemon, a successor's
// short-lived parent and the successor can run at once, and the pid file
// names a live daemon throughout. Every failed start is logged once, with
// `logged` in its reason, and the pauses double.
void ExpectServedAfterFailedStarts(Clientd& d, size_t failures, const std::string& logged,
                                   const std::function<void()>& undo) {
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  LiveDaemonCount count(d);
  PidFileSampler names(d);
  const size_t taken_before = Count(d.Log(), kTakenOver);
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(WaitUntil([&] { return FailedStarts(d.Log()).size() >= failures; })) << d.Log();
  EXPECT_EQ(d.PidFromFile(), first);
  ExpectStrangerRefused(d);
  std::unique_ptr<Child> server = ServerHeld(d);
  const size_t held_at = FailedStarts(d.Log()).size();
  ASSERT_TRUE(WaitUntil([&] { return FailedStarts(d.Log()).size() > held_at; })) << d.Log();
  undo();
  ExpectServed(d, server.get(), taken_before);
  EXPECT_TRUE(WaitUntil([&] { return LiveDaemons(d) == 1; })) << LiveDaemons(d) << "\n" << d.Log();
  EXPECT_LE(count.most(), 3u);
  names.StopAndExpectNoFault();
  const std::vector<FailedStart> failed = FailedStarts(d.Log());
  EXPECT_GT(failed.size(), failures);
  for (const FailedStart& f : failed) EXPECT_NE(f.why.find(logged), std::string::npos) << f.why;
  ExpectPausesDouble(failed);
  std::cout << Shown(failed);
}

// The daemon's fork refused, and the fork of its successor's parent: the
// daemon is put into a control group whose process limit lets no fork
// through, or one.
TEST(ClientdSuccessorStart, RefusedForkIsTriedAgainWhileTheServerIsHeld) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    int forks;  // the forks the limit lets through
    const char* logged;
  };
  const Case cases[] = {
      {"the daemon's fork refused", 0, "fork failed: Resource temporarily unavailable"},
      {"the fork of the successor's parent refused", 1,
       "its parent could not fork it: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlGroup pids("pids");
    if (!pids.ok()) GTEST_SKIP() << pids.why();
    Clientd d(StartLimitOptions());
    ASSERT_TRUE(d.StartStandalone());
    const pid_t first = d.WaitPid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(pids.Add(first));
    const long tasks = atol(pids.Get("pids.current").c_str());
    ASSERT_GT(tasks, 0);
    ASSERT_TRUE(pids.Set("pids.max", std::to_string(tasks + c.forks)));
    ExpectServedAfterFailedStarts(d, 3, c.logged, [&] { ASSERT_TRUE(pids.Set("pids.max", "max")); });
  }
}

// The program file gone (a package upgrade, say), then back; and a program
// that ends at once after its exec, before its greeting (one that fails as
// it loads), then the daemon again.
TEST(ClientdSuccessorStart, FailedExecIsTriedAgainUntilTheProgramIsBack) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    bool gone;        // else the program ends at once
    size_t failures;  // before the server connects (8: the pause has reached its minute)
    const char* logged;
  };
  const Case cases[] = {
      {"the program file gone", true, 8, "\" failed: No such file or directory"},
      {"a program that ends before its greeting", false, 3, "ended before its greeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clientd d(StartLimitOptions());
    ASSERT_TRUE(d.StartStandalone());
    const std::string program = d.dir().sub("bin/zqclientd");
    const std::string away = d.dir().sub("bin/zqclientd.away");
    ASSERT_EQ(rename(program.c_str(), away.c_str()), 0);
    if (!c.gone) {
      ASSERT_TRUE(WriteFile(program, "#!/bin/sh\nexit 127\n"));
      ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    ExpectServedAfterFailedStarts(d, c.failures, c.logged,
                                  [&] { ASSERT_EQ(rename(away.c_str(), program.c_str()), 0); });
    // The failed exec's own line, once per failed start.
    EXPECT_EQ(Count(d.Log(), "Could not exec"), c.gone ? FailedStarts(d.Log()).size() : 0u) << d.Log();
  }
}

// bin/zqclientd made a link to the daemon through a file system that stalls
// when told: the look-up in the successor's exec is held there.
void ProgramThroughStallingFs(const Clientd& d, const StallingFs& fs) {
  const std::string program = d.dir().sub("bin/zqclientd");
  ASSERT_EQ(unlink(program.c_str()), 0);
  ASSERT_EQ(symlink(fs.path().c_str(), program.c_str()), 0);
}

// The successor's exec held by the file system its program lies on: held
// past the start's bound, the start is killed (it never runs again, though
// the kernel keeps it until its look-up ends) and made anew, and the
// server's connection held meanwhile is served by the new one; the file
// system answering after the bound starts nothing (the start held ends),
// nor does its never answering. Answered within the bound, the start held
// is the successor.
struct HeldStart {
  const char* what;
  int limit_ms;     // the bound of a start
  bool past_bound;  // the file system answers after the bound, or never
  bool answered;
};

void ExpectHeldStartRow(const HeldStart& c) {
  Clientd d(StartLimitOptions(c.limit_ms));
  StallingFs fs("zqclientd", ClientdBinary());
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  ASSERT_NO_FATAL_FAILURE(ProgramThroughStallingFs(d, fs));
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  LiveDaemonCount count(d);
  PidFileSampler names(d);
  fs.HoldNext();
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  pid_t held = 0;
  ASSERT_TRUE(WaitUntil([&] { return (held = fs.HeldBy()) > 0; })) << d.Log();
  // While the start is held the daemon serves the port as between
  // conversations.
  ExpectStrangerRefused(d);
  std::unique_ptr<Child> server = ServerHeld(d);
  EXPECT_EQ(d.PidFromFile(), first);
  if (!c.past_bound) {
    fs.Release();
    ExpectServed(d, server.get(), 0);
    EXPECT_TRUE(d.WaitLog("the successor " + std::to_string(held) + " took over")) << d.Log();
    EXPECT_EQ(FailedStarts(d.Log()).size(), 0u) << d.Log();
  } else {
    ASSERT_TRUE(WaitUntil([&] { return !FailedStarts(d.Log()).empty(); })) << d.Log();
    EXPECT_NE(FailedStarts(d.Log()).front().why.find("the start of " + std::to_string(held) +
                                                     " had not reached its exec after 3 seconds; killed"),
              std::string::npos)
        << d.Log();
    std::cout << Shown(FailedStarts(d.Log()));
    // Killed while the file system holds it: it cannot run again.
    EXPECT_FALSE(CanRun(held));
    ExpectServed(d, server.get(), 0);
    if (c.answered) {
      fs.Release();
      EXPECT_TRUE(WaitEnded(held));
    } else {
      EXPECT_NE(ProcessState(held), 0);
      EXPECT_FALSE(CanRun(held));
    }
    // The next start waited for its end as long as a start's bound.
    EXPECT_NE(d.Log().find("the start given up has not ended"), std::string::npos) << d.Log();
    // It never ran as a daemon.
    EXPECT_EQ(d.Log().find("until the successor " + std::to_string(held) + " takes over"), std::string::npos)
        << d.Log();
  }
  EXPECT_TRUE(WaitUntil([&] { return LiveDaemons(d) == 1; })) << LiveDaemons(d) << "\n" << d.Log();
  EXPECT_LE(count.most(), 3u);
  names.StopAndExpectNoFault();
}

TEST(ClientdSuccessorStart, StartHeldPastItsBoundIsKilledAndTriedAgain) {
  ZQ_CLIENTD_TEST_TIMING();
  const HeldStart cases[] = {
      {"answered within the bound", 120 * 1000, false, true},
      {"answered after the bound", kStartLimitMs, true, true},
      {"never answered", kStartLimitMs, true, false},
  };
  for (const HeldStart& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectHeldStartRow(c);
  }
}

// kill -TERM $(cat zqclientd.pid) while no successor runs: in the pause
// between failed starts (the program gone), and during a start held by the
// file system of its program (within its bound of two minutes). The daemon
// ends by the signal at once, the pid file is removed, nothing of the start
// runs on and the port is free once the start held has ended.
void ExpectStopEndsTheDaemon(bool held_start) {
  Clientd d(StartLimitOptions(held_start ? 120 * 1000 : kStartLimitMs));
  std::unique_ptr<StallingFs> fs;
  if (held_start) {
    fs = std::make_unique<StallingFs>("zqclientd", ClientdBinary());
    if (!fs->ok()) GTEST_SKIP() << fs->why();
    ASSERT_NO_FATAL_FAILURE(ProgramThroughStallingFs(d, *fs));
  }
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  pid_t held = 0;
  if (held_start) {
    fs->HoldNext();
  } else {
    ASSERT_EQ(unlink(d.dir().sub("bin/zqclientd").c_str()), 0);
  }
  PeerRun r = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  if (held_start) {
    ASSERT_TRUE(WaitUntil([&] { return (held = fs->HeldBy()) > 0; })) << d.Log();
  } else {
    ASSERT_TRUE(WaitUntil([&] { return FailedStarts(d.Log()).size() >= 2; })) << d.Log();
  }
  ASSERT_EQ(d.PidFromFile(), first);
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_TRUE(EndedBySignal(first, SIGTERM)) << d.Log();
  EXPECT_TRUE(d.WaitLog("signal 15 came while no successor runs; ending by it")) << d.Log();
  EXPECT_FALSE(PathExists(d.pid_file())) << ReadFile(d.pid_file());
  if (held_start) {
    EXPECT_FALSE(CanRun(held));
    EXPECT_EQ(FailedStarts(d.Log()).size(), 0u) << d.Log();
    fs->Release();
    EXPECT_TRUE(WaitEnded(held));
  }
  EXPECT_TRUE(WaitUntil([&] { return LiveDaemons(d) == 0; })) << d.Log();
  EXPECT_TRUE(WaitUntil([&] { return PortBindable(d.port()); }));
}

TEST(ClientdSuccessorStart, StopSignalWhileNoSuccessorRunsEndsTheDaemon) {
  ZQ_CLIENTD_TEST_TIMING();
  for (const bool held_start : {false, true}) {
    SCOPED_TRACE(held_start ? "during a start held" : "between failed starts");
    ExpectStopEndsTheDaemon(held_start);
  }
}

}  // namespace
}  // namespace zqtest
