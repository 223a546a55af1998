// zq-test-nsrun
// The utilities menus' actions in a real terminal emulator (tmux), driven
// by tests/console/app/utilities_driver.cc: the viewers with stand-in
// pagers and tools, the disk actions on an image file, the log deletion,
// the quick test, the hardware confirmation (with a failing test, refused,
// and to its end against the test peer's catalog), the network form and the
// log viewers. /etc, /dev, /tmp, the network and the
// UTS names are private to the test (testing/nsrun); the outside programs
// are stand-ins found first in PATH (fdisk, whose path is absolute, is a
// stand-in bound over it in the test's own mount namespace).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/process.h"
#include "tests/console/app/driver_pane.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/app/task_catalog_fixture.h"
#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

const std::string kDriver = std::string(ZQ_BINARY_DIR) + "/tests/utilities_driver";

class Utilities : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
    tools_.Record("more", "if [ $# -gt 0 ]; then cat \"$@\"; else cat; fi");
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(WriteFile(disk_, std::string(4096, '\xab')));
    files_.SetCcb("[iVelmor]\nHostname=node1\nNetAdapter=eth1\nSetRootDrive=" + disk_ + "\n");
  }

  // Starts the driver's action in the pane.
  void Start(const std::string& action, const std::string& options = "") {
    std::string command = "env TERM=screen ESCDELAY=25 LC_ALL=C PATH=" + std::string(getenv("PATH")) + " " +
                          kDriver + " -o " + dir_.file("results") + " -c " + files_.dir().file("ccb.ini") +
                          " -L " + files_.dir().file("ivelmor.log") + " -z " + install_.zq().path() + " -p " +
                          proc_.path() + " " + options + " " + action;
    tm_ = std::make_unique<zqtest::TmuxScreen>();  // one pane per run
    ASSERT_TRUE(tm_->Start(command));
    ASSERT_TRUE(zqtest::WaitUntil([this] { return Results().count("pid") > 0; }));
    pid_ = std::stoi(Results()["pid"]);
  }
  std::map<std::string, std::string> Results() const { return uitest::Results(dir_.file("results")); }
  // Waits for the text, then for the driver to wait for a key, and sends it.
  bool KeyAt(const std::string& text, const std::string& key) {
    bool seen = tm_->WaitFor(text);
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; the screen:\n" << tm_->last_screen();
    if (!seen) return false;
    EXPECT_TRUE(zqtest::WaitUntil([this] { return zqtest::WaitsForAKey(pid_); })) << text;
    tm_->SendKey(key);
    return true;
  }
  // Types the text one key at a time.
  void Type(const std::string& text) {
    for (char c : text) {
      EXPECT_TRUE(zqtest::WaitUntil([this] { return zqtest::WaitsForAKey(pid_); }));
      tm_->SendKey(c == ' ' ? "Space" : std::string(1, c));
    }
  }
  // Opens the current field's choices, moves down to the entry and takes it.
  void Pick(const std::string& prompt, int down) {
    ASSERT_TRUE(KeyAt(prompt, "Enter"));
    ASSERT_TRUE(tm_->WaitFor("Press <RETURN> to select")) << tm_->last_screen();
    for (int i = 0; i < down; ++i) ASSERT_TRUE(KeyAt("==>", "Down"));
    ASSERT_TRUE(KeyAt("==>", "Enter"));
    ASSERT_TRUE(tm_->WaitForGone("==>")) << tm_->last_screen();
  }
  int End() {
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_->WaitForExit(&status, &signal, zqtest::kChildSeconds)) << tm_->last_screen();
    return signal != 0 ? 128 + signal : status;
  }
  std::string Result() { return Results()["result"]; }

  zqtest::TempDir dir_{"utilities"};
  zqtest::TempDir proc_{"proc"};
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  zqtest::FakeTools tools_;
  std::unique_ptr<zqtest::TmuxScreen> tm_;
  std::string disk_;
  int pid_ = -1;
};

