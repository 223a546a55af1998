// zq-test-nsrun
// The console's settings helpers: the children's environment (read back by
// a child that prints its environment), the network information file with
// stand-ins for ethtool, mii-tool and ifconfig, the root-disk command lines,
// and the root disk choice at a terminal. /tmp and /dev are private
// (testing/nsrun, PrivateSystemDirs).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/app/ccb.h"
#include "console/app/child_env.h"
#include "console/app/console_commands.h"
#include "console/app/root_drive.h"
#include "console/app/tmp_files.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// ---- The children's environment ----------------------------------------------------

// Runs export_child_env in a child whose environment is exactly `before`,
// then /usr/bin/env in that child; the lines it prints, after a first line
// "log_level=N" with the console's log level.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& before) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    clearenv();
    for (const auto& [name, value] : before) setenv(name.c_str(), value.c_str(), 1);
    export_child_env();
    dprintf(1, "log_level=%d\n", log_level);
    execl("/usr/bin/env", "env", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<std::string> kTail = {
    "BKUPSTDERR=/dev/tty4",
    "ZQDIR=/mount/usr/zq",
    "BKUPBIN=/mount/usr/zq/bin",
};
const std::vector<std::string> kEnd = {
    "ZQ_BINDIR=/mount/usr/zq/bin",
    "NOTASKTABLE=YES",
    "MBR_SCRIPT=/mount/usr/zq/bin/glp_script %s",
    "PS1=ZoraDevav> ",
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChildEnvironment, InTheOrderChildrenSeeIt) {
  zqtest::ConsoleFiles console;
  console.SetCcb(
      "[iVelmor]\nLogLevel=3\nDrumixOpts=-c 9 -b 'x "
      "y'\nUndrumixOpts=-v\n[other]\nLogLevel=5\nDrumixOpts=-z\n");
  // Variables already there (ZQDIR from the start-up) move behind the others.
  std::vector<std::string> lines =
      ChildEnvironment({{"ZQDIR", "/mount/usr/zq"}, {"PATH", "/usr/bin:/bin"}, {"HOME", "/root"}});
  std::vector<std::string> expected =
      Joined({"log_level=3", "HOME=/root",
              "PATH=/usr/bin:/bin:/mount:/mount/bin:/mount/sbin:/mount/usr/"
              "bin:/mount/usr/zq/bin",
              "LD_LIBRARY_PATH=/lib:/mount/lib"},
             Joined(kTail, Joined({"IMAGE_BOPTS=-c 9 -b 'x y'", "IMAGE_ROPTS=-v"}, kEnd)));
  EXPECT_EQ(lines, expected);
}

TEST(ChildEnvironment, NoPathAndNoImageOptions) {
  zqtest::ConsoleFiles console;
  console.SetCcb("[iVelmor]\nDrumixOpts=\n");
  std::vector<std::string> lines = ChildEnvironment({{"LD_LIBRARY_PATH", "/opt/lib"}});
  std::vector<std::string> expected =
      Joined({"log_level=0", "PATH=:/mount:/mount/bin:/mount/sbin:/mount/usr/bin:/mount/usr/zq/bin",
              "LD_LIBRARY_PATH=/opt/lib:/mount/lib"},
             Joined(kTail, kEnd));
  EXPECT_EQ(lines, expected);
}

// ---- Command lines -------------------------------------------------------------------

// Values from the CCB or typed by the user that must reach a program as one
// argument word, unchanged.
const std::vector<std::string> kHostile = {
    "it's",
    "say \"hi\"",
    "$(touch /tmp/pwned)",
    "`touch /tmp/pwned`",
    "a;touch /tmp/pwned",
    "two\nlines",
    "a b",
    "-rf",
    "$HOME",
    "back\\slash",
    "*",
    "",
};

// A program that writes its arguments, each ended by a NUL, into `record`.
std::string Recorder(const zqtest::TempDir& dir, const std::string& name, const std::string& record,
                     const std::string& extra = "") {
  std::string path = dir.file(name);
  WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + record + "\n" + extra);
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> Recorded(const std::string& record) {
  std::string text = ReadFile(record);
  std::vector<std::string> words;
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(text.substr(start, end - start));
  return words;
}

TEST(RootDiskCommand, EveryValueIsOneWord) {
  zqtest::TempDir dir("console");
  std::string record = dir.file("args");
  std::string program = Recorder(dir, "test_hd.sh", record);
  for (const std::string& value : kHostile) {
    unlink(record.c_str());
    std::string line = RootDiskCommand(program.c_str(), value.c_str());
    EXPECT_EQ(zqtest::RunShell(line), 0) << line;
    EXPECT_EQ(Recorded(record), std::vector<std::string>{value}) << line;
  }
  EXPECT_FALSE(zqtest::PathExists("/tmp/pwned"));
}

// ---- The network information file ----------------------------------------------------

class NetworkInfo : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    saved_path_ = getenv("PATH");
    setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
    // Each stand-in prints a line and exits with the status in its file.
    for (const char* tool : {"ethtool", "mii-tool", "ifconfig"}) {
      std::string name = tool;
      Recorder(bin_, name, bin_.file(name + ".args"),
               "echo \"" + name + " output\"\nexit $(cat " + bin_.file(name + ".status") + ")\n");
      Status(name, 0);
    }
    unlink("/tmp/netset");
    unlink("/tmp/netset1");
  }
  void TearDown() override {
    if (!saved_path_.empty()) setenv("PATH", saved_path_.c_str(), 1);
  }
  void Status(const std::string& tool, int status) {
    WriteFile(bin_.file(tool + ".status"), std::to_string(status));
  }
  bool Ran(const std::string& tool) const { return zqtest::PathExists(bin_.file(tool + ".args")); }

  zqtest::ConsoleFiles console_;
  zqtest::TempDir bin_{"bin"};
  std::string saved_path_;
};

