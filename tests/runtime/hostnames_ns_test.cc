// zq-test-nsrun
// Host names that do not resolve: a private UTS namespace (testing/nsrun)
// lets the test set its own host name, and the private network namespace
// has no name server.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/hostnames.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

TEST(HostNamesNs, NameThatDoesNotResolve) {
  ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
  const char* name = "no-such-host.invalid";
  ASSERT_EQ(sethostname(name, strlen(name)), 0);
  LogCapture log(6);
  char out[64];
  ASSERT_EQ(Get_localname(out, sizeof out), 0);
  EXPECT_STREQ(out, name);
  EXPECT_EQ(Get_localaddr(out, sizeof out), -1);
  EXPECT_STREQ(out, name);  // the name stays
  EXPECT_EQ(log.Count("0|gethostbyname(no-such-host.invalid) failed because "), 1);
  // The resolver's answer without a name server: not found, or try again.
  EXPECT_EQ(log.Count("failed because Host was not found (1)."), 1 - log.Count("Please try again (2)."));
}

TEST(HostNamesNs, LongNameIsCut) {
  ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
  std::string name(64, 'h');  // the longest host name Linux takes
  ASSERT_EQ(sethostname(name.c_str(), name.size()), 0);
  char out[128];
  ASSERT_EQ(Get_localname(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), name);
  char small[33];
  memset(small, 'Z', sizeof small);
  ASSERT_EQ(Get_localname(small, 32), 0);
  EXPECT_EQ(std::string(small), name.substr(0, 31));
  EXPECT_EQ(small[32], 'Z');
}

}  // namespace
}  // namespace zqtest
