// zq-test-nsrun
// SUBMIT_function against a listening test peer: the job goes out as a
// Process Task request (15) with the command line split into its key letters
// and arguments, the include list follows once the server took the job, and
// the job number of the server's answer is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

class Submit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Master_ini(), 0);
    InstallInfoLayer();
    InstallSessionHooks();
    SetDefaultFields();
    ASSERT_TRUE(WriteFile(work_.file("incl.lst"), "/etc/hosts\n/home/some user\n"));
    StrNCopy(State.Incl_temp_name, work_.file("incl.lst").c_str(), sizeof State.Incl_temp_name - 1);
  }
  void TearDown() override {
    Close_Channel();
    State = StateRecord{};
    net_errno = 0;
  }

  // Starts "zqpeer listen" with the steps; the port it listens on.
  int Listen(const std::vector<std::string>& steps) {
    int port = 0;
    peer_ = StartPeerListener(work_, steps, &port);
    return port;
  }

  // The request as it came in: the command line in field 99, its key-letter
  // part 6 characters long.
  void Incoming(const char* command) {
    State.Incoming_command = 1;
    iFlds.F99_Command = strdup(command);
    iFlds.F70_Blocking = 20;
    State.Command_prefix_len = 6;
  }

  ZqDir dir_{"[Configuration Options]\nIsClient=1\n\n[Debugging]\ndefault=3\n"};
  TempDir work_{"submit"};
  std::unique_ptr<Child> peer_;
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(122880);
};

TEST_F(Submit, ProcessTaskIncludeListAndJobNumber) {
  int port = Listen({"expect R 15 99='-fcbF - 20 F' 73=-fcbF 72='- 20 F' 75=S 74=/dev/st0",
                     "ack-job 4711 - 'Job queued'", "infos-until 8", "answer-disconnect"});
  ASSERT_GT(port, 0) << peer_->Out() << peer_->Err();
  State.Control_port = port;
  ASSERT_EQ(Quick_connect("127.0.0.1"), 0) << State.Message;
  StrNCopy(Profile.Device1, "/dev/st0", sizeof Profile.Device1 - 1);
  StrNCopy(Profile.StartDir, "/", sizeof Profile.StartDir - 1);
  ASSERT_TRUE(WriteFile(work_.file("job.spr"), "[Header]\nProfile-Name=job\n"));
  StrNCopy(Profile.ProfilePath, work_.file("job.spr").c_str(), sizeof Profile.ProfilePath - 1);
  Incoming("-fcbF - 20 F");

  LogCapture log(6);
  EXPECT_EQ(SUBMIT_function(packet_.data()), 0) << log.Text();
  EXPECT_EQ(State.Job_no, 4711u);
  EXPECT_STREQ(TempString, "Job queued");
  EXPECT_EQ(State.Incoming_command, 0);
  EXPECT_STREQ(State.Options, "-fcbF");
  // The include list has gone out and its file is removed.
  EXPECT_FALSE(PathExists(work_.file("incl.lst")));
  Close_client();
  EXPECT_EQ(peer_->Wait(), 0) << peer_->Out() << peer_->Err();
  std::string out = peer_->Out();
  EXPECT_NE(out.find("< I 2 String Record 76='/etc/hosts'"), std::string::npos) << out;
  EXPECT_NE(out.find("< I 2 String Record 76='/home/some user'"), std::string::npos) << out;
  EXPECT_NE(out.find("< I 8 Service Complete 76='INCL done'"), std::string::npos) << out;
  EXPECT_NE(out.find(" 152='submit'"), std::string::npos) << out;
}

TEST_F(Submit, RefusalKeepsTheServersMessage) {
  int port = Listen({"expect R 15", "nak 'Client not registered'", "answer-disconnect"});
  ASSERT_GT(port, 0) << peer_->Out() << peer_->Err();
  State.Control_port = port;
  ASSERT_EQ(Quick_connect("127.0.0.1"), 0) << State.Message;
  Incoming("-fcbF - 20 F");

  LogCapture log(6);
  EXPECT_EQ(SUBMIT_function(packet_.data()), -1);
  EXPECT_EQ(State.Job_no, 0u);
  EXPECT_STREQ(TempString, "Client not registered");
  EXPECT_STREQ(State.Message, "\n*** Done ***\n");
  EXPECT_NE(log.Text().find("SUBMIT_function: request failed"), std::string::npos) << log.Text();
  EXPECT_EQ(peer_->Out().find("String Record"), std::string::npos) << peer_->Out();
}

}  // namespace
}  // namespace zqtest
