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
#include "tests/daemon/remote_exec_fixture.h"
#include "tests/support/log_capture.h"

extern char** environ;

namespace {

using zqtest::ExecResult;
using zqtest::LogCapture;

constexpr char kUser[] = "zqexec";
constexpr char kUid[] = "4321";
constexpr char kPassword[] = "Right-Pw1";
constexpr char kServiceDir[] = "/tmp/zq-pam";
constexpr char kInstallDir[] = "/opt/zq-test-install";
constexpr char kWrapper[] = "libpam_wrapper.so";
constexpr char kMatrix[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr char kModules[] = "/lib/x86_64-linux-gnu/security/";

std::string Readlink(const char* path) {
  char buf[256];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool InPrivateMountNamespace() {
  return Readlink("/proc/self/ns/mnt") != Readlink("/proc/1/ns/mnt");
}

constexpr char kDenyDir[] = "/tmp/zq-pam-deny";  // the account check refuses

// The service files in dir: "vantrel" (pam_matrix for the password, then the
// account line: pam_matrix's when empty), "su" and "other".
void WriteServices(const std::string& dir, const std::string& account) {
  mkdir(dir.c_str(), 0700);
  std::string matrix = std::string(kMatrix) + " passdb=" + kServiceDir + "/passdb\n";
  zqtest::WriteFile(dir + "/vantrel", "auth required " + matrix + "account required " +
                                          (account.empty() ? matrix : account + "\n"));
  // su runs as root: pam_rootok lets it switch without a password.
  std::string m = kModules;
  zqtest::WriteFile(dir + "/su", "auth sufficient " + m + "pam_rootok.so\nauth required " + m +
                                     "pam_deny.so\naccount required " + m +
                                     "pam_permit.so\nsession required " + m + "pam_permit.so\n");
  zqtest::WriteFile(dir + "/other",
                    "auth required " + m + "pam_deny.so\naccount required " + m + "pam_deny.so\n");
}

// The fixture, made once in the first process: the PAM service files, the
// user in copies of the account files bound over /etc, the location file.
bool MakeFixture(std::string* why) {
  WriteServices(kServiceDir, "");
  WriteServices(kDenyDir, std::string(kModules) + "pam_deny.so");
  zqtest::WriteFile(std::string(kServiceDir) + "/passdb",
                    std::string(kUser) + ":" + kPassword + ":vantrel\n");
  struct Entry {
    const char* file;
    std::string line;
  };
  const Entry entries[] = {
      {"passwd", std::string(kUser) + ":x:" + kUid + ":" + kUid + "::/tmp:/bin/sh\n"},
      {"group", std::string(kUser) + ":x:" + kUid + ":\n"},
      {"shadow", std::string(kUser) + ":!:19000:0:99999:7:::\n"},
  };
  mkdir("/tmp/zq-etc", 0700);
  for (const Entry& e : entries) {
    std::string real = std::string("/etc/") + e.file;
    std::string copy = std::string("/tmp/zq-etc/") + e.file;
    std::string text = zqtest::ReadFile(real);
    if (text.find(std::string(kUser) + ":") == std::string::npos) text += e.line;
    if (!zqtest::WriteFile(copy, text) || chmod(copy.c_str(), 0644) != 0 ||
        mount(copy.c_str(), real.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *why = "cannot bind " + copy + " over " + real + ": " + strerror(errno);
      return false;
    }
  }
  // /etc/default is a private tmpfs here: the installation directory.
  mkdir("/etc/default", 0755);
  zqtest::WriteFile("/etc/default/zq.ini",
                    std::string("[Location Information]\nZQDIR=") + kInstallDir + "\n");
  return true;
}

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
  if (!made && !MakeFixture(&why)) {
    ADD_FAILURE() << why;
    return false;
  }
  made = true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string self = Readlink("/proc/self/exe");
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", kWrapper, 1);
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", service_dir, 1);
    // The sanitizers refuse the wrapper's RTLD_DEEPBIND load of libpam; this
    // wrapper version reads its switch under this name.
    setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    // ASan's leak check cannot follow a preloaded library's allocations
    // made before main; the address checks stay on.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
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