// Each viewer pages what it shows through "more" in the suspended screen
// and waits for Return.
TEST_F(Utilities, Viewers) {
  tools_.Record("lspci", "echo '00:1f.2 SATA controller: fixture'");
  tools_.Record("ethtool", "echo \"Settings for $1: fixture\"");
  tools_.Record("ifconfig", "echo 'lo: fixture'");
  ASSERT_TRUE(WriteFile(proc_.file("scsi"), ""));
  mkdir(proc_.file("scsi").c_str(), 0755);
  unlink(proc_.file("scsi").c_str());
  mkdir(proc_.file("scsi").c_str(), 0755);
  ASSERT_TRUE(WriteFile(proc_.file("scsi/scsi"), "Attached devices: fixture scsi\n"));
  ASSERT_TRUE(WriteFile(proc_.file("modules"), "e1000 fixture module\n"));
  struct Case {
    const char* action;
    const char* shown;
    std::vector<std::string> calls;
  } cases[] = {
      {"pci", "00:1f.2 SATA controller: fixture", {"lspci|-v", "more"}},
      {"scsi", "Attached devices: fixture scsi", {"more|" + proc_.file("scsi/scsi")}},
      {"modules", "e1000 fixture module", {"more|" + proc_.file("modules")}},
      {"network", "Settings for eth1: fixture", {"ethtool|eth1", "ifconfig|-a", "more|/tmp/netset"}},
      {"harddrive", "Press Return to continue", {"more|/tmp/driveinfo"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.action);
    tools_.ClearCalls();
    unlink(dir_.file("results").c_str());
    Start(c.action);
    ASSERT_TRUE(tm_->WaitFor(c.shown)) << tm_->last_screen();
    ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(Result(), "0");
    std::vector<std::string> calls = tools_.Calls();  // a pipeline's order varies
    std::sort(calls.begin(), calls.end());
    std::sort(c.calls.begin(), c.calls.end());
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_NE(ReadFile("/tmp/netset").find("lo: fixture"), std::string::npos);
}

// "/sbin/fdisk" on the root disk: its path is fixed, so a stand-in is
// bound over it in this private mount namespace.
TEST_F(Utilities, FdiskOnTheRootDisk) {
  char fdisk[PATH_MAX];
  ASSERT_NE(realpath("/sbin/fdisk", fdisk), nullptr) << "fdisk is installed by scripts/install-deps";
  tools_.Record("fdisk-standin", "echo \"fdisk of $1\"");
  ASSERT_EQ(mount(tools_.file("fdisk-standin").c_str(), fdisk, nullptr, MS_BIND, nullptr), 0);
  std::string disk = dir_.file("a disk '$(x)'");
  ASSERT_TRUE(WriteFile(disk, ""));
  files_.SetCcb("[iVelmor]\nSetRootDrive=" + disk + "\n");
  Start("fdisk");
  ASSERT_TRUE(KeyAt("fdisk of " + disk, "Enter"));
  EXPECT_EQ(End(), 0);
  umount(fdisk);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"fdisk-standin|" + disk});
}

// A root disk or adapter name from the CCB that the tool would read as an
// option: an error box, nothing run.
TEST_F(Utilities, OptionLikeRootDiskAndAdapterRefused) {
  char fdisk[PATH_MAX];
  ASSERT_NE(realpath("/sbin/fdisk", fdisk), nullptr) << "fdisk is installed by scripts/install-deps";
  tools_.Record("fdisk-standin", "echo \"fdisk of $1\"");
  ASSERT_EQ(mount(tools_.file("fdisk-standin").c_str(), fdisk, nullptr, MS_BIND, nullptr), 0);
  for (const char* tool : {"ethtool", "mii-tool", "ifconfig"}) tools_.Record(tool, "exit 0");
  files_.SetCcb("[iVelmor]\nNetAdapter=-h\nSetRootDrive=-l\n");
  for (const char* action : {"fdisk", "network"}) {
    SCOPED_TRACE(action);
    unlink(dir_.file("results").c_str());
    Start(action);
    ASSERT_TRUE(KeyAt("begins with \"-\":", "Enter"));
    EXPECT_EQ(End(), 0);
  }
  umount(fdisk);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{});
  std::string log = ReadFile(files_.dir().file("ivelmor.log"));
  EXPECT_NE(log.find("root disk \"-l\" begins with \"-\": refused, nothing run\n"), std::string::npos) << log;
  EXPECT_NE(log.find("network interface \"-h\" begins with \"-\": refused, nothing run\n"), std::string::npos)
      << log;
}

