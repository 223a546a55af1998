// The utilities' pieces that need no screen: the CCB section copy for the
// test scripts, the log viewer's script (run through sh with a stand-in
// pager and hostile log names), the network card's commands with scripted
// stand-ins for ethtool and mii-tool (the boxes on a pseudo-terminal), and
// the disk test with a stand-in script.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "console/app/console_commands.h"
#include "console/app/console_helpers.h"
#include "console/app/utilities.h"
#include "console/ui/winlib3.h"
#include "runtime/fd.h"
#include "runtime/process.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// Runs WriteIniSection into a scratch file and joins its result and what it wrote with a colon, so
// that one string comparison checks both. A section that is found reads "0:[node1]" and so on, one
// that is not reads "-1:" and then the message.
std::string SectionText(const char* section, const std::string& path) {
  zqtest::TempDir dir("section");
  std::string out_path = dir.file("out");
  FilePtr out(fopen(out_path.c_str(), "w"));
  int result = WriteIniSection(section, path.c_str(), out.get());
  // The stream must be closed before the file is read back, because text still in its buffer would
  // be absent from the file.
  out.reset();
  return std::to_string(result) + ":" + ReadFile(out_path);
}

TEST(WriteIniSection, KeysInFileOrderOrNotFound) {
  zqtest::TempDir dir("ini");
  std::string ini = dir.file("ccb.ini");
  // The [node1] section mixes blanks around "=", a trailing comment, a quoted value and a comment
  // line, and another section follows it to show where the copy stops.
  ASSERT_TRUE(
      WriteFile(ini,
                "[iVelmor]\nClientNames=node1\n\n[node1]\nHostname = node1 ; the host\nNetAdapter=eth1\n"
                "HostIp=\"10.0.0.5\"\n; a comment\n[other]\nx=1\n"));
  // "Hostname = node1 ; the host" comes out as " Hostname=node1": one leading blank, no blanks
  // around "=", no comment. The quotes around the address stay, and x=1 of [other] is not copied.
  EXPECT_EQ(SectionText("node1", ini),
            "0:[node1]\n Hostname=node1\n NetAdapter=eth1\n HostIp=\"10.0.0.5\"\n");
  // Section names match whatever their case. Only the result is compared, so the test does not fix
  // the case in which the header is written.
  EXPECT_EQ(SectionText("NODE1", ini).substr(0, 2), "0:");
  // The message goes to the output stream itself, so a reader of the copy sees why it holds no
  // section.
  EXPECT_EQ(SectionText("missing", ini), "-1:missing: section not found in " + ini + "\n");
  // A file that does not exist is reported just like a section that is missing from an existing
  // one.
  EXPECT_EQ(SectionText("node1", dir.file("none.ini")),
            "-1:node1: section not found in " + dir.file("none.ini") + "\n");
}

TEST(LogScript, GoldenText) {
  // The trap line may name bye before its definition, since the shell looks the function up only
  // when a signal arrives. Both ends of the script go through bye, which removes the script's
  // file: with status 0 after paging, with 1 on signal 1, 2 or 15.
  EXPECT_EQ(LogScriptText("/tmp/logviewAbC123", "/mount/usr/zq/logs.dir/ivelmor.log"),
            "#!/bin/sh\n"
            "trap 'bye 1' 1 2 15\n"
            "bye() {\n"
            "rm -f '/tmp/logviewAbC123'\n"
            "exit $1\n"
            "}\n"
            "\n"
            "LOG='/mount/usr/zq/logs.dir/ivelmor.log'\n"
            "if [ -s \"$LOG\" ]; then\n"
            "more \"$LOG\"\n"
            "else\n"
            "echo \"LOGFILE IS EMPTY!\"\n"
            "fi\n"
            "\n"
            "bye 0\n");
}

