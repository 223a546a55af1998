// zq-test-nsrun
// The backup and restore forms in a real terminal emulator (tmux), driven by
// tests/console/app/forms_driver.cc on a root disk image made by sfdisk or
// sgdisk at /dev/sdz (a private /dev), with the stand-in zqr recording the
// words it is given and a stand-in daemon.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/console/app/driver_pane.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::PathExists;

// Used as the image's path, as the driver's root disk (-r) and as the stem of the partition nodes:
// appending "2" gives /dev/sdz2.
constexpr char kDisk[] = "/dev/sdz";

class FormScreens : public testing::Test {
 protected:
  // The guard comes first because the steps after it replace /dev and set the host name, which
  // must not touch the real machine. A skip here also keeps the test body from running.
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    // These four paths come back as the closing words of the zqr command that the backup form
    // builds.
    ASSERT_TRUE(zqtest::PrivateDevWithPts(
        {"/etc/ExtendedBootInfo", "/etc/GRUB2Bootloader", "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"}));
    // The length 5 counts the letters only, as sethostname takes no terminator. The name returns
    // as "-zSTATION=node1" in the recorded words.
    ASSERT_EQ(sethostname("node1", 5), 0);
    // The defaults the forms start with: an untouched form sends "-zSERVER=srv.example" and the
    // device /dev/st0. A test that needs other values calls SetCcb again before Start.
    files_.SetCcb("[iVelmor]\nZqServer=srv.example\nTapeName=/dev/st0\n");
    standins_ = std::make_unique<zqtest::LaunchStandIns>(install_.zq());
  }

  // A GPT disk with three Linux partitions, each partition readable.
  void ThreePartitions() {
    // Partition 1 starts at sector 2048; a start of 0 leaves the choice of the start for 2 and 3
    // to sgdisk. Each is 1 MiB of type 8300.
    ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16,
                                        "-n 1:2048:+1M -n 2:0:+1M -n 3:0:+1M -t 1:8300 -t 2:8300 -t 3:8300"))
        << "sgdisk (package gdisk) is needed";
    // Partitioning an image creates no partition nodes, so /dev/sdz1 to /dev/sdz3 are made here by
    // hand.
    for (int n = 1; n <= 3; ++n) ReadableDevice(kDisk + std::to_string(n));
  }
  // Returns void because the ASSERT macros return without a value. mknod fails on a path that
  // exists, so call it once for each node.
  static void ReadableDevice(const std::string& path) {
    // Character device 1,5 is the zero device on Linux: opening and reading it succeeds without a
    // real disk behind it.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 5)), 0) << path;
  }

  // Starts the driver with the scenarios in the pane (the fixture's unless
  // another is given).
  void Start(const std::string& scenarios, zqtest::DriverPane* pane = nullptr) {
    // PATH is read when Start is called, so a change made to it earlier in the test reaches the
    // driver. The -r option overrides the root drive, which makes the forms work on the image
    // instead of the disk the machine runs from.
    ASSERT_TRUE((pane != nullptr ? *pane : pane_)
                    .Start("ZQ_TEST_RECORDS=" + standins_->file("") + " PATH=" + std::string(getenv("PATH")),
                           "-c " + files_.dir().file("ccb.ini") + " -L " + files_.dir().file("ivelmor.log") +
                               " -z " + install_.zq().path() + " -r " + kDisk + " " + scenarios));
  }
  std::map<std::string, std::string> Results() const { return pane_.Results(); }
  // Sends to the fixture's own pane only; a test with a second pane calls KeyAt on that pane.
  bool KeyAt(const std::string& text, std::vector<std::string> keys) { return pane_.KeyAt(text, keys); }
  int End() { return pane_.End(); }
  bool Queued() const { return PathExists(standins_->file("zqr.args")); }
  // The recorded words begin with the program's own path, so it is put in front and tests list
  // only the arguments.
  std::vector<std::string> Zqr(std::vector<std::string> words) const {
    words.insert(words.begin(), standins_->zqr());
    return words;
  }

  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  // Filled in SetUp, after the guard. Declared after install_, whose directory it uses, so it is
  // destroyed first.
  std::unique_ptr<zqtest::LaunchStandIns> standins_;
  zqtest::DriverPane pane_;
  // Must stay below pane_: members are initialised in order of declaration, and this one binds to
  // a part of pane_.
  zqtest::TmuxScreen& tm_ = pane_.tm();
};

