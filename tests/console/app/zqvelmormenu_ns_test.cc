// zq-test-nsrun
// The program zqvelmormenu end to end, with its fixed paths: a fixture tree
// bound at /mount (testing/mountroot), /etc and /dev private to the test,
// the interactive console in tmux, and the signals that stop it. Inside
// testing/nsrun.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/boot_record.h"
#include "console/app/boot_save_file.h"
#include "console/app/grub2_area.h"
#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/process.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

const std::string kConsole = std::string(ZQ_BINARY_DIR) + "/console/app/zqvelmormenu";
const std::string kMountRoot = std::string(ZQ_SOURCE_DIR) + "/testing/mountroot";

std::string Q(const std::string& text) { return ShellQuote(text.c_str()); }

// A fixture tree of the recovery environment, bound at /mount for each run.
class ConsoleRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    for (const char* dir : {"/usr", "/usr/zq", "/usr/zq/zqinit", "/usr/zq/logs.dir", "/usr/zq/bin"})
      ASSERT_EQ(mkdir((root_.path() + dir).c_str(), 0755), 0) << dir;
  }
  std::string Tree(const std::string& path) const { return root_.path() + path; }
  void SetCcb(const std::string& text) const { WriteFile(Tree("/usr/zq/zqinit/ccb.ini"), text); }
  // The console with the arguments, through the shell: its exit status;
  // standard error in *err.
  int Run(const std::string& args, std::string* err = nullptr) {
    std::string err_path = scratch_.file("stderr");
    int status = zqtest::RunShell(Q(kMountRoot) + " " + Q(root_.path()) + " " + Q(kConsole) + " " + args +
                                  " 2>" + Q(err_path));
    if (err != nullptr) *err = ReadFile(err_path);
    return status;
  }

  zqtest::TempDir root_{"mount"};
  zqtest::TempDir scratch_{"scratch"};
};

const char kUsage[] =
    "Usage: dorvix -[nb] -[g graphics_mode] \n"
    "   -n: No color and no checkboard background \n"
    "   -b: Blue background instead of Magenta\n"
    "   -g: graphics_mode - where graphics_mode is a number 0-9\n"
    "       try each one until you get a pleasing effect\n";

TEST_F(ConsoleRun, UsageAndOneJobModesWithoutWork) {
  SetCcb("[iVelmor]\nNumberOfClients=1\n");
  struct Case {
    const char* args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"-?", 1, kUsage},
      {"-x", 1, kUsage},
      {"-n -g", 1, kUsage},
      {"-l", 1, kUsage},  // -l takes a number
      {"-b -l 5 -?", 1, kUsage},
      {"-m text /tmp/report", 1, kUsage},  // no status
      {"-p", 1, ""},                       // nothing saved
      {"-s", 1, ""},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Run(c.args, &err), c.status) << c.args;
    EXPECT_EQ(err, c.err) << c.args;
  }
  // -m: the status into /var (private to the test), the summary of the
  // report on standard output, nothing on standard error.
  const std::string report = scratch_.file("report");
  WriteFile(report, "Archive report\n   FILES: 120\n");
  std::string err;
  EXPECT_EQ(Run("-m text " + Q(report) + " 3 >" + Q(scratch_.file("stdout")), &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFile(scratch_.file("stdout")), "Filecount=120\nExitStatus=3\n");
  EXPECT_EQ(ReadFile("/var/zqr.status"), "3\n");
  // No screen and no program log in these modes.
  EXPECT_FALSE(zqtest::PathExists(Tree("/usr/zq/logs.dir/zqvelmormenu.log")));
}

// ---- -p and -s on a disk image -------------------------------------------------------

// Saves the boot layout of the image at /dev/sdz as the console does, with
// readable stand-ins (the zero device) for the partition devices.
void SaveLayout(std::initializer_list<const char*> partitions) {
  for (const char* node : partitions) ASSERT_EQ(mknod(node, S_IFCHR | 0660, makedev(1, 5)), 0) << node;
  umask(0);
  FreeBootNodeLists();
  zqtest::ConsoleFiles::SetRootDisk("/dev/sdz");
  ASSERT_EQ(save_boot_layout(0), 0);
  FreeBootNodeLists();
}

class BootRecords : public ConsoleRun {
 protected:
  void SetUp() override {
    ConsoleRun::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(zqtest::PrivateSystemDirs({kBootInfoPath, kGrub2AreaPath}));
    ASSERT_TRUE(zqtest::MakeSfdiskImage("/dev/sdz", 16, ",2M,83\n,,5\n,1M,83\n"));
    SaveLayout({"/dev/sdz1", "/dev/sdz2", "/dev/sdz5"});
    ASSERT_EQ(zqtest::RunShell("cp --sparse=always /dev/sdz " + Q(saved_)), 0);
  }
  void Wipe() const {
    ASSERT_EQ(zqtest::RunShell("dd if=/dev/zero of=/dev/sdz bs=512 count=1 conv=notrunc status=none"), 0);
  }
  bool Restored() const { return zqtest::RunShell("cmp -s /dev/sdz " + Q(saved_)) == 0; }

  zqtest::ConsoleFiles console_;  // the console log of save_boot_layout
  std::string saved_ = scratch_.file("saved.img");
};

