// The job runner's pure parts: the job mode of the key letters, the agent's
// argument vector and environment, the catalog name check, the exit texts,
// the task table's records, and the network-and-agent check with its clock
// seam (a cancelled agent's process group).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/clientd/run_bkup.h"
#include "daemon/clientd/run_bkup_internal.h"
#include "protocol/channel.h"
#include "runtime/dirglobals.h"
#include "runtime/envblock.h"
#include "runtime/line_records.h"
#include "runtime/process.h"
#include "runtime/records.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace zqtest {
namespace {

TEST(RunBkupArgs, KeyLettersSetTheModeAndItPersists) {
  struct Case {
    std::vector<std::string> args;
    char mode;
  };
  const Case cases[] = {
      {{"bkup", "-fcbFV", "-", "20", "list"}, 'c'},
      {{"bkup", "-fIbV", "-", "20"}, 'i'},
      {{"bkup", "-fMb", "-", "20"}, 'm'},
      {{"bkup", "-fNb", "-", "20"}, 'r'},
      {{"bkup", "-fxbV", "-", "20"}, 'r'},
      {{"bkup", "-fTb", "-", "20"}, 'v'},
      {{"bkup", "-ftb", "-", "20"}, 'l'},
      {{"bkup", "fPb", "-", "20"}, 'c'},  // the second word counts without its "-"
      {{"bkup", "-fV", "-", "-x"}, 'r'},  // a later option word
      // Compression ("-Pk 0") keeps the mode the other letters name.
      {{"bkup", "-fxbV", "-", "20", "-zWHERE=/r", "-Pk", "0"}, 'r'},
      {{"bkup", "-fcbF", "-", "20", "l", "-Pk", "0"}, 'c'},
      {{"bkup", "-fTbV", "-", "20", "-Pk", "0"}, 'v'},
      {{"bkup", "-ftbV", "-", "20", "-Pk", "0"}, 'l'},
      {{"bkup", "-PfxbV", "-", "20"}, 'r'},
      {{"bkup", "-fPbV", "-", "20", "-Pk", "0"}, 'c'},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    Bkup_mode = 'b';
    EXPECT_EQ(ScanKeyLetters(args, nullptr), c.mode) << c.args[1];
  }
  // The scan stops at the first word that is no option: "-x" after "/p" is
  // not read, so the mode of the previous run stays.
  Bkup_mode = 'm';
  std::vector<std::string> args = {"bkup", "-fV", "-", "/p", "-x"};
  EXPECT_EQ(ScanKeyLetters(args, nullptr), 'm');
  args = {"bkup", "-fbV", "-", "20"};
  EXPECT_EQ(ScanKeyLetters(args, nullptr), 'm');
}

TEST(RunBkupArgs, IncludeListAndDeviceWordsAreReplaced) {
  TempDir dir("rbargs");
  snprintf(State.Incl_temp_name, sizeof State.Incl_temp_name, "%s", dir.file("j7.inc").c_str());
  ASSERT_TRUE(WriteFile(State.Incl_temp_name, "/home\n"));
  std::vector<std::string> args = {"bkup", "-fcbF", "/dev/st0", "60", "/server/list", "-E", "*.o", "-k9Q", "w"};
  FILE* ulf = tmpfile();
  ASSERT_NE(ulf, nullptr);
  LogCapture log(3);
  ScanKeyLetters(args, ulf);
  EXPECT_EQ(args, (std::vector<std::string>{"bkup", "-fcbF", "-", "60", State.Incl_temp_name, "-E", "*.o", "-k9Q",
                                            "w"}));
  EXPECT_TRUE(log.Has("3|Found: " + std::string(State.Incl_temp_name)));
  EXPECT_TRUE(log.Has("3|run_client: unrecognized option letter Q")) << log.Messages();
  rewind(ulf);
  char line[128] = "";
  ASSERT_NE(fgets(line, sizeof line, ulf), nullptr);
  EXPECT_STREQ(line, "run_client: unrecognized option letter Q\n");
  fclose(ulf);
  // A missing include list is reported but still named.
  unlink(State.Incl_temp_name);
  args = {"bkup", "-fcF", "-", "x"};
  ScanKeyLetters(args, nullptr);
  EXPECT_EQ(args[3], State.Incl_temp_name);
  EXPECT_TRUE(log.Has("0|-F " + std::string(State.Incl_temp_name) + " - Not found on system!"));
}

class RunBkupEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZQA", "ZQB", "EXTRA_OPTS", "EXTRA_ARGS", "KRIXDIR", "KRIXFILE", "BKUPSTDERR"})
      unsetenv(name);
    snprintf(State.Catalog_dir, sizeof State.Catalog_dir, "/cat/dir");
    snprintf(Profile.CatalogFile, sizeof Profile.CatalogFile, "localhost_7.lst");
  }
  void TearDown() override { SetUp(); }

  // The process's own environment, to show that a job leaves it alone.
  static std::vector<std::string> Own() { return EnvBlock::FromVector(environ).words(); }
};

