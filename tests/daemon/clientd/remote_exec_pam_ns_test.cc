// zq-test-nsrun
// Remote execution as a named user, authenticated through PAM. PAM runs under
// pam_wrapper (libpam_wrapper.so preloaded, service files of the test's own
// with pam_matrix and a password file), so the machine's PAM configuration is
// neither used nor changed; the fixture is checked on its own with pamtester.
// The user that su switches to exists only inside this test's private mount
// namespace: copies of /etc/passwd, /etc/group and /etc/shadow with one more
// line are bound over the originals there.
//
// Each test re-runs this program for itself with the wrapper's environment;
// the checks run in that second process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/remote_exec.h"
#include "tests/daemon/clientd/pam_fixture.h"
#include "tests/daemon/clientd/remote_exec_fixture.h"
#include "tests/support/log_capture.h"

extern char** environ;

namespace {

using zqtest::ExecResult;
using zqtest::LogCapture;

using namespace zqtest::pam;  // NOLINT: the fixture's names

constexpr char kInstallDir[] = "/opt/zq-test-install";

// In the first process: makes the fixture and runs this test again in a new
// process under pam_wrapper; returns true there (the caller goes on with the
// checks) and false in the first process after checking the second's result.
bool UnderWrapper(const char* service_dir = kServiceDir) {
  if (getenv("PAM_WRAPPER") != nullptr) return true;
  if (!InPrivateMountNamespace()) {
    ADD_FAILURE() << "this test binds files over /etc: run it through testing/nsrun";
    return false;
  }
  static bool made = false;
  static std::string why;
  if (!made && !MakeFixture(&why, kInstallDir)) {
    ADD_FAILURE() << why;
    return false;
  }
  made = true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = Readlink("/proc/self/exe");
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : WrapperEnvironment(service_dir)) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                          nullptr};
    execve(self.c_str(), argv, environ);
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checks under pam_wrapper failed (output above)";
  return false;
}

class RemoteExecPam : public zqtest::RemoteExecChannelTest {
 protected:
  void SetUp() override {
    if (getenv("PAM_WRAPPER") != nullptr) RemoteExecChannelTest::SetUp();
  }
  void TearDown() override {
    if (getenv("PAM_WRAPPER") != nullptr) RemoteExecChannelTest::TearDown();
  }
  static std::string RunAs(const std::string& password, const std::string& command) {
    return std::string("--runas ") + kUser + "%" + password + " --command " + command;
  }
};

// The fixture on its own: pamtester accepts the password and refuses others.
TEST_F(RemoteExecPam, FixtureCheckedWithPamtester) {
  if (!UnderWrapper()) return;
  std::string cmd = std::string("/usr/bin/pamtester vantrel ") + kUser +
                    " authenticate acct_mgmt >/dev/null 2>&1";
  EXPECT_EQ(zqtest::RunShell(std::string("echo ") + kPassword + " | " + cmd), 0);
  EXPECT_NE(zqtest::RunShell("echo wrong | " + cmd), 0);
  EXPECT_NE(zqtest::RunShell("echo x | /usr/bin/pamtester vantrel zq-nobody authenticate "
                             ">/dev/null 2>&1"),
            0);
}

// The right password runs the command as the user, through su.
TEST_F(RemoteExecPam, RightPasswordRunsAsTheUser) {
  if (!UnderWrapper()) return;
  ExecResult r = Exec(RunAs(kPassword, "id -u").c_str());
  EXPECT_EQ(r.ack, Ack(0, std::string(kUid) + "\n")) << r.peer_out;
  EXPECT_EQ(r.data, std::string(kUid) + "\n");
  // Quotes reach the user's shell as written.
  r = Exec(RunAs(kPassword, "echo 'q' \"d\" 'it'\"'\"'s'").c_str());
  EXPECT_EQ(r.data, "q d it's\n") << r.peer_out;
  // Standard error and a status of the user's command.
  r = Exec(RunAs(kPassword, "echo e >&2; exit 2").c_str());
  EXPECT_EQ(r.ack, "2 2") << r.peer_out;
  EXPECT_EQ(r.data, "e\n");
}

