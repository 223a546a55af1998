// zq-test-nsrun
// zqclientd end to end: a backup or restore request is queued, its include
// list stored, and after the server's Disconnect the daemon calls the server
// back (NAT rule, ForceIP), or gives up after two failed attempts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// A request 1 (Get Live Files) naming the destination in field 78.
std::string QueuedRequest(const std::string& destination, const std::string& options = "-cvf /a") {
  return "request 1 126=root@server 73='" + options + "' 70=20 75=S 78=" + destination +
         " 72=/dev/null 95=7 74=- 96=/ 99=bkup 52= 53= 122=0 152=submit 150=x";
}

// The text of every file of the lists directory.
std::vector<std::string> ListFiles(const Clientd& d) {
  std::vector<std::string> texts;
  DIR* dir = opendir(d.dir().sub("lists.dir").c_str());
  if (dir == nullptr) return texts;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') texts.push_back(ReadFile(d.dir().sub("lists.dir/") + e->d_name));
  closedir(dir);
  return texts;
}

// The server's side on a host of its own (the daemon keeps its port).
ClientdOptions OnServerHost(ClientdOptions o = {}) {
  o.server_host = true;
  return o;
}

// Starts the call-back listener on `listen_host` (the server's host), queues
// the request with an include list and lets the peer disconnect. The
// listener's result and output.
struct CallBack {
  int peer_status = -1;
  std::string peer_out;
  int listener_status = -1;
  std::string listener_out;
};

CallBack QueueAndCallBack(Clientd& d, const std::string& destination, const std::string& listen_host) {
  CallBack cb;
  std::unique_ptr<Child> listener = d.StartListener(listen_host, {});
  std::unique_ptr<Child> peer = d.StartPeer({QueuedRequest(destination), "string /etc/hosts",
                                             "string '/home/some user'", "info 8 76=done", "disconnect"});
  cb.peer_status = peer->Wait();
  cb.peer_out = peer->Out() + peer->Err();
  if (listener) {
    cb.listener_status = listener->Wait();
    cb.listener_out = listener->Out() + listener->Err();
  }
  return cb;
}

TEST(ClientdQueue, AgentMissingRefusesAndEndsTheSession) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.install_agent = false;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  PeerRun r = d.Peer({QueuedRequest("127.0.0.1") + " --denied"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("76='Could not find agent \"" + d.dir().sub("bin/bkup") + "\" '"), std::string::npos)
      << r.out;
  EXPECT_TRUE(d.WaitLog("Starting over")) << d.Log();
}

// A private destination (10.x) is replaced by the socket peer: the call-back
// goes to the server's address. The include list is stored line by line.
TEST(ClientdQueue, PrivateDestinationCallsBackThePeer) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d(OnServerHost());
  ASSERT_TRUE(d.StartStandalone());
  CallBack cb = QueueAndCallBack(d, "10.1.2.3", kServerAddress);
  EXPECT_EQ(cb.peer_status, 0) << cb.peer_out << d.Log();
  EXPECT_EQ(cb.listener_status, 0) << cb.listener_out << d.Log();
  EXPECT_NE(cb.listener_out.find("76='Connect'"), std::string::npos) << cb.listener_out;
  const std::string log = d.Log();
  EXPECT_NE(log.find("Possible NAT in use (Socket Peer 192.0.2.2 != Dest IP 10.1.2.3)"), std::string::npos);
  EXPECT_NE(log.find("NAT conversion 10.1.2.3 -> 192.0.2.2"), std::string::npos);
  bool found = false;
  for (const std::string& text : ListFiles(d)) found = found || text == "/etc/hosts\n/home/some user\n";
  EXPECT_TRUE(found) << "include list not stored";
}

// A public destination is used as it is (192.0.2.3, another address of the
// server's host, stands in for one).
TEST(ClientdQueue, PublicDestinationIsKept) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d(OnServerHost());
  ASSERT_TRUE(d.StartStandalone());
  CallBack cb = QueueAndCallBack(d, "192.0.2.3", "192.0.2.3");
  EXPECT_EQ(cb.peer_status, 0) << cb.peer_out;
  EXPECT_EQ(cb.listener_status, 0) << cb.listener_out << d.Log();
  EXPECT_EQ(d.Log().find("NAT conversion"), std::string::npos);
}

// ForceIP overrides the destination.
TEST(ClientdQueue, ForceIPOverridesTheDestination) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.options = "ForceIP=192.0.2.4\n";
  Clientd d(OnServerHost(o));
  ASSERT_TRUE(d.StartStandalone());
  CallBack cb = QueueAndCallBack(d, "192.0.2.3", "192.0.2.4");
  EXPECT_EQ(cb.listener_status, 0) << cb.listener_out << d.Log();
  EXPECT_NE(d.Log().find("Using forced IP address of 192.0.2.4 for server connection"), std::string::npos);
}

// Nothing answers the call-back: two attempts, then back to server direction
// (listening again, and serving).
TEST(ClientdQueue, UnansweredCallBackReturnsToServerDirection) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d(OnServerHost());
  ASSERT_TRUE(d.StartStandalone());
  PeerRun r = d.Peer({QueuedRequest("192.0.2.3"), "info 8 76=done", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(d.WaitLog("Host is not responding")) << d.Log();
  EXPECT_NE(d.Log().find("Countdown: 1"), std::string::npos);
  EXPECT_TRUE(d.WaitListening());
  r = d.Peer({"request 5 73=x", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace zqtest
