// zq-test-nsrun
// A stand-alone zqclientd whose server is given by name, and the answer for
// that name moving (to another address of the server's host, to a name that
// does not exist, to a name without an address) at moments across the
// conversation's last second and the whole pause after its Disconnect: a
// stranger's connection 0.1 to 1 second before the move makes the daemon
// ask for the name, and the old address connects 0.1 to 0.5 seconds after
// the move (whoever holds that address now), the server from its new address
// too; with one name or eight (silent, slow and missing ones among them),
// with or without strangers at 50 a second. Whatever the moment, a
// connection is admitted only on an answer to a look-up that began after it
// came: the old address is never greeted; the server at its new address is
// let in on its first try, within a second and a look-up of that try; the
// hand-over waits for no stranger's look-up; and a name is asked once a
// second at most, across the hand-over too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/name_moves_support.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// One row: the moment of the move and of what comes around it, in seconds
// from the moment the daemon answered the Disconnect.
struct Moment {
  double move;       // the answer changes (below 0: in the conversation's last second)
  double stranger;   // a stranger's connection this long before the move
  double old_after;  // the old address connects this long after the move, or after the
                     // Disconnect's answer when the move came before it
  double new_after;  // the same for the server's first try from its new address (kMoved)
  int names;         // configured names: 1 (the server's own) or 8
  int strangers;     // strangers a second from 127.0.0.2 throughout: 0 or 50
  Change change;
  double conversation;  // from the conversation's opening to its Disconnect
};

// Across the conversation's last second and the pause (2 seconds) and its
// end, each change, name count and stranger rate several times over. At
// rows 12 and 16 an answer older than the connection from the old address
// once let it in; at rows 3, 11, 12, 13 and 16 one refused the server's
// first try from its new address; at rows 2, 8 and 15 strangers' look-ups
// held the hand-over.
const Moment kMoments[] = {
    {-0.9, 0.3, 0.1, 0.3, 1, 0, Change::kMoved, 2.4},        // 1
    {-0.6, 0.5, 0.3, 0.1, 8, 50, Change::kNoSuchName, 2.3},  // 2
    {-0.3, 0.1, 0.1, 0.2, 1, 0, Change::kMoved, 0.5},        // 3
    {-0.2, 0.7, 0.4, 0.2, 8, 0, Change::kNoAddress, 2.1},    // 4
    {0.1, 1.0, 0.2, 0.4, 1, 50, Change::kMoved, 2.1},        // 5
    {0.3, 0.2, 0.2, 0.1, 8, 50, Change::kMoved, 1.5},        // 6
    {0.5, 0.1, 0.1, 0.5, 1, 0, Change::kNoSuchName, 1.2},    // 7
    {0.7, 0.4, 0.3, 0.2, 8, 0, Change::kMoved, 1.2},         // 8
    {0.9, 0.6, 0.5, 0.3, 1, 50, Change::kNoAddress, 1.2},    // 9
    {1.1, 0.8, 0.2, 0.4, 8, 50, Change::kNoSuchName, 1.2},   // 10
    {1.3, 0.1, 0.4, 0.1, 1, 0, Change::kMoved, 1.2},         // 11
    {1.5, 0.1, 0.2, 0.3, 1, 0, Change::kMoved, 1.2},         // 12
    {1.5, 0.3, 0.1, 0.2, 8, 50, Change::kMoved, 1.2},        // 13
    {1.7, 1.0, 0.3, 0.5, 1, 50, Change::kNoSuchName, 1.2},   // 14
    {1.8, 0.5, 0.2, 0.2, 8, 0, Change::kNoAddress, 1.2},     // 15
    {1.9, 0.2, 0.5, 0.1, 1, 0, Change::kMoved, 1.2},         // 16
    {1.2, 0.1, 0.2, 0.3, 1, 0, Change::kNoSuchName, 1.2},    // 17
    {0.2, 0.9, 0.3, 0.4, 8, 50, Change::kNoAddress, 2.0},    // 18
};
constexpr int kRows = sizeof kMoments / sizeof kMoments[0];
// The rows run in this many tests, each in namespaces of its own, side by
// side.
constexpr int kShards = 6;

