// Support for the tests of a stand-alone zqclientd whose configured server is
// given by name: the peer's step that holds a conversation open, what became
// of a connection (greeted or closed), a name that moves, a stream of
// strangers, and the times of the daemon's log lines, by which the look-ups
// of the names are checked against their rule.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fd.h"
#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {

// A script for the peer's run step: creates `done`, then waits until `go`
// exists.
inline std::string Handshake(const std::string& done, const std::string& go) {
  return "run /bin/sh -c 'touch " + done + "; while [ ! -e " + go + " ]; do sleep 0.01; done'";
}

// The milliseconds since the epoch at which the line that holds the offset
// `at` of the log was logged ("%F %T.mmm +hhmm ..."); -1 for npos or a line
// without that stamp.
inline int64_t LineLoggedAt(const std::string& log, size_t at) {
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  tm when{};
  int ms = 0;
  char sign = '+';
  int zone_h = 0, zone_m = 0;
  if (sscanf(log.c_str() + (line == std::string::npos ? 0 : line + 1), "%d-%d-%d %d:%d:%d.%d %c%2d%2d",
             &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &ms,
             &sign, &zone_h, &zone_m) != 10)
    return -1;
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  const int64_t zone_s = (sign == '-' ? -1 : 1) * (zone_h * 3600 + zone_m * 60);
  return (static_cast<int64_t>(timegm(&when)) - zone_s) * 1000 + ms;
}

// The milliseconds since the epoch at which the first log line that holds
// `text` at or after `from` was logged; -1 when there is none.
inline int64_t LoggedAt(const std::string& log, const std::string& text, size_t from = 0) {
  return LineLoggedAt(log, log.find(text, from));
}

// Milliseconds since the epoch now, by the clock of the log lines.
inline int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When each look-up of the configured server `key` began, as the lines that
// begin them show it (level 4), in the order of time (the daemons' logs one
// after another, a predecessor's and its successor's).
inline std::vector<int64_t> LookUpsBegun(const std::string& log, const std::string& key) {
  const std::string asking = "asking the resolver for " + key + "\n";
  std::vector<int64_t> times;
  for (size_t at = log.find(asking); at != std::string::npos; at = log.find(asking, at + 1))
    times.push_back(LineLoggedAt(log, at));
  std::sort(times.begin(), times.end());
  return times;
}

// A look-up of the configured server `key` begins a second or more after
// the one before began, in each daemon and across the hand-over (the notes
// give the time of the last look-up). The gap is the daemons' own rule, as
// the lines that begin the look-ups show it, so it holds on a busy machine
// too; the tolerance covers the rounding of the log's milliseconds.
inline void ExpectASecondBetweenLookUps(const std::string& log, const std::string& key) {
  const std::vector<int64_t> times = LookUpsBegun(log, key);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 990) << key << ": look-ups " << i << " and " << i + 1 << "\n" << log;
}

// The name of the server whose address moves, from the server's address
// (kServerAddress) to this one, of the same host.
inline constexpr char kMovingName[] = "zq-moving-server.example";
inline constexpr char kNewAddress[] = "192.0.2.3";

// A daemon whose server (on its own host) is given by kMovingName, logging
// at level 4, with the time divisor.
inline ClientdOptions MovingServerOptions(int time_divisor) {
  ClientdOptions o;
  o.server_host = true;
  o.server = kMovingName;
  o.log_level = 4;
  o.time_divisor = time_divisor;
  return o;
}

// How the answer for the server's name changes.
enum class Change { kMoved, kNoSuchName, kNoAddress };

// The answer for `name` changes now: to kNewAddress, to a name that does not
// exist, or to one without an address, each given `delay_ms` after it is
// asked.
inline void ChangeTheAnswer(SilentNameServers& dns, Change change, const char* name = kMovingName,
                            int delay_ms = 0) {
  switch (change) {
    case Change::kMoved:
      dns.SetAnswer(name, kNewAddress, delay_ms);
      break;
    case Change::kNoSuchName:
      dns.SetNoSuchName(name, delay_ms);
      break;
    case Change::kNoAddress:
      dns.SetNoAddress(name, delay_ms);
      break;
  }
}

