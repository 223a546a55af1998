// The scoped procedure-name trace: the name is on top of the trace while the
// scope runs and gone after it on every way out (the end, an early return,
// an exception), nested guards unwind in order; HERE names this file and line.
#include "runtime/nameguard.h"

#include <stdexcept>
#include <string>

#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

using NameGuardTest = LoggerTest;

int ReturnsEarly(bool early, std::string* inside) {
  NameGuard guard("ReturnsEarly");
  *inside = dbproc_name();
  if (early) return 1;
  NameGuard inner("AfterTheReturn");
  *inside = dbproc_name();
  return 2;
}

void Throws() {
  NameGuard guard("Throws");
  throw std::runtime_error("out");
}

TEST_F(NameGuardTest, TheNameLivesForTheScope) {
  ASSERT_EQ(push_name("caller"), 0);
  {
    NameGuard guard("Outer");
    EXPECT_STREQ(dbproc_name(), "Outer");
    {
      NameGuard inner("Inner");
      EXPECT_STREQ(dbproc_name(), "Inner");
    }
    EXPECT_STREQ(dbproc_name(), "Outer");
  }
  EXPECT_STREQ(dbproc_name(), "caller");

  std::string inside;
  EXPECT_EQ(ReturnsEarly(true, &inside), 1);
  EXPECT_EQ(inside, "ReturnsEarly");
  EXPECT_STREQ(dbproc_name(), "caller");
  EXPECT_EQ(ReturnsEarly(false, &inside), 2);
  EXPECT_EQ(inside, "AfterTheReturn");
  EXPECT_STREQ(dbproc_name(), "caller");

  EXPECT_THROW(Throws(), std::runtime_error);
  EXPECT_STREQ(dbproc_name(), "caller");
  EXPECT_EQ(pop_name(), 0);
  EXPECT_EQ(pop_name(), -1) << "a guard popped a name it did not push";
}

std::string Where(const char* file, int line) { return std::string(file) + ":" + std::to_string(line); }

TEST(Here, NamesTheFileWithoutItsDirectoryAndTheLine) {
  const int line = __LINE__ + 1;
  EXPECT_EQ(Where(HERE), "nameguard_test.cc:" + std::to_string(line));
}

}  // namespace
}  // namespace zqtest
