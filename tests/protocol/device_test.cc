// The channel device against the test peer in both roles, plain and under
// TLS: opening and closing both channels, control packets both ways, streams
// of several megabytes checked by hash, the flush in both directions, the
// refusals (a peer that is not a configured server, a data connection from
// another address, "quit"), the inet launch, the acknowledgement wait and the
// receive faults of RecvControlPkt.
#include "protocol/device.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/hooks.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;

// 3 << 20 is 3,145,728 bytes, so one stream takes 32 writes of up to 100,000 bytes and at least 48
// reads into a 65,536-byte buffer. A fault at the seam between two calls then shows up in the
// hash.
constexpr size_t kStreamBytes = 3 << 20;

// The message texts are writable static arrays because F76_Message is a plain char pointer. The
// field keeps pointing at them after a helper returns, so they must outlive it.
char g_ok[] = "Dis_f:ok";
char g_functions_complete[] = "Functions Complete";
char g_disconnect[] = "DISCONNECT";

// The helpers work on the process-wide channel, State, iFlds and oFlds, while the peer runs as a
// child process with a scripted list of steps. Each test must make its device calls in the order
// that mirrors the peer's steps, or both sides end up waiting for each other.
class DeviceTest : public zqtest::ChannelTest {
 protected:
  // ReceiveFaultsFromThePeer also calls this by hand, once for each case, so whatever is added
  // here must bear being run several times in one test.
  void SetUp() override {
    ChannelTest::SetUp();
    zqtest::InstallTestInfoLayer();
    // Listen reads the port that was really bound back from the socket, so no fixed number is
    // needed and tests running side by side do not collide.
    State.Control_port = 0;  // any free port for our listeners
  }
  // Turns TLS on with a certificate made now.
  void UseTls() {
    // A failed ASSERT leaves only this helper, not the calling test. The callers turn TLS on
    // before Vwn_init or Vwn_init_open, so that the settings are there when the channel is set up.
    ASSERT_TRUE(zqtest::MakeCertificate(dir_, "server"));
    WriteIni("UseSSL=yes\ncertfile=" + dir_.file("server.crt") + "\nkeyfile=" + dir_.file("server.key"));
    channel.Use_ssl = 1;
  }
  // Server direction: sets up the control listener; its port.
  int Listen(int channels = OPEN_BOTH) {
    // Vwn_init only brings the listener up and leaves the state at CS_CONNECTING; the accepting
    // happens in Vwn_open. Between the two calls a test can start its peer on the returned port.
    // The checks are EXPECT because fatal gtest assertions cannot be used in a function that
    // returns a value.
    State.Direction = DIR_SERVER;
    State.Channels_to_open = channels;
    EXPECT_GE(Vwn_init("DORIR", 0, channels, "server"), 0);
    EXPECT_EQ(channel.Control_state, CS_CONNECTING);
    return zqtest::BoundPort(channel.Control_fd);
  }
  std::string PeerOut(const std::string& name) { return dir_.file(name + ".out"); }