// The script for hostile log names pages exactly that file and runs nothing
// else; it removes itself.
TEST(LogScript, HostileNamesAreOneWord) {
  zqtest::TempDir dir("hostile");
  zqtest::FakeTools tools;
  tools.Record("more", "cat \"$1\"");
  // The names touch X in the working directory if they ever run.
  const std::string marker = dir.file("X");
  // The names cover a command separator, both forms of command substitution, blanks, a single
  // quote that could end the quoting of the LOG line, and a double quote that could end that of
  // "$LOG".
  const std::vector<std::string> names = {"a;touch X",          "$(touch X)", "`touch X`",
                                          "a name with blanks", "it's",       "b\"; touch X; \""};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    tools.ClearCalls();
    const std::string log = dir.file(name);
    ASSERT_TRUE(WriteFile(log, "log text of " + name + "\n"));
    // The script's own path has a blank and a quote too, so the rm line in bye is tested for
    // quoting along with the LOG line.
    const std::string script = dir.file("view's script");
    ASSERT_TRUE(WriteFile(script, LogScriptText(script.c_str(), log.c_str())));
    std::string out;
    // The cd happens in the child shell: a stray "touch X" would land on the marker's path, while
    // the test's own working directory stays as it was.
    EXPECT_EQ(WaitStatusCode(SystemWait(
                  ("cd " + ShellQuote(dir.path().c_str()) + " && sh " + ShellQuote(script.c_str()) + " > out")
                      .c_str())),
              0);
    EXPECT_EQ(ReadFile(dir.file("out")), "log text of " + name + "\n");
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{"more|" + log});
    // The marker is not deleted between rounds, so once one name has created it the later rounds
    // fail as well; the first trace printed is the name to look at.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access(script.c_str(), F_OK), 0) << "the script removes itself";
    unlink(log.c_str());
  }
}

TEST(LogScript, EmptyOrMissingLog) {
  zqtest::TempDir dir("empty");
  zqtest::FakeTools tools;
  tools.Record("more", "cat \"$1\"");
  ASSERT_TRUE(WriteFile(dir.file("empty.log"), ""));
  // Both names take the else branch, as -s is false for a file of no bytes and for one that does
  // not exist. The pager is not started, and the script still ends with status 0.
  for (const char* name : {"empty.log", "missing.log"}) {
    const std::string script = dir.file("script");
    ASSERT_TRUE(WriteFile(script, LogScriptText(script.c_str(), dir.file(name).c_str())));
    EXPECT_EQ(SystemWait(("sh " + script + " > " + dir.file("out")).c_str()), 0);
    EXPECT_EQ(ReadFile(dir.file("out")), "LOGFILE IS EMPTY!\n");
    EXPECT_TRUE(tools.Calls().empty());
  }
}

TEST(NetworkCard, ForcedCommands) {
  struct Case {
    const char* speed;
    const char* mode;
    const char* first;
    // The command to fall back on when the first fails. It is empty at 1000 Mbps, where only
    // ethtool is used. Both commands are empty when the speed or the mode is empty, and also for
    // "100 mbps", because the match is exact in case.
    const char* second;
  } cases[] = {
      {"10 Mbps", "Full Duplex", "ethtool -s 'eth0' speed 10 duplex full autoneg off 1>/dev/null 2>&1",
       "mii-tool -F 10baseTx-FD 'eth0' 1>/dev/null 2>&1"},
      {"10 Mbps", "Half Duplex", "ethtool -s 'eth0' speed 10 duplex half autoneg off 1>/dev/null 2>&1",
       "mii-tool -F 10baseTx-HD 'eth0' 1>/dev/null 2>&1"},
      {"100 Mbps", "Full Duplex", "ethtool -s 'eth0' speed 100 duplex full autoneg off 1>/dev/null 2>&1",
       "mii-tool -F 100baseTx-FD 'eth0' 1>/dev/null 2>&1"},
      {"100 Mbps", "Half Duplex", "ethtool -s 'eth0' speed 100 duplex half autoneg off 1>/dev/null 2>&1",
       "mii-tool -F 100baseTx-HD 'eth0' 1>/dev/null 2>&1"},
      {"1000 Mbps", "Full Duplex", "ethtool -s 'eth0' speed 1000 duplex full autoneg off 1>/dev/null 2>&1",
       ""},
      {"1000 Mbps", "Half Duplex", "ethtool -s 'eth0' speed 1000 duplex half autoneg off 1>/dev/null 2>&1",
       ""},
      {"100 Mbps", "", "", ""},
      {"", "Full Duplex", "", ""},
      {"100 mbps", "Full Duplex", "", ""},
  };
  for (const Case& c : cases) {
    ForcedLinkCommands commands = ForcedLinkCommandsFor(c.speed, c.mode, "eth0");
    EXPECT_EQ(commands.first, c.first) << c.speed << "/" << c.mode;
    EXPECT_EQ(commands.second, c.second) << c.speed << "/" << c.mode;
  }
  // A quote inside the name is written by closing the quoted part, adding an escaped quote and
  // opening it again, so e'th;0 becomes 'e'\''th;0' and its semicolon stays inside the quotes.
  EXPECT_EQ(ForcedLinkCommandsFor("10 Mbps", "Full Duplex", "e'th;0").second,
            "mii-tool -F 10baseTx-FD 'e'\\''th;0' 1>/dev/null 2>&1");
}