const char kRule[] = "---------------------------------\n";

TEST_F(NetworkInfo, EthtoolThenTheInterfaces) {
  console_.SetCcb("[iVelmor]\nNetAdapter=eth3\n");
  Status("ifconfig", 4);
  EXPECT_EQ(CollectNetworkInfo(), 4);
  EXPECT_EQ(Recorded(bin_.file("ethtool.args")), std::vector<std::string>{"eth3"});
  EXPECT_FALSE(Ran("mii-tool"));
  EXPECT_EQ(Recorded(bin_.file("ifconfig.args")), std::vector<std::string>{"-a"});
  EXPECT_EQ(ReadFile("/tmp/netset1"), "ethtool output\n");
  EXPECT_EQ(ReadFile("/tmp/netset"), std::string("ethtool output\n") + kRule + "ifconfig output\n");
}

TEST_F(NetworkInfo, MiiToolWhenEthtoolFails) {
  Status("ethtool", 1);  // the default interface: eth0
  EXPECT_EQ(CollectNetworkInfo(), 0);
  EXPECT_EQ(Recorded(bin_.file("ethtool.args")), std::vector<std::string>{"eth0"});
  EXPECT_EQ(Recorded(bin_.file("mii-tool.args")), std::vector<std::string>{"-v"});
  EXPECT_EQ(ReadFile("/tmp/netset"), std::string("mii-tool output\n") + kRule + "ifconfig output\n");
}

TEST_F(NetworkInfo, OnlyTheInterfacesWhenBothFail) {
  Status("ethtool", 1);
  Status("mii-tool", 2);
  Status("ifconfig", 3);
  EXPECT_EQ(CollectNetworkInfo(), 3);
  EXPECT_EQ(ReadFile("/tmp/netset"), "ifconfig output\n");
}

