// The idle hook: a lost connection turns the session into RESET CONNECTION,
// with or without a callback; the callback's result and its replacement;
// SleepGiveUp's calls.
#include "runtime/idlehook.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "runtime/records.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

int g_calls = 0;
int Callback() {
  ++g_calls;
  return 42;
}
int Other() { return 7; }

class IdleHook : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGiveUpCallback(nullptr);
    net_errno = 0;
    State.Session_state = CS_CHANNEL_OPEN;
    g_calls = 0;
  }
  void TearDown() override {
    SetGiveUpCallback(nullptr);
    net_errno = 0;
    State.Session_state = 0;
  }
};

TEST_F(IdleHook, LostConnectionResetsTheSessionWithoutCallback) {
  errno = 0;
  EXPECT_EQ(GiveUpProcessor(), 0);
  EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);
  EXPECT_EQ(errno, 0);

  for (int other : {-255, -254, ECONNRESET}) {
    net_errno = static_cast<int16_t>(other);
    EXPECT_EQ(GiveUpProcessor(), 0);
    EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN) << other;
  }

  net_errno = -256;
  errno = 0;
  EXPECT_EQ(GiveUpProcessor(), 0);
  EXPECT_EQ(State.Session_state, 22);
  EXPECT_EQ(errno, EFAULT);
}

TEST_F(IdleHook, CallbackResultAndReplacement) {
  EXPECT_EQ(SetGiveUpCallback(Callback), nullptr);
  EXPECT_EQ(GiveUpProcessor(), 42);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);

  net_errno = NET_ERR_DISCONNECT;
  EXPECT_EQ(GiveUpProcessor(), 42);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(State.Session_state, CS_RESET_CONNECTION);

  EXPECT_EQ(SetGiveUpCallback(Other), Callback);
  EXPECT_EQ(GiveUpProcessor(), 7);
  EXPECT_EQ(SetGiveUpCallback(nullptr), Other);
  EXPECT_EQ(GiveUpProcessor(), 0);
}

// SleepGiveUp(2) calls the hook, then sleeps a second, as long as fewer than
// 2 whole seconds (by time()) have passed since it was called: one or two
// calls (a third would come after the 2 seconds), each a second or more after
// the one before, and the return a second after the last call at the
// earliest. These hold however loaded the machine is.
std::vector<std::pair<std::chrono::steady_clock::time_point, time_t>> g_call_times;
int RecordCall() {
  g_call_times.emplace_back(std::chrono::steady_clock::now(), time(nullptr));
  return 0;
}

TEST_F(IdleHook, SleepGiveUpCallsTheHookEachSecond) {
  SetGiveUpCallback(RecordCall);
  g_call_times.clear();
  const time_t start = time(nullptr);
  const auto start_clock = std::chrono::steady_clock::now();
  EXPECT_EQ(SleepGiveUp(2), 0);
  const auto end_clock = std::chrono::steady_clock::now();
  EXPECT_GE(time(nullptr) - start, 2);
  ASSERT_GE(g_call_times.size(), 1u);
  EXPECT_LE(g_call_times.size(), 2u) << "a call after the seconds had passed";
  for (size_t i = 0; i < g_call_times.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(g_call_times[i].second - start, 2);
    if (i > 0) {
      EXPECT_GE(g_call_times[i].first - g_call_times[i - 1].first, std::chrono::seconds(1));
    }
  }
  EXPECT_GE(end_clock - g_call_times.back().first, std::chrono::seconds(1));
  EXPECT_LT(end_clock - start_clock, std::chrono::duration<double>(kGenerousSeconds));

  g_call_times.clear();
  EXPECT_EQ(SleepGiveUp(0), 0);
  EXPECT_EQ(SleepGiveUp(-3), 0);
  EXPECT_TRUE(g_call_times.empty());
}

}  // namespace
}  // namespace zqtest
