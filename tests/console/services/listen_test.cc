// zq-test-libs: zqlisten zqsession zqprotocol zqruntime
// The reduced listen step against the test peer as the server: it connects
// as a client, refuses request types it does not know, drops the actions it
// does not serve without a reply, submits jobs (action 91) and only
// announces an archiver request (action 80).
#include "console/services/listen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/profile.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

// Fields of a request 15 as the peer builds it.
const char kProcessTask[] =
    "126=root@h 73=-fcbF '72=/dev/st0 20' 70=20 75=S 78=a 74=/dev/st0 96=/ '99=-fcbF /dev/st0 20' "
    "52= 53= 122=0 123=0 124=0 125=0 152= 151=0 150=";

class ReducedListen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Master_ini(), 0);
    InstallInfoLayer();
    InstallSessionHooks();
    SetDefaultFields();
  }
  void TearDown() override {
    Close_Channel();
    FreeFields();
    Free_Profile();
    Profile = ProfileRecord{};
    State = StateRecord{};
    net_errno = 0;
  }

  // Starts "zqpeer listen" with the steps and points the control port at it.
  void Listen(const std::vector<std::string>& steps) {
    int port = 0;
    peer_ = StartPeerListener(work_, steps, &port);
    State.Control_port = port;
    ASSERT_GT(port, 0) << peer_->Err();
  }

  // Connects as the job request tool does: Make_client, then the step until
  // the channels are open.
  void Connect(const char* server = "127.0.0.1") {
    StrNCopy(Profile.ServerName, server, sizeof Profile.ServerName - 1);
    Make_client();
    for (int i = 0; i < 3 && State.Session_state != CS_CHANNEL_OPEN; ++i) MainListen(packet_.data());
    ASSERT_EQ(State.Session_state, CS_CHANNEL_OPEN) << State.Error_text;
  }

  // Steps until the session is closed (at most `passes`).
  void StepUntilClosed(int passes = 20) {
    for (int i = 0; i < passes && State.Session_state == CS_CHANNEL_OPEN; ++i) MainListen(packet_.data());
  }

  ZqDir dir_{"[Configuration Options]\nIsClient=0\nForceIP=127.0.0.1\n\n[Debugging]\ndefault=3\n"};
  TempDir work_{"reduced"};
  std::unique_ptr<Child> peer_;
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(kPacketBufferSize);
};

TEST_F(ReducedListen, RefusesUnknownTypesAndDropsUnservedActions) {
  Listen({"request 81 76=x --denied", "ack stray", std::string("request 15 --nowait ") + kProcessTask,
          "answer-disconnect"});
  LogCapture log(3);
  // "ForceIP" takes the connection to 127.0.0.1 whatever the server's name.
  Connect("no-such-host.invalid");
  EXPECT_STREQ(Profile.ServerName, "no-such-host.invalid");
  StepUntilClosed();
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
  const std::string out = peer_->Out();
  EXPECT_NE(out.find("< A 2 Ack Req Denied 76='Request type 81 is not supported.\\nConsider upgrading version.\\n'"),
            std::string::npos)
      << out;
  // The Process Task (action 93) got no answer: the next packet was the
  // client's Disconnect.
  EXPECT_NE(out.find("< R 11 Disconnect 76='Functions Complete'"), std::string::npos) << out;
  EXPECT_NE(log.Text().find("Using forced IP address of 127.0.0.1 for server connection"), std::string::npos);
  EXPECT_NE(log.Text().find("MainListen: ===== LOST PROTOCOL REQUEST ====="), std::string::npos) << log.Text();
}

TEST_F(ReducedListen, SubmissionTakesTheJobNumber) {
  Listen({"expect R 15 78=127.0.0.1 74=/dev/st0 '76=the comment'", "ack-job 5 - 'Job 5 queued'",
          "infos-until 8", "answer-disconnect"});
  Connect();
  // Without a station the local address of the control socket goes out.
  Profile.ClientName[0] = '\0';
  Profile.Action = 6;
  StrNCopy(Profile.Device1, "/dev/st0", sizeof Profile.Device1 - 1);
  Profile.Message = strdup("the comment");
  State.Action = ACT_SUBMITTING_TASK_TO_SERVER;
  State.Incoming_command = 0;
  EXPECT_EQ(MainListen(packet_.data()), 0);
  EXPECT_EQ(State.Job_no, 5u);
  EXPECT_EQ(State.Submit_result, 0);
  EXPECT_STREQ(TempString, "Job 5 queued");
  // The pass ends the client side.
  EXPECT_NE(State.Session_state, CS_CHANNEL_OPEN);
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
}

TEST_F(ReducedListen, RefusalWithoutText) {
  Listen({"expect R 15", "nak", "answer-disconnect"});
  Connect();
  Profile.Action = 6;
  State.Action = ACT_SUBMITTING_TASK_TO_SERVER;
  LogCapture log(3);
  MainListen(packet_.data());
  EXPECT_EQ(State.Job_no, 0u);
  EXPECT_EQ(State.Submit_result, -1);
  EXPECT_STREQ(TempString, "");
  EXPECT_NE(log.Text().find("Submission request failed. Has this client been registered?"), std::string::npos)
      << log.Text();
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
}

// Request 1 from the server while connected as a client: the client-only
// archiver request announces the job (request 3), sends the include list and
// runs nothing; the pass then ends the client side.
TEST_F(ReducedListen, ArchiverRequestIsOnlyAnnounced) {
  ASSERT_TRUE(WriteFile(work_.file("client.spr"), "[Header]\nAction=2\n"));
  Listen({"request 1 --nowait 126=root@h 73=-fcbF 70=20 75=S 78=127.0.0.1 '72=/dev/st0 20' 95=42 "
          "74=/dev/st0 96=/ '99=-fcbF /dev/st0 20' 52= 53= 122=0 152=client 150=@" + work_.file("client.spr"),
          "expect R 3 95=42 74=/dev/st0 73=-fcbF 99='-fcbF /dev/st0 20' 152=media", "ack",
          "infos-until 8"});
  Connect();
  LogCapture log(3);
  StepUntilClosed();
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
  EXPECT_EQ(State.Incoming_command, 0);
  EXPECT_NE(State.Session_state, CS_CHANNEL_OPEN);
  EXPECT_NE(log.Text().find("ENDING"), std::string::npos) << log.Text();
  // No data moved: the peer saw no stream, only the announcement's tail.
  EXPECT_EQ(peer_->Out().find("stream"), std::string::npos) << peer_->Out();
}

}  // namespace
}  // namespace zqtest
