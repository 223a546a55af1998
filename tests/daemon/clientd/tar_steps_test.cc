// The self-contained steps of a queued job: request type, which commands the
// client runs, the command log, the automatic exclude list, the catalog name.
#include "daemon/clientd/tar_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "runtime/syscmds.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::LogCapture;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::TempDir;
using zqtest::WriteFile;

TEST(TarRequestType, RestoreKindsAnnounceGetDataOthersPutData) {
  // Under action 80 the profile action picks the type: 0, 3, 10, 27 and 40 give 3, while 4, 6, 9,
  // 28 and 36 give 4. Action 91 gives 15 for both profile actions tried.
  struct Case {
    int action, profile_action, type;
  } cases[] = {
      {80, 0, 3},  {80, 3, 3},  {80, 4, 4},  {80, 6, 4},  {80, 9, 4},  {80, 10, 3},
      {80, 27, 3}, {80, 28, 4}, {80, 36, 4}, {80, 40, 3}, {91, 0, 15}, {91, 4, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TarRequestType(c.action, c.profile_action), c.type)
        << c.action << " " << c.profile_action;
  EXPECT_EQ(TarTransferType(5), 4);
  EXPECT_EQ(TarTransferType(0), 3);
}

// The SRV: and CNT: prefixes match in either case. CNT: also counts in mid-text, where only what
// follows it is returned: "echo a; CNT:echo b" yields "echo b". A SRV: right after CNT: still
// means nothing runs here.
TEST(ClientCommandPart, ServerCommandsAreNotRunHere) {
  struct Case {
    const char* kept;
    bool runs;
    const char* command;
  } cases[] = {
      {"touch m", true, "touch m"},
      {"SRV:x", false, ""},
      {"srv:x", false, ""},
      {"CNT:SRV:x", false, ""},
      {"cnt:srv:x", false, ""},
      {"CNT:touch m", true, "touch m"},
      {"echo a; CNT:echo b", true, "echo b"},
      {"CNT:", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Seeded so that the rows returning false also prove that the output is emptied, not merely
    // left alone.
    std::string command = "stale";
    EXPECT_EQ(ClientCommandPart(c.kept, &command), c.runs) << c.kept;
    EXPECT_EQ(command, c.command) << c.kept;
  }
  std::string command;
  EXPECT_FALSE(ClientCommandPart(nullptr, &command));
}

// Cmds_log_name is a global shared by the whole process, so each test points it into its own
// temporary directory and TearDown puts the saved name back.
class JobCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Cmds_log_name;
    StrNCopy(Cmds_log_name, dir_.file("cmds.log").c_str(), sizeof Cmds_log_name - 1);
    StrNCopy(State.Operator_name, "root@testhost", sizeof State.Operator_name - 1);
    channel.Control_fd = -1;  // no session: the keep-alive has nowhere to go
    channel.Data_fd = -1;
  }
  void TearDown() override { StrNCopy(Cmds_log_name, saved_.c_str(), sizeof Cmds_log_name - 1); }

  TempDir dir_;
  std::string saved_;
};

TEST_F(JobCommand, OutputReachesTheLogAndTheCodeComesBack) {
  LogCapture log(6);
  std::string marker = dir_.file("m");
  ASSERT_TRUE(WriteFile(dir_.file("out.txt"), "text-of-the-command\n"));
  // touch succeeds, so cat runs; it prints the existing file, complains about the missing one and
  // exits with 1. One command thus covers standard output, standard error and a failing code.
  EXPECT_EQ(RunJobCommand("touch " + marker + " && cat " + dir_.file("out.txt") + " " +
                              dir_.file("missing"),
                          "Cmd Before", "BeforeCmdWaitTime"),
            1);
  EXPECT_TRUE(PathExists(marker));
  EXPECT_NE(log.Text().find("text-of-the-command"), std::string::npos);
  EXPECT_NE(log.Text().find("No such file or directory"), std::string::npos);
  EXPECT_NE(log.Text().find("Cmd Before \"touch " + marker), std::string::npos);
  EXPECT_NE(log.Text().find(" >" + dir_.file("cmds.log") + " 2>&1\""), std::string::npos);
  EXPECT_NE(log.Text().find("*** FAILED *** Code: 1"), std::string::npos);
  // The command log is only a way station: once its text is in the main log, the file is gone.
  EXPECT_FALSE(PathExists(dir_.file("cmds.log")));

  EXPECT_EQ(RunJobCommand("exit 100", "After Command:", "AfterCmdWaitTime"), 100);
  EXPECT_NE(log.Text().find("*** FAILED *** Code: 100"), std::string::npos);
  // The shell kills itself here, so there is no exit code to pass on and the result is -1.
  EXPECT_EQ(RunJobCommand("kill -9 $$", "Cmd Before", "BeforeCmdWaitTime"), -1);
}

