// Socket layer: binding and its retries, the bounded connect and its retry,
// readability waits, disconnect decisions and their explanation, drains,
// name helpers, the SSL helpers that need no peer, and the time table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/channel.h"
#include "protocol/hooks.h"
#include "protocol/proto_times.h"
#include "protocol/ssl_layer.h"
#include "runtime/dates.h"
#include "runtime/gerror.h"
#include "runtime/master.h"
#include "runtime/pingclient.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/accept_queue.h"
#include "tests/support/connections.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace {

using zqtest::ChannelTest;
using zqtest::LogCapture;

// A listening loopback socket on any free port.
int Listener(int backlog = 4, int* port = nullptr) {
  // The port stays zero in the address, so the system picks a free one. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, backlog), 0);
  if (port != nullptr) *port = zqtest::BoundPort(fd);
  return fd;
}

// A port nobody listens on (bound once, then released).
int FreePort() {
  // Nothing reserves the port once the socket is closed, so a caller should use it at once.
  int fd = Listener();
  int port = zqtest::BoundPort(fd);
  close(fd);
  return port;
}

// A socket bound (not listening) to the port on any address; -1 when busy.
int Hold(int port) {
  // The address stays zero, which means any local address, so the bind collides with a holder of
  // the port on loopback too. Listening matters as well: on Linux a listening socket keeps its
  // port busy even for a binder that sets SO_REUSEADDR.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ProtoTimesTest, OneTableScaledByTheTestDivisor) {
  if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "a release build keeps the real time limits";
  EXPECT_EQ(ProtoTimeDivisor(), 20.0);
  // The table is read by position, as in ProtoTimes[PT_CONNECT_LIMIT], so the entry at index i
  // must carry the id i; an entry added out of order fails here.
  for (int i = 0; i < PT_COUNT; ++i) EXPECT_EQ(ProtoTimes[i].id, i) << ProtoTimes[i].name;
  EXPECT_EQ(ProtoTimes[PT_CONNECT_LIMIT].seconds, 15);
  EXPECT_EQ(ProtoTimes[PT_CONTROL_FIRST_BYTE].seconds, 60);
  EXPECT_EQ(ProtoTimes[PT_DATA_ACCEPT_REST].seconds, 23);
  // The table holds real seconds and ProtoMs gives scaled milliseconds: 15 s / 20 = 750 ms.
  // ProtoScaleSeconds does the same for a plain number, so 66 s becomes 3300 ms.
  EXPECT_EQ(ProtoMs(PT_CONNECT_LIMIT), 750);
  EXPECT_EQ(ProtoScaleSeconds(0), 0);
  EXPECT_EQ(ProtoScaleSeconds(66), 3300);
}

TEST(NameHelpersTest, NumericHostsAndErrorTexts) {
  // The empty text and "..." count as numeric too, so a true answer does not promise a valid
  // address; a letter or a minus sign makes it false.
  struct {
    const char* text;
    bool numeric;
  } hosts[] = {{"", true}, {"10.1.2.3", true}, {"127.0.0.1", true}, {"...", true},
               {"host1", false}, {"10.1.2.3a", false}, {"-1", false}};
  for (const auto& h : hosts) EXPECT_EQ(IsNumericHost(h.text), h.numeric) << h.text;
  EXPECT_STREQ(NetErrorText(0), "No network error");
  EXPECT_STREQ(NetErrorText(-256), "Unexpected Network disconnect");
  EXPECT_STREQ(NetErrorText(-255), "Connection timed out");
  EXPECT_STREQ(NetErrorText(-254), "Bad or Unknown Host");
  EXPECT_STREQ(NetErrorText(-253), "Unknown network error");
}

TEST(NameHelpersTest, ReverseLookupFromTheHostTable) {
  // The filler text shows below that a failed lookup leaves the caller's buffer as it was.
  char name[32] = "untouched";
  ASSERT_EQ(GetHostName("127.0.0.1", name), 0);
  EXPECT_STREQ(name, "localhost");
  strcpy(name, "untouched");
  // The function takes an address in text form, so a host name is refused.
  EXPECT_EQ(GetHostName("host1", name), -1);
  EXPECT_STREQ(name, "untouched");
}

