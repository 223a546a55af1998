// zq-test-nsrun
// The console's set-up screens in a real terminal emulator (tmux), driven by
// tests/console/app/console_driver.cc: the automated-backup countdown and
// the hardware confirmations. /etc, /dev (with a pty instance of its own),
// the network and the UTS names are private to the test; the tools the
// screens run are stand-ins found first in PATH.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

const std::string kDriver = std::string(ZQ_BINARY_DIR) + "/tests/console_driver";

class ConsoleScreens : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    // Has to come first, since the tests create files such as /dev/hda and these must land in the
    // private /dev.
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
    tools_.RecordQuietNetworkTools();
    // The screens call "fdisk -l <disk>", so $2 is the disk: for /dev/hda this prints "Disk
    // /dev/hda: fixture disk", the text the tests wait for.
    tools_.Record("fdisk", "echo \"Disk $2: fixture disk\"");
    // Prints the file and ends at once, so a key sent afterwards goes to the driver and not to a
    // pager.
    tools_.Record("more", "cat \"$1\"");
  }

  // Starts the driver's scenario in the pane.
  void Start(const std::string& scenario) {
    std::string command =
        "env TERM=screen ESCDELAY=25 LC_ALL=C ZQ_TEST_TIME_DIVISOR=20 PATH=" + std::string(getenv("PATH")) +
        " " + kDriver + " -o " + dir_.file("results") + " -c " + files_.dir().file("ccb.ini") + " -L " +
        files_.dir().file("ivelmor.log") + " -z " + install_.zq().path() + " -p " + proc_.path() + " " +
        scenario;
    // The driver appends to its results, so an old file would still hold the former run's pid
    // line; the wait below would then end at once and KeyAt would watch a process that is gone.
    unlink(dir_.file("results").c_str());
    tm_ = std::make_unique<zqtest::TmuxScreen>();
    ASSERT_TRUE(tm_->Start(command));
    ASSERT_TRUE(zqtest::WaitUntil([this] { return Results().count("pid") > 0; }));
    pid_ = std::stoi(Results()["pid"]);
  }
  // Reads the file anew on each call, so a value is certain to be there only once End has seen the
  // driver exit.
  std::map<std::string, std::string> Results() const { return uitest::Results(dir_.file("results")); }
  // Waits for the text, then for the driver to wait for a key, and sends it.
  bool KeyAt(const std::string& text, const std::string& key) {
    bool seen = tm_->WaitFor(text);
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; the screen:\n" << tm_->last_screen();
    // Without the text no key is sent, and the false result ends the test through the caller's
    // ASSERT_TRUE.
    if (!seen) return false;
    // Text can be on the screen before the driver is ready for the answer. Being inside read shows
    // that it has got as far as waiting for a key.
    EXPECT_TRUE(zqtest::WaitUntil([this] { return zqtest::InSystemCall(pid_, SYS_read); })) << text;
    tm_->SendKey(key);
    return true;
  }
  // A driver killed by a signal gives 128 plus the signal's number, as in a shell: signal 15
  // becomes 143, which no test takes for a normal end.
  int End() {
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_->WaitForExit(&status, &signal, zqtest::kChildSeconds)) << tm_->last_screen();
    return signal != 0 ? 128 + signal : status;
  }

  zqtest::TempDir dir_{"screens"};
  zqtest::TempDir proc_{"proc"};
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  zqtest::FakeTools tools_;
  std::unique_ptr<zqtest::TmuxScreen> tm_;  // one pane per run
  int pid_ = -1;
};

// Both countdown tests use this configuration, so the key is all that differs between the result 0
// and the result 99.
constexpr char kAutoClient[] = "[iVelmor]\nClientNames=node1\nZqServer=srv.example\nStartAutoBackup=yes\n";