TEST_F(BootRecords, RootDiskFromTheClientSectionOfTheClientCount) {
  ASSERT_EQ(sethostname("client7", 7), 0);
  struct Case {
    const char* ccb;
    const char* args;
    int status;
  };
  const Case cases[] = {
      {"[iVelmor]\nNumberOfClients=1\nSetRootDrive=/dev/sdz\n", "-p", 0},
      {"[iVelmor]\nNumberOfClients=1\nSetRootDrive=/dev/sdz\n", "-s", 0},
      {"[iVelmor]\nNumberOfClients=2\nSetRootDrive=/dev/sdy\n[client7]\nSetRootDrive=/dev/sdz\n", "-p", 0},
      // No clients: the section stays empty, so no root disk.
      {"[iVelmor]\nSetRootDrive=/dev/sdz\n", "-p", 1},
      {"[iVelmor]\nNumberOfClients=0\nSetRootDrive=/dev/sdz\n", "-s", 1},
  };
  for (const Case& c : cases) {
    SetCcb(c.ccb);
    Wipe();
    EXPECT_EQ(Run(c.args), c.status) << c.ccb << c.args;
    EXPECT_EQ(Restored(), c.status == 0) << c.ccb << c.args;
  }
  EXPECT_NE(ReadFile(Tree("/usr/zq/logs.dir/ivelmor.log")).find("none: "), std::string::npos);
}

// -p of a GPT disk: the protective MBR, the header and the entry array come
// back from the save file, and sgdisk rebuilds the backup header at the
// disk's end.
class GptBootRecords : public ConsoleRun {
 protected:
  void SetUp() override {
    ConsoleRun::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(zqtest::PrivateSystemDirs({kBootInfoPath, kGrub2AreaPath}));
    ASSERT_TRUE(zqtest::MakeSgdiskImage("/dev/sdz", 16,
                                        "-n 1:2048:+1M -t 1:ef00 -n 2:0:+2M -t 2:8300 -n 4:0:+1M -t 4:8200"))
        << "sgdisk (package gdisk) is needed";
    SaveLayout({"/dev/sdz1", "/dev/sdz2", "/dev/sdz4"});
    SetCcb("[iVelmor]\nNumberOfClients=1\nSetRootDrive=/dev/sdz\n");
  }
  static std::string Shell(const std::string& command) {
    std::string out;
    zqtest::RunShell(command, &out);
    return out;
  }

  zqtest::ConsoleFiles console_;
};

TEST_F(GptBootRecords, RestoredByTheProgram) {
  const std::string table = Shell("sgdisk -p /dev/sdz");
  const std::string dump = Shell("sfdisk --dump /dev/sdz");
  ASSERT_NE(dump.find("label: gpt"), std::string::npos) << dump;
  const std::string saved = scratch_.file("saved.img");
  ASSERT_EQ(zqtest::RunShell("cp --sparse=always /dev/sdz " + Q(saved)), 0);
  // Wipe the first 34 and the last 33 sectors.
  ASSERT_EQ(zqtest::RunShell("dd if=/dev/zero of=/dev/sdz bs=512 count=34 conv=notrunc status=none && "
                             "dd if=/dev/zero of=/dev/sdz bs=512 seek=" +
                             std::to_string(16 * 2048 - 33) + " count=33 conv=notrunc status=none"),
            0);
  ASSERT_EQ(Shell("sgdisk -p /dev/sdz").find("   4 "), std::string::npos);
  std::string err;
  EXPECT_EQ(Run("-p", &err), 0) << err;
  EXPECT_EQ(Shell("sgdisk -p /dev/sdz"), table);
  EXPECT_NE(Shell("sgdisk -v /dev/sdz").find("No problems found"), std::string::npos);
  EXPECT_EQ(Shell("sfdisk --dump /dev/sdz"), dump);
  EXPECT_EQ(zqtest::RunShell("cmp -s /dev/sdz " + Q(saved)), 0);
}

// Onto a larger blank disk: the table comes back and the backup header
// moves to the new end.
TEST_F(GptBootRecords, RestoredOntoALargerDisk) {
  const std::string dump = Shell("sfdisk --dump /dev/sdz");
  ASSERT_TRUE(zqtest::MakeBlankImage("/dev/sdz", 24));
  EXPECT_EQ(Run("-p"), 0);
  EXPECT_NE(Shell("sgdisk -v /dev/sdz").find("No problems found"), std::string::npos);
  std::string table = Shell("sgdisk -p /dev/sdz");
  EXPECT_NE(table.find("Disk /dev/sdz: 49152 sectors"), std::string::npos) << table;
  EXPECT_NE(table.find("   4            8192           10239   1024.0 KiB  8200  "), std::string::npos)
      << table;
  std::string moved = Shell("sfdisk --dump /dev/sdz");
  EXPECT_NE(moved.find("last-lba: 49118"), std::string::npos) << moved;
  // The partitions and their identities are those of the saved disk.
  auto partitions = [](const std::string& text) { return text.substr(text.find("/dev/sdz1 :")); };
  EXPECT_EQ(partitions(moved), partitions(dump));
}

// ---- The interactive console in tmux -------------------------------------------------------