  // Reads the peer's stream up to the flush; the bytes.
  std::string ReadStream() {
    std::string out;
    std::vector<uint8_t> buf(65536);
    // Set by hand so that the read runs as part of an action whatever the last call left behind. A
    // finished ReadStream leaves CS_FLUSH_RECEIVED, which is why WriteStream sets the state again.
    State.Service_state = CS_PROCESSING_ACTION;
    for (;;) {
      int r = Vwn_read(VWN_HANDLE, buf.data(), static_cast<int>(buf.size()));
      // Zero is the normal end of the stream and a negative value is an error. Both leave the
      // loop, but only the error fails the test.
      if (r <= 0) {
        EXPECT_EQ(r, 0) << "net_errno " << net_errno;
        break;
      }
      out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
    }
    // A read of zero alone does not prove that the flush was recognised; the state does.
    EXPECT_EQ(State.Service_state, CS_FLUSH_RECEIVED);
    return out;
  }
  // Writes a stream and ends it with the flush.
  void WriteStream(const std::string& bytes) {
    State.Service_state = CS_PROCESSING_ACTION;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t done = 0;
    while (done < bytes.size()) {
      // Pieces of 100,000 bytes with a shorter last one: for 3,145,728 bytes that is 31 full
      // pieces and one of 45,728.
      int n = static_cast<int>(std::min<size_t>(100000, bytes.size() - done));
      // Vwn_write must take the whole piece in one call; a partial write counts as a failure here
      // and is not continued.
      ASSERT_EQ(Vwn_write(VWN_HANDLE, p + done, n), n) << "net_errno " << net_errno;
      done += static_cast<size_t>(n);
    }
    // Closing with this request type sends the flush that ends the stream. Without it the peer's
    // read-stream step would go on waiting for more data.
    EXPECT_GE(CloseBackup(RQ_PUT_DATA_ON_ARCHIVE_DEVICE), 0);
  }
  // Serves the peer's disconnect: its request, our ack, its closing info.
  void AnswerDisconnect() {
    // Each receive overwrites iFlds, so the group and type have to be checked before the next
    // call. The helper expects the disconnect request to be the very next packet, so a test must
    // have consumed everything before it.
    ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    EXPECT_EQ(iFlds.Group, 'R');
    EXPECT_EQ(iFlds.Type, RQ_DISCONNECT);
    oFlds.F76_Message = g_ok;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_INFO, nullptr), 0);
    EXPECT_EQ(iFlds.Group, 'I');
    EXPECT_EQ(iFlds.Type, INFO_SERVICE_COMPLETE);
  }
  // Our disconnect: the request, its ack, the closing info.
  void Disconnect() {
    oFlds.Type = RQ_DISCONNECT;
    oFlds.F76_Message = g_functions_complete;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), 0);
    // N_PUT_REQUEST also waits for the acknowledgement, so iFlds already holds the peer's answer
    // here.
    EXPECT_STREQ(iFlds.F76_Message, "Dis_f:ok");
    oFlds.Type = INFO_SERVICE_COMPLETE;
    oFlds.F76_Message = g_disconnect;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_INFO, nullptr), 0);
    // Cleared so that a packet built later does not carry the disconnect text along.
    oFlds.F76_Message = nullptr;
  }

  // A whole conversation with the peer in the role opposite to ours.
  void Conversation(bool we_listen, bool tls) {
    // The two streams differ in seed and in length, so bytes that were swapped or echoed back
    // cannot pass the hash checks. 3,145,728 is exactly 48 times 65,536; the extra 777 bytes make
    // the incoming stream end off that boundary.
    std::string to_peer = zqtest::RandomBytes(kStreamBytes, 11);
    std::string from_peer = zqtest::RandomBytes(kStreamBytes + 777, 12);
    ASSERT_TRUE(zqtest::WriteFile(dir_.file("in.data"), from_peer));
    std::vector<std::string> words;
    if (tls) UseTls();
    int port = 0;
    std::unique_ptr<Child> peer;
    if (we_listen) {
      port = Listen();
      // The peer runs the steps in the order given: it sends its request, reads our stream, writes
      // its own and then disconnects. The calls below follow the same order from the other side.
      words = {"connect", "127.0.0.1", std::to_string(port), "-e", "request 55",
               "-e", "read-stream " + dir_.file("out.data"), "-e",
               "write-stream " + dir_.file("in.data"), "-e", "disconnect"};
      if (tls) words.push_back("--tls");
      peer = std::make_unique<Child>(PeerArgs(words), PeerOut("peer"));
      ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
      ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
      EXPECT_EQ(iFlds.Type, RQ_GET_PROCESS_LIST);
      // Clears any text left in the outgoing fields, so the acknowledgement goes out without a
      // message.
      oFlds.F76_Message = nullptr;
      ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
      WriteStream(to_peer);
      std::string got = ReadStream();
      EXPECT_EQ(got.size(), from_peer.size());
      EXPECT_EQ(zqtest::Sha256(got), zqtest::Sha256(from_peer));
      AnswerDisconnect();
    } else {
      words = {"listen", "--port-file", dir_.file("port"), "-e", "expect R 55", "-e", "ack",
               "-e", "write-stream " + dir_.file("in.data"), "-e",
               "read-stream " + dir_.file("out.data"), "-e", "answer-disconnect"};
      if (tls) {
        // Here the peer is the listening side, so it has to present the certificate and key; as
        // the connecting side it needs only --tls.
        words.insert(words.end(), {"--tls", "--cert", dir_.file("server.crt"), "--key",
                                   dir_.file("server.key")});
      }
      peer = std::make_unique<Child>(PeerArgs(words), PeerOut("peer"));
      // The peer chooses its own port and publishes it in a file, so the wait also shows that it
      // got as far as listening.
      port = zqtest::WaitPortFile(dir_.file("port"));
      ASSERT_GT(port, 0) << peer->Err();
      State.Direction = DIR_CLIENT;
      State.Control_port = port;
      ASSERT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
      EXPECT_STREQ(State.Remote_ip, "127.0.0.1");
      oFlds.Type = RQ_GET_PROCESS_LIST;
      ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), 0);
      EXPECT_EQ(State.Service_state, CS_PROCESSING_ACTION);
      // The order is the reverse of the listening branch, because this peer writes its stream
      // before it reads ours.
      std::string got = ReadStream();
      EXPECT_EQ(zqtest::Sha256(got), zqtest::Sha256(from_peer));
      WriteStream(to_peer);
      Disconnect();
    }
    // The disconnect exchange leaves the session open on our side; only Vwn_close below takes it
    // down and resets both descriptors to -1.
    EXPECT_EQ(State.Session_state, CS_CHANNEL_OPEN);
    // Both sockets must be close-on-exec, or a program started by this process would inherit them
    // and keep the connection alive. This has to be checked before Vwn_close, while the
    // descriptors are still valid.
    EXPECT_EQ(fcntl(channel.Control_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(channel.Data_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(Vwn_close(), 0);
    EXPECT_EQ(State.Session_state, CS_UNITIALIZED);
    EXPECT_EQ(channel.Control_fd, -1);
    EXPECT_EQ(channel.Data_fd, -1);
    // Waiting for the peer to exit comes before out.data is read, because the file is sure to be
    // complete only then.
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    std::string out = zqtest::ReadFile(dir_.file("out.data"));
    EXPECT_EQ(out.size(), to_peer.size());
    EXPECT_EQ(zqtest::Sha256(out), zqtest::Sha256(to_peer));
    std::string lines = peer->Out();
    if (we_listen) {
      EXPECT_NE(lines.find("76='Connect' 120='"), std::string::npos) << lines;
    } else {
      EXPECT_NE(lines.find("< R 11"), std::string::npos) << lines;
    }
  }
};

TEST_F(DeviceTest, ServerDirectionPlain) { Conversation(true, false); }
TEST_F(DeviceTest, ServerDirectionTls) { Conversation(true, true); }
TEST_F(DeviceTest, ClientDirectionPlain) { Conversation(false, false); }
TEST_F(DeviceTest, ClientDirectionTls) { Conversation(false, true); }

TEST_F(DeviceTest, OnlyConfiguredServersMayDriveTheListener) {
  WriteIni("", "[Server Information]\nServer1=127.0.0.1\n");
  int port = Listen();
  LogCapture log(0);
  Child intruder(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "--source", "127.0.0.2",
                           "--no-data"}),
                 PeerOut("intruder"));
  // Without this wait the permitted server could be first in the queue, and Vwn_open would succeed
  // without ever having to refuse anyone.
  ASSERT_TRUE(
      zqtest::ChanPollForTest(channel.Control_fd, zqtest::kGenerousMs));  // the intruder is queued first
  Child server(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "-e", "disconnect"}),
               PeerOut("server"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  EXPECT_EQ(channel.Peer_addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  AnswerDisconnect();
  EXPECT_NE(intruder.Wait(), 0);  // refused: no "Connect" acknowledgement
  EXPECT_EQ(server.Wait(), 0) << server.Err();
  EXPECT_NE(log.Messages().find("Refused a connection from 127.0.0.2: not a configured server"),
            std::string::npos);
}

TEST_F(DeviceTest, WithoutConfiguredServersEveryPeerIsAcceptedWithAWarning) {
  int port = Listen();
  LogCapture log(0);
  Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "--source", "127.0.0.2",
                       "--data-source", "127.0.0.2", "-e", "disconnect"}),
             PeerOut("peer"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  AnswerDisconnect();
  EXPECT_EQ(peer.Wait(), 0) << peer.Err();
  // The warning is given once per process.
  std::string text = log.Messages();
  size_t warned = text.find("no server is named in [Server Information]");
  // An earlier test in the same process may already have used up the warning, so finding none is
  // accepted as well as one; only a second occurrence fails.
  size_t again = warned == std::string::npos ? warned : text.find("no server is named", warned + 1);
  EXPECT_EQ(again, std::string::npos);
}