TEST_F(ConsoleScreens, KeyStopsTheAutomatedBackupCountdown) {
  files_.SetCcb(kAutoClient);
  Start("configure");
  ASSERT_TRUE(KeyAt("Waiting for 30 seconds to start an automated backup...", "x"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["configure"], "0");
  EXPECT_EQ(Results()["console_level"], "3");
}

TEST_F(ConsoleScreens, CountdownRunsOutAndTheBackupIsDue) {
  files_.SetCcb(kAutoClient);
  Start("configure");
  // WaitFor is used here and not KeyAt, because a key would stop the countdown that has to run
  // out.
  ASSERT_TRUE(tm_->WaitFor("Automated Backup"));
  EXPECT_NE(tm_->Text().find("Hit any key to interrupt"), std::string::npos) << tm_->Text();
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["configure"], "99");
}

TEST_F(ConsoleScreens, RootDriveConfirmedAfterTheShell) {
  for (const char* disk : {"/dev/hda", "/dev/hdc", "/dev/sdb"}) ASSERT_TRUE(WriteFile(disk, ""));
  ASSERT_EQ(mkdir("/dev/cciss", 0755), 0);
  ASSERT_TRUE(WriteFile("/dev/cciss/c0d1", ""));
  // hdc is a CD-ROM drive: not shown.
  ASSERT_EQ(mkdir(proc_.file("ide").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(proc_.file("ide/hdc").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(proc_.file("ide/hdc/media"), "cdrom\n"));
  Start("confirm-root");
  ASSERT_TRUE(KeyAt("Please identify the root drive.", "Enter"));
  ASSERT_TRUE(KeyAt("Disk /dev/hda: fixture disk", "Enter"));
  ASSERT_TRUE(KeyAt("Disk /dev/sdb: fixture disk", "Enter"));
  ASSERT_TRUE(KeyAt("Disk /dev/cciss/c0d1: fixture disk", "Enter"));
  ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "n"));
  ASSERT_TRUE(KeyAt("You may type \"fdisk -l\" to display all available disks.", "y"));
  ASSERT_TRUE(KeyAt("In the shell", "Enter"));
  // After the shell the question comes again without a second round of listings; the fdisk calls
  // checked below hold each disk once.
  ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "y"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["confirm_root"], "0");
  EXPECT_EQ(Results()["shell"], "1");
  std::vector<std::string> fdisk;
  for (const std::string& call : tools_.Calls())
    if (call.rfind("fdisk", 0) == 0) fdisk.push_back(call);
  EXPECT_EQ(fdisk,
            (std::vector<std::string>{"fdisk|-l|/dev/hda", "fdisk|-l|/dev/sdb", "fdisk|-l|/dev/cciss/c0d1"}));
  EXPECT_NE(
      ReadFile(files_.dir().file("ivelmor.log")).find("Root drive has been correctly identified by user. \n"),
      std::string::npos);
}

