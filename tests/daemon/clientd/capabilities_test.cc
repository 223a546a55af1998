// Request 6 "Get Capabilities" and the two empty inquiries 64 and 66 against
// the test peer, with a stand-in capabilities script in the test
// installation's bin directory.
#include "daemon/clientd/capabilities.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/clientd/handlers.h"
#include "runtime/platform.h"
#include "tests/daemon/clientd/handler_fixture.h"

namespace {

using zqtest::HandlerTest;
using zqtest::ReadFile;

// Runs the capabilities and inquiry handlers against a scripted peer and checks the answers it
// receives. Each test queues the peer's steps with Start, serves the requests in the same order
// with one Serve call apiece, and takes the peer's verdict from Finish. The expected version
// answer is built from the platform names of the machine running the test, so it holds on
// different hosts.
class CapabilitiesTest : public HandlerTest {
 protected:
  // The Version info the peer must see for the message.
  std::string VersionInfo(const std::string& message) {
    int32_t nt = 0, cpu = 0;
    GetNodeDefines(&nt, &cpu);
    char os[PLATFORM_NAME_SIZE] = "", cpu_name[PLATFORM_NAME_SIZE] = "";
    NtTypeName(nt, os, sizeof os);
    CpuTypeName(cpu, cpu_name, sizeof cpu_name);
    return "expect I 1 76='" + message + "' 79='" + os + "' 74='" + cpu_name + "' 73='" + inst_.path() +
           "' 75=" + style_;
  }
  // Has to change together with State.IsClient: "C" for a client, "S" otherwise.
  const char* style_ = "C";
};

TEST_F(CapabilitiesTest, ScriptPathIsTheInstallationsWithThePlainDefault) {
  EXPECT_EQ(CapabilitiesScriptPath(), bindir_ + "/get_capabilities.sh");
  // With no bin directory set, the path falls back to the fixed default.
  g_bindir = nullptr;
  EXPECT_EQ(CapabilitiesScriptPath(), "/usr/zq/bin/get_capabilities.sh");
}

// The script's output joins the version text only when it ends with status 0.
TEST_F(CapabilitiesTest, VersionInfoCarriesTheScriptOutput) {
  // Output counts only with exit status 0: "printf APP1" appends ",APP1", while the same output
  // followed by "exit 1" appends nothing. A script that succeeds silently adds no stray comma
  // either.
  struct Case {
    const char* script;  // nullptr: no script at all
    std::string message;
    bool client;
  } cases[] = {
      {"printf APP1\n", "9.1.0-2.20161130_2144,APP1", true},
      {"printf 'APP1,APP2'\n", "9.1.0-2.20161130_2144,APP1,APP2", false},
      {"printf APP1\nexit 1\n", "9.1.0-2.20161130_2144", true},
      {"exit 0\n", "9.1.0-2.20161130_2144", true},
      {nullptr, "9.1.0-2.20161130_2144", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script != nullptr ? c.script : "(none)");
    // Removes the previous case's script, which would otherwise still answer in the case without
    // one.
    unlink((bindir_ + "/get_capabilities.sh").c_str());
    if (c.script != nullptr) inst_.AddBinScript("get_capabilities.sh", c.script);
    State.IsClient = c.client ? 1 : 0;
    style_ = c.client ? "C" : "S";
    Start({"request 6 73=-x 76=capabilities --nowait", "expect A 1", VersionInfo(c.message)});
    EXPECT_EQ(Serve(RQ_GET_CAPABILITIES, CAPABILITIES_function), 0);
    // The script's output goes into the message only; State.Version keeps the plain version.
    EXPECT_STREQ(State.Version, "9.1.0-2.20161130_2144");
    EXPECT_EQ(Finish(), 0) << PeerOut();
  }
}

TEST_F(CapabilitiesTest, EmptyInquiriesAnswerOneNulByte) {
  // Three requests share one conversation. The last sends "S" with nothing after it and must be
  // denied, while "Sserver1" is answered.
  Start({"request 64 76=server1 --nowait", "expect A 1 76=1",
         "read-data " + dir_.file("app.out") + " 1",
         "request 66 76=Sserver1 --nowait", "expect A 1 76=1",
         "read-data " + dir_.file("targets.out") + " 1",
         "request 66 76=S --denied"});
  EXPECT_EQ(Serve(RQ_REQUEST_TO_GET_APPLICATION_INFORMATION, GET_APPLICATION_INFO_function), 0);
  EXPECT_EQ(Serve(RQ_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, GET_EXCHANGE_RECOVERY_TARGETS_function), 0);
  // The refused request also returns 0; the refusal is visible only to the peer.
  EXPECT_EQ(Serve(RQ_REQUEST_TO_GET_EXCHANGE_RECOVERY_TARGETS, GET_EXCHANGE_RECOVERY_TARGETS_function), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  // Built with a count, since a string made from the literal "\0" would be empty.
  EXPECT_EQ(ReadFile(dir_.file("app.out")), std::string(1, '\0'));
  EXPECT_EQ(ReadFile(dir_.file("targets.out")), std::string(1, '\0'));
  EXPECT_TRUE(PeerSaw("'Invalid request: target and request scope must be specified.'")) << PeerOut();
}

}  // namespace