TEST(SslHelpersTest, VersionsAndHostAliases) {
  // The answer is 0 for a version that is new enough and -1 for one that is too old. Because text
  // is compared, "10.1.0-2" fails: its first character '1' sorts before '5'.
  EXPECT_EQ(check_version("5.0.1-7"), 0);
  EXPECT_EQ(check_version("5.0.1"), 0);
  EXPECT_EQ(check_version("6.0"), 0);
  EXPECT_EQ(check_version("4.9.9"), -1);
  EXPECT_EQ(check_version("10.1.0-2"), -1);  // compared as text
  EXPECT_EQ(isClientLocalHostAlias("host1.example", "host1"), 1);
  // The names need not be equal to match: "host10" passes for "host1" just as the longer form with
  // a domain does.
  EXPECT_EQ(isClientLocalHostAlias("host10", "host1"), 1);
  EXPECT_EQ(isClientLocalHostAlias("other", "localhost"), 0);
}

TEST_F(ChannelTest, UseSslSwitch) {
  LogCapture log(4);
  // Starting from 7, neither on nor off, shows that the call writes the answer even when the key
  // is missing.
  int answer = 7;
  // A missing key is no error to the caller: the result is 0 and SSL is off, and only the log
  // tells of it.
  ASSERT_EQ(isSSLEnabled("server1", &answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_NE(log.Messages().find("Failed to read the value of UseSSL from master.ini"),
            std::string::npos);
  WriteIni("UseSSL=yes");
  ASSERT_EQ(isSSLEnabled("server1", &answer), 0);
  EXPECT_EQ(answer, 1);
  // A value that is not understood also means off, without an error.
  WriteIni("UseSSL=maybe");
  ASSERT_EQ(isSSLEnabled("server1", &answer), 0);
  EXPECT_EQ(answer, 0);
  // Without a server name the question cannot be answered, and this is the one case here that
  // returns -1.
  EXPECT_EQ(isSSLEnabled(nullptr, &answer), -1);
}

// A connecting program takes the switch into the channel record, whatever an
// earlier conversation left there; an unanswered question changes nothing.
TEST_F(ChannelTest, ClientSslChoiceFollowsTheSwitch) {
  LogCapture log(5);
  WriteIni("UseSSL=yes");
  // Cleared first, so that the 1 found below must come from ChooseClientSsl.
  State.Info_watch = 0;
  ASSERT_EQ(ChooseClientSsl("server1", "Caller"), 0);
  EXPECT_EQ(channel.Use_ssl, 1);
  EXPECT_EQ(State.Info_watch, 1);
  EXPECT_NE(log.Messages().find("Caller: Determined if SSL is enabled. SSL is now set to 1"),
            std::string::npos);
  // Use_ssl is still 1 from the first call, so this shows that an earlier choice is overwritten
  // and not just left in place.
  WriteIni("UseSSL=no");
  ASSERT_EQ(ChooseClientSsl("server1", "Caller"), 0);
  EXPECT_EQ(channel.Use_ssl, 0);
  EXPECT_NE(log.Messages().find("Caller: Determined if SSL is enabled. SSL is now set to 0"),
            std::string::npos);

  // The ini now says yes while the record holds 0, so a failing call that still wrote its choice
  // would show in the checks below.
  WriteIni("UseSSL=yes");
  State.Info_watch = 0;
  EXPECT_EQ(ChooseClientSsl(nullptr, "Caller"), -1);
  EXPECT_EQ(channel.Use_ssl, 0);
  EXPECT_EQ(State.Info_watch, 0);
  EXPECT_NE(log.Messages().find("Caller: Error determining if SSL is enabled."),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// OpenSocket.

TEST_F(ChannelTest, ListenerTakesTheThirdPortWhenTwoAreBusy) {
  // This key sets how many successive ports OpenSocket tries, here the start port and the two
  // after it.
  WriteIni("dataport_count=3");
  // Three successive free ports, the first two held by the test.
  int start = 0, held1 = -1, held2 = -1;
  // Other programs may own one of the three ports, so up to 50 start ports are tried. A start
  // counts only when all three binds succeed; the third is then released for OpenSocket, while the
  // first two stay held.
  for (int i = 0; i < 50 && start == 0; ++i) {
    int p = FreePort();
    held1 = Hold(p);
    held2 = Hold(p + 1);
    int probe = Hold(p + 2);
    if (held1 >= 0 && held2 >= 0 && probe >= 0) start = p;
    if (probe >= 0) close(probe);
    // After a failed try the ports it gained are given back, so that they do not block later
    // tries.
    if (start == 0) {
      if (held1 >= 0) close(held1);
      if (held2 >= 0) close(held2);
    }
  }
  ASSERT_NE(start, 0);
  State.Control_port = start;
  // A value unlike any port expected here, so that the check below sees OpenSocket replace it.
  State.Data_port = 5000;
  LogCapture log(4);
  int fd = OpenSocket(CONTROL_CHANNEL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zqtest::BoundPort(fd), start + 2);
  EXPECT_EQ(State.Data_port, start + 2);  // a control listener: its own port
  EXPECT_EQ(channel.Control_state, CS_CONNECTING);
  // The flag keeps the listener from passing to programs this process starts.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  std::string text = log.Messages();
  EXPECT_NE(text.find("recover addr in use"), std::string::npos);
  close(fd);
  close(held1);
  close(held2);
}

TEST_F(ChannelTest, BusyPortWithOneTryShutsDown) {
  int busy_port = 0;
  int busy = Listener(4, &busy_port);
  // The result may be -1, since the loopback listener already has the port; that listener alone is
  // enough to keep it busy.
  int held = Hold(busy_port);  // any-address bind collides with the loopback one
  State.Control_port = busy_port;
  LogCapture log(0);
  // No dataport_count is set, so a single port is tried. The failure shows in three places: the
  // result, the session state and the error text, which names the port.
  EXPECT_EQ(OpenSocket(CONTROL_CHANNEL), -1);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  std::string expected = "<** UNABLE TO BIND **> channel " + std::to_string(busy_port) + "\n";
  EXPECT_EQ(std::string(State.Error_text), expected);
  EXPECT_NE(log.Messages().find("<** UNABLE TO BIND **>"), std::string::npos);
  close(busy);
  if (held >= 0) close(held);
}

TEST_F(ChannelTest, DataListenerOn1744TakesAnyPortAndReadsOptions) {
  WriteIni("NetTune=true\nSndBuf=65536\nRcvBuf=65536\nLinger=yes\nPersistKeepAlive=no");
  // 1744 does not ask for that port: it lets the system choose, and OpenSocket then stores the
  // chosen number in State.Data_port, where the peer's instructions can take it from.
  State.Data_port = 1744;
  LogCapture log(4);
  int fd = OpenSocket(DATA_CHANNEL);
  ASSERT_GE(fd, 0);
  EXPECT_GT(State.Data_port, 0);
  EXPECT_NE(State.Data_port, 1744);
  EXPECT_EQ(State.Data_port, zqtest::BoundPort(fd));
  // PersistKeepAlive is a global that OpenSocket sets from the ini each time it opens a socket, so
  // the later call with an empty ini changes it again.
  EXPECT_EQ(PersistKeepAlive, 0);
  std::string text = log.Messages();
  EXPECT_NE(text.find("NetTuning on"), std::string::npos);
  EXPECT_NE(text.find("NetLinger on"), std::string::npos);
  EXPECT_NE(text.find("KALIVE: yes"), std::string::npos);
  EXPECT_NE(text.find("linger=yes"), std::string::npos);
  close(fd);
  WriteIni("");
  fd = OpenSocket(DATA_CHANNEL);  // state is CONNECTING now: no new socket
  EXPECT_EQ(fd, -1);
  // OpenSocket acts only on a channel that needs a socket, so the state has to be put back before
  // the second listener can be opened.
  channel.Data_state = CS_NEED_SOCKET;
  fd = OpenSocket(DATA_CHANNEL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PersistKeepAlive, 1);  // missing key: on
  close(fd);
}

// The configured queue length is a floor under the system's deepest backlog
// (net.core.somaxconn): with the default Queue of 4 the control listener
// holds 40 connections that nobody has accepted yet, and the setting reads
// as configured.
TEST_F(ChannelTest, ListenersBacklogIsTheSystemsDeepestWhateverTheQueue) {
  // The limit differs between systems, so it is read here rather than assumed. It must exceed 40
  // for the connections below to fit.
  const int most = atoi(zqtest::ReadFile("/proc/sys/net/core/somaxconn").c_str());
  ASSERT_GT(most, 40);
  // The larger of the two values wins. With a system limit of 4096, for example, 4, 0, -1 and 4095
  // all give 4096, while 4196 stays 4196.
  struct Case {
    int configured, backlog;
  } cases[] = {{4, most}, {0, most}, {-1, most}, {most - 1, most}, {most + 100, most + 100}};
  for (const Case& c : cases) EXPECT_EQ(ListenBacklog(c.configured), c.backlog) << c.configured;

  State.Control_port = FreePort();
  State.Listen_queue = 4;
  const int fd = OpenSocket(CONTROL_CHANNEL);
  ASSERT_GE(fd, 0) << State.Error_text;
  EXPECT_EQ(State.Listen_queue, 4);
  // Each UniqueFd keeps its connection open until the test ends; a connection dropped earlier
  // could spoil the count below.
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 40; ++i) {
    waiting.push_back(zqtest::BeginConnectFrom("127.0.0.1", State.Control_port));
    ASSERT_TRUE(waiting.back().valid());
  }
  // The system completes the handshakes by itself, and as nobody accepts, all 40 stay in the
  // queue. With a backlog of only 4 the count would stop short.
  EXPECT_TRUE(zqtest::WaitUntil([&] { return zqtest::AcceptQueueLength(State.Control_port) == 40; }))
      << zqtest::AcceptQueueLength(State.Control_port);
  close(fd);
}

// ---------------------------------------------------------------------------
// Connect.

TEST_F(ChannelTest, RefusedConnectFillsErrorText) {
  int port = FreePort();
  // The direction must be set before OpenSocket, which then gives a socket for connecting and not
  // a listener on that port.
  State.Direction = DIR_CLIENT;
  strcpy(State.Remote_ip, "127.0.0.1");
  State.Control_port = port;
  int fd = OpenSocket(CONTROL_CHANNEL);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  LogCapture log(0);
  // With nobody on the port, loopback refuses at once, so no time limit plays a part. The error
  // text names the address and port first, then the system's reason with its number.
  EXPECT_EQ(TryToConnect(fd, &addr, port), -1);
  EXPECT_EQ(net_errno, ECONNREFUSED);
  std::string expected = "Cannot connect to IP 127.0.0.1, port #" + std::to_string(port) + "\n" +
                         strerror(ECONNREFUSED) + " (error=" + std::to_string(ECONNREFUSED) + ")\n";
  EXPECT_EQ(std::string(State.Error_text), expected);
  close(fd);
}

TEST_F(ChannelTest, ConnectToAFullQueueEndsAtTheTimeLimit) {
  int port = 0;
  int lfd = Listener(0, &port);
  // Fill the accept queue without accepting.
  std::vector<int> fillers;
  // The connects do not block, so the test itself cannot hang once the queue is full.
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // The handshakes finish in the background, so the queue has to be seen filling before the timed
  // connect starts.
  ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::AcceptQueueLength(port) > 0; }));  // full
  State.Direction = DIR_CLIENT;
  strcpy(State.Remote_ip, "127.0.0.1");
  State.Data_port = port;
  // MakeZQConnection works on the descriptor in the channel record, not on an argument, so the
  // socket is stored there first.
  channel.Data_fd = OpenSocket(DATA_CHANNEL);
  ASSERT_GE(channel.Data_fd, 0);
  LogCapture log(3);
  int64_t start = ProtoNowMs();
  int r = MakeZQConnection(DATA_CHANNEL);
  int64_t took = ProtoNowMs() - start;
  if (r == 0) {
    GTEST_SKIP() << "this network stack accepts beyond a full queue";
  }
  EXPECT_EQ(r, -1);
  EXPECT_NE(std::string(State.Error_text).find(strerror(ETIMEDOUT)), std::string::npos);
  // Two attempts, each bounded by the (scaled) connect limit rather than by
  // the system's own minutes, and the pause between them.
  EXPECT_GE(took, 2 * ProtoMs(PT_CONNECT_LIMIT) + ProtoMs(PT_CONNECT_RETRY_PAUSE) - 50);
  // The upper bound is loose on purpose, so that a busy machine does not fail the test; it only
  // rules out the system's own much longer connect timeout.
  EXPECT_LT(took, zqtest::kGenerousSeconds * 1000);
  std::string text = log.Messages();
  EXPECT_EQ(log.Count("could not connect. Timeout."), 2) << text;
  // Two timeouts and one retry line together show that exactly one second attempt is made.
  EXPECT_EQ(log.Count("retrying 1"), 1) << text;
  // The firewall advice belongs to the data channel; the control channel's failure in the next
  // test must not carry it.
  EXPECT_NE(std::string(State.Error_text).find("Consider reinstalling client and setting Fire Wall option"),
            std::string::npos);
  EXPECT_GE(channel.Data_fd, 0);  // a fresh socket for the caller to close
  for (int c : fillers) close(c);
  close(lfd);
}

