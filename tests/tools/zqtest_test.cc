// zq-test-nsrun
// zqtest against loopback inside a private network namespace: a listener on
// port 1743, nothing listening, a name that does not resolve.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/tools/ns_guard.h"
#include "tests/tools/tool_run.h"

using zqtest::RunBash;
using zqtest::RunResult;

namespace {

const std::string kZqtest = ZQ_BINARY_DIR "/tools/zqtest/zqtest";

class Zqtest : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  }
};

// A TCP listener on 127.0.0.1:1743 for the life of the object; connections
// wait in its backlog.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1743);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace

TEST_F(Zqtest, ConnectsToAListener) {
  Listener l;
  ASSERT_TRUE(l.ok());
  RunResult r = RunBash(kZqtest + " 127.0.0.1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  r = RunBash(kZqtest + " localhost");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Zqtest, FiveFailedAttemptsTwoSecondsApart) {
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunBash(kZqtest + " 127.0.0.1");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out, "Failed attempt 1!\nFailed attempt 2!\nFailed attempt 3!\nFailed attempt 4!\nFailed attempt 5!\n");
  EXPECT_GE(secs, 9.5);
}

TEST_F(Zqtest, NameThatDoesNotResolve) {
  // No DNS in the namespace; keep the resolver's own retries short.
  setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunBash(kZqtest + " no-such-host.invalid");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "gethostbyname() failed!\n");
  EXPECT_LT(secs, 5.0);
}

TEST_F(Zqtest, NoArgument) {
  RunResult r = RunBash(kZqtest);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}