class ConsoleScreen : public ConsoleRun {
 protected:
  void SetUp() override {
    ConsoleRun::SetUp();
    if (IsSkipped()) return;
    // The CCB comes with the boot CD (the diskette is not read) and names no
    // client, so the client configuration stops before it changes the system.
    SetCcb("[iVelmor]\nZqServer=backup7\nKernel=ivmKernelBootCD.img\n");
    // The shell of the shell escape: writes its environment into a file.
    shell_ = scratch_.file("fakesh");
    WriteFile(shell_, "#!/bin/sh\nenv > " + Q(scratch_.file("env")) + "\n");
    chmod(shell_.c_str(), 0755);
  }
  // Starts the console; records its pid, its exit status and, after it, the
  // terminal's modes. `env` adds variables; `wrapper` is a command that runs
  // the console inside the recovery environment's tree. With hold_ set (a
  // FIFO), the pane's shell then waits until ReleaseHold, so that the
  // terminal's session outlives the console.
  bool Start(const std::string& args, const std::string& env = "", const std::string& wrapper = "") {
    pid_path_ = scratch_.file("pid");
    status_path_ = scratch_.file("status");
    stty_path_ = scratch_.file("stty");
    for (const std::string& path : {pid_path_, status_path_, stty_path_}) unlink(path.c_str());
    tm_ = std::make_unique<zqtest::TmuxScreen>();
    std::string inner = "echo $$ > " + Q(pid_path_) + "; exec " + Q(kConsole) + " " + args;
    return tm_->Start("env TERM=screen ESCDELAY=25 LC_ALL=C SHELL=" + Q(shell_) + " " + env + " " +
                      Q(kMountRoot) + " " + Q(root_.path()) + " " + wrapper + " /bin/sh -c " + Q(inner) +
                      "\necho $? > " + Q(status_path_) + "\nstty -a > " + Q(stty_path_) +
                      (hold_.empty() ? "" : "\n: < " + Q(hold_)));
  }
  // Lets the pane's shell held by hold_ end; true once it went on.
  bool ReleaseHold() const {
    return zqtest::WaitUntil([&] {
      int fd = open(hold_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return fd >= 0;
    });
  }
  // Waits for the text on the screen, failing the test when it does not come.
  bool See(const std::string& text) {
    bool seen = tm_->WaitFor(text);
    EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; the screen:\n" << tm_->last_screen();
    return seen;
  }
  bool Gone(const std::string& text) {
    bool gone = tm_->WaitForGone(text);
    EXPECT_TRUE(gone) << "waiting for \"" << text << "\" to go; the screen:\n" << tm_->last_screen();
    return gone;
  }
  // Sends a key once the console waits for one (a key typed earlier could be
  // dropped with the type-ahead).
  void Key(const std::string& key) {
    pid_t pid = 0;
    ASSERT_TRUE(zqtest::WaitUntil([&] { return (pid = atoi(ReadFile(pid_path_).c_str())) > 0; }));
    EXPECT_TRUE(zqtest::WaitUntil([&] { return zqtest::InSystemCall(pid, SYS_read); })) << key;
    tm_->SendKey(key);
  }
  // The client configuration when the CCB names no client: its working box
  // ends as failed, then the error box.
  void NoClients() {
    ASSERT_TRUE(See("Failed!!"));
    EXPECT_NE(tm_->Text().find("Please wait while the settings are applied."), std::string::npos);
    Key("Enter");
    ASSERT_TRUE(See("There is no information about clients on the media."));
    EXPECT_NE(tm_->Text().find("Please recreate the media and try again."), std::string::npos);
    Key("Enter");
    ASSERT_TRUE(Gone("There is no information about clients"));
  }
  // From the start to the main menu: the two boxes of the start-up.
  void ToMainMenu() {
    NoClients();
    ASSERT_TRUE(See("Go to Utilities->Advanced->Confirm hardware detection"));
    EXPECT_NE(tm_->Text().find("if you wish to validate the settings."), std::string::npos);
    Key("Enter");
    ASSERT_TRUE(See("*Tasks"));
  }
  // From the main menu's first item to the open utilities menu.
  void ToUtilities() {
    Key("Right");
    ASSERT_TRUE(See("*Backup"));
    Key("Right");
    ASSERT_TRUE(See("*Restore"));
    Key("Right");
    ASSERT_TRUE(See("*Utilities"));
    Key("Enter");
    ASSERT_TRUE(See("Select Client"));
  }
  // From the main menu's first item to the Startup Log, which the log view
  // pages through more (run by a script in /tmp).
  void ToStartupLog() {
    ToUtilities();
    ASSERT_TRUE(See("->Select Client"));
    Key("Up");
    ASSERT_TRUE(See("->Advanced..."));
    Key("Up");
    ASSERT_TRUE(See("->Logs..."));
    Key("Enter");
    ASSERT_TRUE(See("->View ZoraDevav Logs"));
    Key("Enter");
    ASSERT_TRUE(See("->Startup Log"));
    Key("Enter");
  }
  // The console's pid, once it is known.
  pid_t ConsolePid() const {
    pid_t pid = 0;
    EXPECT_TRUE(zqtest::WaitUntil([&] { return (pid = atoi(ReadFile(pid_path_).c_str())) > 0; }));
    return pid;
  }
  // The console's exit status (-1 until the pane's shell has recorded it).
  int StatusOnceEnded() const {
    std::string status;
    EXPECT_TRUE(zqtest::WaitUntil([&] { return !(status = ReadFile(status_path_)).empty(); }));
    return status.empty() ? -1 : atoi(status.c_str());
  }
  // The terminal's modes after the console, as stty -a names them.
  std::set<std::string> SttyFlags() const {
    std::string stty;
    EXPECT_TRUE(
        zqtest::WaitUntil([&] { return (stty = ReadFile(stty_path_)).find("icanon") != std::string::npos; }));
    std::set<std::string> flags;
    std::istringstream words(stty);
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  // The console's exit status; the terminal must be back in its line modes.
  int End() {
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_->WaitForExit(&status, &signal)) << tm_->last_screen();
    std::string stty = ReadFile(stty_path_);
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    return atoi(ReadFile(status_path_).c_str());
  }

  std::unique_ptr<zqtest::TmuxScreen> tm_;  // one pane per run
  std::string shell_, pid_path_, status_path_, stty_path_;
  std::string hold_;  // a FIFO the pane's shell waits on at its end (empty: none)
};

TEST_F(ConsoleScreen, MainMenuDrawnNavigatedAndLeftThroughTheExitMenu) {
  // A statistics segment made before the console: the statistics screen
  // obtains it, so the exit removes it.
  int shmid = shmget(4444, 584, IPC_CREAT | 0666);
  ASSERT_GE(shmid, 0);
  ASSERT_TRUE(Start("-n"));
  ToMainMenu();
  std::vector<std::string> rows = tm_->Capture();
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[0], "     +------------------------------------------------+");
  EXPECT_EQ(rows[1], "     |         Kaldero v9.1.0-2.20161130_2144         |");
  EXPECT_EQ(rows[5], "    |  *Tasks      Backup     Restore    Utilities  Exit         |");
  EXPECT_EQ(rows[22], "** View current running tasks  **");
  EXPECT_EQ(rows[23], "F1-Help  F2-Keys  F3-Tasks                                     F7-Quit");