TEST_F(ChannelTest, ControlRetryAddsNoFirewallAdvice) {
  int port = FreePort();
  State.Direction = DIR_CLIENT;
  strcpy(State.Remote_ip, "127.0.0.1");
  State.Control_port = port;
  channel.Control_fd = OpenSocket(CONTROL_CHANNEL);
  ASSERT_GE(channel.Control_fd, 0);
  int64_t start = ProtoNowMs();
  EXPECT_EQ(MakeZQConnection(CONTROL_CHANNEL), -1);
  // A refused connect takes almost no time, so nearly all of what is measured is the pause before
  // the second attempt. The 20 ms allow for clock rounding.
  EXPECT_GE(ProtoNowMs() - start, ProtoMs(PT_CONNECT_RETRY_PAUSE) - 20);
  EXPECT_EQ(std::string(State.Error_text).find("Fire Wall"), std::string::npos);
  EXPECT_NE(std::string(State.Error_text).find("Cannot connect to IP 127.0.0.1"), std::string::npos);
}

TEST_F(ChannelTest, ConnectsAndLogsTheLocalAddress) {
  int port = 0;
  int lfd = Listener(4, &port);
  State.Direction = DIR_CLIENT;
  strcpy(State.Remote_ip, "127.0.0.1");
  State.Control_port = port;
  channel.Control_fd = OpenSocket(CONTROL_CHANNEL);
  LogCapture log(1);
  // The listener never calls accept; the system completes the connection from its queue, which is
  // enough for the connect to succeed.
  EXPECT_EQ(MakeZQConnection(CONTROL_CHANNEL), 0);
  EXPECT_NE(log.Messages().find("Control channel local bound IP: 127.0.0.1 \n"), std::string::npos);
  close(lfd);
}