void RunMoment(int row) {
  const Moment& m = kMoments[row];
  char title[256];
  snprintf(title, sizeof title,
           "row %d: %s at %+.1f s, stranger %.1f s before, old +%.1f, new +%.1f, %d name(s), %d strangers/s",
           row + 1, ChangeName(m.change), m.move, m.stranger, m.old_after, m.new_after, m.names, m.strangers);
  SCOPED_TRACE(title);
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  const std::vector<std::string> names = RowNames(dns, m.names);
  Clientd d(RowOptions(names));
  TempDir work("moments");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  std::unique_ptr<StrangerStream> stream;
  if (m.strangers > 0) stream = std::make_unique<StrangerStream>(d.port(), 1000 / m.strangers);

  std::string go;
  std::unique_ptr<Child> peer;
  int64_t opened = 0;
  ASSERT_NO_FATAL_FAILURE(OpenRowConversation(d, work, &go, &peer, &opened));
  // The Disconnect as planned (a moment before it is answered), on the
  // clock of the log lines: the conversation's length counts from the
  // answer that let it open.
  const int64_t planned = std::max(WallMs() + 50, opened + static_cast<int64_t>(m.conversation * 1000));

  // What happens, in the order of its moments: before the Disconnect by the
  // plan, after it from the moment the daemon answered it.
  enum Kind { kStranger, kMove, kOld, kNew };
  struct Step {
    double at;
    Kind kind;
  };
  const double after = std::max(m.move, 0.0);
  std::vector<Step> steps = {{m.move - m.stranger, kStranger}, {m.move, kMove}, {after + m.old_after, kOld}};
  if (m.change == Change::kMoved) steps.push_back({after + m.new_after, kNew});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });

  UniqueFd stranger, old, server;
  int64_t done[4] = {-1, -1, -1, -1};  // when each step was taken (ms since the epoch)
  const auto take = [&](Kind kind) {
    switch (kind) {
      case kStranger:
        // (master.ini touched: a check reads it again at once.)
        utimensat(AT_FDCWD, d.dir().master_ini().c_str(), nullptr, 0);
        stranger = BeginConnectFrom("127.0.0.3", d.port());
        break;
      case kMove:
        ChangeTheAnswer(dns, m.change);
        break;
      case kOld:
        old = ConnectedFromServerHost(kServerAddress, d.port());
        break;
      case kNew:
        server = ConnectedFromServerHost(kNewAddress, d.port());
        break;
    }
    done[kind] = WallMs();
  };
  const size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  size_t next = 0;
  for (; next < steps.size() && steps[next].at < 0; ++next) {
    SleepUntilWallMs(planned + static_cast<int64_t>(steps[next].at * 1000));
    take(steps[next].kind);
  }
  SleepUntilWallMs(planned);
  ASSERT_TRUE(WriteFile(go, ""));
  ASSERT_TRUE(d.WaitLogMore("DISCONNECT_function", disconnects)) << d.Log();
  const int64_t disconnect = LoggedAt(d.Log(), "DISCONNECT_function");
  ASSERT_GT(disconnect, 0);
  for (; next < steps.size(); ++next) {
    SleepUntilWallMs(disconnect + static_cast<int64_t>(steps[next].at * 1000));
    take(steps[next].kind);
  }
  ASSERT_TRUE(old.valid()) << strerror(errno);
  if (m.change == Change::kMoved) {
    ASSERT_TRUE(server.valid()) << strerror(errno);
  }

  // The server's first try from its new address is greeted; the old address
  // is closed without a word (a greeting would come with the server's
  // conversation, which the successor opens at once).
  const ssize_t served = m.change == Change::kMoved ? GreetedOrClosed(server.get(), 30) : 0;
  const ssize_t old_got = GreetedOrClosed(old.get(), 30);
  const int64_t old_done = WallMs();
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  // (The successor's last line of the hand-over.)
  WaitUntil(
      [&] { return Count(d.Log(), "took over the notes of the server names from the predecessor") > 0; }, 10);
  stream.reset();
  const std::string log = d.Log();
  EXPECT_EQ(old_got, 0) << "the old address (-1: left open; more: greeted)\n" << log;
  if (m.change == Change::kMoved) {
    EXPECT_GT(served, 0) << "the first try (0: closed; -1: left waiting)\n" << log;
  }

  // The hand-over waits for no stranger's look-up.
  int64_t hand_over = -1, waited = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectTheHandOverWaitsForTheServerAlone(log, &hand_over, &waited));
  const size_t start = log.find("Starting over", log.find("DISCONNECT_function"));

  // Admitted within a second and a look-up of its try: by the predecessor
  // (held for the next conversation), or by the successor, whose look-up may
  // begin only once it runs.
  double admitted_after = -1;
  int64_t served_at = -1;
  if (m.change == Change::kMoved) {
    const std::string held = std::string("holding the connection of ") + kNewAddress;
    const size_t taken = log.find("took over the notes of the server names from the predecessor");
    int64_t admitted = LoggedAt(log, held);
    int64_t ready = done[kNew];
    if (admitted < 0) {
      admitted = LoggedAt(log, "Connect REQ", taken);
      ready = std::max(ready, LineLoggedAt(log, taken));
    }
    EXPECT_GT(admitted, 0) << "the server at its new address was not admitted\n" << log;
    if (admitted > 0) {
      admitted_after = static_cast<double>(admitted - done[kNew]) / 1000;
      EXPECT_LE(admitted - ready, 1000 + kLookupLimitMs) << log;
    }
    served_at = LoggedAt(log, "Connect REQ", start);
  }
  const int64_t closest = ExpectEachNameAskedOnceASecond(log, names.size());
  printf(
      "%s\n  old address %s %.3f s after the Disconnect; %s; hand-over %.3f s after the pause (%.3f s for "
      "the "
      "server's own look-ups); closest look-ups of a name %.3f s apart\n",
      title, old_got == 0 ? "closed" : (old_got > 0 ? "GREETED" : "left open"),
      static_cast<double>(old_done - disconnect) / 1000,
      m.change != Change::kMoved
          ? "no new address"
          : (std::string("new address ") + (served > 0 ? "served" : "NOT served") + " on its first try " +
             std::to_string(static_cast<double>(served_at - disconnect) / 1000) +
             " s after the Disconnect, admitted " + std::to_string(admitted_after) + " s after its try")
                .c_str(),
      static_cast<double>(hand_over) / 1000, static_cast<double>(waited) / 1000,
      closest == INT64_MAX ? -1.0 : static_cast<double>(closest) / 1000);
}

class ClientdNameMoments : public testing::TestWithParam<int> {};

TEST_P(ClientdNameMoments, NoConnectionIsAdmittedOnAnAnswerOlderThanItself) {
  ZQ_CLIENTD_TEST_TIMING();
  for (int row = GetParam(); row < kRows; row += kShards) {
    RunMoment(row);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientdNameMoments, testing::Range(0, kShards),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Shard" + std::to_string(info.param + 1) + "Of" + std::to_string(kShards);
                         });

}  // namespace
}  // namespace zqtest
