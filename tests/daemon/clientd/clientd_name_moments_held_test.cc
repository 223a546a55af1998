// zq-test-nsrun
// A stand-alone zqclientd whose server is given by name: the server's next
// connection comes from its old address within 0.2 seconds of the
// Disconnect's answer and is held for the next conversation, and then the
// answer for the name moves (to another address of the server's host, to a
// name that does not exist, to a name without an address) 0.1 to 1.9
// seconds after that connection was held, across the pause after the
// Disconnect and into the hand-over to the successor; the answers come at
// once or 0.6 seconds after they are asked; with one name or eight (silent,
// slow and missing ones among them), with or without a stranger's
// connection before the move and strangers at 50 a second; the server's
// first try from its new address comes soon after the move, or only once
// the old address is closed (so that no look-up of another connection's
// sees the move). The connection held stays judged while it is held: its
// name is asked again as the once-a-second rule lets it, whoever connects,
// and it is greeted only on an answer given less than a second before.
// Whatever the moment, the old address is never greeted, the server at its
// new address is let in on its first try, and a name is asked once a second
// at most.
//
// The rule cannot see a move within the second (and a look-up) before the
// greeting, and the rows keep to moves it sees, whatever the machine's
// load: a move within 0.9 seconds of a hold that comes within a second of
// the Disconnect is seen by the look-up a second after the hold, which
// begins before the greeting (a successor greets 2 seconds after the
// Disconnect at the earliest); a later move, and any move where strangers
// at 50 a second may hold the hold up by a second, is seen while the wait
// file holds the successor (as the hand-over of a successor slow to start),
// until the old address is refused or 10 seconds have passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/name_moves_support.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// One row: the moments in seconds.
struct HeldMoment {
  double old_at;           // the old address connects this long after the Disconnect's answer
  double move;             // the answer changes this long after that connection was held
  double stranger_before;  // a stranger's connection this long before the move (below 0: none)
  double new_after;        // the server's first try from its new address this long after the move
                           // (kMoved; below 0: once the old address is closed, or greeted)
  int delay_ms;            // the server's name is answered this long after it is asked
  int names;               // configured names: 1 (the server's own) or 8
  int strangers;           // strangers a second from 127.0.0.2 throughout: 0 or 50
  Change change;
  bool successor_held;  // the wait file holds the successor from the hold on
};

// On e40f186 the old address was greeted in 15 rows of 20: all but 4, 7,
// 12, 17 and 18, where a look-up for the server's new address or for
// strangers, begun after the move, happened to judge it again.
const HeldMoment kHeldMoments[] = {
    {0.0, 0.1, -1, -1, 0, 1, 0, Change::kMoved, false},        // 1
    {0.0, 0.3, -1, -1, 0, 1, 0, Change::kMoved, false},        // 2
    {0.05, 0.5, -1, 0, 0, 8, 0, Change::kNoSuchName, false},   // 3
    {0.0, 0.7, -1, 0.3, 0, 1, 50, Change::kMoved, true},       // 4
    {0.1, 0.9, -1, 0, 0, 1, 0, Change::kNoAddress, false},     // 5
    {0.0, 1.0, -1, -1, 0, 8, 0, Change::kMoved, true},         // 6
    {0.05, 1.2, 0.5, 0.4, 0, 1, 0, Change::kMoved, true},      // 7
    {0.0, 1.4, -1, 0, 0, 1, 0, Change::kNoSuchName, true},     // 8
    {0.0, 1.5, 0.3, -1, 0, 8, 0, Change::kMoved, true},        // 9
    {0.1, 1.7, -1, -1, 0, 1, 0, Change::kMoved, true},         // 10
    {0.0, 1.9, 0.2, 0, 0, 1, 0, Change::kNoAddress, true},     // 11
    {0.05, 1.9, -1, 0.5, 0, 8, 0, Change::kMoved, true},       // 12
    {0.0, 0.2, -1, -1, 600, 1, 0, Change::kMoved, false},      // 13
    {0.1, 0.5, -1, 0, 600, 8, 0, Change::kNoSuchName, false},  // 14
    {0.1, 0.7, -1, -1, 600, 1, 0, Change::kMoved, false},      // 15
    {0.0, 0.9, -1, 0, 600, 1, 0, Change::kNoAddress, false},   // 16
    {0.0, 0.4, 0.1, 0.2, 0, 8, 50, Change::kMoved, true},      // 17
    {0.1, 0.8, -1, 0, 0, 1, 50, Change::kNoSuchName, true},    // 18
    {0.0, 1.3, -1, -1, 600, 1, 0, Change::kMoved, true},       // 19
    {0.0, 1.8, 0.2, 0, 600, 8, 0, Change::kNoAddress, true},   // 20
};
constexpr int kRows = sizeof kHeldMoments / sizeof kHeldMoments[0];
// The rows run in this many tests, each in namespaces of its own, side by
// side.
constexpr int kShards = 10;

