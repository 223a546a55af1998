// The real, unscaled time limits: the 15-second connect and the control read
// of about 36 seconds. They take a minute, so they run only when the
// environment holds ZQ_SLOW_TESTS=1 (for example
// `ZQ_SLOW_TESTS=1 ctest -R SlowTimes`); the default suite skips them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/channel.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "runtime/records.h"
#include "tests/support/accept_queue.h"
#include "tests/support/wait.h"

namespace {

// Only the exact text "1" turns the tests on; an unset variable or a value such as "yes" leaves
// them skipped.
bool SlowTestsWanted() {
  const char* v = getenv("ZQ_SLOW_TESTS");
  return v != nullptr && strcmp(v, "1") == 0;
}

TEST(SlowTimes, ConnectEndsAfterFifteenSeconds) {
  if (!SlowTestsWanted()) GTEST_SKIP() << "set ZQ_SLOW_TESTS=1 to run";
  // A divisor other than 1 would shorten the limits, and the bounds below would then measure the
  // wrong time.
  ASSERT_EQ(ProtoTimeDivisor(), 1.0);
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  // The listener has a backlog of 0 and never accepts, so these non-blocking connects fill its
  // queue and the connect under test gets no answer.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::AcceptQueueLength(ntohs(a.sin_port)) > 0; }));  // full
  State.Direction = DIR_CLIENT;
  strcpy(State.Remote_ip, "127.0.0.1");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  int64_t start = ProtoNowMs();
  int r = TryToConnect(fd, &to, ntohs(a.sin_port));
  int64_t took = ProtoNowMs() - start;
  // Where the connect succeeds anyway, there is no time limit to measure, so the test is skipped
  // rather than failed.
  if (r == 0) GTEST_SKIP() << "this network stack accepts beyond a full queue";
  EXPECT_EQ(net_errno, ETIMEDOUT);
  EXPECT_GE(took, 14900);
  EXPECT_LT(took, 16500);
  close(fd);
  for (int c : fillers) close(c);
  close(lfd);
}

TEST(SlowTimes, ControlReadEndsAfterAboutThirtySixSeconds) {
  if (!SlowTestsWanted()) GTEST_SKIP() << "set ZQ_SLOW_TESTS=1 to run";
  // The far end stays open and silent, so the read can end neither with data nor with an end of
  // stream, only by its time limit.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  channel.Control_fd = pair[0];
  channel.Data_fd = -1;
  uint8_t buf[12];
  int64_t start = ProtoNowMs();
  EXPECT_EQ(Recv_raw(pair[0], buf, sizeof buf, CONTROL_CHANNEL), NET_ERR_TIMEOUT);
  int64_t took = ProtoNowMs() - start;
  EXPECT_GE(took, 35500);
  EXPECT_LT(took, 38000);
  // The channel record outlives this test and must not keep the number of a closed descriptor.
  channel.Control_fd = -1;
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
