// Remote execution without a user: the request text's parts, the masking of
// tyw_nas passwords, the PAM conversation callback called directly, and whole
// requests served over a real channel to the test peer (the status and size
// of the acknowledgement, the bytes that follow, keep-alives, the command's
// descriptors, what reaches the log).
#include "daemon/clientd/remote_exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/clientd/pam_conv.h"
#include "tests/daemon/clientd/remote_exec_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::ExecResult;
using zqtest::LogCapture;

// ---------------------------------------------------------------------------
// The request text.

TEST(RemoteExecParse, Table) {
  struct Case {
    const char* text;
    bool ok;
    bool creds;
    const char* user;
    const char* password;
    const char* command;
  };
  const Case cases[] = {
      {"id -u", true, false, "", "", "id -u"},
      {"--command id -u", true, false, "", "", "id -u"},
      {"--runas alice%s3cret --command id -u", true, true, "alice", "s3cret", "id -u"},
      {"--runas alice% --command id", true, true, "alice", "", "id"},
      {"--runas alice%pw", true, true, "alice", "pw", ""},
      // Without "--command " the credentials are not part of the command.
      {"--runas alice%pw id -u", true, true, "alice", "pw", "id -u"},
      // The first "%" ends the name; the password ends at a blank.
      {"--runas al%ice%x y --command echo 50%", true, true, "al", "ice%x", "echo 50%"},
      {"--runas alice --command id", false, false, "", "", ""},
      {"--runas ", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RemoteExecRequest r;
    ParseRemoteExecRequest(c.text, &r);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.has_credentials, c.creds);
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.password, c.password);
    EXPECT_EQ(r.command, c.command);
    if (!c.ok) {
      EXPECT_EQ(r.error, "");
    }
  }
  RemoteExecRequest missing;
  ParseRemoteExecRequest(nullptr, &missing);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "System error: invalid parameter");
}