TEST_F(DeviceTest, DataConnectionFromAnotherAddressIsRefused) {
  int port = Listen();
  LogCapture log(0);
  Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "--data-source", "127.0.0.2",
                       "-e", "sleep 3"}),
             PeerOut("peer"));
  // The time counts from the peer's control connection, not from the start
  // of the peer's program, which a busy machine may take seconds for.
  ASSERT_TRUE(zqtest::ChanPollForTest(channel.Control_fd, zqtest::kGenerousMs));
  int64_t start = ProtoNowMs();
  EXPECT_EQ(Vwn_open("DORIR", 0), NET_ERR_DISCONNECT);
  int64_t took = ProtoNowMs() - start;
  // The limit is the sum of the three waits Vwn_open may go through for the data connection, plus
  // three seconds for a slow machine.
  EXPECT_LT(took, ProtoMs(PT_DATA_ACCEPT_FIRST) + ProtoMs(PT_QUIT_PEEK) +
                      ProtoMs(PT_DATA_ACCEPT_REST) + 3000);
  std::string text = log.Messages();
  EXPECT_NE(text.find("Refused a connection from 127.0.0.2: the control channel is connected to 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(text.find("DATA channel - timed out waiting"), std::string::npos);
  EXPECT_EQ(channel.Data_state, CS_CONNECTING);
}

TEST_F(DeviceTest, QuitInsteadOfADataConnectionEndsTheSession) {
  int port = Listen();
  LogCapture log(0);
  // The peer makes no data connection and sends raw bytes on the control channel instead, while
  // Vwn_open is waiting for one.
  Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "--no-data", "-e",
                       "raw 717569740a", "-e", "sleep 2"}),
             PeerOut("peer"));
  EXPECT_EQ(Vwn_open("DORIR", 0), NET_ERR_DISCONNECT);
  // The return value is the same as after a data connection that never came, so the session state
  // and the log text are what tell the two endings apart.
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  EXPECT_NE(log.Messages().find("Test connection was terminated by user"), std::string::npos);
}

