// Running a helper program as a child: its standard input and output.
#include "runtime/childrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/fd.h"
#include "runtime/process.h"
#include "tests/support/tmpdir.h"

extern char** environ;

namespace {

TEST(ChildRun, StandardInputIsNullUnlessOneIsHanded) {
  zqtest::TempDir dir;
  std::string path = dir.file("in");
  ASSERT_TRUE(zqtest::WriteFile(path, "script line\n"));
  char arg0[] = "cat";
  char* argv[] = {arg0, nullptr};

  std::string text;
  childrun::Output out;
  out.text = &text;
  int status = childrun::Run("/bin/cat", argv, environ, out, -1);
  EXPECT_EQ(WaitStatusCode(status), 0);
  EXPECT_EQ(text, "");

  UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  status = childrun::Run("/bin/cat", argv, environ, out, -1, in.get());
  EXPECT_EQ(WaitStatusCode(status), 0);
  EXPECT_EQ(text, "script line\n");
}

}  // namespace