TEST(RemoteExecMask, Table) {
  struct Case {
    const char* line;
    const char* masked;  // NULL: nothing to mask
  };
  const Case cases[] = {
      {"tyw_nas connect a b c d e f g s3cret h", "tyw_nas connect a b c d e f g ****** h"},
      {"tyw_nas create a b c d e f g pw", "tyw_nas create a b c d e f g **"},
      {"tyw_nas connect a b c d e f g pw\nnext", "tyw_nas connect a b c d e f g **\nnext"},
      // "connect" wins over an earlier "create".
      {"/x/tyw_nas create 1 connect a b c d e f g pw", "/x/tyw_nas create 1 connect a b c d e f g **"},
      {"tyw_nas connect a b c d e f g", nullptr},   // no 8th word
      {"tyw_nas connect a b c d e f g ", nullptr},  // an empty one
      {"tyw_nas status a b c d e f g pw", nullptr},
      {"nas connect a b c d e f g pw", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char* masked = MaskCommandPassword(c.line);
    if (c.masked == nullptr) {
      EXPECT_EQ(masked, nullptr);
    } else {
      ASSERT_NE(masked, nullptr);
      EXPECT_STREQ(masked, c.masked);
    }
    free(masked);
  }
  EXPECT_EQ(MaskCommandPassword(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// The conversation callback: every call hands PAM a new array that PAM frees
// (here: the test, under the address sanitizer), and never `reply` itself.

void FreeResponses(pam_response* r, int n) {
  for (int i = 0; i < n; ++i) free(r[i].resp);
  free(r);
}

TEST(PamConversationTest, AnswersEachMessageWithItsOwnCopy) {
  ASSERT_EQ(PamPrepareReply("alice", "s3cret"), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->resp, "s3cret");
  EXPECT_EQ(conv.conv, &PamConversation);
  EXPECT_EQ(conv.appdata_ptr, nullptr);
  pam_message m1{PAM_TEXT_INFO, "hello"};
  pam_message m2{PAM_PROMPT_ECHO_OFF, "Password: "};
  pam_message m3{PAM_PROMPT_ECHO_ON, "login: "};
  pam_message m4{PAM_ERROR_MSG, "careful"};
  const pam_message* msgs[] = {&m1, &m2, &m3, &m4};
  for (int round = 0; round < 2; ++round) {  // a second call works as the first
    pam_response* r = nullptr;
    ASSERT_EQ(conv.conv(4, msgs, &r, conv.appdata_ptr), PAM_SUCCESS);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, reply);
    EXPECT_EQ(r[0].resp, nullptr);
    ASSERT_NE(r[1].resp, nullptr);
    EXPECT_STREQ(r[1].resp, "s3cret");
    EXPECT_NE(r[1].resp, reply->resp);
    EXPECT_STREQ(r[2].resp, "alice");
    EXPECT_EQ(r[3].resp, nullptr);
    FreeResponses(r, 4);
  }
  PamForgetReply();
  EXPECT_EQ(reply, nullptr);
}

TEST(PamConversationTest, RefusesWhatItCannotAnswer) {
  pam_message prompt{PAM_PROMPT_ECHO_OFF, "Password: "};
  pam_message odd{PAM_PROMPT_ECHO_OFF + 77, "?"};
  const pam_message* one[] = {&prompt};
  const pam_message* mixed[] = {&prompt, &odd};
  pam_response* r = nullptr;
  // Nothing prepared.
  EXPECT_EQ(PamConversation(1, one, &r, nullptr), PAM_CONV_ERR);
  ASSERT_EQ(PamPrepareReply("alice", "pw"), 0);
  EXPECT_EQ(PamConversation(0, one, &r, nullptr), PAM_CONV_ERR);
  EXPECT_EQ(PamConversation(PAM_MAX_NUM_MSG + 1, one, &r, nullptr), PAM_CONV_ERR);
  EXPECT_EQ(PamConversation(1, one, nullptr, nullptr), PAM_CONV_ERR);
  // An unknown style after an answered prompt: the partial answers are freed.
  EXPECT_EQ(PamConversation(2, mixed, &r, nullptr), PAM_CONV_ERR);
  EXPECT_EQ(r, nullptr);
  PamForgetReply();
  PamForgetReply();  // harmless twice
}

// ---------------------------------------------------------------------------
// Whole requests over the channel, run as root (no user named).

class RemoteExecRoot : public zqtest::RemoteExecChannelTest {};

TEST_F(RemoteExecRoot, OutputStatusAndSize) {
  ExecResult r = Exec("id -u");
  EXPECT_EQ(r.ack, "0 2") << r.peer_out;
  EXPECT_EQ(r.data, "0\n");
  EXPECT_GE(r.keepalives, 1);  // the one before the command starts

  r = Exec("--command echo 'x'");
  EXPECT_EQ(r.ack, "0 2") << r.peer_out;
  EXPECT_EQ(r.data, "x\n");

  // An empty result announces 0 and sends nothing.
  r = Exec("true");
  EXPECT_EQ(r.ack, "0 0") << r.peer_out;
  EXPECT_EQ(r.data, "");
}

TEST_F(RemoteExecRoot, FailuresAnswerWithTheErrorText) {
  // Only standard error and status 2: that text comes back.
  ExecResult r = Exec("echo out-text; echo err-text >&2; exit 2");
  EXPECT_EQ(r.ack, Ack(2, "err-text\n")) << r.peer_out;
  EXPECT_EQ(r.data, "err-text\n");
  // A failing command without error output: its output comes back.
  r = Exec("echo only-out; exit 3");
  EXPECT_EQ(r.ack, Ack(3, "only-out\n")) << r.peer_out;
  EXPECT_EQ(r.data, "only-out\n");
  // Credentials without "%": nothing runs, an empty error text.
  r = Exec("--runas alice --command id -u");
  EXPECT_EQ(r.ack, "-1 1") << r.peer_out;
  EXPECT_EQ(r.data, "\n");
  // A command ended by a signal is not a success.
  r = Exec("kill -TERM $$");
  EXPECT_EQ(r.ack, "143 0") << r.peer_out;
}

// The command gets the installation's bin directory on its PATH, its standard
// input from /dev/null, and none of the daemon's descriptors: no socket.
TEST_F(RemoteExecRoot, CommandEnvironmentAndDescriptors) {
  // A socket without close-on-exec, as the inet mode's duplicate of its
  // connection is: the command must not get it either.
  int plain = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain, 0);
  ExecResult r = Exec("echo \"$PATH\"; ls -l /proc/self/fd/ | grep -c socket; "
                      "readlink /proc/self/fd/0; ls /proc/self/fd | wc -l");
  ASSERT_EQ(r.ack.substr(0, 2), "0 ") << r.peer_out;
  // The first line: our PATH, ":" and the installation's bin directory (from
  // /etc/default/zq.ini when the machine has one).
  std::string path = std::string(getenv("PATH") ? getenv("PATH") : "") + ":";
  size_t nl = r.data.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r.data.substr(0, path.size()), path);
  EXPECT_EQ(r.data.substr(nl - 4, 5), "/bin\n");
  EXPECT_EQ(r.data.substr(nl + 1), "0\n/dev/null\n4\n");  // fds 0, 1, 2 and ls's own
  close(plain);
}

// SIGPIPE goes back to what it was (ignored or handled), not to the default.
TEST_F(RemoteExecRoot, SigpipeRestoredToItsPreviousAction) {
  struct sigaction ign {}, old {}, now {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  Exec("true");
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGPIPE, &old, nullptr);
}

// A long command: a keep-alive before it starts and one after every 65 s (in
// the test's time scale) while it runs.
TEST_F(RemoteExecRoot, KeepAlivesWhileTheCommandRuns) {
  // 160 s of the daemon's time: keep-alives at 0, 65 and 130 s; the next
  // would come at 195 s. The command ends midway between the two (1.5 s of
  // real time from either at the test's divisor), so that neither a late
  // wake-up of the daemon nor a late start of the command on a loaded
  // machine changes the count.
  double seconds = 160.0 / ProtoTimeDivisor();
  char command[64];
  snprintf(command, sizeof command, "sleep %.2f; echo done", seconds);
  LogCapture log(4);
  ExecResult r = Exec(command);
  EXPECT_EQ(r.ack, "0 5") << r.peer_out;
  EXPECT_EQ(r.keepalives, 3) << r.peer_out;
  EXPECT_EQ(r.peer_out.find("98='90'") != std::string::npos, true) << r.peer_out;
  EXPECT_GE(log.Count("Waiting 5 seconds (last keep alive: 60)"), 2);
}

// A tyw_nas password is masked in the logged command line (at level 6 with
// the packet dump at level 5), and the command runs unchanged.
TEST_F(RemoteExecRoot, TywNasPasswordMaskedInTheLog) {
  {
    LogCapture log(6, 5);
    ExecResult r = Exec("echo tyw_nas connect a b c d e f g Nas0Word end");
    EXPECT_EQ(r.data, "tyw_nas connect a b c d e f g Nas0Word end\n");  // runs unchanged
    std::string text = log.Messages();
    EXPECT_EQ(text.find("Nas0Word"), std::string::npos) << text;
    EXPECT_NE(text.find("Real command to exec: echo tyw_nas connect a b c d e f g ******** end"),
              std::string::npos)
        << text;
  }
  {
    LogCapture log(6);
    Exec("echo tyw_nas status x");
    EXPECT_NE(log.Messages().find("Real command to exec: echo tyw_nas status x\n"),
              std::string::npos);
  }
}

}  // namespace
