// Acknowledgements, infos, keep-alives and the flush against the test peer
// (it listens, we connect): acks and infos read back by the peer, the flush
// both ways and a reader that never confirms, the ack wait with keep-alive,
// the info waits' end, an error info ending a data read, the info reader over a table of info
// sequences, and the readers of info series into a file and a list.
#include "protocol/acks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/proto_times.h"
#include "protocol/rawio.h"
#include "runtime/dates.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;

class AcksTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    InstallInfoLayer();
  }
  std::unique_ptr<Child> Open(const std::vector<std::string>& steps) {
    unlink(dir_.file("port").c_str());
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    auto peer = std::make_unique<Child>(PeerArgs(words), dir_.file("peer.out"));
    int port = zqtest::WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0) << peer->Err();
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
    return peer;
  }
  int Request() {
    oFlds = Flds{};
    oFlds.Type = RQ_GET_PROCESS_LIST;
    return Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr);
  }
};

TEST_F(AcksTest, AcksAndInfosReachThePeer) {
  auto peer = Open({"request 55", "request 55 --nowait", "expect A 1 95=4000000000", "request 55 --denied",
                    "request 55 --nowait", "expect A 1 95=7", "infos-until 10", "expect I 3"});
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_EQ(SendAck(nullptr), 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_GT(SendAckWithJobno("queued", 4000000000u), 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_GT(SendNak("refused"), 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_GT(Send_AckW_JN_LM("last", 7, 86400 * 400), 0);
  EXPECT_GT(SendInfoString("a string"), 0);
  EXPECT_GT(SendInfoCheckpoint("/home/x"), 0);
  EXPECT_GT(SendInfoSizeEstimate("number-of-files", 42), 0);
  EXPECT_EQ(SendKeepAlive(300), 0);
  EXPECT_GT(SendInfoStepComplete("done"), 0);
  EXPECT_GT(SendErrorMessage("bad tape"), 0);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  std::string out = peer->Out();
  EXPECT_NE(out.find("95='4000000000'"), std::string::npos) << out;
  EXPECT_NE(out.find("'refused'"), std::string::npos) << out;
  char when[64];
  ASSERT_EQ(FormatTmDate(86400 * 400, when, sizeof when), 0);
  EXPECT_NE(out.find("79='" + std::string(when) + "'"), std::string::npos) << out;
  EXPECT_NE(out.find("'a string'"), std::string::npos) << out;
  EXPECT_NE(out.find("'number-of-files'"), std::string::npos) << out;
  EXPECT_NE(out.find("98='300'"), std::string::npos) << out;
  EXPECT_NE(out.find("'bad tape'"), std::string::npos) << out;
  // After a disconnect nothing is sent.
  net_errno = NET_ERR_DISCONNECT;
  EXPECT_EQ(SendAck("x"), NET_ERR_DISCONNECT);
  EXPECT_EQ(SendNak("x"), NET_ERR_DISCONNECT);
  EXPECT_EQ(SendFlushPacket(), NET_ERR_DISCONNECT);
  EXPECT_EQ(GetInfoMessages(), NET_ERR_DISCONNECT);
}

// Our stream to the peer and the peer's stream to us, each ended by the
// flush, for both block sizes.
TEST_F(AcksTest, FlushBothDirections) {
  for (int netpacket : {768, 784}) {
    SCOPED_TRACE(netpacket);
    std::string from_peer = zqtest::RandomBytes(300000, 3);
    std::string to_peer = zqtest::RandomBytes(200000 + 5, 4);
    ASSERT_TRUE(zqtest::WriteFile(dir_.file("in.data"), from_peer));
    auto peer = Open({"expect R 55", "ack", "write-stream " + dir_.file("in.data"),
                      "read-stream " + dir_.file("out.data"), "answer-disconnect"});
    State.Netpacket = netpacket;
    ASSERT_GT(Request(), 0);
    std::string got;
    std::vector<uint8_t> buf(65536);
    for (;;) {
      int r = Vwn_read(VWN_HANDLE, buf.data(), static_cast<int>(buf.size()));
      if (r <= 0) {
        EXPECT_EQ(r, 0);
        break;
      }
      got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(r));
    }
    EXPECT_EQ(zqtest::Sha256(got), zqtest::Sha256(from_peer));
    State.Service_state = CS_PROCESSING_ACTION;
    ASSERT_EQ(Vwn_write(VWN_HANDLE, reinterpret_cast<const uint8_t*>(to_peer.data()),
                        static_cast<int>(to_peer.size())),
              static_cast<int>(to_peer.size()));
    LogCapture log(4);
    EXPECT_GE(CloseBackup(RQ_PUT_DATA_ON_ARCHIVE_DEVICE), 0);
    EXPECT_NE(log.Messages().find("Sending flush packet of " + std::to_string(netpacket) + " bytes"),
              std::string::npos);
    oFlds = Flds{};
    oFlds.Type = RQ_DISCONNECT;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_REQUEST, nullptr), 0);
    EXPECT_GT(SendInfoServiceComplete("DISCONNECT"), 0);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_EQ(zqtest::Sha256(zqtest::ReadFile(dir_.file("out.data"))), zqtest::Sha256(to_peer));
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

TEST_F(AcksTest, FlushWithoutConfirmationFailsAfterThirteenBlocks) {
  auto peer = Open({"expect R 8", "ack", "sleep 6"});
  State.Service_state = CS_PROCESSING_ACTION;
  LogCapture log(3);
  EXPECT_EQ(SendFlushPacket(), -1);
  std::string m = log.Messages();
  size_t n = 0;
  for (size_t at = m.find("Sending flush packet"); at != std::string::npos; at = m.find("Sending flush packet", at + 1))
    ++n;
  EXPECT_EQ(n, 13u);
}

TEST_F(AcksTest, AckWaitTimesOutAtOnceAndKeepAliveExtends) {
  // The peer begins its timed steps when the test's wait begins (`go`), not
  // when it has connected: a busy machine may run this process late.
  const std::string go = dir_.file("go");
  auto peer = Open({"run /bin/sh -c 'while [ ! -e " + go + " ]; do sleep 0.01; done'", "sleep 0.3",
                    "keepalive 300", "sleep 2.5", "info 2 76=lost", "ack-value 95 7"});
  {
    LogCapture log(0);
    EXPECT_EQ(WaitForAck(0), NET_ERR_TIMEOUT);
    EXPECT_NE(log.Messages().find("Timed out waiting for ACK (waited 0 seconds)"), std::string::npos);
  }
  LogCapture log(3);
  ASSERT_TRUE(zqtest::WriteFile(go, ""));
  int64_t start = ProtoNowMs();
  // 40 s scaled is 2 s: the keep-alive comes within it (with 1.7 s to spare
  // for a slow peer), the acknowledgement only after it (2.8 s), so that
  // only the keep-alive keeps the wait alive.
  EXPECT_GT(WaitForAck(40), 0);
  EXPECT_GE(ProtoNowMs() - start, ProtoScaleSeconds(40));
  EXPECT_NE(log.Messages().find("Resetting timeout to 300. Was 40"), std::string::npos);
  EXPECT_NE(log.Messages().find("===== LOST PROTOCOL REQUEST ====="), std::string::npos);
  EXPECT_EQ(peer->Wait(), 0) << peer->Err();
}

// The info waits do not pause once the awaited info came: a String Record
// ahead of the Service Complete ends the first poll, so the Service Complete
// is read in the wait's loop, and nothing follows it in the log. An info
// that an earlier check read already ends the wait at once: the Step
// Complete behind it stays unread for its own reader.
TEST_F(AcksTest, InfoWaitsEndOnceTheInfoIsThere) {
  auto peer = Open({"string ahead", "info 8", "info 10", "sleep 1"});
  State.Service_state = CS_PROCESSING_ACTION;
  {
    LogCapture log(3);
    EXPECT_EQ(WaitForInfoServiceComplete(200), 0);
    EXPECT_EQ(State.Service_state, CS_SERVICE_COMPLETE);
    const std::string m = log.Messages();
    const size_t at = m.find("===== SERVICE IS COMPLETE =====");
    ASSERT_NE(at, std::string::npos) << m;
    EXPECT_EQ(m.find("sleeping", at), std::string::npos) << m;
  }
  ASSERT_EQ(Select_read_ms(5000, CONTROL_CHANNEL), 1);  // the Step Complete arrived
  EXPECT_EQ(WaitForInfoServiceComplete(200), 0);
  EXPECT_EQ(State.Service_state, CS_SERVICE_COMPLETE);
  EXPECT_EQ(Select_read_ms(0, CONTROL_CHANNEL), 1);
  EXPECT_GT(PollInfoMessages(20), 0);
  EXPECT_EQ(State.Service_state, CS_STEP_RECEIVED);
  EXPECT_EQ(WaitForInfoStepComplete(60), 0);  // the same for a step
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
}

TEST_F(AcksTest, ErrorInfoEndsAWaitingDataRead) {
  auto peer = Open({"expect R 55", "ack", "sleep 0.3", "error tape-broken", "sleep 2"});
  ASSERT_GT(Request(), 0);
  uint8_t buf[512];
  EXPECT_LT(Vwn_read(VWN_HANDLE, buf, sizeof buf), 0);
  EXPECT_EQ(State.Service_state, CS_ERROR);
}

TEST_F(AcksTest, GetInfoMessagesOverInfoSequences) {
  struct Case {
    std::vector<std::string> steps;
    int service_state;
    int32_t file_count;
    const char* log_text;
  } cases[] = {
      {{"keepalive 300", "info 10"}, CS_STEP_RECEIVED, 0, "2 messages received and processed"},
      {{"info 12 79=mb-size 80=5", "info 8"}, CS_SERVICE_COMPLETE, 0, "metric type mb-size, size = 5"},
      {{"info 12 79=number-of-files 80=42", "error x"}, CS_ERROR, 42, "ERROR DURING SERVICE"},
      {{"info 12 79=files 80=1", "info 11 76=/etc", "info 10"}, CS_STEP_RECEIVED, 0, "Unknown metric type!"},
      {{"ack-value 95 1", "info 10"}, CS_STEP_RECEIVED, 0, "LOST PROTOCOL REQUEST"},
      {{"request 8 70=1"}, CS_FLUSHING_DATA, 0, "FLUSH BLOCK REQUEST RECEIVED"},
      {{"request 11 76=bye --nowait", "expect A"}, CS_PROCESSING_ACTION, 0, "REQ TO DISCONNECT RECEIVED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_text);
    std::vector<std::string> steps = c.steps;
    steps.push_back("sleep 0.5");
    auto peer = Open(steps);
    State.Service_state = CS_PROCESSING_ACTION;
    State.File_count = 0;
    LogCapture log(3);
    ProtoSleepMs(300);
    EXPECT_GT(PollInfoMessages(20), 0);
    EXPECT_EQ(State.Service_state, c.service_state);
    EXPECT_EQ(State.File_count, c.file_count);
    EXPECT_NE(log.Messages().find(c.log_text), std::string::npos) << log.Messages();
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
  }
}

TEST_F(AcksTest, InfoSeriesIntoFileAndList) {
  auto peer = Open({"string alpha", "string beta", "info 10 76=end", "string gamma", "info 10 76=delta",
                    "info 8", "sleep 0.3"});
  EXPECT_EQ(RecvInfoRecsIntoFile(dir_.file("list").c_str()), 0);
  EXPECT_EQ(zqtest::ReadFile(dir_.file("list")), "alpha\nbeta\n");
  APLIST list = nullptr;
  EXPECT_EQ(RecvInfoRecsIntoList(&list, 0), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CountAP(list), 2);
  EXPECT_STREQ(static_cast<char*>(list[0]), "gamma");
  EXPECT_STREQ(static_cast<char*>(list[1]), "delta");
  DestroyAP(list);
  EXPECT_EQ(peer->Wait(), 0) << peer->Err();
}

// A received include list at its predictable name in the lists directory:
// what was planted there (a link to a victim, a FIFO, a hard link) is
// replaced by the list, never written through or waited on.
TEST_F(AcksTest, InfoSeriesFileIsMadeAnew) {
  auto peer = Open({"string one", "info 8", "string two", "info 8", "string three", "info 8", "sleep 0.3"});
  const std::string list = dir_.file("j4242.inc");
  const char* const texts[] = {"one\n", "two\n", "three\n"};
  const mode_t mask = umask(0);
  for (size_t i = 0; i < std::size(zqtest::kThroughPlants); ++i) {
    SCOPED_TRACE(zqtest::PlantedName(zqtest::kThroughPlants[i]));
    zqtest::Trap trap(zqtest::kThroughPlants[i], list, dir_.file("victim"));
    EXPECT_EQ(RecvInfoRecsIntoFile(list.c_str()), 0);
    EXPECT_EQ(trap.WrittenThrough(), "");
    EXPECT_EQ(zqtest::CheckMadeAnew(list, 0600), "");
    EXPECT_EQ(zqtest::ReadFile(list), texts[i]);
  }
  umask(mask);
  EXPECT_EQ(peer->Wait(), 0) << peer->Err();
}

TEST_F(AcksTest, CancelAndCommentRequests) {
  auto peer = Open({"expect R 22 95=9", "ack", "expect R 60 76=9 75=nightly", "nak no"});
  EXPECT_GT(Send_ReqToCancelJob(9), 0);
  EXPECT_EQ(RemoteUpdateJobComment(9, "nightly"), -1);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
}

}  // namespace