  // Tasks: the statistics screen, left with Escape.
  Key("Enter");
  ASSERT_TRUE(See("->Real Time Statistics"));
  EXPECT_NE(tm_->Text().find("Real Time Task Monitor"), std::string::npos);
  ASSERT_TRUE(See("** Current running job statistics **"));
  Key("Enter");
  ASSERT_TRUE(See("Backup/Verify/Restore Statistics"));
  EXPECT_NE(tm_->Text().find("Time elapsed (this partition)"), std::string::npos);
  Key("Escape");
  ASSERT_TRUE(Gone("Backup/Verify/Restore Statistics"));
  // The help of a row: its topic from the console's help file, up to the
  // next topic; F1 ends the help.
  ASSERT_TRUE(mkdir(Tree("/usr/zq/info.dir").c_str(), 0755) == 0 || errno == EEXIST);
  WriteFile(Tree("/usr/zq/info.dir/dorvix_help.txt"),
            "@TaskerMonitor\nThe task monitor.\n@Real_Time_Stats\nStatistics of the running job,\n"
            "refreshed while it runs.\n@Backup\nNot this topic.\n");
  Key("F1");
  ASSERT_TRUE(See("Statistics of the running job,"));
  EXPECT_NE(tm_->Text().find("Help Box"), std::string::npos);
  EXPECT_NE(tm_->Text().find("refreshed while it runs."), std::string::npos);
  EXPECT_EQ(tm_->Text().find("task monitor"), std::string::npos);
  EXPECT_EQ(tm_->Text().find("Not this topic."), std::string::npos);
  Key("F1");
  ASSERT_TRUE(Gone("Statistics of the running job,"));
  Key("Escape");
  ASSERT_TRUE(Gone("Real Time Task Monitor"));

  // Utilities and its sub-menus.
  ToUtilities();
  ASSERT_TRUE(See("->Select Client"));
  for (const char* row : {"Bare Metal Quick Test", "Escape to Unix shell", "Disk Utilities...",
                          "Trouble Shooting...", "Logs...", "Advanced..."})
    EXPECT_NE(tm_->Text().find(row), std::string::npos) << row;
  Key("Enter");
  NoClients();
  Key("Up");
  ASSERT_TRUE(See("->Advanced..."));
  ASSERT_TRUE(See("Backup entire disk instead of individual partitions"));
  Key("Enter");
  ASSERT_TRUE(See("->Change settings"));
  EXPECT_NE(tm_->Text().find("Confirm hardware detection"), std::string::npos);
  Key("Escape");
  ASSERT_TRUE(Gone("Change settings"));
  Key("Escape");
  ASSERT_TRUE(Gone("Select Client"));

  // Exit: its question, then the end with status 0.
  Key("Right");
  ASSERT_TRUE(See("*Exit"));
  Key("Enter");
  ASSERT_TRUE(See("->Exit"));
  Key("Enter");
  ASSERT_TRUE(See("Are you sure you wish to exit?"));
  Key("y");
  EXPECT_EQ(End(), 0);

