// zq-test-nsrun
// Strangers' connections to the control port are closed at once while the
// stream of a queued backup or restore flows: the pumps look at the kept
// listener by the clock while the stream moves without a wait, and in their
// waits, whichever road each direction takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/connections.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The agent moves its stream slowly (64 KiB every 10 ms) until the test lets
// it finish, and notes its shell's process id first. Each of several
// connections from an address that is no configured server is closed while
// the agent still runs (an order, not a time: a pump that left the listener
// alone while the stream flows would close none of them before the stream's
// end), and the job then ends whole.
TEST(ClientdStreamStrangers, StrangersAreClosedAtOnceWhileTheStreamFlows) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.server_host = true;  // the server listens for the call-back on the daemon's port number
  o.log_level = 3;
  o.install_agent = false;
  Clientd d(o);
  TempDir work("streamstrangers");
  ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 10));
  ASSERT_TRUE(WriteFile(work.file("restore.tar"), std::string(16 << 20, 'r')));
  ASSERT_TRUE(d.StartStandalone());
  for (const char* kind : {"backup", "restore"}) {
    SCOPED_TRACE(kind);
    const std::string started = work.file(std::string(kind) + ".started");
    const std::string go = work.file(std::string(kind) + ".go");
    const std::string slow =
        std::string(kind) == "backup" ? "head -c 65536 /dev/zero" : "head -c 65536 > /dev/null";
    const std::string rest = std::string(kind) == "backup" ? "" : "exec cat > /dev/null\n";
    d.dir().AddBinScript("bkup", "echo $$ > " + started + ".tmp; mv " + started + ".tmp " + started +
                                     "\nwhile [ ! -e " + go + " ]; do " + slow + "; sleep 0.01; done\n" +
                                     rest);
    std::vector<std::string> road = BackupRoad(d, work, std::string(kind) == "backup" ? "8" : "9");
    if (std::string(kind) == "restore") {
      road[1] = "restore";
      for (size_t i = 0; i + 1 < road.size(); ++i) {
        if (road[i] == "--command") road[i + 1] = "-fxbV - 20 -zWHERE=" + work.file("restored");
        if (road[i] == "--store") road[i + 1] = work.file("restore.tar");
      }
    }
    Child peer(d.PeerArgv(road), work.file(std::string(kind) + ".out"));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(started); })) << peer.Out() << d.Log();
    const pid_t agent = static_cast<pid_t>(atol(ReadFile(started).c_str()));
    // Far above what closing a connection takes on a loaded machine.
    constexpr double kClosedWithin = 10.0;
    for (int i = 0; i < 4; ++i)
      EXPECT_GE(SecondsUntilClosed("127.0.0.2", d.port(), kClosedWithin), 0.0)
          << "a stranger's connection stayed open for " << kClosedWithin << " s";
    EXPECT_EQ(kill(agent, 0), 0) << "the stream ended before the strangers were tried";
    ASSERT_TRUE(WriteFile(go, ""));
    EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err() << d.Log();
    EXPECT_NE(peer.Out().find("= disconnect: Functions Complete"), std::string::npos) << peer.Out();
    ASSERT_TRUE(d.WaitListening()) << d.Log();
  }
}

}  // namespace
}  // namespace zqtest
