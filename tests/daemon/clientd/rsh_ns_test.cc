// zq-test-nsrun
// Request 26 "Perform" against the test peer: the refused texts (a marker
// file shows that nothing ran), the answers for status 0 and any other
// status, words reaching the program as they stand, and the temporary files
// removed. Runs in private namespaces: the program directory comes from
// /etc/default/zq.ini, which is a private tmpfs here.
#include "daemon/clientd/rsh.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "tests/daemon/clientd/handler_fixture.h"

namespace {

using zqtest::HandlerTest;
using zqtest::PathExists;
using zqtest::WriteFile;

// True inside testing/nsrun: /tmp, /var, /etc/default and the default
// installation directory /usr/zq are private tmpfs mounts.
bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default", "/usr/zq"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

class RshTest : public HandlerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    HandlerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteFile("/etc/default/zq.ini", "[Location Information]\nZQDIR=" + inst_.path() + "\n"));
    marker_ = dir_.file("marker");
    inst_.AddBinScript("mark", "touch '" + marker_ + "'\n");
    ASSERT_EQ(mkdir(inst_.sub("bin/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(inst_.sub("bin/sub/mark"), "#!/bin/sh\ntouch '" + marker_ + "'\n"));
    chmod(inst_.sub("bin/sub/mark").c_str(), 0755);
    inst_.AddBinScript("say", "printf '%s|' \"$@\"\necho ignored >&2\n");
    inst_.AddBinScript("fail", "echo out\necho \"oops $1\" >&2\nexit 3\n");
    inst_.AddBinScript("long", "head -c 3000 /dev/zero | tr '\\0' x\n");
  }
  void TearDown() override {
    unlink("/etc/default/zq.ini");
    HandlerTest::TearDown();
  }
  static std::string Perform(const std::string& text) { return "request 26 75=x 76='" + text + "' --nowait"; }
  // Names in /tmp that begin with "RSH_".
  static int RshFiles() {
    int n = 0;
    DIR* d = opendir("/tmp");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "RSH_", 4) == 0) ++n;
    closedir(d);
    return n;
  }
  std::string marker_;
};

TEST_F(RshTest, CheckRefusesShellCharactersAndPaths) {
  EXPECT_EQ(CheckPerformText("ls -l /tmp"), "");
  EXPECT_EQ(CheckPerformText("say 'a b' \"c\" # ( ) * ? [ ~ \\"), "");
  for (const char* text : {"", "   ", "ls;", "ls |x", "ls &", "ls `x`", "ls $x", "ls <x", "ls >x",
                           "ls\nx", "ls\rx", "a/b", "/bin/sh", "./ls", "..", ".", " ../x"})
    EXPECT_NE(CheckPerformText(text), "") << text;
  EXPECT_EQ(PerformWords("  a  'b c'  "), (std::vector<std::string>{"a", "'b", "c'"}));
}

TEST_F(RshTest, RefusedTextsRunNothing) {
  const std::vector<std::string> texts = {"mark ;x", "mark x|y", "mark &", "mark `x`", "mark $HOME",
                                          "mark <x",  "mark >x",  "mark\nmark", "sub/mark", "..", ""};
  std::vector<std::string> steps;
  for (const std::string& t : texts) {
    steps.push_back(Perform(t));
    steps.push_back("expect A 2");
  }
  Start(steps);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Serve(RQ_PERFORM, RSH_function), 0) << i;
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_FALSE(PathExists(marker_));
  EXPECT_FALSE(PeerSaw("98='120'")) << PeerOut();  // refused before the keep-alive
  EXPECT_TRUE(PeerSaw("Perform refused")) << PeerOut();
}

TEST_F(RshTest, AnswersWithTheOutputOrTheErrorText) {
  Start({Perform("mark"), "expect A 1",
         // Words reach the program as they stand: no quoting, no comments.
         Perform("say  a \"b c\" # * ~"), "expect A 1 76='a|\"b|c\"|#|*|~|'",
         Perform("fail now"), "expect A 2 76='oops now\n'",
         Perform("long"), "expect A 1 76=" + std::string(511, 'x'),
         Perform("nothere x"), "expect A 2 76='Unable to run nothere: No such file or directory'"});
  State.Idle_timeouts = 1;
  State.Info_watch = 1;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Serve(RQ_PERFORM, RSH_function), 0) << i;
  EXPECT_EQ(State.Idle_timeouts, 0);
  EXPECT_EQ(State.Info_watch, 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_TRUE(PathExists(marker_));
  EXPECT_TRUE(PeerSaw("98='120'")) << PeerOut();
  EXPECT_EQ(RshFiles(), 0);
}

// Without the location file the programs are those of /usr/zq/bin (nsrun's
// private, empty /usr/zq, whatever the machine holds there).
TEST_F(RshTest, DefaultInstallationDirectory) {
  unlink("/etc/default/zq.ini");
  Start({Perform("mark"), "expect A 2 76='Unable to run mark: No such file or directory'",
         Perform("mark"), "expect A 1"});
  EXPECT_EQ(Serve(RQ_PERFORM, RSH_function), 0);
  EXPECT_FALSE(PathExists(marker_));
  ASSERT_EQ(mkdir("/usr/zq/bin", 0755), 0) << strerror(errno);
  ASSERT_TRUE(WriteFile("/usr/zq/bin/mark", "#!/bin/sh\ntouch '" + marker_ + "'\n"));
  chmod("/usr/zq/bin/mark", 0755);
  EXPECT_EQ(Serve(RQ_PERFORM, RSH_function), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_TRUE(PathExists(marker_));
  unlink("/usr/zq/bin/mark");
  rmdir("/usr/zq/bin");
}

}  // namespace