// Help that appears when Tab moves from the device to the backup number, and which Enter closes.
// Restore All shows the short form; the MBR and selected-partition restores show text containing
// kLongHelp.
constexpr char kShortHelp[] = "perform the restore. ";
constexpr char kLongHelp[] = "is not an entire-disk backup";
constexpr char kWarning[] = "This restore will overwrite all data on the selected partitions.";
constexpr char kContinue[] = "Do you wish to continue with the restore?";
// Follows the "Success!!" box of a restore. The backup forms word theirs differently, so their
// tests spell it out.
constexpr char kQueued[] = "Job is queued. Go to Real Time Task monitor to see the progress";

// Changes both fields and follows them into the command: the typed /dev/nst1 takes the place of
// /dev/st0, and 7 becomes "-zBACKUPNO=7".
TEST_F(FormScreens, RestoreAllAcceptedQueuesTheJob) {
  ThreePartitions();
  Start("restoreall");
  ASSERT_TRUE(tm_.WaitFor("Restore All Partitions"));
  std::string form = tm_.Text();
  for (const char* text : {"Client", "node1", "Server", "srv.example", "Server Backup Device", "/dev/st0",
                           "Backup Number", "Strike F6 to run restore"})
    EXPECT_NE(form.find(text), std::string::npos) << text << "\n" << form;
  // The device field has the focus: the first key replaces its value.
  ASSERT_TRUE(KeyAt("Server backup device where the backup is located",
                    {"/", "d", "e", "v", "/", "n", "s", "t", "1", "Tab"}));
  ASSERT_TRUE(KeyAt(kShortHelp, {"Enter"}));
  EXPECT_EQ(tm_.Text().find(kLongHelp), std::string::npos);
  ASSERT_TRUE(KeyAt("Backup Number", {"7", "F6"}));
  ASSERT_TRUE(KeyAt(kWarning, {"Enter"}));
  ASSERT_TRUE(KeyAt(kContinue, {"y"}));
  ASSERT_TRUE(KeyAt("Success!!", {"Enter"}));
  ASSERT_TRUE(KeyAt(kQueued, {"Enter"}));
  EXPECT_EQ(End(), 0);
  // A form left with Escape returns 739 too, so the proof that a job was queued is in the recorded
  // words below.
  EXPECT_EQ(Results()["restoreall"], "739");
  EXPECT_EQ(standins_->ZqrWords(),
            Zqr({"bfxV", "60", "/dev/nst1", "-zSERVER=srv.example", "-zSTATION=node1", "-zBACKUPNO=7"}));
}

// The question before a restore starts on NO, as every destructive question
// of the console does: F6 and Return queue nothing, also for the MBR
// restores, which show no warning first.
TEST_F(FormScreens, RestoreQuestionStartsOnNo) {
  ThreePartitions();
  Start("restoreall restorembr restoreembr");
  ASSERT_TRUE(KeyAt("Restore All Partitions", {"F6"}));
  ASSERT_TRUE(KeyAt(kWarning, {"Enter"}));
  ASSERT_TRUE(KeyAt(kContinue, {"Enter"}));
  // The same question comes up again in the next scenarios. Waiting for it to vanish keeps a later
  // KeyAt from matching the old one.
  ASSERT_TRUE(tm_.WaitForGone(kContinue)) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Restore MBR", {"F6"}));
  ASSERT_TRUE(KeyAt(kContinue, {"Enter"}));
  ASSERT_TRUE(tm_.WaitForGone(kContinue)) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Restore MBR and EMBR", {"F6"}));
  ASSERT_TRUE(KeyAt(kContinue, {"Enter"}));
  EXPECT_EQ(End(), 0);
  // One check covers all three restores, since any of them would have left the file.
  EXPECT_FALSE(Queued());
  EXPECT_FALSE(tm_.Text().find("Success!!") != std::string::npos);
}

