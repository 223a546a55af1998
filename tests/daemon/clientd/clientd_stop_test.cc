// zq-test-nsrun
// Whatever stops the daemon, none of its temporary files stays behind in
// the folders of the installation: kill $(cat zqclientd.pid) with each stop
// signal and SIGKILL while the daemon waits for its server, and SIGTERM in
// the middle of a conversation. (A stop while the successor starts: the
// hand-over tests.)
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// Sends the signal to the process the pid file names and waits for its end;
// then no temporary name is in the logs folder and the lists folder is empty.
void StopAndLook(Clientd& d, int signo) {
  const pid_t named = d.PidFromFile();
  ASSERT_GT(named, 0);
  ASSERT_EQ(kill(named, signo), 0);
  ASSERT_TRUE(WaitEnded(named)) << d.Log();
  EXPECT_EQ(DirectoryNames(d.log_dir(), true), std::vector<std::string>{}) << d.Log();
  EXPECT_EQ(DirectoryNames(d.dir().sub("lists.dir")), std::vector<std::string>{});
}

TEST(ClientdStop, NoSignalLeavesATemporaryFileBehind) {
  ZQ_CLIENTD_TEST_TIMING();
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signo));
    Clientd d;
    ASSERT_TRUE(d.StartStandalone());
    ASSERT_GT(d.WaitPid(), 0);
    StopAndLook(d, signo);
  }
}

TEST(ClientdStop, SigtermInAConversationLeavesNoTemporaryFile) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  ASSERT_GT(d.WaitPid(), 0);
  // The version request answered, the server holds the conversation open.
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", "sleep 60"});
  ASSERT_TRUE(d.WaitLog("VERSION_function")) << d.Log();
  StopAndLook(d, SIGTERM);
}

}  // namespace
}  // namespace zqtest