// ---------------------------------------------------------------------------
// Readability, drains, disconnects.

class SocketPairTest : public ChannelTest {
 protected:
  // Index 0 of each pair goes into the channel record as this program's end; index 1 is the peer,
  // through which the tests write or close. Both channels and the session start out open, as in a
  // running conversation.
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data_), 0);
    channel.Control_fd = control_[0];
    channel.Data_fd = data_[0];
    channel.Control_state = CS_CHANNEL_OPEN;
    channel.Data_state = CS_CHANNEL_OPEN;
    State.Session_state = CS_CHANNEL_OPEN;
    strcpy(State.Remote_name, "server1");
  }
  void TearDown() override {
    ChannelTest::TearDown();
    // Only the peer ends are closed here. The other ends are in the channel record, and a
    // disconnect in the test may have closed them already.
    close(control_[1]);
    close(data_[1]);
  }
  // A disconnect closes both channels, whichever one it was noticed on, so a single lost
  // descriptor makes this false.
  bool ChannelsOpen() const { return channel.Control_fd >= 0 && channel.Data_fd >= 0; }
  int control_[2] = {-1, -1};
  int data_[2] = {-1, -1};
};

TEST_F(SocketPairTest, SelectReadWaitsAndReports) {
  // The wait is given in seconds and microseconds, so this one lasts 20 ms. The result is 0 when
  // the time runs out, 1 when there is something to read and -1 when the channel has no
  // descriptor.
  EXPECT_EQ(Select_read(0, 20000, CONTROL_CHANNEL), 0);
  ASSERT_EQ(write(control_[1], "x", 1), 1);
  EXPECT_EQ(Select_read(0, 20000, CONTROL_CHANNEL), 1);
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), 0);
  channel.Data_fd = -1;
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), -1);
  // The descriptor is put back so that the teardown finds the record as SetUp left it.
  channel.Data_fd = data_[0];
}