// The daemon started by the inet daemon: the control connection is handed
// in, the data listener takes any port for 1744, and the type-4 close drains
// what the peer wrote. Plain and under TLS (the handed-in channel's
// handshake runs when the channel opens).
class HandedInControlChannel : public DeviceTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(DeviceTest, HandedInControlChannel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Plain";
                         });

TEST_P(HandedInControlChannel, CloseOfAReceive) {
  if (GetParam()) UseTls();
  // The test plays the inet daemon: it listens and accepts by itself, and the device sees only the
  // connected descriptor. The zeroed address leaves the port at 0, so the system picks a free one.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  std::string data = zqtest::RandomBytes(50000, 3);
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("in.data"), data));
  // The peer notes when it has written its data: the close answers with the
  // Step Complete at once, which must not come in the middle of the data
  // (the peer fails such a stream), however slowly the peer writes.
  const std::string written = dir_.file("written");
  std::vector<std::string> words = {"connect",
                                    "127.0.0.1",
                                    std::to_string(zqtest::BoundPort(lfd)),
                                    "-e",
                                    "request 55",
                                    "-e",
                                    "write-data " + dir_.file("in.data"),
                                    "-e",
                                    "run /usr/bin/touch " + written,
                                    "-e",
                                    "expect I 10 76=CloseBackup\\ ReqGetData",
                                    "-e",
                                    "disconnect"};
  if (GetParam()) words.push_back("--tls");
  Child peer(PeerArgs(words), PeerOut("peer"));
  int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(lfd);
  // These fields describe a control channel that is already open. The connect time must be
  // current, because the deadline for the data channel counts from it.
  channel.Control_fd = fd;
  channel.Control_state = CS_CHANNEL_OPEN;
  channel.Control_connect_time = time(nullptr);
  State.Direction = DIR_SERVER;
  State.Channels_to_open = OPEN_DATA_ONLY;
  State.Data_port = 1744;
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_DATA_ONLY, "server"), 0);
  EXPECT_EQ(channel.Control_fd, fd);  // left as it was
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  EXPECT_NE(State.Data_port, 1744);
  EXPECT_GT(State.Data_port, 0);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  // The marker file appears only after the peer's write-data step is done, so from here on the
  // close has a complete stream to drain.
  ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::PathExists(written); })) << peer.Out() << peer.Err();
  EXPECT_EQ(CloseBackup(RQ_GET_DATA_FROM_ARCHIVE_DEVICE), 0);
  EXPECT_EQ(State.Service_state, CS_COMPLETE);
  // A poll with no waiting time must find nothing: the close has to read what the peer wrote and
  // not leave it in the socket.
  EXPECT_FALSE(zqtest::ChanPollForTest(channel.Data_fd, 0)) << "what the peer wrote was left unread";
  AnswerDisconnect();
  EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
  // The peer must have been told the port really bound, not the configured 1744, or it could not
  // have made its data connection.
  EXPECT_NE(peer.Out().find("120='" + std::to_string(State.Data_port) + "'"), std::string::npos)
      << peer.Out();
}