// A backup device from the CCB that zqr would take as an option is refused
// by every form before anything runs; the file it names stays as it was.
TEST_F(FormScreens, OptionLikeDeviceFromTheCcbRefused) {
  ThreePartitions();
  const std::string victim = standins_->file("victim");
  ASSERT_TRUE(zqtest::WriteFile(victim, "untouched\n"));
  files_.SetCcb("[iVelmor]\nZqServer=srv.example\nTapeName=-zFILE=" + victim + "\n");
  Start("restoreall backup");
  ASSERT_TRUE(KeyAt("Restore All Partitions", {"F6"}));
  // Closing the refusal box ends the form, so the next scenario comes up without an Escape.
  ASSERT_TRUE(KeyAt("begins with \"-\":", {"Enter"}));
  ASSERT_TRUE(KeyAt("Bare Metal Backup", {"F6"}));
  ASSERT_TRUE(KeyAt("begins with \"-\":", {"Enter"}));
  EXPECT_EQ(End(), 0);
  EXPECT_FALSE(Queued());
  EXPECT_EQ(zqtest::ReadFile(victim), "untouched\n");
  EXPECT_NE(
      files_.Log().find("backup device \"-zFILE=" + victim + "\" begins with \"-\": refused, nothing run"),
      std::string::npos)
      << files_.Log();
}

// Leaves one form from its first field and the other after moving on to the backup number, so both
// ways out are covered.
TEST_F(FormScreens, LeavingWithEscapeQueuesNothing) {
  ThreePartitions();
  Start("restoreall restorembr");
  ASSERT_TRUE(KeyAt("Restore All Partitions", {"Escape"}));
  ASSERT_TRUE(KeyAt("Restore MBR", {"Tab"}));
  ASSERT_TRUE(KeyAt(kLongHelp, {"Enter"}));
  ASSERT_TRUE(KeyAt("Strike F6 to start restore", {"Escape"}));
  EXPECT_EQ(End(), 0);
  // The same value as after a queued restore; only the absence of the zqr record shows that
  // nothing was started.
  EXPECT_EQ(Results()["restorembr"], "739");
  EXPECT_FALSE(Queued());
}

TEST_F(FormScreens, SelectedPartitionsBecomeTheRestoreWords) {
  ThreePartitions();
  // The first run marks entry 2 and leaves; the second starts with "None",
  // marks entries 1 and 3 and runs.
  Start("restoresel restoresel");
  ASSERT_TRUE(KeyAt("Restore Selected Partition", {"Tab"}));
  ASSERT_TRUE(KeyAt(kLongHelp, {"Enter", "Tab"}));
  ASSERT_TRUE(KeyAt("Partitions to be included for the bare metal restore.", {"Enter"}));
  // The list opens on entry 1, so one Down reaches entry 2, and Space marks it.
  ASSERT_TRUE(KeyAt("Include Partitions", {"Down", "Space"}));
  ASSERT_TRUE(KeyAt("[x] /dev/Partition-2-Linux", {"Enter"}));
  ASSERT_TRUE(KeyAt("Partition 2", {"Escape"}));

  // Both runs show the same title. "None" tells them apart, because the first form's field reads
  // "Partition 2" by now.
  ASSERT_TRUE(tm_.WaitFor("None"));
  ASSERT_TRUE(KeyAt("Restore Selected Partition", {"Tab"}));
  ASSERT_TRUE(KeyAt(kLongHelp, {"Enter", "Tab"}));
  ASSERT_TRUE(KeyAt("Partitions to be included for the bare metal restore.", {"Enter"}));
  ASSERT_TRUE(KeyAt("Include Partitions", {"Space"}));
  EXPECT_TRUE(tm_.WaitFor("Include Partition 1"));
  // Entry 1 is still current after being marked, so two Downs lead to entry 3.
  ASSERT_TRUE(KeyAt("[x] /dev/Partition-1-Linux", {"Down", "Down", "Space"}));
  ASSERT_TRUE(KeyAt("[x] /dev/Partition-3-Linux", {"Enter"}));
  ASSERT_TRUE(KeyAt("Partition 1 Partition 3", {"F6"}));
  ASSERT_TRUE(KeyAt(kWarning, {"Enter"}));
  ASSERT_TRUE(KeyAt(kContinue, {"y"}));
  ASSERT_TRUE(KeyAt("Success!!", {"Enter"}));
  ASSERT_TRUE(KeyAt(kQueued, {"Enter"}));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["include_text"], "Partition 1 Partition 3");
  // Each name is preceded by a blank, hence the leading one. In the command the names become
  // separate words at the end.
  EXPECT_EQ(Results()["partitions"], " /dev/Partition-1-Linux /dev/Partition-3-Linux");
  // Device and backup number were left alone, so the CCB's /dev/st0 and the default Last_Glidepath
  // go out.
  EXPECT_EQ(standins_->ZqrWords(),
            Zqr({"bfxV", "60", "/dev/st0", "-zSERVER=srv.example", "-zSTATION=node1",
                 "-zBACKUPNO=Last_Glidepath", "/dev/Partition-1-Linux", "/dev/Partition-3-Linux"}));
}