// One wait for both channels: each wakes it (data arriving during the wait
// too), the mask tells which; a channel without a descriptor is left out,
// and without either there is nothing to wait for.
TEST_F(SocketPairTest, SelectReadBothReportsEachChannel) {
  EXPECT_EQ(Select_read_both_ms(20), 0);
  std::thread writer([&] {
    // The delay of 30 ms lets the wait below begin first, so the byte arrives while it is in
    // progress.
    usleep(30000);
    EXPECT_EQ(write(data_[1], "d", 1), 1);
  });
  // 5000 ms is only an upper limit; the call returns as soon as the byte is there.
  EXPECT_EQ(Select_read_both_ms(5000), SELECT_DATA);
  writer.join();
  ASSERT_EQ(write(control_[1], "c", 1), 1);
  // The data byte has not been read yet, so its channel is reported again next to the control
  // channel.
  EXPECT_EQ(Select_read_both_ms(5000), SELECT_DATA | SELECT_CONTROL);
  char byte;
  // Taking the byte off the data channel leaves only the control channel readable for the next
  // wait.
  ASSERT_EQ(read(data_[0], &byte, 1), 1);
  EXPECT_EQ(Select_read_both_ms(5000), SELECT_CONTROL);
  channel.Control_fd = -1;
  EXPECT_EQ(Select_read_both_ms(20), 0);
  channel.Data_fd = -1;
  EXPECT_EQ(Select_read_both_ms(0), -1);
  channel.Control_fd = control_[0];
  channel.Data_fd = data_[0];
}