void RunHeldMoment(int row) {
  const HeldMoment& m = kHeldMoments[row];
  char title[256];
  snprintf(title, sizeof title,
           "row %d: %s %.1f s after the hold of the old address (connected +%.2f s), stranger %s, new %+.1f, "
           "answers after %d ms, %d name(s), %d strangers/s%s",
           row + 1, ChangeName(m.change), m.move, m.old_at,
           m.stranger_before < 0 ? "none" : (std::to_string(m.stranger_before) + " s before").c_str(),
           m.new_after, m.delay_ms, m.names, m.strangers, m.successor_held ? ", successor held" : "");
  SCOPED_TRACE(title);
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  const std::vector<std::string> names = RowNames(dns, m.names, m.delay_ms);
  Clientd d(RowOptions(names));
  TempDir work("heldmoments");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  std::unique_ptr<StrangerStream> stream;
  if (m.strangers > 0) stream = std::make_unique<StrangerStream>(d.port(), 1000 / m.strangers);

  std::string go;
  std::unique_ptr<Child> peer;
  int64_t opened = 0;
  ASSERT_NO_FATAL_FAILURE(OpenRowConversation(d, work, &go, &peer, &opened));
  // The Disconnect more than a second after the answer that let the
  // conversation open (the name may be asked again then), on the clock of
  // the log lines.
  SleepUntilWallMs(std::max(WallMs() + 50, opened + 1200));
  const size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  ASSERT_TRUE(WriteFile(go, ""));
  ASSERT_TRUE(d.WaitLogMore("DISCONNECT_function", disconnects)) << d.Log();
  const int64_t disconnect = LoggedAt(d.Log(), "DISCONNECT_function");
  ASSERT_GT(disconnect, 0);

  // The old address connects, and is held on the answer of a look-up begun
  // after it came.
  SleepUntilWallMs(disconnect + static_cast<int64_t>(m.old_at * 1000));
  const int64_t old_connected = WallMs();
  UniqueFd old = ConnectedFromServerHost(kServerAddress, d.port());
  ASSERT_TRUE(old.valid()) << strerror(errno);
  const std::string holding = std::string("holding the connection of ") + kServerAddress;
  int64_t held = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = d.Log();
        held = LoggedAt(log, holding, log.find("DISCONNECT_function"));
        return held > 0;
      },
      10, 5))
      << "the old address was not held\n"
      << d.Log();
  if (m.successor_held) {
    ASSERT_TRUE(WriteFile(d.wait_file(), ""));
  }

  enum Kind { kStranger, kMove, kNew };
  struct Step {
    double at;  // seconds after the hold
    Kind kind;
  };
  std::vector<Step> steps = {{m.move, kMove}};
  if (m.stranger_before >= 0) steps.push_back({std::max(0.0, m.move - m.stranger_before), kStranger});
  if (m.change == Change::kMoved && m.new_after >= 0) steps.push_back({m.move + m.new_after, kNew});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  UniqueFd stranger, server;
  int64_t done[3] = {-1, -1, -1};  // when each step was taken (ms since the epoch)
  for (const Step& step : steps) {
    SleepUntilWallMs(held + static_cast<int64_t>(step.at * 1000));
    switch (step.kind) {
      case kStranger:
        // (master.ini touched: a check reads it again at once.)
        utimensat(AT_FDCWD, d.dir().master_ini().c_str(), nullptr, 0);
        stranger = BeginConnectFrom("127.0.0.3", d.port());
        break;
      case kMove:
        ChangeTheAnswer(dns, m.change, kMovingName, m.delay_ms);
        break;
      case kNew:
        server = ConnectedFromServerHost(kNewAddress, d.port());
        ASSERT_TRUE(server.valid()) << strerror(errno);
        break;
    }
    done[step.kind] = WallMs();
  }
  if (m.successor_held) {
    // (Refused by the predecessor, or the successor takes it over when let
    // go.)
    WaitUntil([&] { return !StillOpen(old.get()); }, 10);
    ASSERT_EQ(unlink(d.wait_file().c_str()), 0) << strerror(errno);
  }

  // The server's first try from its new address is greeted; the old address
  // is closed without a word (a greeting would come with the server's
  // conversation, which the successor opens at once).
  const ssize_t old_got = GreetedOrClosed(old.get(), 30);
  const int64_t old_done = WallMs();
  if (m.change == Change::kMoved && m.new_after < 0) {
    server = ConnectedFromServerHost(kNewAddress, d.port());
    ASSERT_TRUE(server.valid()) << strerror(errno);
    done[kNew] = WallMs();
  }
  const ssize_t served = m.change == Change::kMoved ? GreetedOrClosed(server.get(), 30) : 0;
  const int64_t served_at = WallMs();
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  // (The successor's last line of the hand-over.)
  WaitUntil(
      [&] { return Count(d.Log(), "took over the notes of the server names from the predecessor") > 0; }, 10);
  stream.reset();
  const std::string log = d.Log();
  EXPECT_EQ(old_got, 0) << "the old address (-1: left open; more: greeted)\n" << log;
  if (m.change == Change::kMoved) {
    EXPECT_GT(served, 0) << "the first try (0: closed; -1: left waiting)\n" << log;
    EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  }
  int64_t hand_over = -1, waited = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectTheHandOverWaitsForTheServerAlone(log, &hand_over, &waited));
  const int64_t closest = ExpectEachNameAskedOnceASecond(log, names.size());

  // Where the old address was refused: in the predecessor, or in the
  // successor (its answer more than a second old at the hand-over).
  const size_t taken = log.find("took over the notes of the server names from the predecessor");
  const size_t refusal = log.find(std::string("Refused a connection from ") + kServerAddress + ": ");
  printf(
      "%s\n  held %.3f s after the Disconnect (%.3f s after its connect); moved %.3f s after the hold; old "
      "address %s %.3f s after the Disconnect (by the %s); %s; hand-over %.3f s after the pause (%.3f s for "
      "the "
      "server's own look-ups); closest look-ups of a name %.3f s apart\n",
      title, static_cast<double>(held - disconnect) / 1000, static_cast<double>(held - old_connected) / 1000,
      static_cast<double>(done[kMove] - held) / 1000,
      old_got == 0 ? "closed" : (old_got > 0 ? "GREETED" : "left open"),
      static_cast<double>(old_done - disconnect) / 1000,
      refusal != std::string::npos && taken != std::string::npos && refusal > taken ? "successor"
                                                                                    : "predecessor",
      m.change != Change::kMoved
          ? "no new address"
          : (std::string("new address ") + (served > 0 ? "served" : "NOT served") +
             " on its first try, greeted " +
             std::to_string(static_cast<double>(served_at - disconnect) / 1000) + " s after the Disconnect")
                .c_str(),
      static_cast<double>(hand_over) / 1000, static_cast<double>(waited) / 1000,
      closest == INT64_MAX ? -1.0 : static_cast<double>(closest) / 1000);
}

class ClientdHeldNameMoments : public testing::TestWithParam<int> {};

TEST_P(ClientdHeldNameMoments, TheConnectionHeldIsJudgedUntilItIsGreeted) {
  ZQ_CLIENTD_TEST_TIMING();
  for (int row = GetParam(); row < kRows; row += kShards) {
    RunHeldMoment(row);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientdHeldNameMoments, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Shard" + std::to_string(info.param + 1) + "Of" + std::to_string(kShards);
                         });

}  // namespace
}  // namespace zqtest