  // The catalog points at the CCB's server; the program log was opened.
  char value[64];
  ini_get_string("Database_section", "location", "", value, sizeof value,
                 Tree("/usr/zq/zqinit/master.ini").c_str());
  EXPECT_STREQ(value, "backup7");
  ini_get_string("Database_section", "remote", "", value, sizeof value,
                 Tree("/usr/zq/zqinit/master.ini").c_str());
  EXPECT_STREQ(value, "y");
  // The client count went into the CCB.
  EXPECT_EQ(ini_get_int("iVelmor", "NumberOfClients", -1, Tree("/usr/zq/zqinit/ccb.ini").c_str()), 0);
  EXPECT_NE(ReadFile(Tree("/usr/zq/logs.dir/zqvelmormenu.log")).find("zqvelmormenu starting on "),
            std::string::npos);
  EXPECT_EQ(shmget(4444, 584, 0), -1);
  if (shmget(4444, 584, 0) == shmid) shmctl(shmid, IPC_RMID, nullptr);
}

TEST_F(ConsoleScreen, EscapeAsksBeforeLeavingAndTheShellGetsTheEnvironment) {
  // A statistics segment this console never opened stays after its exit.
  int shmid = shmget(4444, 584, IPC_CREAT | 0666);
  ASSERT_GE(shmid, 0);
  ASSERT_TRUE(Start("-g 12"));
  ToMainMenu();
  // Escape asks the reboot question; no stays.
  Key("Escape");
  ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
  EXPECT_NE(tm_->Text().find("Are you sure you wish to exit?"), std::string::npos);
  Key("n");
  ASSERT_TRUE(Gone("reboot the machine"));
  // F3 (here '3') runs the task monitor; the catalog cannot be read, so it
  // shows no task. '7' (F7) leaves it.
  Key("3");
  ASSERT_TRUE(See("There are no current tasks in the Task Table"));
  EXPECT_NE(tm_->Text().find("Task Status Monitor Table"), std::string::npos);
  Key("7");
  ASSERT_TRUE(Gone("Task Status Monitor Table"));

  // The shell escape runs SHELL, a child that writes its environment.
  ToUtilities();
  Key("Down");
  Key("Down");
  ASSERT_TRUE(See("Escape to the Unix Command-line shell"));
  Key("Enter");
  ASSERT_TRUE(See("You are entering the system shell '" + shell_ + "'."));
  ASSERT_TRUE(See("Press Return to continue"));
  EXPECT_NE(tm_->Text().find("Type 'exit' to return to the "), std::string::npos);

  // The shell in between (sh) passes the variables on in an order of its
  // own; the order itself is checked where a child is started directly.
  std::map<std::string, std::string> env;
  std::istringstream lines(ReadFile(scratch_.file("env")));
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::string path = env["PATH"];
  const std::string suffix = ":/mount:/mount/bin:/mount/sbin:/mount/usr/bin:/mount/usr/zq/bin";
  EXPECT_EQ(path.substr(path.size() - std::min(path.size(), suffix.size())), suffix) << path;
  EXPECT_EQ(env["LD_LIBRARY_PATH"], "/lib:/mount/lib");
  EXPECT_EQ(env["BKUPSTDERR"], "/dev/tty4");
  EXPECT_EQ(env["ZQDIR"], "/mount/usr/zq");
  EXPECT_EQ(env["BKUPBIN"], "/mount/usr/zq/bin");
  EXPECT_EQ(env["ZQ_BINDIR"], "/mount/usr/zq/bin");
  EXPECT_EQ(env["NOTASKTABLE"], "YES");
  EXPECT_EQ(env["MBR_SCRIPT"], "/mount/usr/zq/bin/glp_script %s");
  EXPECT_EQ(env["PS1"], "ZoraDevav>");  // as the shell escape sets it
  EXPECT_EQ(env.count("IMAGE_BOPTS"), 0u);

  Key("Enter");
  ASSERT_TRUE(Gone("Press Return to continue"));
  ASSERT_TRUE(See("->Escape to Unix shell"));
  Key("Escape");
  ASSERT_TRUE(Gone("Select Client"));
  // F7 asks too; yes leaves with status 0.
  Key("F7");
  ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
  Key("y");
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(shmget(4444, 584, 0), shmid);
  shmctl(shmid, IPC_RMID, nullptr);
}