TEST_F(SocketPairTest, DisconnectTable) {
  // The status is what a read or write returned, err the errno it left, action the value of
  // State.Action, and closes tells whether both channels are gone afterwards. A result of 0
  // therefore means a disconnect, or an expected end while disconnecting; -1 means that the
  // connection is not taken as lost.
  struct Case {
    int status;
    int err;
    int action;
    int result;
    bool closes;
  } cases[] = {
      {0, 0, 0, 0, true},                      // the peer closed
      {-1, 0, 0, -1, false},                   // no error number: not a disconnect
      {-1, ECONNRESET, 0, 0, true},            //
      {-1, EPIPE, 0, 0, true},                 //
      {-1, ETIMEDOUT, 0, 0, true},             //
      {-1, ENOTCONN, 0, 0, true},              //
      {-1, EINVAL, 0, -1, false},              // explained and logged only
      {5, ECONNRESET, 0, -1, false},           // a byte count
      {0, 0, ACT_DISCONNECTING, 0, false},     // while disconnecting: nothing closed
      {-1, EINVAL, ACT_DISCONNECTING, 0, false},
      {7, 0, ACT_DISCONNECTING, -1, false},
  };
  for (const Case& c : cases) {
    // A case that finds a disconnect closes the descriptors, so every case starts with new pairs
    // and open states.
    SetUp();
    State.Action = c.action;
    LogCapture log(3);
    // errno is set last, since the setup and the log capture make system calls that could change
    // it.
    errno = c.err;
    EXPECT_EQ(CheckDisconnect(c.status, DATA_CHANNEL), c.result)
        << "status " << c.status << " errno " << c.err << " action " << c.action;
    EXPECT_EQ(!ChannelsOpen(), c.closes) << "status " << c.status << " errno " << c.err;
    // net_errno tells of a disconnect only when the channels were really closed; an expected end
    // under ACT_DISCONNECTING leaves it at 0.
    EXPECT_EQ(net_errno, c.closes ? NET_ERR_DISCONNECT : 0);
    EXPECT_NE(log.Messages().find("Checking disconnect: Channel=Data Status="), std::string::npos);
    // EINVAL is not a disconnect, yet its explanation still reaches the log, unless the program is
    // already disconnecting.
    if (c.err == EINVAL && c.action == 0) {
      EXPECT_NE(log.Messages().find("While checking the Data connection the system returned the "
                                    "following indications."),
                std::string::npos);
    }
    TearDown();
  }
  // The last case has torn its pairs down, and the fixture's own teardown after the test needs a
  // set to close.
  SetUp();
}