// As the user: no socket among the command's descriptors, and what su makes
// of the PATH addition (util-linux su keeps PATH without --login unless
// ALWAYS_SET_PATH is set in login.defs).
TEST_F(RemoteExecPam, UserCommandEnvironment) {
  if (!UnderWrapper()) return;
  ExecResult r = Exec(RunAs(kPassword, "ls -l /proc/self/fd/ | grep -c socket; echo \"$PATH\"")
                          .c_str());
  ASSERT_EQ(r.ack.substr(0, 2), "0 ") << r.peer_out;
  EXPECT_EQ(r.data.substr(0, 2), "0\n") << r.data;
  EXPECT_NE(r.data.find(std::string(":") + kInstallDir + "/bin\n"), std::string::npos) << r.data;
  // Without a user the same addition, from the location file.
  r = Exec("echo \"$PATH\"");
  EXPECT_NE(r.data.find(std::string(":") + kInstallDir + "/bin\n"), std::string::npos) << r.data;
}

// A wrong password, an unknown user and an account that PAM refuses: nothing
// runs, the answer is -1 with the PAM error text. The password reaches
// neither the log (level 6, packet dump 5) nor the command line.
TEST_F(RemoteExecPam, RefusalsAndNoPasswordInTheLog) {
  if (!UnderWrapper()) return;
  const std::string refused = "PAM Authentication Error: Authentication failure\n";
  LogCapture log(6, 5);
  ExecResult r = Exec(RunAs("Wrong-Pw77", "touch /tmp/ran-wrong").c_str());
  EXPECT_EQ(r.ack, Ack(-1, refused)) << r.peer_out;
  EXPECT_EQ(r.data, refused);
  EXPECT_NE(access("/tmp/ran-wrong", F_OK), 0);

  r = Exec("--runas zq-nobody%Wrong-Pw77 --command touch /tmp/ran-nobody");
  EXPECT_EQ(r.ack.substr(0, 3), "-1 ") << r.peer_out;
  EXPECT_EQ(r.data.rfind("PAM Authentication Error: ", 0), 0u) << r.data;
  EXPECT_NE(access("/tmp/ran-nobody", F_OK), 0);

  // A name that a shell would run: it is only ever a name.
  r = Exec("--runas zqexec;touch${IFS}/tmp/ran-name%Wrong-Pw77 --command true");
  EXPECT_EQ(r.ack.substr(0, 3), "-1 ") << r.peer_out;
  EXPECT_NE(access("/tmp/ran-name", F_OK), 0);

  // A successful run at the same levels.
  r = Exec(RunAs(kPassword, "echo ok").c_str());
  EXPECT_EQ(r.data, "ok\n");
  // Credentials after "--command " are part of the command line, which runs
  // as it is but is logged without the password.
  r = Exec((std::string("--command echo x --runas ") + kUser + "%" + kPassword).c_str());
  EXPECT_EQ(r.data, std::string("x --runas ") + kUser + "%" + kPassword + "\n");

  std::string text = log.Raw();
  EXPECT_EQ(text.find("Wrong-Pw77"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_NE(text.find("Authentication failed: zqexec - Authentication failure"),
            std::string::npos);
  EXPECT_NE(text.find("Authentication successful: zqexec"), std::string::npos);
  EXPECT_NE(text.find("[LOG5]"), std::string::npos);  // the packet dump ran
}


// The right password, but the account check refuses: nothing runs.
TEST_F(RemoteExecPam, AccountCheckFollowsThePassword) {
  if (!UnderWrapper(kDenyDir)) return;
  LogCapture log(2);
  ExecResult r = Exec(RunAs(kPassword, "touch /tmp/ran-denied").c_str());
  EXPECT_EQ(r.ack.substr(0, 3), "-1 ") << r.peer_out;
  EXPECT_EQ(r.data.rfind("PAM Authentication Error: ", 0), 0u) << r.data;
  EXPECT_NE(access("/tmp/ran-denied", F_OK), 0);
  EXPECT_EQ(log.Count("Authentication successful"), 0);
}

}  // namespace