// The job's variables go into the job's environment only: the server's
// "-zENV=" pieces (the refused names left out), EXTRA_OPTS and EXTRA_ARGS
// read from it, KRIXDIR and KRIXFILE added unless it has them.
TEST_F(RunBkupEnv, FilteredVector) {
  const std::vector<std::string> own = Own();
  EnvBlock env;
  env.Set("PATH", "/usr/bin:/bin");
  env.Set("EXTRA_OPTS", "-zX=1 -zY");
  env.Set("EXTRA_ARGS", "/extra");
  LogCapture log(5);
  std::vector<std::string> out = FilterBkupArgs(
      {"bkup", "-fcbFV", "-", "20", "/l", "-zSERVER=s", "-zSTATION=x", "-zBACKUPNO=3", "-zTAPENO=1",
       "-zLCS=2", "-zCOMMENT=c", "-zVERIFY=3",
       "-zENV=ZQA=1|ZQB=2\tLD_PRELOAD=/x.so|PATH=/evil|BKUPSTDERR=/etc/x|junk", "-zDEV=a|b", "-zIMAGE=c|d|e",
       "-zWHERE=host:/p/q", "-zWHERE=/abs", "-zWHERE=h:c:\\w\\x", "-zBUFFERS=4"},
      &env);
  EXPECT_EQ(out, (std::vector<std::string>{"bkup", "-fcbFV", "-", "20", "/l", "-zDEV=a b", "-zIMAGE=c d e",
                                           "-zWHERE=p/q", "-zWHERE=/abs", "-zWHERE=w\\x", "-zBUFFERS=4",
                                           "-zX=1 -zY", "/extra"}));
  EXPECT_EQ(env.words(),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "EXTRA_OPTS=-zX=1 -zY", "EXTRA_ARGS=/extra",
                                      "ZQA=1", "ZQB=2", "KRIXDIR=/cat/dir", "KRIXFILE=localhost_7.lst"}));
  EXPECT_EQ(Own(), own);
  EXPECT_TRUE(log.Has("0|Env: ZQA=1"));
  EXPECT_TRUE(log.Has("5|Env-> KRIXFILE=localhost_7.lst"));
  EXPECT_TRUE(log.Has("5|run_client: removing -zSERVER=s from argument list"));
  EXPECT_TRUE(log.Has("1|EXTRA_OPTS set to: -zX=1 -zY"));
  // The names the server may not set, as field 93 refuses them too.
  const char* refused[] = {"LD_AUDIT", "BASH_ENV",   "ENV",     "IFS",     "SHELLOPTS",     "BASHOPTS",
                           "PS4",      "GCONV_PATH", "LOCPATH", "NLSPATH", "BASH_FUNC_ls%%"};
  std::string words = "-zENV=";
  for (const char* name : refused) words += std::string(name) + "=/tmp/evil|";
  EnvBlock second;
  FilterBkupArgs({"bkup", "-fxbV", "-", "20", words + "ZQB=3"}, &second);
  for (const char* name : refused) {
    EXPECT_EQ(second.Get(name), nullptr) << name;
    EXPECT_TRUE(log.Has(std::string("0|ApplyServerEnvPiece: the server may not set ") + name + "; ignored"))
        << name;
  }
  EXPECT_STREQ(second.Get("ZQB"), "3");
  EXPECT_EQ(Own(), own);
  // KRIXDIR and KRIXFILE the job's environment already has are kept.
  EnvBlock third;
  third.Set("KRIXDIR", "/mine");
  FilterBkupArgs({"bkup"}, &third);
  EXPECT_STREQ(third.Get("KRIXDIR"), "/mine");
  EXPECT_STREQ(third.Get("KRIXFILE"), "localhost_7.lst");
}

