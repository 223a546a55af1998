// The local host's name and address, checked against hostname(1) and
// getent(1).
#include "runtime/hostnames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunShell(command, &out), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(HostNames, LocalName) {
  std::string expect = Shell("hostname");
  char out[128];
  ASSERT_EQ(Get_localname(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), expect);
  // Cut to the size given, never past it.
  char small[4] = {'x', 'x', 'Z', 'Z'};
  ASSERT_EQ(Get_localname(small, 2), 0);
  EXPECT_EQ(std::string(small), expect.substr(0, 1));
  EXPECT_EQ(small[2], 'Z');
}

TEST(HostNames, LocalAddress) {
  std::string expect = Shell("getent ahostsv4 \"$(hostname)\" | head -1 | cut -d' ' -f1");
  ASSERT_FALSE(expect.empty());
  char out[32];
  ASSERT_EQ(Get_localaddr(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), expect);
  // A buffer of 18 bytes, as the profile code gives.
  char addr[18];
  ASSERT_EQ(Get_localaddr(addr, sizeof addr), 0);
  EXPECT_EQ(std::string(addr), expect);
}

}  // namespace
}  // namespace zqtest