TEST_F(SocketPairTest, ClientDaemonDisconnectShutsDownWithoutEndingTheProcess) {
  // CheckDisconnect chooses by the program's name: under this one a lost control channel puts the
  // session into shutdown, and the call still returns to its caller although the log says
  // "Exiting".
  snprintf(ghAppName, sizeof ghAppName, "%s", "zqclient");
  LogCapture log(0);
  EXPECT_EQ(CheckDisconnect(0, CONTROL_CHANNEL), 0);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  EXPECT_FALSE(ChannelsOpen());
  std::string text = log.Messages();
  EXPECT_NE(text.find("Control channel disconnected. Exiting zqclient\nWhile checking the Control "
                      "connection the system returned a disconnect indication."),
            std::string::npos);
  // Another program: the session state is only reset.
  snprintf(ghAppName, sizeof ghAppName, "%s", "zqr");
  // The first disconnect closed both channels, so the second needs new ones and an open session
  // state.
  SetUp();
  EXPECT_EQ(CheckDisconnect(0, CONTROL_CHANNEL), 0);
  EXPECT_EQ(State.Session_state, CS_UNITIALIZED);
  // The name is global, so it is cleared to keep it from steering later tests.
  ghAppName[0] = '\0';
}

// Every collected message, oldest first within a class, the time text
// replaced by "<time>".
std::string Collected() {
  // The text is allocated for the caller, who frees it, and the pointer may be null, which here
  // becomes an empty string.
  char* all = cat_gerror(GERROR_ALL);
  std::string text = all != nullptr ? all : "";
  free(all);
  size_t at = text.find("The time is ");
  if (at != std::string::npos) {
    // The time ends at the first blank followed by a line break. The 12 is the length of "The time
    // is ", so only the time itself is replaced and the words around it remain to be compared.
    size_t end = text.find(" \n", at);
    if (end != std::string::npos) text.replace(at + 12, end - at - 12, "<time>");
  }
  return text;
}

// The reachability lines come from the installation's ping_check: a stand-in
// that answers (exit 0) or not (exit 1).
TEST(ExplainDisconnectTest, CollectsTheTextsAndTheReachability) {
  zqtest::TempDir bin;
  // The global pointer is kept aside and put back at the end; the copy made in between is this
  // test's own and is freed here.
  char* saved_bindir = g_bindir;
  g_bindir = strdup(bin.path().c_str());
  snprintf(ghAppName, sizeof ghAppName, "%s", "zqagent");
  zqtest::WriteFile(bin.file("ping_check"), "#!/bin/sh\nexit 1\n");
  chmod(bin.file("ping_check").c_str(), 0755);
  ExplainDisconnect(1, DATA_CHANNEL, 0, ECONNRESET, DIR_CLIENT, "server1", "First text");
  // The whole text is compared, so the order of the lines is fixed too: the caller's own text
  // first, the system error last.
  EXPECT_EQ(Collected(),
            std::string("First text\n")
            + "While checking the Data connection the system returned a disconnect indication.\n"
              "While checking the Data connection the system returned the following indications.\n"
              "The system was in client mode. \n"
              "The time is <time> \n"
              "The connection was to server1\n"
              "The status return was: 0\n"
              "It appears that the server server1 is not responding to network commands.\n"
              "(NET) Error was " + strerror(ECONNRESET) + "\n");
  zqtest::WriteFile(bin.file("ping_check"), "#!/bin/sh\nexit 0\n");
  // Seen from the server the peer is called the client. There is no leading text this time, and
  // the errno of 0 leaves out the line with the system error.
  ExplainDisconnect(1, CONTROL_CHANNEL, -1, 0, DIR_SERVER, "server1", nullptr);
  std::string text = Collected();
  EXPECT_NE(text.find("The system was in server mode. "), std::string::npos);
  EXPECT_EQ(text.find("Error was"), std::string::npos);
  // A peer host that answers is reachable, so the text puts the blame on the network or on the
  // program named in ghAppName.
  EXPECT_NE(text.find("It appears that the client server1 is responding to network commands.\n"
                      "So we can only conclude that there was a network error,\n"
                      "or the zqagent system terminated.\n"),
            std::string::npos);
  // Without the indication no reachability test is made.
  ExplainDisconnect(0, CONTROL_CHANNEL, -1, EINVAL, DIR_SERVER, "server1", nullptr);
  EXPECT_EQ(Collected().find("It appears"), std::string::npos);
  clear_all_gerror();
  free(g_bindir);
  g_bindir = saved_bindir;
  ghAppName[0] = '\0';
}