TEST_F(NetworkInfo, FilesAreMadeAnewNotThroughLinks) {
  std::string victim = bin_.file("victim");
  WriteFile(victim, "keep\n");
  ASSERT_EQ(symlink(victim.c_str(), "/tmp/netset"), 0);
  ASSERT_EQ(symlink(victim.c_str(), "/tmp/netset1"), 0);
  EXPECT_EQ(CollectNetworkInfo(), 0);
  EXPECT_EQ(ReadFile(victim), "keep\n");
  struct stat st;
  ASSERT_EQ(lstat("/tmp/netset", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile("/tmp/netset"), std::string("ethtool output\n") + kRule + "ifconfig output\n");
}

TEST_F(NetworkInfo, TheAdapterIsOneWord) {
  // Values an ini line can hold (';' starts a comment there).
  for (const std::string& adapter : {std::string("it's"), std::string("e&&touch /tmp/pwned"),
                                     std::string("$(touch /tmp/pwned)"), std::string("eth0 -s")}) {
    console_.SetCcb("[iVelmor]\nNetAdapter=" + adapter + "\n");
    CollectNetworkInfo();
    EXPECT_EQ(Recorded(bin_.file("ethtool.args")), std::vector<std::string>{adapter});
  }
  EXPECT_FALSE(zqtest::PathExists("/tmp/pwned"));
}

// An adapter name that ethtool would read as an option runs nothing.
TEST_F(NetworkInfo, OptionLikeAdapterRefused) {
  console_.SetCcb("[iVelmor]\nNetAdapter=-s eth0\n");
  EXPECT_EQ(CollectNetworkInfo(), -1);
  for (const char* tool : {"ethtool", "mii-tool", "ifconfig"}) EXPECT_FALSE(Ran(tool)) << tool;
  EXPECT_FALSE(zqtest::PathExists("/tmp/netset"));
  EXPECT_NE(console_.Log().find("network interface \"-s eth0\" begins with \"-\": refused, nothing run\n"),
            std::string::npos)
      << console_.Log();
}

// Whatever stands at the two names is replaced by files of the console's
// own; what the tool wrote reaches /tmp/netset from the file made for it.
TEST_F(NetworkInfo, PlantedNamesNeverFollowed) {
  const std::string victim = bin_.file("victim");
  for (zqtest::Planted kind : {zqtest::Planted::kLink, zqtest::Planted::kFifo, zqtest::Planted::kForeign}) {
    SCOPED_TRACE(zqtest::PlantedName(kind));
    WriteFile(victim, "keep\n");
    int readers[2] = {-1, -1};
    ASSERT_TRUE(zqtest::Plant(kind, "/tmp/netset", victim, &readers[0]));
    ASSERT_TRUE(zqtest::Plant(kind, "/tmp/netset1", victim, &readers[1]));
    UniqueFd kept;
    EXPECT_EQ(CollectNetworkInfo(&kept), 0);
    EXPECT_EQ(ReadFile(victim), "keep\n");
    for (const char* path : {"/tmp/netset", "/tmp/netset1"})
      ASSERT_TRUE(zqtest::OwnRegularFile(path)) << path;
    EXPECT_EQ(ReadFile("/tmp/netset"), std::string("ethtool output\n") + kRule + "ifconfig output\n");
    EXPECT_TRUE(NamesFile("/tmp/netset", kept.get()));
    for (int reader : readers)
      if (reader >= 0) close(reader);
  }
  // What cannot be removed is not written, and nothing is left to show.
  int none = -1;
  ASSERT_TRUE(zqtest::Plant(zqtest::Planted::kDirectory, "/tmp/netset", victim, &none));
  UniqueFd kept;
  EXPECT_EQ(CollectNetworkInfo(&kept), -1);
  EXPECT_FALSE(kept.valid());
}

// ---- The root disk ---------------------------------------------------------------------

TEST(RootDisk, TokenOfAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/sdb1", "SDB_DISK"},         {"/dev/sda", "SDA_DISK"},
      {"/dev/sdc", "SDC_DISK"},          {"/dev/ida/c0d0", "IDA_DISK"},
      {"/dev/cciss/c0d0", "CCISS_DISK"}, {"/dev/hda", "HDA_DISK"},
      {"/dev/hdd2", "HDD_DISK"},         {"/hda/hdc/hdb", "HDC_DISK"},      // the last of hda to hdd
      {"/dev/ida/sda", "IDA_DISK"},      {"/dev/cciss/hda", "CCISS_DISK"},  // ida and cciss first
      {"/dev/hdb/sda", "HDB_DISK"},      {"/dev/sdd", nullptr},
      {"/dev/nvme0n1", nullptr},
  };
  for (const auto& [path, token] : cases) {
    const char* got = disk_cfg_token(path);
    EXPECT_STREQ(got, token) << path;
  }
}