inline const char* ChangeName(Change change) {
  switch (change) {
    case Change::kMoved:
      return "moved";
    case Change::kNoSuchName:
      return "does not exist";
    case Change::kNoAddress:
      return "no address";
  }
  return "";
}

// The configured names of a row of a table of moments: the server's own
// first (kMovingName, answered with kServerAddress `delay_ms` after it is
// asked), then (eight) two that are never answered, three answered 1.9
// seconds after they are asked (other addresses) and two that do not exist.
inline std::vector<std::string> RowNames(SilentNameServers& dns, int count, int delay_ms = 0) {
  std::vector<std::string> names = {kMovingName};
  dns.SetAnswer(kMovingName, kServerAddress, delay_ms);
  const char* const kinds[] = {"silent", "silent", "slow", "slow", "gone", "gone", "slow"};
  for (int i = 1; i < count; ++i) {
    const std::string kind = kinds[i - 1];
    names.push_back("zq-" + kind + "-" + std::to_string(i + 1) + ".example");
    if (kind == "slow") dns.SetAnswer(names.back(), "192.0.2." + std::to_string(120 + i), 1900);
    if (kind == "gone") dns.SetNoSuchName(names.back(), 0);
  }
  return names;
}

// The [Server Information] section that names the servers Server1, Server2,
// ... in their order.
inline std::string ServerSection(const std::vector<std::string>& names) {
  std::string section = "[Server Information]\n";
  for (size_t i = 0; i < names.size(); ++i)
    section += "Server" + std::to_string(i + 1) + "=" + names[i] + "\n";
  return section;
}

// The daemon of a row of a table of moments: its configured servers the
// names (ServerSection), the lines that begin the look-ups logged, and the
// protocol's times unscaled: the pause of 2 seconds, which the look-ups'
// second and limit meet in real time.
inline ClientdOptions RowOptions(const std::vector<std::string>& names) {
  ClientdOptions o;
  o.server_host = true;
  o.configured_server = false;
  o.extra_sections = ServerSection(names);
  o.log_level = 4;
  o.time_divisor = 1;
  return o;
}

// Opens the server's conversation with the daemon `d` of a row, held open
// until the test creates the file `go` of `work`; its peer into *peer, and
// into *opened when the answer that let it open (Server1, kMovingName,
// looked up) was logged (ms since the epoch). Asserts as it goes (call it
// through ASSERT_NO_FATAL_FAILURE).
inline void OpenRowConversation(Clientd& d, const TempDir& work, std::string* go,
                                std::unique_ptr<Child>* peer, int64_t* opened) {
  const std::string open = work.file("open");
  *go = work.file("go");
  *peer = d.StartPeer({"request 62", Handshake(open, *go), "disconnect"});
  Child& p = **peer;
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << p.Out() << p.Err() << d.Log();
  const std::string own = std::string("configured server Server1=") + kMovingName + " looked up in";
  const std::string opening = d.Log();
  *opened = LineLoggedAt(opening, opening.rfind(own));
  ASSERT_GT(*opened, 0) << opening;
}