TEST_F(SocketPairTest, DrainsStopWhenQuietOrClosed) {
  std::vector<uint8_t> buffer(100);
  ASSERT_EQ(write(control_[1], "abcdefghij", 10), 10);
  LogCapture log(3);
  int64_t start = ProtoNowMs();
  // With a buffer of 4 bytes the ten waiting bytes take several reads, so the drain has to go on
  // until the channel stays quiet and not stop after one read.
  EXPECT_EQ(DrainControlChannel(buffer.data(), 4), 0);
  // The drain ends only after a full quiet period, so it costs at least that long even when the
  // data was there from the start.
  EXPECT_GE(ProtoNowMs() - start, ProtoMs(PT_DRAIN_CONTROL_QUIET) - 20);
  EXPECT_TRUE(ChannelsOpen());
  EXPECT_EQ(Select_read(0, 0, CONTROL_CHANNEL), 0);  // all read
  ASSERT_EQ(write(data_[1], "xyz", 3), 3);
  // Closing just the sending side lets the three bytes arrive first and the end of the stream
  // after them.
  shutdown(data_[1], SHUT_WR);
  // The result is 0 here as well, so a caller learns of the disconnect from the closed channels
  // and net_errno, not from the return value.
  EXPECT_EQ(DrainDataChannel(buffer.data(), 100), 0);
  EXPECT_FALSE(ChannelsOpen());  // the end of the stream is a disconnect
  EXPECT_EQ(net_errno, NET_ERR_DISCONNECT);
  EXPECT_NE(log.Messages().find("DrainDataChannel called"), std::string::npos);
}

// The drain after a quiet flush drops what is there and, with nothing
// there, returns without taking what comes later; the channels stay open.
TEST_F(SocketPairTest, PendingDrainTakesWhatIsThere) {
  std::vector<uint8_t> buffer(100);
  ASSERT_EQ(write(data_[1], "xyz", 3), 3);
  LogCapture log(3);
  EXPECT_EQ(DrainDataChannelPending(buffer.data(), 100), 0);
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), 0);  // dropped
  // The second call finds the channel empty and returns, before the late bytes are written.
  EXPECT_EQ(DrainDataChannelPending(buffer.data(), 100), 0);
  ASSERT_EQ(write(data_[1], "late", 4), 4);
  EXPECT_EQ(Select_read(0, 0, DATA_CHANNEL), 1);  // left for the next reader
  EXPECT_TRUE(ChannelsOpen());
  EXPECT_EQ(log.Count("3|DrainDataChannelPending called"), 2);
  // The count of bytes received proves that "xyz" was read and dropped by the first call.
  EXPECT_TRUE(log.Has("3|DrainDataChannelPending: recv: 3"));
}

TEST(SmallHelpersTest, RecreateFileAndAlarm) {
  zqtest::TempDir dir;
  std::string path = dir.file("x");
  zqtest::WriteFile(path, "old");
  // Whatever the file held is gone afterwards, but the file itself is there again, empty.
  RecreateFile(path.c_str());
  EXPECT_TRUE(zqtest::PathExists(path));
  EXPECT_EQ(zqtest::ReadFile(path), "");
  // The alarm ends a blocked read: installed without SA_RESTART.
  int p[2];
  // The write end stays open and nothing is written, so the read would block for good; only the
  // alarm can end it.
  ASSERT_EQ(pipe(p), 0);
  char c;
  AlarmArm(50);
  ssize_t r = read(p[0], &c, 1);
  // errno is saved before AlarmDisarm runs, since a later call may change it.
  int err = errno;
  // AlarmDisarm tells whether the alarm has gone off: true after the 50 ms one that ended the
  // read, false for the 5000 ms one cancelled right after it was set.
  EXPECT_TRUE(AlarmDisarm());
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, EINTR);
  AlarmArm(5000);
  EXPECT_FALSE(AlarmDisarm());
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(NetUnsupported(), -1);
  int old = SetLogLevel(3);
  // SetLogLevel returns the level it replaces, so this call both checks that 3 was in force and
  // restores the old level for later tests.
  EXPECT_EQ(SetLogLevel(old), 3);
  EXPECT_EQ(TimeStamp()[0], '{');
}

}  // namespace
