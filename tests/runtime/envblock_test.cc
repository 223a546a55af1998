// Prepared environments: copying a vector, setting, replacing and removing
// names, the vector a child is started with, and the copy of the
// environment the process was started with.
#include "runtime/envblock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/childrun.h"

namespace zqtest {
namespace {

using Words = std::vector<std::string>;

TEST(EnvBlock, CopySetReplaceRemove) {
  char a[] = "A=1", b[] = "B=x=y", odd[] = "NOEQUALS", again[] = "A=2", empty[] = "E=";
  char* vector[] = {a, b, odd, again, empty, nullptr};
  EnvBlock env = EnvBlock::FromVector(vector);
  // The first of two words with one name counts, as getenv finds it.
  EXPECT_EQ(env.words(), (Words{"A=1", "B=x=y", "NOEQUALS", "E="}));
  EXPECT_STREQ(env.Get("A"), "1");
  EXPECT_STREQ(env.Get("B"), "x=y");
  EXPECT_STREQ(env.Get("E"), "");
  EXPECT_EQ(env.Get("NOEQUALS"), nullptr);
  EXPECT_EQ(env.Get("AB"), nullptr);
  EXPECT_EQ(env.Get(""), nullptr);

  EXPECT_TRUE(env.Set("A", "3"));           // replaced in place
  EXPECT_TRUE(env.Put("C=a=b"));            // new names go to the end
  EXPECT_FALSE(env.SetIfUnset("C", "no"));  // set already
  EXPECT_TRUE(env.SetIfUnset("D", ""));
  EXPECT_FALSE(env.Set("", "v"));
  EXPECT_FALSE(env.Set("X=Y", "v"));
  EXPECT_FALSE(env.Put("=v"));
  EXPECT_FALSE(env.Put("novalue"));
  env.Unset("B");
  env.Unset("absent");
  EXPECT_EQ(env.words(), (Words{"A=3", "NOEQUALS", "E=", "C=a=b", "D="}));

  char** envp = env.envp();
  Words seen;
  for (char** e = envp; *e != nullptr; ++e) seen.emplace_back(*e);
  EXPECT_EQ(seen, env.words());
  EXPECT_EQ(EnvBlock::FromVector(nullptr).words(), Words{});
}

// A child started with the block sees exactly its words.
TEST(EnvBlock, ChildSeesTheBlock) {
  EnvBlock env;
  env.Set("ZQ_ONE", "1 2");
  env.Set("PATH", "/usr/bin:/bin");
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "env | sort";
  char* argv[] = {sh, c, cmd, nullptr};
  std::string out;
  childrun::Output output;
  output.text = &out;
  const int status = childrun::Run(argv[0], argv, env.envp(), output, -2);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The shell adds PWD (and may add SHLVL and _) of its own.
  EXPECT_NE(out.find("PATH=/usr/bin:/bin\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ZQ_ONE=1 2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
}

// The start copy does not follow later changes of the environment.
TEST(EnvBlock, StartEnvironmentIsACopy) {
  unsetenv("ZQ_ENVBLOCK_LATER");
  setenv("ZQ_ENVBLOCK_EARLY", "yes", 1);
  SaveStartEnvironment();
  setenv("ZQ_ENVBLOCK_LATER", "1", 1);
  setenv("ZQ_ENVBLOCK_EARLY", "changed", 1);
  EXPECT_STREQ(StartEnvironment().Get("ZQ_ENVBLOCK_EARLY"), "yes");
  EXPECT_EQ(StartEnvironment().Get("ZQ_ENVBLOCK_LATER"), nullptr);
  unsetenv("ZQ_ENVBLOCK_LATER");
  unsetenv("ZQ_ENVBLOCK_EARLY");
}

}  // namespace
}  // namespace zqtest