// Scripted exit statuses of the stand-ins: which commands ran and which box
// closed the action.
TEST(NetworkCard, AppliedWithScriptedTools) {
  struct Case {
    // With 1, "mii-tool -r" is tried first and ethtool only if that fails; speed and mode are then
    // ignored, as the row with "100 Mbps" shows. With 0 the order is reversed: ethtool forces the
    // speed and mii-tool is the fallback, if there is one.
    int autoneg;
    const char* speed;
    const char* mode;
    const char* ethtool;  // stand-in bodies
    const char* mii;
    // The calls expected, in order, each as the tool's name and its arguments joined by "|". The
    // interface "eth 1" has a blank, so it shows as one field only if it was quoted.
    std::vector<std::string> calls;
    const char* box;
  } cases[] = {
      {1, "", "", "exit 1", "exit 0", {"mii-tool|-r"}, "Successfully changed the network card settings."},
      {1,
       "",
       "",
       "exit 0",
       "exit 1",
       {"mii-tool|-r", "ethtool|-s|eth 1|autoneg|on"},
       "Successfully changed the network card settings."},
      {1,
       "100 Mbps",
       "Full Duplex",
       "exit 1",
       "exit 1",
       {"mii-tool|-r", "ethtool|-s|eth 1|autoneg|on"},
       "Could not set the network card to autonegotiate mode"},
      {0,
       "1000 Mbps",
       "Full Duplex",
       "exit 1",
       "exit 0",
       {"ethtool|-s|eth 1|speed|1000|duplex|full|autoneg|off"},
       "Could not force network speed"},
      {0,
       "100 Mbps",
       "Half Duplex",
       "exit 1",
       "exit 0",
       {"ethtool|-s|eth 1|speed|100|duplex|half|autoneg|off", "mii-tool|-F|100baseTx-HD|eth 1"},
       "Successfully changed the network card settings."},
      {0,
       "10 Mbps",
       "Full Duplex",
       "exit 2",
       "exit 2",
       {"ethtool|-s|eth 1|speed|10|duplex|full|autoneg|off", "mii-tool|-F|10baseTx-FD|eth 1"},
       "Could not force network speed"},
      {0,
       "10 Mbps",
       "Half Duplex",
       "exit 0",
       "exit 1",
       {"ethtool|-s|eth 1|speed|10|duplex|half|autoneg|off"},
       "Successfully changed the network card settings."},
      {0, "100 Mbps", "", "exit 1", "exit 1", {}, "Successfully changed the network card settings."},
  };
  zqtest::FakeTools tools;
  uitest::PtyScreen pty;
  WinInitBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed) + "/" + c.mode + " autoneg " + std::to_string(c.autoneg));
    tools.ClearCalls();
    tools.Record("ethtool", c.ethtool);
    tools.Record("mii-tool", c.mii);
    bool shown = false;
    // The screen is looked at while the action waits for its first key, when the box is still up;
    // the Enter then closes it. If no key is read, shown stays false and the case fails.
    uitest::ScriptKeys({'\r'}, [&](int i) {
      if (i == 0) shown = uitest::PtyScreen::RowOf(c.box) >= 0;
    });
    // The result is 0 in every row, even where both tools fail, so only the box tells success from
    // failure.
    EXPECT_EQ(ApplyNetworkSettings("eth 1", c.autoneg, c.speed, c.mode), 0);
    EXPECT_EQ(tools.Calls(), c.calls);
    EXPECT_TRUE(shown) << c.box;
  }
}