TEST_F(DeviceTest, DataChannelDeadlineAfterTheControlConnect) {
  int pair[2];
  // A socket pair stands in for the control connection, so no peer process is needed. The far end
  // stays open until the test is over, so that the failure comes from the deadline and not from a
  // closed control channel.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  channel.Control_fd = pair[0];
  channel.Control_state = CS_CHANNEL_OPEN;
  channel.Control_connect_time = time(nullptr) - 10;  // beyond the (scaled) 60 s
  State.Direction = DIR_SERVER;
  State.Channels_to_open = OPEN_DATA_ONLY;
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_DATA_ONLY, "server"), 0);
  LogCapture log(0);
  EXPECT_EQ(Vwn_open("DORIR", 0), -1);
  EXPECT_EQ(net_errno, NET_ERR_DISCONNECT);
  EXPECT_NE(log.Messages().find("data channel timed out at"), std::string::npos);
  close(pair[1]);
}

TEST_F(DeviceTest, ReadAfterTheStepCompleteFails) {
  State.Service_state = CS_STEP_RECEIVED;
  uint8_t buf[16];
  // Cleared first, so that EFAULT can only come from this read.
  errno = 0;
  EXPECT_EQ(Vwn_read(VWN_HANDLE, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EFAULT);
}

// ---------------------------------------------------------------------------
// The acknowledgement wait and small opcodes (our side connects).

class ClientDeviceTest : public DeviceTest {
 protected:
  // Opens a session to a listening peer running the steps.
  std::unique_ptr<Child> Open(std::vector<std::string> steps) {
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    // Every step gets its own -e, and the peer runs them in this order. The tests must make their
    // requests in step with them.
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    auto peer = std::make_unique<Child>(PeerArgs(words), PeerOut("peer"));
    int port = zqtest::WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0);
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
    return peer;
  }
};

TEST_F(ClientDeviceTest, AckWaitKeepAliveDenialAndLostRequest) {
  // Three rounds, one for each request below: a keep-alive and a late acknowledgement, a denial,
  // and a request sent where an acknowledgement is due.
  auto peer = Open({"expect R 55", "keepalive 22", "sleep 2.5", "ack",  //
                    "expect R 55", "nak refused",                       //
                    "expect R 55", "request 55 --nowait"});
  oFlds.Type = RQ_GET_PROCESS_LIST;
  int64_t start = ProtoNowMs();
  // A keep-alive of 22 seconds absorbs one control-read time-out.
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), 0);
  // The peer's 2.5 second sleep starts only after it has our request, so the call cannot rightly
  // return sooner. Checking for 2000 ms leaves some slack.
  EXPECT_GE(ProtoNowMs() - start, 2000);
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), -1);
  EXPECT_STREQ(iFlds.F76_Message, "refused");
  LogCapture log(0);
  // The denial and the wrong packet both return -1, so here the log has to show which of the two
  // happened.
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), -1);
  EXPECT_NE(log.Messages().find("vwn_ioctl(N_GET_ACK) expected ACK, received 'R'"), std::string::npos);
  EXPECT_NE(log.Messages().find("===== LOST PROTOCOL REQUEST ====="), std::string::npos);
  EXPECT_EQ(peer->Wait(), 0) << peer->Err();
}