// A viewer whose file could not be made anew (a directory another user put
// at its name) shows nothing rather than what stands there.
TEST_F(Utilities, ViewersShowOnlyWhatTheyWrote) {
  tools_.Record("ethtool", "echo \"Settings for $1: fixture\"");
  tools_.Record("ifconfig", "echo 'lo: fixture'");
  int none = -1;
  for (const char* path : {"/tmp/driveinfo", "/tmp/netset"})
    ASSERT_TRUE(zqtest::Plant(zqtest::Planted::kDirectory, path, dir_.file("victim"), &none)) << path;
  for (const char* action : {"harddrive", "network"}) {
    SCOPED_TRACE(action);
    unlink(dir_.file("results").c_str());
    Start(action);
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(Result(), "0");
  }
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"ethtool|eth1"});
}

TEST_F(Utilities, ZapTheMbrAnsweredNoThenYes) {
  ASSERT_TRUE(WriteFile("/dev/MasterBoot", "node"));
  Start("zap");
  ASSERT_TRUE(KeyAt("Are you sure you wish to erase the Master Boot Record?", "n"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(ReadFile(disk_), std::string(4096, '\xab'));
  EXPECT_EQ(access("/dev/MasterBoot", F_OK), 0);

  unlink(dir_.file("results").c_str());
  Start("zap");
  ASSERT_TRUE(KeyAt("Are you sure you wish to erase the Master Boot Record?", "y"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(ReadFile(disk_), std::string(512, '\0') + std::string(4096 - 512, '\xab'));
  EXPECT_NE(access("/dev/MasterBoot", F_OK), 0);
}

TEST_F(Utilities, DeleteLogsEmptiesTheLogDirectoryOnly) {
  const std::string logs = install_.zq().sub("logs.dir");
  mkdir(logs.c_str(), 0755);
  for (const char* name : {"a.log", "b c.log", ".hidden"}) ASSERT_TRUE(WriteFile(logs + "/" + name, "x"));
  ASSERT_TRUE(WriteFile(install_.zq().sub("keep.log"), "x"));
  Start("delete-logs");
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  ASSERT_TRUE(KeyAt("Deleting log files now ...", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_NE(access((logs + "/a.log").c_str(), F_OK), 0);
  EXPECT_NE(access((logs + "/b c.log").c_str(), F_OK), 0);
  EXPECT_EQ(access((logs + "/.hidden").c_str(), F_OK), 0) << "rm -f dir/* leaves dot files";
  EXPECT_EQ(access(install_.zq().sub("keep.log").c_str(), F_OK), 0);
}

// The quick test: "Starting test ...", the script with the client's CCB
// section beside the CCB and the root disk as its argument, its status.
TEST_F(Utilities, QuickTest) {
  const std::string seen = dir_.file("seen");
  install_.zq().AddBinScript("test.sh", "cat \"$(dirname \"$0\")/../zqinit/ccb-tmp.ini\" > " + seen +
                                            "\necho \"arg=$1\" >> " + seen + "\nexit 4\n");
  Start("quick-test");
  ASSERT_TRUE(tm_->WaitFor("Starting test ...")) << tm_->last_screen();
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "4");
  EXPECT_EQ(ReadFile(seen),
            "[iVelmor]\n Hostname=node1\n NetAdapter=eth1\n SetRootDrive=" + disk_ + "\narg=" + disk_ + "\n");
  EXPECT_NE(access(install_.zq().sub("zqinit/ccb-tmp.ini").c_str(), F_OK), 0);
}

TEST_F(Utilities, ChangeRootDriveSaysSo) {
  std::string other = dir_.file("other.img");
  ASSERT_TRUE(WriteFile(other, ""));
  Start("root");
  ASSERT_TRUE(tm_->WaitFor("Enter the new root disk: ")) << tm_->last_screen();
  for (size_t i = 0; i < disk_.size(); ++i) {
    EXPECT_TRUE(zqtest::WaitUntil([this] { return zqtest::WaitsForAKey(pid_); }));
    tm_->SendKey("BSpace");
  }
  Type(other);
  EXPECT_TRUE(zqtest::WaitUntil([this] { return zqtest::WaitsForAKey(pid_); }));
  tm_->SendKey("Enter");
  ASSERT_TRUE(KeyAt("Root disk changed successfully to " + other + "!", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
}

// A quick test that fails: the catalog is neither opened nor changed.
TEST_F(Utilities, ConfirmHardwareWithAFailingTest) {
  ASSERT_EQ(zqtest::RunShell("ip link add eth2 type veth peer name zqpeer2"), 0);
  for (const char* tool : {"ethtool", "mii-tool", "ifconfig"}) tools_.Record(tool, "echo \"$@: fixture\"");
  tools_.Record("fdisk", "echo \"Disk $2: fixture disk\"");
  ASSERT_TRUE(WriteFile("/dev/sdb", ""));
  install_.zq().AddBinScript("test.sh", "exit 1\n");
  Start("confirm", "-d");
  ASSERT_TRUE(KeyAt("Please identify the root drive.", "Enter"));
  ASSERT_TRUE(KeyAt("Disk /dev/sdb: fixture disk", "Enter"));
  ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "y"));
  ASSERT_TRUE(KeyAt("Displaying all the network interfaces in the system.", "Enter"));
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  ASSERT_TRUE(KeyAt("Are the network card(s) correctly identified?", "y"));
  ASSERT_TRUE(KeyAt("Test the settings now.", "Enter"));
  ASSERT_TRUE(KeyAt("Enter the new root disk: ", "Enter"));
  ASSERT_TRUE(KeyAt("Root disk not changed!", "Enter"));
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  ASSERT_TRUE(KeyAt("is not updated in the server's database.", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["catalog_calls"], "0");
}

// Confirmations refused: the test is not even offered.
TEST_F(Utilities, ConfirmHardwareRefused) {
  ASSERT_TRUE(WriteFile("/dev/sdb", ""));
  tools_.Record("fdisk", "echo \"Disk $2: fixture disk\"");
  install_.zq().AddBinScript("test.sh", "touch " + dir_.file("ran") + "\n");
  Start("confirm", "-d");
  ASSERT_TRUE(KeyAt("Please identify the root drive.", "Enter"));
  ASSERT_TRUE(KeyAt("Disk /dev/sdb: fixture disk", "Enter"));
  ASSERT_TRUE(KeyAt("Is the root drive identified correctly?", "n"));
  ASSERT_TRUE(KeyAt("You may type \"fdisk -l\" to display all available disks.", "n"));
  ASSERT_TRUE(KeyAt("Displaying all the network interfaces in the system.", "Enter"));
  ASSERT_TRUE(KeyAt("Are the network card(s) correctly identified?", "y"));
  ASSERT_TRUE(KeyAt("is not updated in the server's database.", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_NE(access(dir_.file("ran").c_str(), F_OK), 0);
  EXPECT_EQ(Results()["catalog_calls"], "0");
}

// The hardware confirmation to its end: both confirmations given, the quick
// test passes, and the catalog (the test peer's, opened only then) records
// the media test date of this client's node.
class ConfirmHardwareOnPeer : public zqtest::TaskCatalogTest {
 protected:
  void SetUp() override {
    zqtest::TaskCatalogTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
    tools_.Record("more", "if [ $# -gt 0 ]; then cat \"$@\"; else cat; fi");
    tools_.Record("fdisk", "echo \"Disk $2: fixture disk\"");
    ASSERT_TRUE(WriteFile("/dev/sdb", ""));
  }
  // The test writes, the driver's confirmation changes, the test reads.
  std::vector<std::string> PeerOptions() override { return {"--clients", "3"}; }
  static nodes_rec Node(const char* name) {
    iclear_rec(TBL_NODES);
    snprintf(nodes.NODE_NAME, sizeof nodes.NODE_NAME, "%s", name);
    EXPECT_EQ(iread_rec(TBL_NODES, 1, 0), 0) << name;
    return nodes;
  }

  zqtest::TempDir dir_{"confirm"};
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_{
      "[Configuration Options]\nIsClient=1\n\n[Database_section]\nremote=y\nlocation=127.0.0.1\n"};
  zqtest::FakeTools tools_;
  zqtest::DriverPane pane_{"utilities_driver"};
  zqtest::TmuxScreen& tm_ = pane_.tm();
};

TEST_F(ConfirmHardwareOnPeer, PassingTestRecordsTheMediaTestDate) {
  PutNode(1, "node2");
  PutNode(2, "node1");
  iclose_database();
  const std::string disk = dir_.file("disk.img");
  ASSERT_TRUE(WriteFile(disk, ""));
  files_.SetCcb("[iVelmor]\nHostname=node1\nSetRootDrive=" + disk + "\n");
  const std::string seen = dir_.file("seen");
  install_.zq().AddBinScript("test.sh", "echo \"arg=$1\" > " + seen + "\nexit 0\n");
  const time_t before = time(nullptr);
  ASSERT_TRUE(pane_.Start("PATH=" + std::string(getenv("PATH")),
                          "-c " + files_.dir().file("ccb.ini") + " -L " + files_.dir().file("ivelmor.log") +
                              " -z " + install_.zq().path() + " -d -P " + std::to_string(State.Control_port) +
                              " confirm"));
  ASSERT_TRUE(pane_.KeyAt("Please identify the root drive.", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Disk /dev/sdb: fixture disk", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Is the root drive identified correctly?", {"y"}));
  ASSERT_TRUE(pane_.KeyAt("Displaying all the network interfaces in the system.", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Are the network card(s) correctly identified?", {"y"}));
  ASSERT_TRUE(pane_.KeyAt("Test the settings now.", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Enter the new root disk: ", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Root disk not changed!", {"Enter"}));
  ASSERT_TRUE(pane_.KeyAt("Press Return to continue", {"Enter"}));
  EXPECT_EQ(pane_.End(), 0) << tm_.last_screen();
  EXPECT_EQ(tm_.last_screen().find("is not updated in the server's database."), std::string::npos);
  EXPECT_EQ(pane_.Results()["result"], "0") << pane_.ResultsText();
  EXPECT_EQ(pane_.Results()["catalog_calls"], "1");
  EXPECT_EQ(zqtest::ReadFile(seen), "arg=" + disk + "\n");

  ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  const uint32_t stamp = Node("node1").BM_MEDIA_TEST_DATE;
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(time(nullptr)));
  EXPECT_EQ(Node("node2").BM_MEDIA_TEST_DATE, 0u) << "another client's node";
}

// The network form: the interface from the CCB, a speed typed, no mode:
// nothing runs and the success box shows; then a forced 1000 Mbps whose
// ethtool fails, accepted with 'y'; then autonegotiation, which accepts the
// form when its field is left.
TEST_F(Utilities, NetworkForm) {
  tools_.Record("ethtool", "exit 1");
  tools_.Record("mii-tool", "exit 0");
  Start("netform");
  ASSERT_TRUE(tm_->WaitFor(" Change Network Statistics ")) << tm_->last_screen();
  EXPECT_NE(tm_->Text().find("eth1"), std::string::npos) << tm_->Text();
  EXPECT_NE(tm_->Text().find("Strike F6 to accept settings"), std::string::npos) << tm_->Text();
  ASSERT_TRUE(KeyAt("Interface to be configured. eg eth0", "Tab"));
  ASSERT_TRUE(KeyAt("Set the network card to autonegotiate", "Tab"));
  Pick("Force network card speed.", 1);
  ASSERT_TRUE(KeyAt("100 Mbps", "F6"));
  ASSERT_TRUE(KeyAt("Successfully changed the network card settings.", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
  EXPECT_TRUE(tools_.Calls().empty());

  unlink(dir_.file("results").c_str());
  Start("netform");
  ASSERT_TRUE(KeyAt("Interface to be configured. eg eth0", "Tab"));
  ASSERT_TRUE(KeyAt("Set the network card to autonegotiate", "Tab"));
  Pick("Force network card speed.", 2);  // a pick moves on to the next field
  Pick("Force network card mode.", 1);
  ASSERT_TRUE(KeyAt("Enter 'y' or F6 to accept the network card settings", "y"));
  ASSERT_TRUE(KeyAt("Could not force network speed", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"ethtool|-s|eth1|speed|1000|duplex|full|autoneg|off"});

  tools_.ClearCalls();
  unlink(dir_.file("results").c_str());
  Start("netform");
  ASSERT_TRUE(KeyAt("Interface to be configured. eg eth0", "Tab"));
  ASSERT_TRUE(KeyAt("Set the network card to autonegotiate", "y"));  // a full field moves on
  ASSERT_TRUE(KeyAt("Trying to configure the network in autonegotiate mode", "Enter"));
  ASSERT_TRUE(KeyAt("Successfully changed the network card settings.", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"mii-tool|-r"});

  unlink(dir_.file("results").c_str());
  Start("netform");
  ASSERT_TRUE(KeyAt("Interface to be configured. eg eth0", "Escape"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "-1");
}

// The view-logs rows: the system log, the console log (empty), and a file
// picked from the log directory, where files of 0 or 1 byte are not offered.
TEST_F(Utilities, ViewLogs) {
  ASSERT_TRUE(WriteFile("/tmp/syslog", "kernel: fixture syslog line\n"));
  Start("log-startup");
  ASSERT_TRUE(tm_->WaitFor("kernel: fixture syslog line")) << tm_->last_screen();
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"more|/tmp/syslog"});

  tools_.ClearCalls();
  files_.ClearLog();
  unlink(dir_.file("results").c_str());
  Start("log-console");
  ASSERT_TRUE(tm_->WaitFor("LOGFILE IS EMPTY!")) << tm_->last_screen();
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_TRUE(tools_.Calls().empty());

  const std::string logs = install_.zq().sub("logs.dir");
  mkdir(logs.c_str(), 0755);
  ASSERT_TRUE(WriteFile(logs + "/empty.log", ""));
  ASSERT_TRUE(WriteFile(logs + "/one.log", "x"));
  ASSERT_TRUE(WriteFile(logs + "/a;touch X.log", "hostile name\n"));
  tools_.ClearCalls();
  unlink(dir_.file("results").c_str());
  Start("log-select");
  ASSERT_TRUE(tm_->WaitFor("a;touch X.log")) << tm_->last_screen();
  EXPECT_EQ(tm_->Text().find("empty.log"), std::string::npos) << tm_->Text();
  EXPECT_EQ(tm_->Text().find("one.log"), std::string::npos) << tm_->Text();
  ASSERT_TRUE(KeyAt("a;touch X.log", "Enter"));
  ASSERT_TRUE(tm_->WaitFor("hostile name")) << tm_->last_screen();
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"more|" + logs + "/a;touch X.log"});
  EXPECT_NE(access("X", F_OK), 0);
  // The scripts removed themselves.
  EXPECT_EQ(zqtest::RunShell("ls /tmp/logview* 2>/dev/null | grep -q ."), 1);
}

}  // namespace

namespace {

// The console helpers that run commands and editors with the screen
// suspended, and the viewer.
using ConsoleHelperScreens = Utilities;

// The failed command's output is paged; the command is shown as text, never
// run a second time by the line that shows it.
TEST_F(ConsoleHelperScreens, CommandOutputShownOnlyOnFailure) {
  tools_.Record("pg", "cat \"$2\"");
  const std::string count = dir_.file("count");
  const std::string command = "echo \"ran $(echo x >> " + count + ")\"; echo visible output; exit 3";
  Start("show-failure", "-x " + ShellQuote(command.c_str()));
  ASSERT_TRUE(KeyAt("Running the command", "Enter"));
  ASSERT_TRUE(tm_->WaitFor("visible output")) << tm_->last_screen();
  EXPECT_NE(tm_->Text().find("Here is the output of the command that failed:"), std::string::npos);
  EXPECT_NE(tm_->Text().find("Command: echo \"ran $(echo x >> "), std::string::npos) << tm_->Text();
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "3");
  EXPECT_EQ(ReadFile(count), "x\n") << "the command ran once";
  std::vector<std::string> calls = tools_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("pg|-e|/tmp/cmd", 0), 0u) << calls[0];
  EXPECT_EQ(zqtest::RunShell("ls /tmp/cmd* 2>/dev/null | grep -q ."), 1) << "the output file is gone";

  tools_.ClearCalls();
  unlink(dir_.file("results").c_str());
  Start("show-failure", "-x 'echo fine'");
  ASSERT_TRUE(KeyAt("Running the command", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
  EXPECT_TRUE(tools_.Calls().empty());
}

TEST_F(ConsoleHelperScreens, EditListWithTheDefaultEditor) {
  tools_.Record("vi", "sed -i 's/two/deux/' \"$1\"; printf 'three\\n\\n' >> \"$1\"");
  Start("edit-list");
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
  EXPECT_EQ(Results()["item0"], "one");
  EXPECT_EQ(Results()["item1"], "deux");
  EXPECT_EQ(Results()["item2"], "three");
  EXPECT_EQ(Results().count("item3"), 0u);
  std::vector<std::string> calls = tools_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("vi|/tmp/list", 0), 0u) << calls[0];
}

TEST_F(ConsoleHelperScreens, TapeDriveTest) {
  const std::string seen = dir_.file("seen");
  install_.zq().AddBinScript("inittape", "for a in \"$@\"; do echo \"$a\"; done > " + seen + "\n");
  Start("tape", "-x '/dev/nst0 $(x)'");
  ASSERT_TRUE(KeyAt("Please insert a scratch tape in drive /dev/nst0 $(x) and", "Enter"));
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
  EXPECT_EQ(ReadFile(seen), "-yv\n-d\n/dev/nst0 $(x)\n");

  unlink(seen.c_str());
  unlink(dir_.file("results").c_str());
  Start("tape", "-x /dev/nst0");
  ASSERT_TRUE(KeyAt("Please insert a scratch tape in drive /dev/nst0 and", "Escape"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "-1");
  EXPECT_NE(access(seen.c_str(), F_OK), 0);
}

TEST_F(ConsoleHelperScreens, DisplayFileClosedWithTwo) {
  const std::string file = dir_.file("shown.txt");
  ASSERT_TRUE(WriteFile(file, "first line of the file\nsecond line\n"));
  Start("display", "-x " + file);
  ASSERT_TRUE(tm_->WaitFor("first line of the file")) << tm_->last_screen();
  EXPECT_NE(tm_->Text().find("Display of " + file), std::string::npos) << tm_->Text();
  EXPECT_NE(tm_->Text().find("F2-Prev"), std::string::npos) << tm_->Text();
  ASSERT_TRUE(KeyAt("second line", "2"));
  EXPECT_EQ(End(), 0);
}

}  // namespace

namespace {

// A profile name that is no path is looked for among the schedules; the
// user picks the system editor.
TEST_F(ConsoleHelperScreens, EditProfileWithTheSystemEditor) {
  tools_.Record("vi", "echo edited >> \"$1\"");
  const std::string schedules = install_.zq().sub("profiles.dir/schedules");
  ASSERT_EQ(zqtest::RunShell("mkdir -p " + schedules), 0);
  ASSERT_TRUE(WriteFile(schedules + "/nightly.spr", "[Header]\n"));
  Start("edit-profile", "-x somewhere/nightly.spr");
  ASSERT_TRUE(KeyAt("Use built-in Profile Editor?", "n"));
  ASSERT_TRUE(KeyAt("Here is some helpful information ...", "Enter"));
  ASSERT_TRUE(KeyAt("Press Return to continue", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "0");
  EXPECT_EQ(ReadFile(schedules + "/nightly.spr"), "[Header]\nedited\n");
  EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"vi|" + schedules + "/nightly.spr"});

  unlink(dir_.file("results").c_str());
  Start("edit-profile", "-x missing.spr");
  ASSERT_TRUE(KeyAt("The profile you wish to edit does not exist on the system.", "Enter"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Result(), "-1");
}

}  // namespace
