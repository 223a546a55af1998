// zq-test-nsrun
// The job launch on a screen on a pty, with stand-ins for zqr (it records
// the words it receives) and zqclientd (it records how it was started), and
// /etc, /dev and /var private to the test.
#include "console/app/job_launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/ccb.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// The request is zeroed first, so backup_number is 0 and the comment and partitions are empty
// unless a test fills them; a restore of backup 0 asks for "Last_Glidepath". Verify is on, which a
// manual backup turns into "-zVERIFY=2". Texts longer than their field are cut by snprintf.
RecoveryRequest Request(const char* station = "node1", const char* server = "srv",
                        const char* device = "/dev/st0") {
  RecoveryRequest r{};
  snprintf(r.station, sizeof r.station, "%s", station);
  snprintf(r.server, sizeof r.server, "%s", server);
  snprintf(r.device, sizeof r.device, "%s", device);
  r.verify = 1;
  return r;
}

// Replaces both node lists, so a test can call it again after a backup has consumed them. The
// names and sizes are parallel lists, and each entry is a strdup copy because the lists are
// created with free to release them. The size is the same "1.0M" for each node.
void AddNodes(std::initializer_list<const char*> nodes) {
  FreeBootNodeLists();
  g_boot_nodes = CreateAP(4, free);
  g_boot_node_sizes = CreateAP(4, free);
  for (const char* node : nodes) {
    AppendAP(&g_boot_nodes, strdup(node));
    AppendAP(&g_boot_node_sizes, strdup("1.0M"));
  }
}

class JobLaunch : public testing::Test {
 protected:
  // The skip comes first and leaves SetUp before anything under /etc or /dev is set up, since the
  // tests create and remove files there. The fixture's members already exist at that point, but
  // standins_ is still null.
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateDevWithPts({"/etc/ExtendedBoot.rpt", "/etc/ExtendedBoot.tsr"}));
    files_.SetCcb("[iVelmor]\n");
    zqtest::ConsoleFiles::SetRootDisk("/dev/sdz");
    standins_ = std::make_unique<zqtest::LaunchStandIns>(install_.zq());
  }
  // This also runs after a skipped SetUp, where resetting the null pointer does nothing. The node
  // lists are globals and would otherwise carry over into the next test.
  void TearDown() override {
    standins_.reset();
    FreeBootNodeLists();
  }
  std::vector<std::string> ZqrWords() const { return standins_->ZqrWords(); }
  std::string Zqr() const { return standins_->zqr(); }
  // Runs the launch with the keys, keeping the screen at every key read.
  template <typename Launch>
  int Run(std::vector<int> keys, Launch launch) {
    // The keys have to be in place before the launch starts, because the launch reads them while
    // it runs and does not return until its boxes are answered.
    screens_.Keys(std::move(keys));
    return launch();
  }
  // The tests count on this covering the latest Run only: BackupCommandLines expects no
  // "Success!!" for the automated backup right after manual ones that showed it.
  bool Seen(const std::string& text) const { return screens_.Seen(text); }
  std::string Boxes() const { return screens_.Screens(); }
  std::string Record(const std::string& name) const { return standins_->file(name); }

  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  // Created in SetUp from the installation's directory and dropped in TearDown, so it is gone
  // before install_ is destroyed.
  std::unique_ptr<zqtest::LaunchStandIns> standins_;
  uitest::PtyScreen pty_;
  zqtest::KeyedScreens screens_;
};