// Started on a tree that lacks the installation's folders, the console (with
// its file-creation mask of 0) makes them writable by no one but root, and
// nothing it makes in the tree is writable by others.
TEST_F(ConsoleScreen, FoldersItMakesAreNotWritableByOthers) {
  ASSERT_EQ(rmdir(Tree("/usr/zq/logs.dir").c_str()), 0);
  ASSERT_TRUE(Start("-n"));
  ToMainMenu();
  for (const char* folder :
       {"profiles.dir", "lists.dir", "info.dir", "catalog.dir", "reports.dir", "logs.dir"}) {
    struct stat st;
    ASSERT_EQ(stat(Tree(std::string("/usr/zq/") + folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  Key("F7");
  ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
  Key("y");
  EXPECT_EQ(End(), 0);
  // Its logs, the master configuration it wrote, the CCB it updated.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Tree("/usr/zq"))) {
    const std::filesystem::perms perms = entry.symlink_status().permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none) << entry.path();
    if (entry.is_regular_file()) files.insert(entry.path().string().substr(Tree("/usr/zq/").size()));
  }
  for (const char* made : {"logs.dir/zqvelmormenu.log", "zqinit/master.ini"})
    EXPECT_EQ(files.count(made), 1u) << made;
}

// -g chooses the display style: 7 fills the background with ':', 0 is the
// plain style of -n (blank background, ASCII lines), a style above 9 is 9.
// -b is accepted and changes nothing, and -l takes a number and drops it:
// with them the screen is the same, attributes included.
TEST_F(ConsoleScreen, DisplayStyleOptions) {
  std::map<std::string, std::vector<std::string>> screens, texts;
  for (const char* args : {"-g 7", "-b -l 5 -g 7", "-g 0", "-n", "-g 12", "-g 9"}) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(Start(args));
    ToMainMenu();
    texts[args] = tm_->Capture();
    screens[args] = tm_->Capture(true);
    Key("F7");
    ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
    Key("y");
    EXPECT_EQ(End(), 0);
  }
  ASSERT_GE(texts["-g 7"].size(), 24u);
  ASSERT_GE(texts["-g 0"].size(), 24u);
  EXPECT_EQ(texts["-g 7"][15], std::string(80, ':'));
  EXPECT_EQ(texts["-g 0"][15], "");
  EXPECT_EQ(texts["-g 0"][0], "     +------------------------------------------------+");
  EXPECT_NE(texts["-g 7"][0], texts["-g 0"][0]) << "style 7 keeps the terminal's line drawing";
  EXPECT_EQ(screens["-b -l 5 -g 7"], screens["-g 7"]);
  EXPECT_EQ(screens["-g 0"], screens["-n"]);
  EXPECT_EQ(screens["-g 12"], screens["-g 9"]);
  EXPECT_NE(screens["-g 9"], screens["-g 7"]);
}

// ---- A hostile CCB ------------------------------------------------------------------

// The whole start-up of the console against the test peer's catalog server
// (the connection test and the catalog, on port 1743), the countdown left to
// run out with no key, then the automated backup of a root disk image. The
// CCB, as a hostile server would write it, names the backup device
// "-zFILE=/etc/shadow": zqr would take that as the file for the job number
// and, once the job peer listening at the CCB's control port accepted the
// job, overwrite /etc/shadow (private to the test). The console runs without
// CAP_SYSLOG and CAP_SYS_ADMIN, so that it cannot change the kernel's console
// log level, which belongs to the host.
class HostileCcb : public ConsoleScreen {
 protected:
  void SetUp() override {
    ConsoleScreen::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(zqtest::PrivateDevWithPts(
        {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader", "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"}));
    ASSERT_TRUE(WriteFile("/etc/shadow", "shadow fixture\n"));
    ASSERT_TRUE(zqtest::MakeSfdiskImage("/dev/sdz", 16, ",2M,83\n"));
    ASSERT_EQ(mknod("/dev/sdz1", S_IFCHR | 0660, makedev(1, 5)), 0);
    ASSERT_EQ(mkdir(Tree("/usr/zq/profiles.dir").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(Tree("/usr/zq/profiles.dir/Default.spr"), "[Header]\nProfile-Name=Default\n"));
    ASSERT_TRUE(WriteFile(Tree("/usr/zq/zqinit/master.ini"),
                          "[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqr=4\n"));
    ASSERT_EQ(symlink((std::string(ZQ_BINARY_DIR) + "/jobtool/zqr").c_str(), Tree("/usr/zq/bin/zqr").c_str()),
              0);
    tools_.RecordQuietNetworkTools();
  }

  zqtest::FakeTools tools_;
  zqtest::TempDir peers_{"peers"};
};

TEST_F(HostileCcb, AutomatedBackupOfAnOptionLikeDeviceRunsNothing) {
  const std::string printk = ReadFile("/proc/sys/kernel/printk");
  zqtest::Child catalog({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqcatalog",
                         "--port-file", peers_.file("catalog.port"), "--port", "1743", "--clients", "2",
                         "--time-divisor", std::to_string(zqtest::kTimeDivisor)},
                        peers_.file("catalog.out"));
  ASSERT_EQ(zqtest::WaitPortFile(peers_.file("catalog.port")), 1743) << catalog.Err();
  int job_port = 0;
  std::unique_ptr<zqtest::Child> job = zqtest::StartPeerListener(
      peers_, {"expect R 15", "ack-job 4711 - 'Job 4711 queued'", "infos-until 8", "answer-disconnect"},
      &job_port, {"--accept-timeout", "60"});
  ASSERT_GT(job_port, 0);
  SetCcb("[iVelmor]\nClientNames=node1\nKernel=ivmKernelBootCD.img\nZqServer=127.0.0.1\nZqControlPort=" +
         std::to_string(job_port) +
         "\nStartAutoBackup=yes\nSetRootDrive=/dev/sdz\nTapeName=-zFILE=/etc/shadow\n");

  ASSERT_TRUE(Start(
      "-n", "ZQ_TEST_TIME_DIVISOR=" + std::to_string(zqtest::kTimeDivisor) + " PATH=" + Q(getenv("PATH")),
      "/usr/bin/setpriv --bounding-set -sys_admin,-syslog --"));
  ASSERT_TRUE(See("Waiting for 30 seconds to start an automated backup..."));
  // No key: the backup starts by itself and is refused. (Had zqr run, the
  // job number would be in /etc/shadow by the time its box showed.)
  const bool refused = See("begins with \"-\":");
  EXPECT_EQ(ReadFile("/etc/shadow"), "shadow fixture\n");
  ASSERT_TRUE(refused);
  EXPECT_NE(tm_->Text().find("-zFILE=/etc/shadow"), std::string::npos) << tm_->Text();
  Key("Enter");
  ASSERT_TRUE(See("*Tasks"));
  Key("F7");
  ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
  Key("y");
  EXPECT_EQ(End(), 0);

  EXPECT_EQ(ReadFile("/etc/shadow"), "shadow fixture\n");
  const std::string log = ReadFile(Tree("/usr/zq/logs.dir/ivelmor.log"));
  EXPECT_NE(
      log.find("do_backup: backup device \"-zFILE=/etc/shadow\" begins with \"-\": refused, nothing run\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("zqr = "), std::string::npos) << log;
  // The job peer saw no packet.
  EXPECT_EQ(job->Out().find("<"), std::string::npos) << job->Out();
  EXPECT_EQ(ReadFile("/proc/sys/kernel/printk"), printk);
}

TEST_F(ConsoleScreen, InterruptRestoresTheTerminal) {
  ASSERT_TRUE(Start("-n"));
  ToMainMenu();
  Key("C-c");
  ASSERT_TRUE(See("Cleaning up from interrupt (Signal 2 )..."));
  EXPECT_EQ(End(), 128 + 2);
}

// The log view's scripts in /tmp (/tmp/logviewXXXXXX).
std::vector<std::string> LogViewScripts() {
  std::vector<std::string> scripts;
  for (const std::string& name : zqtest::DirectoryNames("/tmp"))
    if (name.rfind("logview", 0) == 0) scripts.push_back(name);
  return scripts;
}

// kill -TERM and kill -HUP to the console, at the main menu and while its
// log view pages the startup log through more. The console says which
// signal it got and ends by it, and the log view's script is gone (looked
// at while the terminal's session still runs: its end would make the
// script remove itself). At the menu the terminal is back in its line
// modes. In the log view curses had left the terminal to the pager before:
// the console leaves it alone, so the pager keeps its page and its own
// modes (it puts back the line modes when it ends).
TEST_F(ConsoleScreen, StopSignalsRestoreTheTerminalAndLeaveNoTemporaryFile) {
  std::string syslog;
  for (int i = 1; i <= 200; ++i) syslog += "startup line " + std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFile("/tmp/syslog", syslog));
  hold_ = scratch_.file("hold");
  ASSERT_EQ(mkfifo(hold_.c_str(), 0600), 0);
  for (int signo : {SIGTERM, SIGHUP}) {
    for (bool in_view : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signo)) + (in_view ? " in the log view" : " at the main menu"));
      ASSERT_TRUE(Start("-n"));
      ToMainMenu();
      if (in_view) {
        ToStartupLog();
        ASSERT_TRUE(See("--More--"));
        ASSERT_EQ(LogViewScripts().size(), 1u);
      }
      const pid_t console = atoi(ReadFile(pid_path_).c_str());
      ASSERT_GT(console, 0);
      ASSERT_EQ(kill(console, signo), 0);
      EXPECT_TRUE(See("Cleaning up from interrupt (Signal " + std::to_string(signo) + " )..."));
      ASSERT_TRUE(
          zqtest::WaitUntil([&] { return ReadFile(stty_path_).find("icanon") != std::string::npos; }));
      EXPECT_EQ(atoi(ReadFile(status_path_).c_str()), 128 + signo);
      EXPECT_EQ(LogViewScripts(), std::vector<std::string>{});
      const std::string stty = ReadFile(stty_path_);
      if (in_view) {
        EXPECT_NE(tm_->Text().find("startup line 20\n"), std::string::npos) << tm_->Text();
        EXPECT_NE(tm_->Text().find("--More--"), std::string::npos) << tm_->Text();
        EXPECT_NE(stty.find("-icanon"), std::string::npos) << stty;
      } else {
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
      }
      EXPECT_TRUE(ReleaseHold());
      int status = -1, signal = 0;
      EXPECT_TRUE(tm_->WaitForExit(&status, &signal)) << tm_->last_screen();
    }
  }
}

// The line modes a shell needs: stty -a shows icanon, echo and isig, none
// of them turned off.
void ExpectLineModes(const std::set<std::string>& flags) {
  for (const char* flag : {"icanon", "echo", "isig"}) {
    EXPECT_EQ(flags.count(flag), 1u) << flag;
    EXPECT_EQ(flags.count(std::string("-") + flag), 0u) << flag;
  }
}

// kill -TERM and kill -HUP at "Press Return to continue", which follows a
// command the console ran (the log view, its pager left with q): the key is
// read with the terminal in raw modes that are the console's own, so the
// terminal gets its line modes back, no temporary file stays and the
// console ends by the signal.
TEST_F(ConsoleScreen, StopSignalsAtTheConsolesOwnPromptPutBackTheLineModes) {
  std::string syslog;
  for (int i = 1; i <= 200; ++i) syslog += "startup line " + std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFile("/tmp/syslog", syslog));
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    ASSERT_TRUE(Start("-n"));
    ToMainMenu();
    ToStartupLog();
    ASSERT_TRUE(See("--More--"));
    tm_->SendKey("q");
    ASSERT_TRUE(See("Press Return to continue"));
    const pid_t console = ConsolePid();
    ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::InSystemCall(console, SYS_read); }));
    ASSERT_EQ(kill(console, signo), 0);
    EXPECT_TRUE(See("Cleaning up from interrupt (Signal " + std::to_string(signo) + " )..."));
    EXPECT_EQ(StatusOnceEnded(), 128 + signo);
    ExpectLineModes(SttyFlags());
    EXPECT_EQ(LogViewScripts(), std::vector<std::string>{});
    int status = -1, signal = 0;
    EXPECT_TRUE(tm_->WaitForExit(&status, &signal)) << tm_->last_screen();
  }
}