// Enter without a mark closes the list and leaves the field at "None", which stands for an empty
// partition list in the request.
TEST_F(FormScreens, NothingMarkedShowsNone) {
  ThreePartitions();
  Start("restoresel");
  ASSERT_TRUE(KeyAt("Restore Selected Partition", {"Tab"}));
  ASSERT_TRUE(KeyAt(kLongHelp, {"Enter", "Tab"}));
  ASSERT_TRUE(KeyAt("Partitions to be included for the bare metal restore.", {"Enter"}));
  ASSERT_TRUE(KeyAt("Include Partitions", {"Enter"}));
  // The list has to be gone before Escape is sent, so that the key reaches the form and not the
  // list.
  ASSERT_TRUE(tm_.WaitForGone("Include Partitions"));
  ASSERT_TRUE(KeyAt("None", {"Escape"}));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["include_text"], "None");
  EXPECT_EQ(Results()["partitions"], "");
  EXPECT_FALSE(Queued());
}

TEST_F(FormScreens, BackupFormWithExclusionAndComment) {
  ThreePartitions();
  Start("backup");
  ASSERT_TRUE(tm_.WaitFor("Bare Metal Backup"));
  std::string form = tm_.Text();
  for (const char* text :
       {"Verify the backup?", "Exclude Partitions", "Comment", "Strike F6 to start backup", "None"})
    EXPECT_NE(form.find(text), std::string::npos) << text << "\n" << form;
  ASSERT_TRUE(KeyAt("Server backup device where the backup is located", {"Tab"}));
  ASSERT_TRUE(KeyAt("Perform a verify after the backup completes.", {"Tab"}));
  ASSERT_TRUE(KeyAt("Partitions to be excluded from the bare metal backup.", {"Space"}));
  ASSERT_TRUE(KeyAt("Exclude Partitions", {"Down", "Space"}));
  ASSERT_TRUE(KeyAt("[x] /dev/Partition-2-Linux", {"Enter"}));
  ASSERT_TRUE(KeyAt("Partition 2", {"Tab"}));
  // A comment with characters a shell would interpret.
  ASSERT_TRUE(KeyAt("Enter the specific comment for the backup.", {"a", "\"", "$", "`", "b", "F6"}));
  ASSERT_TRUE(KeyAt("Success!!", {"Enter"}));
  ASSERT_TRUE(KeyAt("Backup is queued. Go to Real Time Task monitor to see the progress", {"Enter"}));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["exclude_text"], "Partition 2");
  // Excluding works by leaving out: of partitions 1, 2 and 3 the image list names 1 and 3, after
  // the MasterBoot entry. The verify field was only passed over, so "-zVERIFY=2" is its default.
  std::vector<std::string> want = Zqr(
      {"cVbf", "60", "/dev/st0", "-zSTATION=node1", "-zSERVER=srv.example", "-zVERIFY=2", "-zCOMMENT=a\"$`b",
       "-zIMAGE=/dev/MasterBoot#8,/dev/Partition-1-Linux,/dev/Partition-3-Linux", "/etc/ExtendedBootInfo",
       "/etc/GRUB2Bootloader", "/etc/ExtendedBoot.tsr", "/etc/ExtendedBoot.rpt"});
  EXPECT_EQ(standins_->ZqrWords(), want) << files_.Log();
}

