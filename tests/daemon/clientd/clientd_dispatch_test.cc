// zq-test-nsrun
// zqclientd end to end against the test peer: the request dispatch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "tests/daemon/clientd/clientd_support.h"

namespace zqtest {
namespace {

TEST(ClientdDispatch, StandaloneServesStatusVersionUnsupportedAndDisconnect) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  PeerRun r = d.Peer({"request 5 73=x", "request 62",
                      // Type 0 and 9 cannot be built by the peer's tables: raw headers.
                      "raw a55200000000000c00000000", "expect A 2",
                      "raw a55200090000000c00000000", "expect A 2",
                      "request 81 76=x --denied", "request 82 76=x --denied",
                      // A packet of group 'A' where a request is due is dropped.
                      "raw a54100010000000c00000000", "request 5 73=x",
                      "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_NE(r.out.find("< A 1 Ack Req Approved\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << r.out;
  for (int type : {0, 9, 81, 82}) {
    std::string nak = "76='Request type " + std::to_string(type) +
                      " is not supported.\\nConsider upgrading version.\\n'";
    EXPECT_NE(r.out.find(nak), std::string::npos) << type << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("76='Dis_f:ok'"), std::string::npos) << r.out;
  EXPECT_TRUE(d.WaitLog("===== LOST PROTOCOL REQUEST =====")) << d.Log();

  // The successor writes its pid and serves the next conversation.
  const pid_t second = d.WaitPid(first);
  ASSERT_GT(second, 0) << d.Output() << d.Log();
  ASSERT_TRUE(d.WaitListening());
  r = d.Peer({"request 5 73=x", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_GT(d.WaitPid(second), 0) << d.Output();
}


// Type 15 (not a server), 71 (an empty target list), 77, 79 and 80 (stubs
// that send nothing) and a flush request.
TEST(ClientdDispatch, SmallAnswers) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  char host[128] = "";
  gethostname(host, sizeof host);
  PeerRun r = d.Peer({"request 15 126=a 73=-c 72=f 70=1 75=S 78=x 74=- 96=/ 99=c 52= 53= 122=0 123=0 124=0 "
                      "125=0 152=submit 150=x --denied",
                      "request 71 76=S --denied", "request 71 76=Sserver", "read-data " + d.dir().sub("targets") + " 1",
                      "request 77 76=x --nowait", "request 79 76=x --nowait", "request 80 76=x --nowait",
                      "request 5 73=after-stubs", "request 8 70=1", "expect I 10", "request 5 73=x",
                      "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_NE(r.out.find(std::string("76='Task not queued because \"") + host + "\" is NOT A SERVER'"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("76='Invalid request: target and request scope must be specified.'"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("< I 9 Keep Alive 98='30'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("< A 1 Ack Req Approved 76='1'"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(d.dir().sub("targets")), std::string(1, '\0'));
  // Nothing answered 77, 79 and 80: the next packet is the ack of the status request.
  const size_t stubs = r.out.find("> R 80");
  ASSERT_NE(stubs, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("< ", stubs), r.out.find("< A 1 Ack Req Approved\n", stubs)) << r.out;
  EXPECT_NE(r.out.find("76='Flush function'"), std::string::npos) << r.out;
  const std::string log = d.Log();
  for (const char* stub : {"GET_CLIENT_CONFIG_function", "GET_HYPERV_INCREMENTAL_SUPPORT_FLG_function",
                           "GET_HYPERV_RECOVERY_TARGETS_function"})
    EXPECT_NE(log.find(std::string(stub) + ": Server-side stub for client function."), std::string::npos) << stub;
}

// The INI function on a file inside the installation and on master.ini; a
// file outside the installation is refused (-1).
TEST(ClientdDispatch, IniFunction) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const std::string ini = d.dir().sub("zqinit/test.ini");
  ASSERT_TRUE(WriteFile(ini, "[Old]\nk=v\n"));
  WriteFile(d.dir().sub("outside.ini"), "");
  PeerRun r = d.Peer({"request 25 134=300 130=Sec 131=Key 72=" + ini + " 132='a b' --nowait", "expect A 1",
                      "request 25 134=302 130=Sec 131=Key 72=" + ini + " 132=dflt --nowait", "expect A 1",
                      "request 25 134=301 130=Sec 131=Num 72=" + ini + " 133=42 --nowait", "expect A 1",
                      "request 25 134=303 130=Sec 131=Num 72=" + ini + " 133=7 --nowait", "expect A 1",
                      "request 25 134=302 130=Sec 131=None 72=" + ini + " 132=dflt --nowait", "expect A 1",
                      "request 25 134=302 130= 131= 72=MASTER_INI 132=x --nowait", "expect A 1",
                      "request 25 134=302 130=Old 131=k 72=/etc/passwd 132=x --nowait", "expect A 1",
                      "request 25 134=300 130=Old 131=k 72=" + d.dir().sub("zqinit/../../x.ini") + " 132=x --nowait", "expect A 1",
                      "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  std::string text = ReadFile(ini);
  EXPECT_NE(text.find("[Sec]"), std::string::npos) << text;
  EXPECT_NE(text.find("a b"), std::string::npos) << text;
  EXPECT_NE(text.find("42"), std::string::npos) << text;
  // The peer shows the value area by its length (the text, its NUL, padding to 4).
  EXPECT_NE(r.out.find("101='0' 108=<4 bytes>"), std::string::npos) << r.out;             // "a b"
  EXPECT_NE(r.out.find("101='42'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("101='-1' 108=<8 bytes>"), std::string::npos) << r.out;            // "dflt"
  EXPECT_NE(r.out.find("72='MASTER_INI' 132='x'\n< A 1 Ack Req Approved 101='0' 108=<24 bytes>"),
            std::string::npos)
      << r.out;  // the first section name, "Configuration Options"
  size_t refused = r.out.find("72='/etc/passwd'");
  ASSERT_NE(refused, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("101='-1'", refused), std::string::npos) << r.out;
  EXPECT_FALSE(PathExists(d.dir().sub("../x.ini")));
}

// The peer goes away in the middle of a handler: the session ends and a
// stand-alone daemon hands over to its successor.
TEST(ClientdDispatch, PeerGoneMidHandlerStartsSuccessor) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  const pid_t first = d.WaitPid();
  PeerRun r = d.Peer({"request 71 76=Sserver --nowait", "close"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const pid_t second = d.WaitPid(first);
  EXPECT_GT(second, 0) << d.Log();
  EXPECT_TRUE(d.WaitListening());
  r = d.Peer({"request 5 73=x", "disconnect"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Open channels without a request for more than the idle limit (3600 s,
// here divided by 300) end the session: the server, silent until the session
// has ended, finds its next request refused.
TEST(ClientdDispatch, IdleLimitOnOpenChannels) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.time_divisor = 300;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  const std::string go = d.dir().sub("peer.go");
  std::unique_ptr<Child> peer =
      d.StartPeer({"request 5 73=x", "run /bin/sh -c 'while [ ! -e " + go + " ]; do sleep 0.05; done'",
                   "request 5 73=x"});
  EXPECT_TRUE(d.WaitLog("Main_Listen State: 17")) << d.Log();
  ASSERT_TRUE(WriteFile(go, ""));
  EXPECT_NE(peer->Wait(), 0) << peer->Out();
  EXPECT_NE(d.Log().find("Dif Time II"), std::string::npos);
}

}  // namespace
}  // namespace zqtest