// Started with TERM and HUP ignored (as nohup does with HUP, or a script
// that keeps the console through a SIGTERM sent to every process), the
// console leaves them ignored: both come and it goes on, and ends as usual.
TEST_F(ConsoleScreen, IgnoredStopSignalsLeaveTheConsoleRunning) {
  ASSERT_TRUE(Start("-n", "", "env --ignore-signal=TERM,HUP"));
  ToMainMenu();
  const pid_t console = ConsolePid();
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    ASSERT_EQ(kill(console, signo), 0);
  }
  // The console still reads keys and answers them.
  Key("Right");
  ASSERT_TRUE(See("*Backup"));
  EXPECT_EQ(kill(console, 0), 0);
  EXPECT_EQ(tm_->Text().find("Cleaning up from interrupt"), std::string::npos) << tm_->Text();
  Key("F7");
  ASSERT_TRUE(See("This will exit the menu system and reboot the machine."));
  Key("y");
  EXPECT_EQ(End(), 0);
}

// True when the terminal on the process's standard output takes no more
// output (^S stopped it): a descriptor of its own shows it not writable.
bool OutputStopped(pid_t pid) {
  UniqueFd tty(
      open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!tty) return false;
  pollfd p{tty.get(), POLLOUT, 0};
  return poll(&p, 1, 0) == 0;
}