TEST_F(ConsoleScreens, NetworkCardsNotConfirmed) {
  // A veth pair gives a real interface named eth2 inside the private network. Its other end,
  // zqpeer2, must not be taken for a card: no tool call below names it.
  ASSERT_EQ(zqtest::RunShell("ip link add eth2 type veth peer name zqpeer2"), 0);
  // A failing ethtool sends the screens on to mii-tool, as the order of the recorded calls shows.
  tools_.Record("ethtool", "exit 1");
  tools_.Record("mii-tool", "echo \"$2: no link\"");
  tools_.Record("ifconfig", "exec /usr/sbin/ifconfig \"$@\"");
  Start("confirm-net");
  ASSERT_TRUE(KeyAt("Displaying all the network interfaces in the system.", "Enter"));
  ASSERT_TRUE(KeyAt("eth2: no link", "Enter"));
  EXPECT_NE(tm_->Text().find("---------------------------------"), std::string::npos) << tm_->Text();
  ASSERT_TRUE(KeyAt("Are the network card(s) correctly identified?", "n"));
  ASSERT_TRUE(KeyAt("You may type \"ifconfig -a\" to list all available interfaces.", "n"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["confirm_net"], "-1");
  // Declining the shell leaves no "shell" line at all, so the test counts the name and does not
  // compare a value.
  EXPECT_EQ(Results().count("shell"), 0u);
  EXPECT_EQ(tools_.Calls(), (std::vector<std::string>{"ethtool|eth2", "mii-tool|-v|eth2", "ifconfig|eth2",
                                                      "more|/tmp/NetworkInfo"}));
}

// "/tmp/HardwareInfo" and "/tmp/NetworkInfo" are made anew for each device
// whatever another user put there first: a link's target stays, a FIFO does
// not stall the screens, another user's file is replaced; each listing is
// shown from the file made. What cannot be removed is neither written nor
// shown.
TEST_F(ConsoleScreens, ConfirmationFilesMadeAnewWhateverWasPlanted) {
  ASSERT_TRUE(WriteFile("/dev/sdb", ""));
  ASSERT_EQ(zqtest::RunShell("ip link add eth2 type veth peer name zqpeer2"), 0);
  tools_.Record("ethtool", "exit 1");
  tools_.Record("mii-tool", "echo \"$2: no link\"");
  tools_.Record("ifconfig", "echo \"ifconfig of $1\"");
  // The file the planted link leads to; its text must outlive each round.
  const std::string victim = dir_.file("victim");
  for (zqtest::Planted kind : {zqtest::Planted::kLink, zqtest::Planted::kFifo, zqtest::Planted::kForeign}) {
    SCOPED_TRACE(zqtest::PlantedName(kind));
    ASSERT_TRUE(WriteFile(victim, "victim\n"));
    // Plant may hand back an open descriptor. It is held until the round's checks are done and
    // then closed; -1 means there is nothing to close.
    int readers[2] = {-1, -1};
    ASSERT_TRUE(zqtest::Plant(kind, "/tmp/HardwareInfo", victim, &readers[0]));
    ASSERT_TRUE(zqtest::Plant(kind, "/tmp/NetworkInfo", victim, &readers[1]));
    Start("confirm-root");
    ASSERT_TRUE(KeyAt("Please identify the root drive.", "Enter"));
    ASSERT_TRUE(KeyAt("Disk /dev/sdb: fixture disk", "Enter"));
    ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "y"));
    EXPECT_EQ(End(), 0);
    Start("confirm-net");
    ASSERT_TRUE(KeyAt("Displaying all the network interfaces in the system.", "Enter"));
    // The ifconfig text is the last part of the listing, so once it shows, the whole file has been
    // displayed before the next key is sent.
    ASSERT_TRUE(tm_->WaitFor("ifconfig of eth2")) << tm_->last_screen();
    ASSERT_TRUE(KeyAt("eth2: no link", "Enter"));
    ASSERT_TRUE(KeyAt("Are the network card(s) correctly identified?", "y"));
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(ReadFile(victim), "victim\n");
    ASSERT_TRUE(zqtest::OwnRegularFile("/tmp/HardwareInfo"));
    EXPECT_EQ(ReadFile("/tmp/HardwareInfo"), "Disk /dev/sdb: fixture disk\n");
    ASSERT_TRUE(zqtest::OwnRegularFile("/tmp/NetworkInfo"));
    // Both tools write into the one file, mii-tool first, with the ruler between them.
    EXPECT_EQ(ReadFile("/tmp/NetworkInfo"),
              "eth2: no link\n\n---------------------------------\nifconfig of eth2\n");
    for (int reader : readers)
      if (reader >= 0) close(reader);
  }
  int none = -1;
  ASSERT_TRUE(zqtest::Plant(zqtest::Planted::kDirectory, "/tmp/HardwareInfo", victim, &none));
  ASSERT_TRUE(zqtest::Plant(zqtest::Planted::kDirectory, "/tmp/NetworkInfo", victim, &none));
  // Drops the calls of the three rounds above, so that the empty list at the end speaks for the
  // directory case alone.
  tools_.ClearCalls();
  Start("confirm-root");
  ASSERT_TRUE(KeyAt("Please identify the root drive.", "Enter"));
  // With nothing to list, the question follows the heading directly and no "Disk" screen has to be
  // answered.
  ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "y"));
  EXPECT_EQ(End(), 0);
  Start("confirm-net");
  ASSERT_TRUE(KeyAt("Displaying all the network interfaces in the system.", "Enter"));
  ASSERT_TRUE(KeyAt("Are the network card(s) correctly identified?", "y"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{});
}

}  // namespace