TEST_F(JobCommand, APlantedLinkIsNeverWrittenThrough) {
  LogCapture log(6);
  std::string victim = dir_.file("victim");
  ASSERT_TRUE(WriteFile(victim, "precious\n"));
  ASSERT_EQ(symlink(victim.c_str(), Cmds_log_name), 0);
  // The command line is logged too, so it must not contain the word searched for. printf joins
  // "over", "writ" and "ten", and "overwritten" can only come from the captured output.
  EXPECT_EQ(RunJobCommand("printf 'over%sten\\n' writ", "Cmd Before", "BeforeCmdWaitTime"), 0);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_NE(log.Text().find("overwritten"), std::string::npos);
  EXPECT_FALSE(PathExists(Cmds_log_name));
}

TEST(AutoExcludeList, ListsNamedInTheExtraTextAreKept) {
  std::vector<std::string> words = {"/opt/zq/bin/bkup", "-fcbF", "-", "20", "/l/j1.inc",
                                    "-X", "/l/auto.x", "-X", "/l/manual.x"};
  // The pointers refer to the strings inside words, which must not be changed or resized while
  // argv is in use.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  EXPECT_EQ(AutoExcludeList(argc, argv.data(), "-X /l/manual.x "), "/l/auto.x");
  EXPECT_EQ(AutoExcludeList(argc, argv.data(), "-X /l/auto.x -X /l/manual.x "), "");
  // Dropping two of the nine words leaves /l/auto.x as the last one, with no manual list after it.
  EXPECT_EQ(AutoExcludeList(argc - 2, argv.data(), " "), "/l/auto.x");
  // A manual name must match whole: a longer name does not count.
  EXPECT_EQ(AutoExcludeList(argc - 2, argv.data(), "-X /l/auto.xyz "), "/l/auto.x");
  // "-X" as the last word names nothing.
  EXPECT_EQ(AutoExcludeList(argc - 1, argv.data(), " "), "/l/auto.x");
}

TEST(CatalogHost, NamesAddressesAndRefusedNames) {
  LogCapture log(6);
  // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
  char local[256] = "";
  ASSERT_EQ(gethostname(local, sizeof local - 1), 0);
  EXPECT_EQ(CatalogHost("127.0.0.1"), "localhost");
  EXPECT_EQ(CatalogHost("backup1"), "backup1");
  EXPECT_EQ(CatalogHost(""), local);
  EXPECT_EQ(CatalogHost("N/A"), local);
  EXPECT_EQ(CatalogHost(nullptr), local);
  // A slash or a double dot anywhere gives an empty name, since the result becomes part of a file
  // name.
  EXPECT_EQ(CatalogHost("../etc"), "");
  EXPECT_EQ(CatalogHost("a/b"), "");
  EXPECT_EQ(CatalogHost("x..y"), "");
  EXPECT_NE(log.Text().find("refused as a catalog file name"), std::string::npos);

  char name[128];
  // The largest 32-bit unsigned value must print in full, not as a negative number.
  CatalogFileName("localhost", 4294967295UL, name, sizeof name);
  EXPECT_STREQ(name, "localhost_4294967295.lst");
  CatalogFileName("", 7, name, sizeof name);
  EXPECT_STREQ(name, "_7.lst");
  // Eight bytes hold seven characters and the NUL, so "localhost_12.lst" is cut to "localho".
  char small[8];
  CatalogFileName("localhost", 12, small, sizeof small);
  EXPECT_STREQ(small, "localho");
}

}  // namespace