// True once the process has ended (a zombie, or reaped).
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(") ");
  return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// The terminal's output stopped with ^S, at the main menu and while the log
// view pages the startup log: SIGTERM, whose clean-up then cannot draw or
// print, and a SIGHUP that follows while it waits to. The console ends by a
// signal, the log view's script is gone (looked at while the terminal's
// session still runs) and, at the menu, the terminal has its line modes
// back. SIGTERM alone ends the console by SIGTERM a few seconds later. (Once
// the console has ended, ^Q lets the pane's shell say so and go on.)
TEST_F(ConsoleScreen, StopSignalsWithTheTerminalsOutputStoppedEndTheConsole) {
  std::string syslog;
  for (int i = 1; i <= 200; ++i) syslog += "startup line " + std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFile("/tmp/syslog", syslog));
  hold_ = scratch_.file("hold");
  ASSERT_EQ(mkfifo(hold_.c_str(), 0600), 0);
  for (bool in_view : {true, false}) {
    for (bool then_hup : {true, false}) {
      SCOPED_TRACE(std::string(in_view ? "in the log view" : "at the main menu") +
                   (then_hup ? ", SIGTERM then SIGHUP" : ", SIGTERM alone"));
      ASSERT_TRUE(Start("-n"));
      ToMainMenu();
      if (in_view) {
        ToStartupLog();
        ASSERT_TRUE(See("--More--"));
        ASSERT_EQ(LogViewScripts().size(), 1u);
      }
      const pid_t console = ConsolePid();
      if (!in_view) {
        ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::InSystemCall(console, SYS_read); }));
      }
      tm_->SendKey("C-s");
      ASSERT_TRUE(zqtest::WaitUntil([&] { return OutputStopped(console); }));
      ASSERT_EQ(kill(console, SIGTERM), 0);
      if (then_hup) {
        // The clean-up waits to write on the stopped terminal.
        ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::InSystemCall(console, SYS_write); }));
        ASSERT_EQ(kill(console, SIGHUP), 0);
      }
      const bool ended = zqtest::WaitUntil([&] { return Ended(console); });
      EXPECT_TRUE(ended);
      EXPECT_EQ(LogViewScripts(), std::vector<std::string>{});
      if (!ended) continue;  // the next Start ends its terminal
      tm_->SendKey("C-q");
      const int status = StatusOnceEnded();
      if (then_hup) {
        EXPECT_TRUE(status == 128 + SIGHUP || status == 128 + SIGTERM) << status;
      } else {
        EXPECT_EQ(status, 128 + SIGTERM);
      }
      if (!in_view) ExpectLineModes(SttyFlags());
      EXPECT_TRUE(ReleaseHold());
      int pane_status = -1, signal = 0;
      EXPECT_TRUE(tm_->WaitForExit(&pane_status, &signal)) << tm_->last_screen();
    }
  }
}

}  // namespace