// Two jobs one after the other in one process: each gets its own catalog
// file name and none of the other's assignments.
TEST_F(RunBkupEnv, NothingOfOneJobReachesTheNext) {
  const std::vector<std::string> own = Own();
  EnvBlock first = EnvBlock::FromVector(environ);
  FilterBkupArgs({"bkup", "-fcbF", "-", "20", "/l", "-zENV=ZQA=first"}, &first);
  snprintf(Profile.CatalogFile, sizeof Profile.CatalogFile, "localhost_8.lst");
  EnvBlock second = EnvBlock::FromVector(environ);
  FilterBkupArgs({"bkup", "-fcbF", "-", "20", "/l", "-zENV=ZQB=second"}, &second);
  EXPECT_STREQ(first.Get("KRIXFILE"), "localhost_7.lst");
  EXPECT_STREQ(second.Get("KRIXFILE"), "localhost_8.lst");
  EXPECT_STREQ(first.Get("ZQA"), "first");
  EXPECT_EQ(first.Get("ZQB"), nullptr);
  EXPECT_EQ(second.Get("ZQA"), nullptr);
  EXPECT_STREQ(second.Get("ZQB"), "second");
  EXPECT_EQ(Own(), own);
}

TEST_F(RunBkupEnv, EnvironmentOfTheModeFromMasterIni) {
  TempDir dir("rbenv");
  std::string ini = dir.file("master.ini");
  ASSERT_TRUE(WriteFile(ini,
                        "[Environment]\nRestore=ZQA=r1|ZQB=r2\nListing=ZQA=l\nVerify=ZQV=v\\\n"
                        "SysWord=Xq7Env\n"));
  char* saved = g_master_ini;
  g_master_ini = ini.data();
  const std::vector<std::string> own = Own();
  EnvBlock env;
  EXPECT_EQ(SetBkupEnv(BkupEnvKey('r'), &env), 0);
  EXPECT_STREQ(env.Get("ZQA"), "r1");
  EXPECT_STREQ(env.Get("ZQB"), "r2");
  EXPECT_EQ(SetBkupEnv(BkupEnvKey('l'), &env), 0);
  EXPECT_STREQ(env.Get("ZQA"), "l");
  LogCapture log(1);
  EXPECT_EQ(SetBkupEnv(BkupEnvKey('c'), &env), -1);
  EXPECT_TRUE(log.Has("1|No Env found"));
  // A value that goes on into SysWord's line is set, and logged masked.
  {
    LogCapture detail(5);
    EXPECT_EQ(SetBkupEnv(BkupEnvKey('v'), &env), 0);
    EXPECT_STREQ(env.Get("ZQV"), "vSysWord=Xq7Env");
    EXPECT_EQ(detail.Text().find("Xq7"), std::string::npos) << detail.Text();
    EXPECT_TRUE(detail.Has("1|Setting Env to: ********")) << detail.Text();
  }
  EXPECT_EQ(Own(), own);
  g_master_ini = saved;
  const std::pair<char, const char*> keys[] = {{'c', "Backups"}, {'i', "Differential"}, {'m', "Master"},
                                               {'r', "Restore"}, {'v', "Verify"},       {'l', "Listing"}};
  for (const auto& [mode, key] : keys) EXPECT_STREQ(BkupEnvKey(mode), key);
}

TEST(RunBkupArgs, CatalogNames) {
  EXPECT_TRUE(CatalogNameIsSafe("localhost_7.lst"));
  EXPECT_TRUE(CatalogNameIsSafe("host.example.com_7.lst"));
  EXPECT_FALSE(CatalogNameIsSafe("../../etc/x_7.lst"));
  EXPECT_FALSE(CatalogNameIsSafe("a/b_7.lst"));
  EXPECT_FALSE(CatalogNameIsSafe(".._7.lst"));
  EXPECT_FALSE(CatalogNameIsSafe(nullptr));
}