// Runs restore types 0, 1 and 2 and compares the whole argument list zqr received, so an extra,
// missing or reordered word fails. The server comes before the station here, while a backup passes
// them the other way round.
TEST_F(JobLaunch, RestoreCommandLines) {
  // The block size becomes the third word, "20"; the tests whose CCB has no Blocksize expect "60".
  files_.SetCcb("[iVelmor]\nBlocksize=20\n");
  const std::vector<std::string> boot = {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader", "/dev/MasterBoot"};
  // The keys differ by type: type 0 first shows the overwrite warning, which takes one blank
  // before the "y" to the question, while types 1 and 2 begin with the question. The tail is what
  // follows the station: backup number 7 gives "-zBACKUPNO=7" and 0 gives
  // "-zBACKUPNO=Last_Glidepath".
  struct Case {
    int type;
    int backup;
    std::vector<int> keys;
    std::vector<std::string> tail;
    const char* mbr_only;
  };
  const Case cases[] = {
      {0, 0, {' ', 'y', ' ', ' '}, {"-zBACKUPNO=Last_Glidepath"}, "unset"},
      {1, 7, {'y', ' ', ' '}, {"-zBACKUPNO=7", boot[0], boot[1], boot[2]}, "False"},
      {2, 0, {'y', ' ', ' '}, {"-zBACKUPNO=Last_Glidepath", boot[0], boot[1], boot[2]}, "True"},
  };
  for (const Case& c : cases) {
    RecoveryRequest r = Request();
    r.backup_number = c.backup;
    // Made anew for each case, because the restore removes it and its absence is checked at the
    // end of the round.
    ASSERT_TRUE(WriteFile("/dev/MasterBoot", ""));
    EXPECT_EQ(Run(c.keys, [&] { return do_restore(c.type, r); }), 0) << c.type << Boxes();
    std::vector<std::string> want = {Zqr(), "bfxV", "20", "/dev/st0", "-zSERVER=srv", "-zSTATION=node1"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(ZqrWords(), want) << c.type;
    EXPECT_EQ(ReadFile(Record("zqr.env")), std::string(c.mbr_only) + "\n") << c.type;
    EXPECT_TRUE(Seen("Do you wish to continue with the restore?")) << Boxes();
    EXPECT_TRUE(Seen("Job is queued. Go to Real Time Task monitor to see the progress")) << Boxes();
    EXPECT_TRUE(Seen("Success!!")) << Boxes();
    EXPECT_EQ(c.type == 0, Seen("This restore will overwrite all data on the selected partitions."))
        << Boxes();
    // The partition nodes of the root disk are gone before the restore.
    EXPECT_FALSE(zqtest::PathExists("/dev/MasterBoot"));
  }
  // The launch took the test's own process for the running daemon, which is why the log reports it
  // as running and no start is expected.
  EXPECT_EQ(g_daemon_pid, getpid());
  std::string log = files_.Log();
  EXPECT_NE(log.find("do_zqr: zqclientd is running\n"), std::string::npos) << log;
}

// The words come from the request's partitions text and not from the node list: the list has
// "Linux_swap" with an underscore, but zqr receives "Linux swap". Type 3 also passes none of the
// boot files that types 1 and 2 add.
TEST_F(JobLaunch, SelectiveRestoreOneWordPerNode) {
  AddNodes({"/dev/MasterBoot", "/dev/Partition-1-Linux_native", "/dev/Partition-3-Linux_swap"});
  RecoveryRequest r = Request();
  // Each path starts after a blank followed by "/dev/", so the blank inside "Linux swap" must not
  // split the name. Splitting at each blank would give zqr a stray word "swap".
  snprintf(r.partitions, sizeof r.partitions, "%s",
           " /dev/Partition-1-Linux_native /dev/Partition-3-Linux swap");
  EXPECT_EQ(Run({' ', 'y', ' ', ' '}, [&] { return do_restore(3, r); }), 0) << Boxes();
  EXPECT_EQ(ZqrWords(),
            (std::vector<std::string>{Zqr(), "bfxV", "60", "/dev/st0", "-zSERVER=srv", "-zSTATION=node1",
                                      "-zBACKUPNO=Last_Glidepath", "/dev/Partition-1-Linux_native",
                                      "/dev/Partition-3-Linux swap"}));
  EXPECT_TRUE(Seen("This restore will overwrite all data on the selected partitions.")) << Boxes();
}

// Three ways to end without a job: no node lists at all, a list with only the master boot node,
// and "n" to the question. Each returns -1, and the check for zqr.args after the last one covers
// all three.
TEST_F(JobLaunch, SelectiveRestoreOfANewDiskQueuesNothing) {
  RecoveryRequest r = Request();
  FreeBootNodeLists();
  EXPECT_EQ(Run({' '}, [&] { return do_restore(3, r); }), -1);
  EXPECT_TRUE(Seen("You must do one of the following:")) << Boxes();
  EXPECT_TRUE(Seen("2) Restore the MBR then restore selective partitions")) << Boxes();
  AddNodes({"/dev/MasterBoot"});
  EXPECT_EQ(Run({' '}, [&] { return do_restore(3, r); }), -1);
  EXPECT_TRUE(Seen("No partitions found on disk !")) << Boxes();
  // Answering no queues nothing either.
  EXPECT_EQ(Run({'n'}, [&] { return do_restore(1, r); }), -1);
  EXPECT_FALSE(zqtest::PathExists(Record("zqr.args")));
  std::string log = files_.Log();
  EXPECT_NE(log.find("This is a new disk!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("No partitions found on disk!\n"), std::string::npos) << log;
}

// Each case runs a partition backup and compares the full argument list: the fixed head, the
// options of the case, the image list, then the four files.
TEST_F(JobLaunch, BackupCommandLines) {
  // These two values matter to the automated backup only; the manual cases expect no "-zLCS" and
  // take verification from the request.
  files_.SetCcb("[iVelmor]\nLcsNo=4\nVerifyLevel=1\n");
  const std::vector<std::string> head = {Zqr(), "cVbf", "60", "/dev/st0", "-zSTATION=node1", "-zSERVER=srv"};
  const std::vector<std::string> files = {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader",
                                          "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"};
  // Quotes, a variable, command substitutions, a separator, a backslash and a wildcard: if the
  // shell interpreted any of them, the comment would not reach zqr unchanged as one word.
  const std::string hostile = "it's \"$HOME\" `id` $(id) ; \\ *";
  const std::string long_comment(255, 'c');
  struct Case {
    int mode;
    char verify;
    std::string comment;
    std::vector<std::string> options;
  };
  // Verify 1 in a manual backup gives "-zVERIFY=2", and verify 0 with an empty comment gives no
  // option at all. For the long comment, "-zCOMMENT=" is 10 characters, so 243 of the 255 remain:
  // 10 + 243 + 1 for the quote makes 254.
  const std::vector<Case> cases = {
      {0, 1, hostile, {"-zVERIFY=2", "-zCOMMENT=" + hostile}},
      {0, 0, "", {}},
      // The comment option as it once went out between double quotes: 254
      // characters with the opening quote.
      {0, 1, long_comment, {"-zVERIFY=2", "-zCOMMENT=" + long_comment.substr(0, 243)}},
      // The automated backup takes the schedule and verify level of the CCB.
      {1, 1, "ignored", {"-zLCS=4", "-zVERIFY=1"}},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, since the backup empties the lists.
    AddNodes({"/dev/MasterBoot", "/dev/Partition-1-Linux", "/dev/Partition-2-Linux swap"});
    // The exclusion works on the beginning of the path, so "/dev/Partition-2-Linux swap" is
    // dropped and must not appear in the "-zIMAGE" word below.
    exclude_node_path("/dev/Partition-2-");
    RecoveryRequest r = Request();
    r.verify = c.verify;
    snprintf(r.comment, sizeof r.comment, "%s", c.comment.c_str());
    // The manual backup waits for a second key at its "Success!!" box; the automated one does not
    // show that box and needs a single key.
    std::vector<int> keys = c.mode == 0 ? std::vector<int>{' ', ' '} : std::vector<int>{' '};
    EXPECT_EQ(Run(keys, [&] { return do_backup(c.mode, r, 0); }), 0) << Boxes();
    std::vector<std::string> want = head;
    want.insert(want.end(), c.options.begin(), c.options.end());
    want.push_back("-zIMAGE=/dev/MasterBoot#8,/dev/Partition-1-Linux");
    want.insert(want.end(), files.begin(), files.end());
    EXPECT_EQ(ZqrWords(), want) << c.mode << " " << c.comment;
    EXPECT_TRUE(Seen("Backup is queued. Go to Real Time Task monitor to see the progress")) << Boxes();
    EXPECT_EQ(c.mode == 0, Seen("Success!!")) << Boxes();
    // The lists are consumed.
    EXPECT_EQ(CountAP(g_boot_nodes), 0);
    EXPECT_EQ(CountAP(g_excluded_nodes), 0);
  }
  // The report travels with the backup even when the layout was never saved.
  EXPECT_TRUE(zqtest::PathExists("/etc/ExtendedBoot.rpt"));
}

// With the last argument 1 the backup takes the root disk set in SetUp, "/dev/sdz", instead of the
// node lists, which is why no nodes are added. Its line ends in "/dev/null" in place of the boot
// files, and the verify option follows the image.
TEST_F(JobLaunch, EntireDiskAndHostileValuesArriveAsOneWordEach) {
  RecoveryRequest r = Request("a b;reboot", "$(id)", "'q' `x`");
  EXPECT_EQ(Run({' ', ' '}, [&] { return do_backup(0, r, 1); }), 0) << Boxes();
  EXPECT_EQ(ZqrWords(),
            (std::vector<std::string>{Zqr(), "cVbf", "60", "'q' `x`", "-zSTATION=a b;reboot",
                                      "-zSERVER=$(id)", "-zIMAGE=/dev/sdz", "-zVERIFY=2", "/dev/null"}));
  // The same request goes on to a restore, so the awkward station, server and device are checked
  // on both command lines.
  r.backup_number = 12;
  EXPECT_EQ(Run({'y', ' ', ' '}, [&] { return do_restore(2, r); }), 0) << Boxes();
  EXPECT_EQ(ZqrWords(),
            (std::vector<std::string>{Zqr(), "bfxV", "60", "'q' `x`", "-zSERVER=$(id)",
                                      "-zSTATION=a b;reboot", "-zBACKUPNO=12", "/etc/ExtendedBootInfo",
                                      "/etc/GRUB2Bootloader", "/dev/MasterBoot"}));
}

// A device or partition word that zqr would read as an option ("-zFILE="
// names the file that receives the job number) is refused before anything
// runs: an error box, a log line, no zqr, no partition node removed.
TEST_F(JobLaunch, OptionLikeWordsRefusedBeforeAnythingRuns) {
  // This file would be overwritten if zqr ever acted on the option, so its unchanged text is a
  // second proof beside the missing zqr.args.
  const std::string victim = standins_->file("victim");
  const std::string option = "-zFILE=" + victim;
  struct Case {
    const char* what;
    int type;  // restore type, or -1 backup, -2 automated backup, -3 entire disk
    std::string device;
    std::string partitions;
  };
  const Case cases[] = {
      {"backup", -1, option, ""},
      {"automated backup", -2, option, ""},
      {"entire disk", -3, "-f", ""},
      {"restore all", 0, option, ""},
      {"restore MBR", 1, "--help", ""},
      {"restore MBR and EMBR", 2, option, ""},
      {"restore selected", 3, option, " /dev/Partition-1-Linux"},
      // A text that does not begin with the blank before its first path.
      {"restore selected partition", 3, "/dev/st0", option + " /dev/Partition-1-Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(victim, "untouched\n"));
    ASSERT_TRUE(WriteFile("/dev/MasterBoot", ""));
    AddNodes({"/dev/MasterBoot", "/dev/Partition-1-Linux"});
    files_.ClearLog();
    RecoveryRequest r = Request("node1", "srv", c.device.c_str());
    snprintf(r.partitions, sizeof r.partitions, "%s", c.partitions.c_str());
    // Type -2 becomes mode 1 and type -3 sets the entire-disk argument; type -1 is a plain manual
    // backup. The keys hold no "y", as the refusal has to come before the question is asked.
    int result = Run({' ', ' ', ' '}, [&] {
      if (c.type >= 0) return do_restore(c.type, r);
      return do_backup(c.type == -2 ? 1 : 0, r, c.type == -3 ? 1 : 0);
    });
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(zqtest::PathExists(Record("zqr.args")));
    EXPECT_EQ(ReadFile(victim), "untouched\n");
    EXPECT_TRUE(Seen("begins with \"-\":")) << Boxes();
    EXPECT_TRUE(Seen("Nothing was run.")) << Boxes();
    EXPECT_FALSE(Seen("Do you wish to continue with the restore?")) << Boxes();
    EXPECT_FALSE(Seen("Queueing the job")) << Boxes();
    // The restore removes this node on its way to zqr, so finding it still there shows that the
    // refusal came earlier.
    EXPECT_TRUE(zqtest::PathExists("/dev/MasterBoot"));
    // The box and log quote the offending word only. In the last case that is the option without
    // the path after it; in "restore selected" the partitions are harmless and the device is the
    // word at fault.
    const std::string word = c.partitions.find(option) != std::string::npos ? option : c.device;
    EXPECT_NE(files_.Log().find("\"" + word + "\" begins with \"-\": refused, nothing run\n"),
              std::string::npos)
        << files_.Log();
  }
}

// A zqr that the shell cannot run at all is named, with the shell's exit
// status in the log, instead of blaming the connection.
TEST_F(JobLaunch, ZqrThatCannotBeRunIsNamed) {
  struct Case {
    const char* what;
    int status;
    const char* why;
  };
  const Case cases[] = {
      {"not executable", 126, "could not be run: it is not executable."},
      {"missing", 127, "could not be run: it was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status == 126)
      ASSERT_EQ(chmod(Zqr().c_str(), 0644), 0);
    else
      ASSERT_EQ(unlink(Zqr().c_str()), 0);
    files_.ClearLog();
    RecoveryRequest r = Request();
    EXPECT_EQ(Run({' ', ' '}, [&] { return do_backup(0, r, 1); }), -1);
    EXPECT_TRUE(Seen("The program " + Zqr())) << Boxes();
    EXPECT_TRUE(Seen(c.why)) << Boxes();
    EXPECT_FALSE(Seen("Could not initiate a connection to the server")) << Boxes();
    std::string log = files_.Log();
    EXPECT_NE(log.find("do_zqr: zqr exit status " + std::to_string(c.status) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("do_zqr: ERROR: could not run " + Zqr()), std::string::npos) << log;
    EXPECT_FALSE(zqtest::PathExists(Record("daemon.args")));
  }
}

TEST_F(JobLaunch, ZqrFailureIsReportedAndNothingMore) {
  for (const char* exit : {"3", "signal"}) {
    WriteFile(Record("zqr.exit"), exit);
    // Without a pid file a launch that went on would have to start the daemon, which gives the
    // check for daemon.args its meaning.
    unlink("/var/zqclientd.pid");
    RecoveryRequest r = Request();
    EXPECT_EQ(Run({' ', ' '}, [&] { return do_backup(0, r, 1); }), -1) << exit;
    EXPECT_TRUE(Seen("Could not initiate a connection to the server")) << Boxes();
    EXPECT_TRUE(Seen("Failed!!")) << Boxes();
    EXPECT_FALSE(Seen("Backup is queued")) << Boxes();
    // No daemon is started after a failure.
    EXPECT_FALSE(zqtest::PathExists(Record("daemon.args")));
  }
  std::string log = files_.Log();
  EXPECT_NE(log.find("done with zqr, rtn = 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("do_zqr: zqr exit status 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("do_zqr: zqr ended by signal 15\n"), std::string::npos) << log;
  EXPECT_NE(log.find("done with zqr, rtn = -1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("do_zqr: do_zqr failed.!! \n"), std::string::npos) << log;

  // A command line that does not fit is not run at all.
  unlink(Record("zqr.exit").c_str());
  // The failing runs above did start zqr, so their record has to go before its absence can show
  // that the next command was not run.
  unlink(Record("zqr.args").c_str());
  RecoveryRequest r =
      Request(std::string(255, 's').c_str(), std::string(255, 'v').c_str(), std::string(255, 'd').c_str());
  // The names added below are enough to make the line long: "/dev/Partition-1-x" has 18 characters
  // and "/dev/Partition-100-x" has 20, which makes 1892 for the hundred before any commas.
  AddNodes({"/dev/MasterBoot"});
  for (int i = 1; i <= 100; ++i)
    AppendAP(&g_boot_nodes, strdup(("/dev/Partition-" + std::to_string(i) + "-x").c_str()));
  snprintf(r.comment, sizeof r.comment, "%s", std::string(255, 'c').c_str());
  EXPECT_EQ(Run({' ', ' '}, [&] { return do_backup(0, r, 0); }), -1);
  EXPECT_TRUE(Seen("Could not initiate a connection to the server")) << Boxes();
  EXPECT_FALSE(zqtest::PathExists(Record("zqr.args")));
}

TEST_F(JobLaunch, DaemonStartedDetachedWhenThePidFileNamesNoLiveProcess) {
  // Zero, text that is not a number, an empty file, a number too high to belong to a process, and
  // no file at all: each must lead to a new daemon.
  for (const char* content : std::initializer_list<const char*>{"0\n", "abc\n", "", "999999999\n", nullptr}) {
    if (content != nullptr)
      WriteFile("/var/zqclientd.pid", content);
    else
      unlink("/var/zqclientd.pid");
    // Both files may be left from the round before. An old daemon.info would end the wait below
    // too early, and an old release would let the new daemon stop at once.
    unlink(Record("daemon.info").c_str());
    unlink(Record("release").c_str());
    // Cleared so that the pid found in an earlier round cannot stand in for this one's.
    g_daemon_pid = -1;
    RecoveryRequest r = Request();
    EXPECT_EQ(Run({' ', ' '}, [&] { return do_backup(0, r, 1); }), 0) << Boxes();
    // The console is back while the daemon still runs.
    ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::PathExists(Record("daemon.info")); }))
        << (content ? content : "(no file)") << files_.Log();
    pid_t daemon = atoi(ReadFile("/var/zqclientd.pid").c_str());
    // Checked apart from the kill below, because kill(0, 0) addresses the caller's own process
    // group and would succeed even if no pid had been written.
    EXPECT_GT(daemon, 0);
    EXPECT_EQ(kill(daemon, 0), 0);
    EXPECT_EQ(zqtest::NulWords(ReadFile(Record("daemon.args"))),
              (std::vector<std::string>{"-l", "/var/zqr.lck", "-p", "/var/zqclientd.pid"}));
    std::string info = ReadFile(Record("daemon.info"));
    // The record starts with the daemon's session, which must differ from the test's: that is what
    // keeps it apart from the console's terminal.
    EXPECT_NE(atoi(info.c_str()), getsid(0)) << info;
    EXPECT_NE(info.find("\n/dev/null\n/dev/null\n/dev/null\n"), std::string::npos) << info;
    // A later launch finds it running.
    EXPECT_EQ(RunningDaemonPid(), daemon);
    WriteFile(Record("release"), "");
    EXPECT_TRUE(zqtest::WaitUntil([&] { return kill(daemon, 0) != 0; }));
    // The first child ends with the daemon.
    EXPECT_TRUE(zqtest::WaitUntil([] { return waitpid(-1, nullptr, WNOHANG) > 0; }));
  }
  std::string log = files_.Log();
  EXPECT_NE(log.find("do_zqr: Checking zqclientd...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("do_zqr: starting zqclientd\n"), std::string::npos) << log;
}

}  // namespace
