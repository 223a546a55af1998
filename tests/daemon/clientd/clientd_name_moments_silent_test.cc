// zq-test-nsrun
// A stand-alone zqclientd whose server is given by name, and the name server
// silent for a while: the name's look-up goes unanswered, so its last
// address (the server's old address) stands without a look-up for the
// 30-second pause that follows, and the server's conversation opens on it.
// Meanwhile the name server comes back with another answer (the name moved
// to another address of the server's host, or no such name), given at once
// or 1.5 seconds after it is asked. The pause ends at moments across the
// conversation's last second and the pause after its Disconnect; the old
// address connects just after the Disconnect (held for the next
// conversation while the pause lasts), or only once the successor has taken
// over; a stranger's connection after the pause's end makes the daemon ask
// the name, and its slow look-up may still be on its way when the
// predecessor hands over. What admitted the old address without a look-up
// admits it only while that stands: once the pause ends, the connection
// held waits for the answer of the look-up that begins then; and a look-up
// cut by the hand-over is no unanswered look-up (which would let the old
// address stand 30 seconds more in the successor): the successor asks the
// name. The server's first try from its new address comes once the pause
// has ended (within it, an address the last answer does not give is
// refused), soon after, or only once the old address is closed (so that no
// look-up of another connection's sees the change). Whatever the moment,
// the old address is never greeted, the server at its new address is let in
// on its first try, and the name is asked once a second at most.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/server_names.h"
#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/name_moves_support.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// One row: the moments in seconds.
struct SilentMoment {
  double pause_end;       // the name's pause ends this long after the Disconnect's answer (below 0:
                          // in the conversation's last second)
  double old_at;          // the old address connects this long after the Disconnect's answer (below
                          // 0: once the successor has taken over)
  double stranger_after;  // a stranger's connection this long after the later of the pause's end
                          // and the Disconnect (below 0: none)
  double new_after;       // the server's first try from its new address this long after the later
                          // of the pause's end and the Disconnect (kMoved; below 0: once the old
                          // address is closed, or greeted)
  int delay_ms;           // the name server's answers, once it answers again, come this long after
                          // they are asked
  Change change;
};

// On e40f186 the old address was greeted in 7 rows of 10: all but 1 and 2
// (the pause ended before it came) and 6 (a look-up for a stranger and for
// the server's new address judged it again). The successor's last
// addresses stood 30 seconds more in rows 9 and 10.
const SilentMoment kSilentMoments[] = {
    {-0.8, 0.1, -1, -1, 0, Change::kMoved},          // 1
    {-0.3, 0.0, 0.1, 0, 1500, Change::kNoSuchName},  // 2
    {0.2, 0.0, -1, -1, 0, Change::kMoved},           // 3
    {0.5, 0.1, -1, -1, 1500, Change::kMoved},        // 4
    {0.9, 0.0, -1, 0, 0, Change::kNoAddress},        // 5
    {1.2, 0.2, 0.2, 0.3, 0, Change::kMoved},         // 6
    {1.6, 0.0, -1, -1, 1500, Change::kMoved},        // 7
    {1.9, 0.1, -1, 0, 0, Change::kNoSuchName},       // 8
    {1.6, -1, 0.05, -1, 1500, Change::kMoved},       // 9
    {1.8, -1, 0.05, 0, 1500, Change::kNoSuchName},   // 10
};
constexpr int kRows = sizeof kSilentMoments / sizeof kSilentMoments[0];
// Each row waits out the name's pause: one row a test, side by side.
constexpr int kShards = kRows;

