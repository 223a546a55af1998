// zq-test-nsrun
// zqclientd end to end against the test peer: remote execution (request 45)
// as root and, through PAM under pam_wrapper, as a named user; what the
// daemon's log shows of it at level 6 (packet dump included).
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/proto_times.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/pam_fixture.h"

namespace zqtest {
namespace {

// One request 45 of a conversation: the text and what came back.
struct ExecStep {
  ExecStep(std::string t) : text(std::move(t)) {}  // NOLINT: from the text alone
  std::string text;
  std::string ack;   // "STATUS SIZE"
  std::string data;  // the bytes that followed
};

// The peer steps for the requests: each text from a file, the answer's bytes
// into a file of its own; then the disconnect.
std::vector<std::string> Steps(const TempDir& dir, const std::vector<ExecStep>& execs) {
  std::vector<std::string> steps;
  for (size_t i = 0; i < execs.size(); ++i) {
    std::string name = dir.file("req" + std::to_string(i));
    WriteFile(name, execs[i].text);
    steps.push_back("request 45 76=@" + name);
    steps.push_back("read-data " + name + ".out");
  }
  steps.push_back("disconnect");
  return steps;
}

// Fills in the acknowledgements (the one after each "> R 45") and the data.
void Collect(const TempDir& dir, const std::string& peer_out, std::vector<ExecStep>* execs) {
  static const std::regex ack_line("< A 1 [^\n]*76='([^']*)'");
  size_t at = 0;
  for (size_t i = 0; i < execs->size(); ++i) {
    at = peer_out.find("> R 45 ", at);
    if (at == std::string::npos) return;
    std::string rest = peer_out.substr(at);
    std::smatch m;
    if (std::regex_search(rest, m, ack_line)) (*execs)[i].ack = m[1];
    (*execs)[i].data = ReadFile(dir.file("req" + std::to_string(i)) + ".out");
    ++at;
  }
}

std::string Ack(int status, const std::string& text) {
  return std::to_string(status) + " " + std::to_string(text.size());
}

// A release build keeps the real time limits (a 5-second poll per command):
// these tests need the test time divisor.
#define SKIP_WITHOUT_TEST_TIMING() \
  if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "needs the test time divisor"

TEST(ClientdRemoteExec, AsRoot) {
  SKIP_WITHOUT_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone()) << d.Output() << d.Log();
  TempDir dir("zqrex");
  std::vector<ExecStep> execs = {
      {"id -u"},
      {"--runas alice --command id -u"},  // no "%": nothing runs
      {"echo e-text >&2; exit 2"},
      {"--command echo 'q'"},
      {"ls -l /proc/self/fd/ | grep -c socket"},
      {"echo tyw_nas connect a b c d e f g Nas0Word end"},
  };
  PeerRun r = d.Peer(Steps(dir, execs));
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  Collect(dir, r.out, &execs);
  EXPECT_EQ(execs[0].ack, "0 2") << r.out;
  EXPECT_EQ(execs[0].data, "0\n");
  EXPECT_EQ(execs[1].ack, "-1 1") << r.out;
  EXPECT_EQ(execs[1].data, "\n");
  EXPECT_EQ(execs[2].ack, Ack(2, "e-text\n")) << r.out;
  EXPECT_EQ(execs[2].data, "e-text\n");
  EXPECT_EQ(execs[3].data, "q\n") << r.out;
  EXPECT_EQ(execs[4].data, "0\n") << r.out;  // no socket of the daemon's
  EXPECT_EQ(execs[5].data, "tyw_nas connect a b c d e f g Nas0Word end\n") << r.out;
  ASSERT_TRUE(d.WaitLog("Exit(0)")) << d.Log();
  std::string log = d.Log();
  EXPECT_EQ(log.find("Nas0Word"), std::string::npos) << log;
  EXPECT_NE(log.find("Real command to exec: echo tyw_nas connect a b c d e f g ******** end"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Malformed credentials.  Missing '%' token."), std::string::npos);
}

TEST(ClientdRemoteExec, AsUserThroughPam) {
  SKIP_WITHOUT_TEST_TIMING();
  std::string why;
  ASSERT_TRUE(pam::InPrivateMountNamespace());
  ASSERT_TRUE(pam::MakeFixture(&why, "")) << why;
  Clientd d;
  // The daemon under pam_wrapper: started as StartStandalone does, with the
  // wrapper's environment added.
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string& e : d.Environment()) argv.push_back(e);
  for (const std::string& e : pam::WrapperEnvironment()) argv.push_back(e);
  argv.insert(argv.end(), {d.dir().sub("bin/zqclientd"), "-c", std::to_string(d.port()), "-p",
                           d.pid_file()});
  Child daemon(argv, d.out_file());
  ASSERT_TRUE(d.WaitListening()) << d.Output() << d.Log();

  const std::string user = pam::kUser;
  const std::string refused = "PAM Authentication Error: Authentication failure\n";
  TempDir dir("zqrex");
  std::vector<ExecStep> execs = {
      {"--runas " + user + "%" + pam::kPassword + " --command id -u"},
      {"--runas " + user + "%Wrong-Pw77 --command touch /tmp/ran-wrong"},
      {"--runas zq-nobody%Wrong-Pw78 --command touch /tmp/ran-nobody"},
      {"--runas " + user + "%" + pam::kPassword + " --command echo 'q' it\"'\"s"},
  };
  PeerRun r = d.Peer(Steps(dir, execs));
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  Collect(dir, r.out, &execs);
  EXPECT_EQ(execs[0].ack, Ack(0, std::string(pam::kUid) + "\n")) << r.out;
  EXPECT_EQ(execs[0].data, std::string(pam::kUid) + "\n");
  EXPECT_EQ(execs[1].ack, Ack(-1, refused)) << r.out;
  EXPECT_EQ(execs[1].data, refused);
  EXPECT_EQ(execs[2].ack.substr(0, 3), "-1 ") << r.out;
  EXPECT_EQ(execs[2].data.rfind("PAM Authentication Error: ", 0), 0u) << execs[2].data;
  EXPECT_EQ(execs[3].data, "q it's\n") << r.out;
  EXPECT_NE(access("/tmp/ran-wrong", F_OK), 0);
  EXPECT_NE(access("/tmp/ran-nobody", F_OK), 0);

  ASSERT_TRUE(d.WaitLog("Exit(0)")) << d.Log();
  std::string log = d.Log();
  EXPECT_NE(log.find("[LOG5]"), std::string::npos);  // the packet dump ran
  for (const char* secret : {pam::kPassword, "Wrong-Pw77", "Wrong-Pw78"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("Authentication successful: " + user), std::string::npos) << log;
  EXPECT_NE(log.find("Authentication failed: " + user + " - Authentication failure"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace zqtest
