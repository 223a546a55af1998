// The request dispatch's pure parts: the request-to-action table, the NAT
// rule's private prefixes, and the two idle limits of server direction
// (through the test time divisor).
#include "daemon/clientd/listen.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "protocol/device.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"

namespace zqtest {
namespace {

TEST(RequestAction, Table) {
  struct Case {
    int type;
    int direction;
    int action;
  } const cases[] = {
      {1, DIR_SERVER, 0},   {2, DIR_SERVER, 0},   {1, DIR_CLIENT, 80},  {2, DIR_CLIENT, 80},
      {3, DIR_SERVER, 89},  {4, DIR_SERVER, 89},  {5, DIR_SERVER, 81},  {6, DIR_SERVER, 82},
      {7, DIR_SERVER, 84},  {8, DIR_SERVER, 83},  {10, DIR_SERVER, 85}, {11, DIR_SERVER, 86},
      {12, DIR_SERVER, 87}, {13, DIR_SERVER, 88}, {14, DIR_SERVER, 90}, {15, DIR_SERVER, 93},
      {17, DIR_SERVER, 92}, {23, DIR_SERVER, 99}, {25, DIR_SERVER, 101}, {26, DIR_SERVER, 102},
      {27, DIR_SERVER, 103}, {30, DIR_SERVER, 106}, {31, DIR_SERVER, 107}, {45, DIR_SERVER, 121},
      {48, DIR_SERVER, 124}, {49, DIR_SERVER, 125}, {62, DIR_SERVER, 138}, {64, DIR_SERVER, 140},
      {66, DIR_SERVER, 142}, {68, DIR_SERVER, 144}, {71, DIR_SERVER, 147}, {77, DIR_SERVER, 153},
      {79, DIR_SERVER, 155}, {80, DIR_SERVER, 156},
      // Not supported.
      {0, DIR_SERVER, -1},  {9, DIR_SERVER, -1},  {16, DIR_SERVER, -1}, {18, DIR_SERVER, -1},
      {24, DIR_SERVER, -1}, {32, DIR_SERVER, -1}, {72, DIR_SERVER, -1}, {78, DIR_SERVER, -1},
      {81, DIR_SERVER, -1}, {82, DIR_SERVER, -1}, {200, DIR_SERVER, -1}, {-3, DIR_SERVER, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestAction(c.type, c.direction), c.action) << c.type;
}

TEST(IsPrivateDestination, Prefixes) {
  struct Case {
    const char* address;
    bool is_private;
  } const cases[] = {
      {"10.1.2.3", true},      {"192.168.0.1", true},  {"172.16.5.5", true},   {"169.254.1.1", true},
      {"172.17.0.1", false},   {"172.31.255.255", false}, {"100.1.2.3", false}, {"1.10.2.3", false},
      {"127.0.0.2", false},    {"", false},            {"192.169.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrivateDestination(c.address), c.is_private) << c.address;
}

class IdleLimitTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    State.Idle_timeouts = 1;
    State.Control_port = 0;
  }
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(122880);
};

// The channels do not open (only the control channel is asked for, and no
// server connects): more than 118 s (divided) since the last activity end
// the session, less does not.
TEST_F(IdleLimitTest, ChannelsNotOpening) {
  State.Channels_to_open = OPEN_CONTROL_ONLY;
  State.Last_activity = time(nullptr);
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_NE(State.Session_state, CS_SHUTTING_DOWN);
  State.Last_activity = time(nullptr) - (kIdleOpenLimit / kTimeDivisor + 2);
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
}

// Open channels without a request: more than 3600 s (divided) end the
// session; without the idle limits nothing ends.
TEST_F(IdleLimitTest, NoRequestOnOpenChannels) {
  State.Session_state = CS_CHANNEL_OPEN;
  State.Last_activity = time(nullptr) - (kIdleRequestLimit / kTimeDivisor - 5);
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);
  State.Last_activity = time(nullptr) - (kIdleRequestLimit / kTimeDivisor + 2);
  State.Idle_timeouts = 0;
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);
  State.Idle_timeouts = 1;
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
}

}  // namespace
}  // namespace zqtest