class RootChoice : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
    WriteFile("/dev/sdb1", "");
    WriteFile("/dev/hdc", "");
    console_.SetCcb("[iVelmor]\n_DiskCfg=SDA_DISK\n");
    WinInitBase();
  }
  std::string Ccb(const char* key) const {
    char value[256];
    ini_get_string("iVelmor", key, "", value, sizeof value, g_ccb_path);
    return value;
  }
  static std::vector<int> Typed(const std::string& text) {
    std::vector<int> keys(text.begin(), text.end());
    keys.push_back('\r');
    return keys;
  }

  zqtest::ConsoleFiles console_;
  uitest::PtyScreen pty_;
};

TEST_F(RootChoice, ExistingPathChangedSameKeptMissingRefused) {
  // A new, existing disk: its token and the path go into the CCB.
  uitest::ScriptKeys(Typed("/dev/sdb1"), [](int i) {
    if (i == 0) {
      // A long maximum puts the input on a row of its own.
      int row = uitest::PtyScreen::RowOf("Enter the new root disk: ");
      ASSERT_GT(row, 0);
      EXPECT_NE(uitest::PtyScreen::Row(row + 1).find("/dev/sda"), std::string::npos)
          << uitest::PtyScreen::Row(row + 1);
    }
  });
  EXPECT_EQ(choose_root_drive(0), 0);
  EXPECT_EQ(Ccb("_DiskCfg"), "SDB_DISK");
  EXPECT_EQ(Ccb("SetRootDrive"), "/dev/sdb1");
  EXPECT_STREQ(root_drive_path(), "/dev/sdb1");

  // The same disk again: said so, still remembered.
  uitest::ScriptKeys({'\r', '\r'}, [](int i) {
    if (i == 1) {
      EXPECT_GT(uitest::PtyScreen::RowOf("Root disk not changed!"), 0);
    }
  });
  EXPECT_EQ(choose_root_drive(0), 1);
  EXPECT_EQ(Ccb("SetRootDrive"), "/dev/sdb1");

  // A disk that does not exist: refused, nothing written.
  std::vector<int> keys = Typed("/dev/nothere");
  keys.push_back('\r');
  uitest::ScriptKeys(keys, [](int i) {
    if (i == 13) {
      EXPECT_GT(uitest::PtyScreen::RowOf("Failed!! Cannot access the specified device name!!"), 0);
    }
  });
  EXPECT_EQ(choose_root_drive(0), -1);
  EXPECT_EQ(Ccb("_DiskCfg"), "SDB_DISK");
  EXPECT_STREQ(root_drive_path(), "/dev/sdb1");

  // The disk to back up: its own prompt; the same disk says nothing.
  uitest::ScriptKeys({'\r'}, [](int i) {
    if (i == 0) {
      EXPECT_GT(uitest::PtyScreen::RowOf("Enter the disk to backup: "), 0);
    }
  });
  EXPECT_EQ(choose_root_drive(1), 1);
  uitest::ScriptKeys(Typed("/dev/hdc"));
  EXPECT_EQ(choose_root_drive(1), 0);
  EXPECT_EQ(Ccb("_DiskCfg"), "HDC_DISK");
  EXPECT_EQ(Ccb("SetRootDrive"), "/dev/hdc");
}

}  // namespace