// F1 shows the help topic of the current field from the installation's
// help file; a field without one says so.
TEST_F(FormScreens, HelpKeyShowsTheFieldsTopic) {
  ThreePartitions();
  // The installation may have made the directory already, so EEXIST is accepted.
  ASSERT_TRUE(mkdir(install_.zq().sub("info.dir").c_str(), 0755) == 0 || errno == EEXIST);
  // The wanted topic sits between two others to check both of its ends. "@Backup" is also the
  // beginning of "@BackupSpecialExclusions", so a lookup that compared only the beginning would
  // show the wrong text.
  ASSERT_TRUE(
      zqtest::WriteFile(install_.zq().sub("info.dir/dorvix_help.txt"),
                        "@Backup\nNot this topic.\n@BackupSpecialExclusions\n"
                        "Partitions left out of the image\nare not restored either.\n@Restore\nNor this.\n"));
  Start("backup");
  ASSERT_TRUE(KeyAt("Server backup device where the backup is located", {"F1"}));
  ASSERT_TRUE(KeyAt("Sorry, No help is available on this item", {"Enter"}));
  ASSERT_TRUE(tm_.WaitForGone("Sorry, No help")) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Server backup device where the backup is located", {"Tab"}));
  ASSERT_TRUE(KeyAt("Perform a verify after the backup completes.", {"Tab"}));
  ASSERT_TRUE(KeyAt("Partitions to be excluded from the bare metal backup.", {"F1"}));
  ASSERT_TRUE(tm_.WaitFor("Partitions left out of the image")) << tm_.last_screen();
  std::string help = tm_.Text();
  EXPECT_NE(help.find("Help Box"), std::string::npos) << help;
  EXPECT_NE(help.find("are not restored either."), std::string::npos) << help;
  EXPECT_EQ(help.find("Not this topic."), std::string::npos) << help;
  EXPECT_EQ(help.find("Nor this."), std::string::npos) << help;
  // F1 also closes the help box, and the form beneath takes keys again.
  ASSERT_TRUE(KeyAt("Partitions left out of the image", {"F1"}));
  ASSERT_TRUE(tm_.WaitForGone("Partitions left out of the image")) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Bare Metal Backup", {"Escape"}));
  EXPECT_EQ(End(), 0);
  EXPECT_FALSE(Queued());
}

// The entire-disk backup runs the hard-disk test on the root disk first: a
// failing test ends it with its box, a passing one goes on to the image
// backup of the whole disk.
TEST_F(FormScreens, EntireDiskBackupAfterTheHardDiskTest) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n"));
  const std::string seen = standins_->file("test_hd.seen");
  // The script appends its argument, so the file gains one line per run and shows both how often
  // the test ran and on which disk.
  install_.zq().AddBinScript("test_hd.sh", "echo \"$1\" >> " + seen + "\nexit 1\n");
  Start("entiredisk");
  ASSERT_TRUE(KeyAt("Zoradevav hard disk test failed!!!", {"Enter"}));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Results()["entiredisk"], "-1");
  EXPECT_FALSE(Queued());
  EXPECT_EQ(zqtest::ReadFile(seen), std::string(kDisk) + "\n");

  install_.zq().AddBinScript("test_hd.sh", "echo \"$1\" >> " + seen + "\nexit 0\n");
  // The first driver has exited, so the second run gets a pane with its own results file. The zqr
  // records are shared, which is why Queued() is checked before this run.
  zqtest::DriverPane second;
  Start("entiredisk", &second);
  ASSERT_TRUE(second.KeyAt("Select the root disk that you would like to backup", {"Enter"}));
  ASSERT_TRUE(second.KeyAt("Enter the disk to backup: ", {"Enter"}));
  ASSERT_TRUE(second.KeyAt("You are performing a baremetal backup(image backup) of the entire", {"Enter"}));
  ASSERT_TRUE(second.KeyAt("Are you sure you want to continue?", {"y"}));
  ASSERT_TRUE(second.KeyAt("Success!!", {"Enter"}));
  ASSERT_TRUE(second.KeyAt("Backup is queued. Go to Real Time Task monitor to see the progress", {"Enter"}));
  EXPECT_EQ(second.End(), 0) << second.tm().last_screen();
  EXPECT_EQ(second.Results()["entiredisk"], "739") << second.ResultsText();
  // Two lines, one from the failing run and one from the passing run.
  EXPECT_EQ(zqtest::ReadFile(seen), std::string(kDisk) + "\n" + kDisk + "\n");
  // The image is the whole disk rather than a list of partitions, and /dev/null stands where the
  // partition backup names its files.
  EXPECT_EQ(standins_->ZqrWords(), Zqr({"cVbf", "60", "/dev/st0", "-zSTATION=node1", "-zSERVER=srv.example",
                                        "-zIMAGE=/dev/sdz", "-zVERIFY=2", "/dev/null"}))
      << files_.Log();
}