TEST(RunBkupArgs, ExitStatusesAndTexts) {
  struct Case {
    int wait_status;
    int status;
    const char* text;
  };
  const Case cases[] = {{0, 0, "Successful"},
                        {3 << 8, 3, "Device read error"},
                        {SIGTERM, 143, "Terminated by server"},
                        {SIGKILL, 137, "Terminated by signal 9"},
                        {79 << 8, 79, "Inline Verification Checksum Mismatch"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AgentExitStatus(c.wait_status), c.status);
    EXPECT_EQ(RunExitText(c.status), c.text);
  }
}

TEST(RunBkupArgs, JobMessageFileName) {
  snprintf(State.Catalog_dir, sizeof State.Catalog_dir, "/c");
  EXPECT_EQ(JobMessageFilePath(4000000000u), "/c/zq4000000000.ulf");
}

TEST(RunBkupTaskTable, RecordsPurgeAndRemoval) {
  TempDir dir("rbtable");
  const std::string table = dir.file("current_task.tbl");
  const time_t start = 1700000000;
  std::string record = FormatTaskRecord(getpid(), "srv", 42, "/c/h_42.lst", start, 'c');
  char when[64];
  ctime_r(&start, when);
  when[24] = '\0';
  EXPECT_EQ(record, std::to_string(getpid()) + "\tsrv\t42\t/c/h_42.lst\t1700000000\t" + when + "\tc\n");

  // A record of a process that ended is purged when the next one is added.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  ASSERT_TRUE(WriteFile(table, "# agents\n" + FormatTaskRecord(dead, "srv", 1, "/c/x", start, 'r')));
  LogCapture log(3);
  ASSERT_EQ(TaskTableAdd(table.c_str(), record), 0);
  EXPECT_EQ(ReadFile(table), record);
  EXPECT_TRUE(log.Has("3|run_bkup(C): process " + std::to_string(dead) + " from local task table died."));

  // Removal matches the whole pid: a pid that begins with the same digits stays.
  std::string other = "1";
  other += std::to_string(getpid());
  other += "\tsrv\t43\t/c/y\t1\tx\tc\n";
  ASSERT_TRUE(WriteFile(table, other + record));
  EXPECT_EQ(TaskTableRemove(table.c_str(), getpid()), 0);
  EXPECT_EQ(ReadFile(table), other);
  EXPECT_EQ(TaskTableRemove(table.c_str(), getpid()), -1);
}

// An ERROR info cancels the agent's process group, a child of the agent
// included; otherwise a keep-alive goes out after 45 seconds; the check runs
// at most every 3 seconds.
time_t g_now = 1000;
time_t TestClock() { return g_now; }

TEST(RunBkupCheck, CadenceAndCancellation) {
  g_run_bkup_clock = TestClock;
  // No session: the reads and keep-alives return at once.
  channel.Control_fd = -1;
  channel.Data_fd = -1;
  net_errno = NET_ERR_DISCONNECT;
  State.Service_state = CS_PROCESSING_ACTION;
  time_t keepalive = 1000, check = 1000;
  g_now = 1002;
  EXPECT_EQ(checkNetworkAndChild(1, &keepalive, &check), 0);
  EXPECT_EQ(check, 1000);
  g_now = 1003;
  checkNetworkAndChild(1, &keepalive, &check);
  EXPECT_EQ(check, 1003);
  EXPECT_EQ(keepalive, 1000);
  g_now = 1046;
  checkNetworkAndChild(1, &keepalive, &check);
  EXPECT_EQ(keepalive, 1046);

  // An agent in a session of its own with a child of its own.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t agent = fork();
  if (agent == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      pause();
      _exit(0);
    }
    if (write(ready[1], &grandchild, sizeof grandchild) != sizeof grandchild) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pid_t grandchild = 0;
  ASSERT_EQ(read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(ready[0]);
  State.Service_state = CS_ERROR;
  g_now = 1100;
  LogCapture log(0);
  checkNetworkAndChild(agent, &keepalive, &check);
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(log.Has("0|About to cancel agent process group " + std::to_string(-agent) + " [count=1]"));
  EXPECT_EQ(Agent_cancelled_by_server, agent);
  // The grandchild got the same signal: it is gone or a zombie.
  auto running = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  };
  EXPECT_TRUE(WaitUntil([&] { return !running(); }));
  State.Service_state = 0;
  net_errno = 0;
  g_run_bkup_clock = +[]() { return time(nullptr); };
}

}  // namespace
}  // namespace zqtest
