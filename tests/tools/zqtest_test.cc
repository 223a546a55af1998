// zq-test-nsrun
// zqtest against loopback inside a private network namespace: a listener on
// port 1743, nothing listening, a name that does not resolve.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Nothing listens: five attempt lines, each written after the waits of the
// attempts before it (so the k-th comes 2 * (k - 1) seconds after the start at
// the earliest), and the end after a fifth wait. The times are read as each
// line arrives; a late line cannot make them too short.
TEST_F(Zqtest, FiveFailedAttemptsTwoSecondsApart) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  FILE* p = popen((kZqtest + " 127.0.0.1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::vector<double> arrivals;
  char line[256];
  while (fgets(line, sizeof line, p) != nullptr) {
    arrivals.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    out += line;
  }
  int status = pclose(p);
  const double end = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  EXPECT_EQ(out,
            "Failed attempt 1!\nFailed attempt 2!\nFailed attempt 3!\n"
            "Failed attempt 4!\nFailed attempt 5!\n");
  ASSERT_EQ(arrivals.size(), 5u);
  for (size_t k = 1; k < arrivals.size(); ++k) EXPECT_GE(arrivals[k], 2.0 * static_cast<double>(k)) << k + 1;
  EXPECT_GE(end, 10.0);
}

// A name that does not resolve ends the run at once: no attempt line, no
// wait (the waits of the attempts alone would take 10 seconds).
TEST_F(Zqtest, NameThatDoesNotResolve) {
  // No DNS in the namespace; keep the resolver's own retries short.
  setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunBash(kZqtest + " no-such-host.invalid");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "gethostbyname() failed!\n");
  EXPECT_LT(secs, 8.0);
}

TEST_F(Zqtest, NoArgument) {
  RunResult r = RunBash(kZqtest);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}