TEST_F(ClientDeviceTest, AckWaitWithoutKeepAliveTimesOut) {
  // The sleep keeps the connection open while we wait, so the result is a time-out and not a
  // disconnect.
  auto peer = Open({"expect R 55", "sleep 3"});
  oFlds.Type = RQ_GET_PROCESS_LIST;
  int64_t start = ProtoNowMs();
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), NET_ERR_TIMEOUT);
  int64_t round = ProtoMs(PT_ROUND_WAIT) + ProtoMs(PT_ROUND_SLEEP);
  // The wait is limited to kControlReadRounds rounds of waiting and sleeping; three more rounds
  // are allowed for a busy machine.
  EXPECT_LT(ProtoNowMs() - start, (kControlReadRounds + 3) * round);
}

TEST_F(ClientDeviceTest, SmallOpcodes) {
  // The peer expects just these three requests in this order. The version, time-out, limit and
  // unknown opcodes in between must therefore send nothing, or an expect step would fail.
  auto peer = Open({"expect R 10 91=201", "ack", "expect R 10 91=200", "ack",
                    "expect R 10 91=300", "ack"});
  char version[16] = "";
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_GET_VERSION, version), 0);
  EXPECT_STREQ(version, "1.0.0.0");
  int value = 0;
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_GET_TIMEOUT, &value), 0);
  EXPECT_EQ(value, 60);
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_GET_LIMIT, &value), 0);
  EXPECT_EQ(value, 2147483647);
  LogCapture log(1);
  // 0x6905 is 26885 in decimal, the form in which the log names the opcode.
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, 0x6905, nullptr), -1);
  EXPECT_NE(log.Messages().find("opcode 26885 failed"), std::string::npos);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_TAPE_REWIND, nullptr), 0);
  EXPECT_EQ(State.Service_state, 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_TAPE_NOREWIND, nullptr), 0);
  // The reboot request without a boot medium or image: the request and the
  // acknowledgement that ends the action.
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_REBOOT, nullptr), 0);
  EXPECT_EQ(State.Service_state, 0);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  Vwn_close();
  oFlds.Type = RQ_GET_PROCESS_LIST;
  // After Vwn_close a request must report the disconnect at once, as there is no channel left to
  // send it on.
  EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), NET_ERR_DISCONNECT);
}

// RecvControlPkt's faults through the peer's fault injection: none crashes
// or waits past its budget.
TEST_F(DeviceTest, ReceiveFaultsFromThePeer) {
  struct Case {
    const char* fault;
    std::vector<int> results;  // of successive N_GET_REQUEST calls (>0: a length)
  } cases[] = {
      {"fault garbage", {40}},
      {"fault badgroup", {12}},  // skipped byte by byte in the same read
      {"fault shortheader", {-1, 12}},
      {"fault hugeheader", {-1, 12}},
      {"fault fields33", {-1, 12}},
      {"fault longheader", {NET_ERR_TIMEOUT}},
      {"close-mid 6", {NET_ERR_DISCONNECT}},
  };
  for (const Case& c : cases) {
    // gtest has already run SetUp once; running it again gives each case fresh state and a new
    // listener. The loop ends each case with TearDown, and the last SetUp after the loop gives
    // gtest's own TearDown something to take down.
    SetUp();
    int port = Listen();
    // A good request follows the fault, sent with --nowait because the test never acknowledges it.
    // The sleep keeps the connection open, so a disconnect is seen only where the fault itself
    // causes one.
    Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "-e", c.fault, "-e",
                         "request 55 --nowait", "-e", "sleep 2"}),
               PeerOut("peer"));
    ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE) << c.fault;
    LogCapture log(0);
    int64_t start = ProtoNowMs();
    // With "fault shortheader" the first call returns -1 and the second 12, the length of the good
    // request behind it. That shows the receiver finds the next packet again after a bad header.
    for (int expected : c.results) {
      EXPECT_EQ(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), expected) << c.fault;
    }
    int64_t round = ProtoMs(PT_ROUND_WAIT) + ProtoMs(PT_ROUND_SLEEP);
    // The limit covers all the calls of one case together, not each call by itself.
    EXPECT_LT(ProtoNowMs() - start, (kControlReadRounds + 3) * round) << c.fault;
    TearDown();
  }
  SetUp();
}

}  // namespace
