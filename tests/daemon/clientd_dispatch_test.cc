// zq-test-nsrun
// zqclientd end to end against the test peer: the request dispatch.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/clientd_support.h"

namespace zqtest {
namespace {

TEST(ClientdDispatch, StandaloneServesStatusVersionUnsupportedAndDisconnect) {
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

}  // namespace
}  // namespace zqtest