// Sleeps until the wall clock (of the log lines) reads `ms` since the epoch.
inline void SleepUntilWallMs(int64_t ms) {
  const int64_t left = ms - WallMs();
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

// The offset of the first occurrence of `text` at or after `from` (npos
// when `from` is npos or there is none).
inline size_t FindFrom(const std::string& log, const std::string& text, size_t from) {
  return from == std::string::npos ? std::string::npos : log.find(text, from);
}

// The hand-over after the pause that follows the Disconnect (the first in
// the log) waits for no stranger's look-up: from the end of the pause (the
// session loop's last line) to the successor's start nothing but the
// look-ups of the server's own connections (which the predecessor names
// when it waits for them, kServerAddress or kNewAddress) holds the
// predecessor. *hand_over: the milliseconds from the end of the pause to the
// successor's start; *waited: those the predecessor waited for the
// server's look-ups.
inline void ExpectTheHandOverWaitsForTheServerAlone(const std::string& log, int64_t* hand_over,
                                                    int64_t* waited) {
  *hand_over = -1;
  *waited = 0;
  const size_t pause = log.find("DISCONNECT_function");
  const size_t loop_end = FindFrom(log, "Main_Listen State:", pause);
  const size_t start = FindFrom(log, "Starting over", loop_end);
  ASSERT_NE(start, std::string::npos) << log;
  const std::string settle = "ListenerWatchSettle: the hand-over waits for ";
  for (size_t at = FindFrom(log, settle, loop_end); at != std::string::npos && at < start;
       at = log.find(settle, at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.find(kServerAddress) != std::string::npos || line.find(kNewAddress) != std::string::npos)
        << "the hand-over waits for a stranger: " << line;
    int64_t ms = 0;
    const size_t took = line.rfind(": waited ");
    if (took != std::string::npos) ms = atoll(line.c_str() + took + 9);
    *waited += ms;
  }
  *hand_over = LineLoggedAt(log, start) - LineLoggedAt(log, loop_end);
  // (Milliseconds on a quiet machine; a stranger's look-up held it a second
  // and more.)
  EXPECT_LT(*hand_over - *waited, 500) << "ms from the end of the pause to the successor's start\n" << log;
  EXPECT_LE(*waited, 2 * kLookupLimitMs) << log;
}

// Each of the `count` configured servers (Server1, Server2, ...) is asked
// once a second at most (ExpectASecondBetweenLookUps); the closest two
// look-ups of one name, in milliseconds (INT64_MAX: none asked twice).
inline int64_t ExpectEachNameAskedOnceASecond(const std::string& log, size_t count) {
  int64_t closest = INT64_MAX;
  for (size_t i = 1; i <= count; ++i) {
    const std::string key = "Server" + std::to_string(i);
    SCOPED_TRACE(key);
    ExpectASecondBetweenLookUps(log, key);
    const std::vector<int64_t> begun = LookUpsBegun(log, key);
    for (size_t k = 1; k < begun.size(); ++k) closest = std::min(closest, begun[k] - begun[k - 1]);
  }
  return closest;
}

// What became of a connection to the daemon within the seconds: the bytes
// the daemon sent first (more than 0: it was greeted, its conversation
// began), 0 when the daemon closed it without a byte, -1 when neither
// happened.
inline ssize_t GreetedOrClosed(int fd, double seconds) {
  ssize_t got = -1;
  WaitUntil(
      [&] {
        char buffer[64];
        const ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        got = r < 0 ? 0 : r;  // a reset: closed
        return true;
      },
      seconds);
  return got;
}

// Connections from 127.0.0.2 to the control port, one every `every_ms`, in a
// thread of its own until the object goes; each is left to the daemon, and
// closed by the test a second later at the latest. A connection is only
// begun (a handshake that a full queue holds up goes on meanwhile), so that
// the stream keeps its pace whatever the daemon does.
class StrangerStream {
 public:
  StrangerStream(int port, int every_ms) {
    thread_ = std::thread([this, port, every_ms] {
      std::vector<UniqueFd> open;
      while (!stop_) {
        open.push_back(BeginConnectFrom("127.0.0.2", port));
        ++made_;
        if (open.size() > static_cast<size_t>(1000 / every_ms)) open.erase(open.begin());
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    });
  }
  ~StrangerStream() {
    stop_ = true;
    thread_.join();
  }
  StrangerStream(const StrangerStream&) = delete;
  StrangerStream& operator=(const StrangerStream&) = delete;
  long made() const { return made_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> made_{0};
  std::thread thread_;
};

}  // namespace zqtest