// A root disk or an interface name that the command would read as an
// option is refused: an error box, a log line, no tool or script run.
TEST(OptionWords, RefusedBeforeAnythingRuns) {
  zqtest::ConsoleFiles files;
  zqtest::ConsoleInstall install;
  files.SetCcb("[iVelmor]\nSetRootDrive=-l\n");
  const std::string ran = install.zq().sub("ran");
  // Each script would append a line to the same file, so the absence of that file at the end shows
  // that neither ran.
  for (const char* script : {"test_hd.sh", "test.sh"})
    install.zq().AddBinScript(script, "echo \"$0 $*\" >> " + ShellQuote(ran.c_str()) + "\n");
  zqtest::FakeTools tools;
  for (const char* tool : {"ethtool", "mii-tool", "vi"}) tools.Record(tool, "exit 0");
  uitest::PtyScreen pty;
  WinInitBase();
  struct Case {
    const char* what;
    // Lambdas that capture nothing convert to a plain function pointer, so actions with different
    // arguments fit one table.
    int (*run)();
    const char* logged;
  };
  const Case cases[] = {
      {"disk test", [] { return DiskTest(); }, "root disk \"-l\""},
      {"quick test", [] { return RunQuickTest(); }, "root disk \"-l\""},
      {"autonegotiation", [] { return ApplyNetworkSettings("-a", 1, "", ""); }, "network interface \"-a\""},
      {"forced speed", [] { return ApplyNetworkSettings("--help", 0, "10 Mbps", "Full Duplex"); },
       "network interface \"--help\""},
      {"editor", [] { return RunEditor("-c!touch /tmp/x"); }, "file \"-c!touch /tmp/x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both disk rows expect the same log text, so a line left by the first would let the second
    // pass without logging anything.
    files.ClearLog();
    bool shown = false;
    uitest::ScriptKeys({'\r'}, [&](int i) {
      if (i == 0) shown = uitest::PtyScreen::RowOf("Nothing was run.") >= 0;
    });
    // A refusal returns -1, which a caller can tell from the 0 that ApplyNetworkSettings gives
    // even when its tools fail.
    EXPECT_EQ(c.run(), -1);
    EXPECT_TRUE(shown);
    EXPECT_NE(files.Log().find(std::string(c.logged) + " begins with \"-\": refused, nothing run\n"),
              std::string::npos)
        << files.Log();
  }
  EXPECT_EQ(tools.Calls(), std::vector<std::string>{});
  EXPECT_FALSE(zqtest::PathExists(ran));
}

// The disk test: the client's CCB section beside the CCB while the script
// runs (the script sees it), the root disk as one argument, the raw wait
// status back, the file gone afterwards.
TEST(DiskTest, ScriptSeesTheClientSection) {
  zqtest::ConsoleFiles files;
  zqtest::ConsoleInstall install;
  // The blank in the disk's name shows whether it is passed as one word: split, the script would
  // report "arg=/dev/my count=2".
  files.SetCcb("[iVelmor]\nClientNames=n1,n2\n[n1]\nHostname=n1\nSetRootDrive=/dev/my disk\n");
  // DiskTest takes no arguments: the client whose section it copies comes from this global.
  snprintf(client_section, sizeof client_section, "%s", "n1");
  const std::string seen = install.zq().sub("seen");
  // The script finds the section file from its own location, then exits with 3 so that its status
  // can be recognised in the result.
  install.zq().AddBinScript("test_hd.sh", "cat \"$(dirname \"$0\")/../zqinit/ccb-tmp.ini\" > " + seen +
                                              "\necho \"arg=$1 count=$#\" >> " + seen + "\nexit 3\n");
  // A raw wait status holds the exit code in its second byte, so exit 3 comes back as 3 << 8 =
  // 768, not as 3.
  EXPECT_EQ(DiskTest(), 3 << 8);
  EXPECT_EQ(ReadFile(seen), "[n1]\n Hostname=n1\n SetRootDrive=/dev/my disk\narg=/dev/my disk count=1\n");
  EXPECT_NE(access(install.zq().sub("zqinit/ccb-tmp.ini").c_str(), F_OK), 0);
}

TEST(DiskTest, NoFileForTheTest) {
  zqtest::ConsoleFiles files;
  zqtest::ConsoleInstall install;
  files.SetCcb("[iVelmor]\nHostname=n1\n");
  // This script would succeed, so the -1 expected below can only come from the step before it.
  install.zq().AddBinScript("test_hd.sh", "exit 0\n");
  // Without its folder ccb-tmp.ini cannot be created. Removing the folder works for root too, whom
  // a read-only mode would not stop.
  ASSERT_EQ(system(("rm -rf " + ShellQuote(install.zq().sub("zqinit").c_str())).c_str()), 0);
  uitest::PtyScreen pty;
  WinInitBase();
  bool shown = false;
  uitest::ScriptKeys({'\r'}, [&](int i) {
    if (i == 0) shown = uitest::PtyScreen::RowOf("Failed to create file for testing!") >= 0;
  });
  EXPECT_EQ(DiskTest(), -1);
  EXPECT_TRUE(shown);
}

}  // namespace
