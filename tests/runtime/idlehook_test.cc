// The idle hook: a lost connection turns the session into RESET CONNECTION,
// with or without a callback; the callback's result and its replacement;
// SleepGiveUp's calls.
#include "runtime/idlehook.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "runtime/records.h"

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

TEST_F(IdleHook, SleepGiveUpCallsTheHookEachSecond) {
  SetGiveUpCallback(Callback);
  time_t start = time(nullptr);
  EXPECT_EQ(SleepGiveUp(2), 0);
  time_t took = time(nullptr) - start;
  EXPECT_GE(took, 2);
  EXPECT_LE(took, 4);
  EXPECT_GE(g_calls, 2);
  EXPECT_LE(g_calls, 3);
  g_calls = 0;
  EXPECT_EQ(SleepGiveUp(0), 0);
  EXPECT_EQ(g_calls, 0);
}

}  // namespace
}  // namespace zqtest