TEST_F(FormScreens, DynamicDiskRefusesBackupAndSelectiveRestore) {
  // The partition of type 42 is what differs from the disk the entire-disk test accepts, and it
  // makes the console treat this one as dynamic.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,2M,42\n"));
  // The two refused scenarios come first; each ends when its box is closed, which lets the run go
  // on to the allowed one.
  Start("backup restoresel restoreall");
  ASSERT_TRUE(KeyAt("Your current root drive /dev/sdz is a dynamic disk!", {"Enter"}));
  ASSERT_TRUE(KeyAt("The root drive selected (/dev/sdz) is a dynamic disk.", {"Enter"}));
  // Restore All is allowed.
  ASSERT_TRUE(KeyAt("Restore All Partitions", {"Escape"}));
  EXPECT_EQ(End(), 0);
  EXPECT_FALSE(Queued());
}

// Seventeen is the smallest count above the limit of 16, so this checks the boundary itself.
TEST_F(FormScreens, SeventeenPartitionsRefusedByTheBackupForm) {
  std::string args;
  for (int n = 1; n <= 17; n++) args += " -n " + std::to_string(n) + ":0:+64K";
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, args)) << "sgdisk (package gdisk) is needed";
  // All the nodes exist, so the refusal comes from the count and not from a missing partition
  // device.
  for (int n = 1; n <= 17; n++) ReadableDevice(kDisk + std::to_string(n));
  Start("backup");
  ASSERT_TRUE(KeyAt("Specified disk has more than 16 partitions and is not supported", {"Enter"}));
  EXPECT_EQ(End(), 0);
  EXPECT_FALSE(tm_.Text().find("Bare Metal Backup") != std::string::npos && Results().count("backup") == 0);
  EXPECT_FALSE(Queued());
}

}  // namespace

namespace {

// Runs the form twice in one driver: Escape must leave the settings alone, then F6 must write the
// new server address and keep the other entries.
TEST_F(FormScreens, ChangedSettingsAreWrittenToTheCcb) {
  zqtest::FakeTools tools;
  tools.RecordQuietNetworkTools();
  files_.SetCcb(
      "[iVelmor]\nZqServer=srv.example\nZqServerIP=10.0.0.5\nHostIp=10.0.0.9\nNetmask=255.255.255.0\n"
      "GatewayIp=10.0.0.1\n");
  // Left with Escape: nothing changes.
  Start("settings settings");
  ASSERT_TRUE(tm_.WaitFor("Change Client/Server Settings"));
  std::string form = tm_.Text();
  for (const char* text :
       {"10.0.0.5", "10.0.0.9", "255.255.255.0", "10.0.0.1", "Advanced Network Configuration ->",
        "Is the server behind a firewall?", "Strike F6 to accept settings"})
    EXPECT_NE(form.find(text), std::string::npos) << text << "\n" << form;
  ASSERT_TRUE(KeyAt("Change IP address of server", {"Escape"}));
  // Accepted with a new server address.
  ASSERT_TRUE(KeyAt("Change IP address of server", {"1", "0", ".", "1", ".", "2", ".", "3", "F6"}));
  ASSERT_TRUE(KeyAt("Success!!", {"Enter"}));
  EXPECT_EQ(End(), 0);
  // Both runs write a "settings" line, but the map holds one value per name, here the later 0. The
  // earlier -1 is therefore looked for in the raw text.
  std::string results = pane_.ResultsText();
  EXPECT_NE(results.find("settings=-1\n"), std::string::npos) << results;
  EXPECT_EQ(Results()["settings"], "0");
  std::string ccb = zqtest::ReadFile(files_.dir().file("ccb.ini"));
  EXPECT_NE(ccb.find("ZqServerIP=10.1.2.3"), std::string::npos) << ccb;
  // The old address must be gone, not merely followed by a second entry, while HostIp, which was
  // not edited, must survive the rewrite.
  EXPECT_EQ(ccb.find("10.0.0.5"), std::string::npos) << ccb;
  EXPECT_NE(ccb.find("HostIp=10.0.0.9"), std::string::npos) << ccb;
}

}  // namespace