void RunSilentMoment(int row) {
  const SilentMoment& m = kSilentMoments[row];
  char title[256];
  snprintf(
      title, sizeof title,
      "row %d: the pause ends at %+.1f s, old address %s, stranger %s, new %+.1f, %s, answers after %d ms",
      row + 1, m.pause_end,
      m.old_at < 0 ? "after the hand-over" : ("+" + std::to_string(m.old_at) + " s").c_str(),
      m.stranger_after < 0 ? "none" : ("+" + std::to_string(m.stranger_after) + " s").c_str(), m.new_after,
      ChangeName(m.change), m.delay_ms);
  SCOPED_TRACE(title);
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer(kMovingName, kServerAddress, 0);
  Clientd d(MovingServerOptions(1));  // the pause of 2 seconds, in real time as the name's 30
  TempDir work("silentmoments");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const std::string key = "configured server Server1=" + std::string(kMovingName);

  // A stranger makes the daemon ask the name (answered: the old address),
  // and another, a second later, once the name server has fallen silent
  // (no answer: the old address stands for the pause).
  UniqueFd first = BeginConnectFrom("127.0.0.3", d.port());
  ASSERT_TRUE(d.WaitLog(key + " looked up in")) << d.Log();
  const int64_t answered = LoggedAt(d.Log(), key + " looked up in");
  dns.Silence(kMovingName);
  SleepUntilWallMs(answered + kNameAskedOnceInMs + 100);
  UniqueFd second = BeginConnectFrom("127.0.0.3", d.port());
  ASSERT_TRUE(d.WaitLog(key + ": no answer from the resolver")) << d.Log();
  const std::vector<int64_t> asked = LookUpsBegun(d.Log(), "Server1");
  ASSERT_EQ(asked.size(), 2u) << d.Log();
  const int64_t pause_end = asked.back() + kUnansweredNamePauseMs;
  ChangeTheAnswer(dns, m.change, kMovingName, m.delay_ms);

  // The server's conversation, admitted by the address that stands, ends at
  // the planned moment.
  const std::string open = work.file("open"), go = work.file("go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", Handshake(open, go), "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << peer->Out() << peer->Err() << d.Log();
  const int64_t planned = pause_end - static_cast<int64_t>(m.pause_end * 1000);
  ASSERT_GT(planned, WallMs()) << "the conversation opened too late for the row";
  SleepUntilWallMs(planned);
  const size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  ASSERT_TRUE(WriteFile(go, ""));
  ASSERT_TRUE(d.WaitLogMore("DISCONNECT_function", disconnects)) << d.Log();
  const int64_t disconnect = LoggedAt(d.Log(), "DISCONNECT_function");
  ASSERT_GT(disconnect, 0);

  enum Kind { kOld, kStranger, kNew };
  struct Step {
    int64_t at;  // ms since the epoch
    Kind kind;
  };
  const int64_t later = std::max(pause_end, disconnect);
  std::vector<Step> steps;
  if (m.old_at >= 0) steps.push_back({disconnect + static_cast<int64_t>(m.old_at * 1000), kOld});
  if (m.stranger_after >= 0)
    steps.push_back({later + static_cast<int64_t>(m.stranger_after * 1000), kStranger});
  if (m.change == Change::kMoved && m.new_after >= 0)
    steps.push_back({later + static_cast<int64_t>(m.new_after * 1000), kNew});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  UniqueFd old, stranger, server;
  int64_t old_connected = -1;
  for (const Step& step : steps) {
    SleepUntilWallMs(step.at);
    switch (step.kind) {
      case kOld:
        old = ConnectedFromServerHost(kServerAddress, d.port());
        old_connected = WallMs();
        break;
      case kStranger:
        stranger = BeginConnectFrom("127.0.0.3", d.port());
        break;
      case kNew:
        server = ConnectedFromServerHost(kNewAddress, d.port());
        ASSERT_TRUE(server.valid()) << strerror(errno);
        break;
    }
  }
  if (m.old_at < 0) {
    ASSERT_TRUE(d.WaitLog("took over the notes of the server names from the predecessor")) << d.Log();
    old = ConnectedFromServerHost(kServerAddress, d.port());
    old_connected = WallMs();
  }
  ASSERT_TRUE(old.valid()) << strerror(errno);

  // The old address is closed without a word; the server's first try from
  // its new address is greeted.
  const ssize_t old_got = GreetedOrClosed(old.get(), 40);
  const int64_t old_done = WallMs();
  if (m.change == Change::kMoved && m.new_after < 0) {
    server = ConnectedFromServerHost(kNewAddress, d.port());
    ASSERT_TRUE(server.valid()) << strerror(errno);
  }
  const ssize_t served = m.change == Change::kMoved ? GreetedOrClosed(server.get(), 30) : 0;
  const int64_t served_at = WallMs();
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  // (The successor's last line of the hand-over.)
  EXPECT_TRUE(d.WaitLog("took over the notes of the server names from the predecessor")) << d.Log();
  const std::string log = d.Log();
  EXPECT_EQ(old_got, 0) << "the old address (-1: left open; more: greeted)\n" << log;
  if (m.change == Change::kMoved) {
    EXPECT_GT(served, 0) << "the first try (0: closed; -1: left waiting)\n" << log;
    EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  }
  int64_t hand_over = -1, waited = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectTheHandOverWaitsForTheServerAlone(log, &hand_over, &waited));
  ExpectEachNameAskedOnceASecond(log, 1);

  const size_t after = log.find("DISCONNECT_function");
  const int64_t held = LoggedAt(log, std::string("holding the connection of ") + kServerAddress, after);
  const std::vector<int64_t> begun = LookUpsBegun(log, "Server1");
  const auto first_after =
      std::find_if(begun.begin(), begun.end(), [&](int64_t t) { return t > asked.back(); });
  printf(
      "%s\n  the pause ended %.3f s after the Disconnect; the old address connected %.3f s after it, %s, %s "
      "%.3f s after the Disconnect; name asked %.3f s after the pause's end; %s; hand-over %.3f s after the "
      "pause (%.3f s for the server's own look-ups)\n",
      title, static_cast<double>(pause_end - disconnect) / 1000,
      static_cast<double>(old_connected - disconnect) / 1000,
      held > 0
          ? ("held " + std::to_string(static_cast<double>(held - disconnect) / 1000) + " s after it").c_str()
          : "never held",
      old_got == 0 ? "closed" : (old_got > 0 ? "GREETED" : "left open"),
      static_cast<double>(old_done - disconnect) / 1000,
      first_after == begun.end() ? -1.0 : static_cast<double>(*first_after - pause_end) / 1000,
      m.change != Change::kMoved
          ? "no new address"
          : (std::string("new address ") + (served > 0 ? "served" : "NOT served") +
             " on its first try, greeted " +
             std::to_string(static_cast<double>(served_at - disconnect) / 1000) + " s after the Disconnect")
                .c_str(),
      static_cast<double>(hand_over) / 1000, static_cast<double>(waited) / 1000);
}

class ClientdSilentNameMoments : public testing::TestWithParam<int> {};

TEST_P(ClientdSilentNameMoments, WhatStandsWithoutALookUpAdmitsOnlyWhileItStands) {
  ZQ_CLIENTD_TEST_TIMING();
  for (int row = GetParam(); row < kRows; row += kShards) {
    RunSilentMoment(row);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientdSilentNameMoments, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Shard" + std::to_string(info.param + 1) + "Of" + std::to_string(kShards);
                         });

}  // namespace
}  // namespace zqtest
