// The console log, the root disk's path and the exclusion rules of the
// boot-layout nodes.
#include "console/app/console_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/root_drive.h"
#include "tests/console/app/console_fixture.h"
#include "tests/support/planted.h"

namespace {

// Level 1 lets levels 0 and 1 through and drops 2. The errno variant ends its line itself, unlike
// console_log, and puts "ERROR" in place of a null text.
TEST(ConsoleLog, LevelTagAndNoAddedNewline) {
  zqtest::ConsoleFiles console(1);
  console_log(0, "first %d", 1);
  console_log(1, " and second\n");
  console_log(2, "dropped: level above the log level\n");
  g_log_tag = "do_backup";
  errno = ENOENT;
  console_log_errno("open");
  // The call must leave errno alone: the next one logs the same ENOENT without its being set
  // again.
  EXPECT_EQ(errno, ENOENT);
  console_log_errno(nullptr);
  g_log_tag = "none";
  std::string log = console.Log();
  // "HH:MM:SS tag: message" with the message as it was formatted.
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    size_t nl = log.find('\n', at);
    lines.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << log;
  // Messages without a newline end up on one line, each behind its stamp.
  ASSERT_EQ(lines[0].size(), 48u) << lines[0];
  // The first message takes 22 characters, 8 for the time and 14 for " none: first 1". The second
  // stamp therefore starts at 22, its first colon is at 24 and its tag at 30; 26 more characters
  // make up the 48.
  EXPECT_EQ(lines[0].substr(8, 14), " none: first 1");
  EXPECT_EQ(lines[0].substr(30), " none:  and second");
  EXPECT_EQ(lines[0][2], ':');
  EXPECT_EQ(lines[0][5], ':');
  EXPECT_EQ(lines[0][24], ':');
  EXPECT_EQ(lines[1].substr(8), " do_backup: open: No such file or directory");
  EXPECT_EQ(lines[2].substr(8), " do_backup: ERROR: No such file or directory");
}

// The log's name is fixed, in a folder the console may have found writable
// by others: a link, a FIFO or a hard link planted there is never written
// through (the message is lost), and a new log is never writable by others
// under the console's umask 0.
TEST(ConsoleLog, NeverWrittenThroughWhatWasPlanted) {
  zqtest::ConsoleFiles console(0);
  for (zqtest::Planted kind : zqtest::kThroughPlants) {
    SCOPED_TRACE(zqtest::PlantedName(kind));
    // Puts the planted entry at the log's own path, aimed at the victim file, so anything written
    // through it can be read back from the trap.
    zqtest::Trap trap(kind, g_console_log_path, console.dir().file("victim"));
    console_log(0, "must not go through\n");
    EXPECT_EQ(trap.WrittenThrough(), "");
  }
  // Clears the path so that the next message has to create the log, which is what the mode check
  // needs.
  unlink(g_console_log_path);
  // With no umask bits to help, the 0644 found below can only come from the mode the log is
  // created with. The old mask is put back right after the call.
  const mode_t mask = umask(0);
  console_log(0, "first\n");
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(g_console_log_path, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  console_log(0, "second\n");
  // The time differs from run to run, so only the length is compared: 21 + 22 = 43 characters,
  // which also shows that the second message was appended.
  EXPECT_EQ(console.Log().size(), strlen("HH:MM:SS none: first\n") + strlen("HH:MM:SS none: second\n"));
}

TEST(ConsoleLog, UnopenableLogLosesTheMessageQuietly) {
  zqtest::ConsoleFiles console(0);
  g_console_log_path = "/nonexistent-dir/ivelmor.log";
  // Deliberately not ENOENT, the error that opening a file in a missing folder gives. Finding
  // EBADF afterwards proves that errno was restored.
  errno = EBADF;
  console_log(0, "lost\n");
  EXPECT_EQ(errno, EBADF);
}

// Covers the order of the sources: a disk chosen in this run wins, then SetRootDrive from the CCB
// section named by client_section, then the _DiskCfg token. With none of them the path is empty,
// not null. A _DiskCfg value that is no known token, such as "/dev/vdb", is returned as it stands.
TEST(RootDrivePath, RunChoiceThenCcb) {
  zqtest::ConsoleFiles console;
  EXPECT_STREQ(root_drive_path(), "");
  struct Case {
    const char* disk_cfg;
    const char* path;
  };
  const Case cases[] = {
      {"HDA_DISK", "/dev/hda"}, {"HDB_DISK", "/dev/hdb"}, {"HDC_DISK", "/dev/hdc"},
      {"HDD_DISK", "/dev/hdd"}, {"SDA_DISK", "/dev/sda"}, {"SDB_DISK", "/dev/sdb"},
      {"SDC_DISK", "/dev/sdc"}, {"IDA_DISK", "/dev/ida/c0d0"}, {"CCISS_DISK", "/dev/cciss/c0d0"},
      {"/dev/vdb", "/dev/vdb"},
  };
  for (const Case& c : cases) {
    console.SetCcb(std::string("[iVelmor]\n_DiskCfg=") + c.disk_cfg + "\n");
    EXPECT_STREQ(root_drive_path(), c.path) << c.disk_cfg;
  }
  console.SetCcb("[iVelmor]\n_DiskCfg=SDA_DISK\nSetRootDrive=/dev/sdb\n[other]\nSetRootDrive=/dev/sdc\n");
  EXPECT_STREQ(root_drive_path(), "/dev/sdb");
  snprintf(client_section, sizeof client_section, "other");
  EXPECT_STREQ(root_drive_path(), "/dev/sdc");
  // The run's choice is held to 127 characters, so 200 come back cut rather than refused.
  zqtest::ConsoleFiles::SetRootDisk(std::string(200, 'x'));
  EXPECT_EQ(std::string(root_drive_path()), std::string(127, 'x'));
  zqtest::ConsoleFiles::SetRootDisk("/dev/nvme0n1");
  EXPECT_STREQ(root_drive_path(), "/dev/nvme0n1");
}

// The array controllers' names end in a digit, so a "p" separates the partition number: c0d0 and 5
// give "c0d0p5", while sdb and 1 give "sdb1".
TEST(PartitionDevicePath, PFormForArrayControllers) {
  zqtest::ConsoleFiles console;
  console.SetCcb("[iVelmor]\n_DiskCfg=CCISS_DISK\n");
  EXPECT_EQ(PartitionDevicePath(5), "/dev/cciss/c0d0p5");
  console.SetCcb("[iVelmor]\n_DiskCfg=IDA_DISK\n");
  EXPECT_EQ(PartitionDevicePath(12), "/dev/ida/c0d0p12");
  console.SetCcb("[iVelmor]\n_DiskCfg=SDB_DISK\n");
  EXPECT_EQ(PartitionDevicePath(1), "/dev/sdb1");
  zqtest::ConsoleFiles::SetRootDisk("/dev/sdz");
  EXPECT_EQ(PartitionDevicePath(16), "/dev/sdz16");
  EXPECT_EQ(PartitionNodePath(16, "Linux_native"), "/dev/Partition-16-Linux_native");
}

// The list is a null-ended array that does not exist until something is excluded, so both cases
// are tested before reading an entry.
std::vector<std::string> Excluded() {
  std::vector<std::string> out;
  for (int i = 0; g_excluded_nodes != nullptr && g_excluded_nodes[i] != nullptr; i++)
    out.emplace_back(static_cast<const char*>(g_excluded_nodes[i]));
  return out;
}

// The exclusion list and the two extended-partition values are globals. They are reset before each
// test as well as after, so nothing left by other tests can count.
class Exclusions : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    FreeBootNodeLists();
    g_extended_partno = 0;
    g_extended_excluded = 0;
  }
  zqtest::ConsoleFiles console_;
};

TEST_F(Exclusions, PathsAndPrefixes) {
  EXPECT_EQ(is_partition_excluded(2), 0);  // no list yet
  exclude_node_path("/dev/Partition-2-Linux_swap");
  exclude_node_path("/dev/Partition-2-Linux_swap");
  EXPECT_EQ(Excluded(), std::vector<std::string>{"/dev/Partition-2-Linux_swap"});
  EXPECT_EQ(is_partition_excluded(2), 1);
  // Excluding by number stores the prefix "/dev/Partition-5-" instead of a full name. Its closing
  // dash is what keeps partition 1 from matching 11 and 15.
  exclude_partition(5);
  exclude_partition(5);
  // Every type name of partition 5 is covered; 1 does not cover 11 or 15.
  exclude_node_path("/dev/Partition-5-NTFS");
  exclude_node_path("/dev/Partition-5-Linux_native");
  exclude_partition(1);
  EXPECT_EQ(Excluded(),
            (std::vector<std::string>{"/dev/Partition-2-Linux_swap", "/dev/Partition-5-", "/dev/Partition-1-"}));
  EXPECT_EQ(is_partition_excluded(5), 1);
  EXPECT_EQ(is_partition_excluded(1), 1);
  EXPECT_EQ(is_partition_excluded(11), 0);
  EXPECT_EQ(is_partition_excluded(15), 0);
  EXPECT_EQ(console_.Log().find("MasterBoot"), std::string::npos);
  // Number 0 stands for the master boot record. Excluding it again by path adds no second entry
  // but logs the warning again, hence four entries and two warnings.
  exclude_partition(0);
  exclude_node_path("/dev/MasterBoot");
  EXPECT_EQ(Excluded().back(), "/dev/MasterBoot");
  EXPECT_EQ(Excluded().size(), 4u);
  EXPECT_EQ(is_partition_excluded(0), 1);
  std::string log = console_.Log();
  size_t first = log.find("Restore may not work if MasterBoot is excluded!!\n");
  // Must be an ASSERT: with npos, first + 1 would wrap to 0 and the next search would start from
  // the beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Restore may not work if MasterBoot is excluded!!\n", first + 1), std::string::npos);
}

TEST_F(Exclusions, LogicalsFollowTheirExtendedPartition) {
  exclude_partition(0);
  // 0 means that there is no extended partition. It must not be taken for the excluded master boot
  // record, which has the same number.
  set_extended_partition(0);
  EXPECT_EQ(g_extended_excluded, 0);  // no extended partition, whatever is excluded
  set_extended_partition(3);
  EXPECT_EQ(g_extended_partno, 3);
  EXPECT_EQ(g_extended_excluded, 0);
  EXPECT_EQ(is_partition_excluded(6), 0);
  exclude_partition(3);
  // The flag is worked out from the exclusion list during this call, so the test repeats it after
  // excluding partition 3.
  set_extended_partition(3);
  EXPECT_EQ(g_extended_excluded, 1);
  EXPECT_EQ(is_partition_excluded(6), 1);
  EXPECT_EQ(is_partition_excluded(4), 0);  // a primary is not a logical
  // Asking about partition 6 also put it on the list, so the query has a side effect. Partition 4,
  // a primary, was not added.
  EXPECT_EQ(Excluded(), (std::vector<std::string>{"/dev/MasterBoot", "/dev/Partition-3-", "/dev/Partition-6-"}));
}

// Success is one full block of 4096 bytes, whatever the file's size: 5000 bytes give 4096, and
// 4095 fail. A node that fails, by a short read or a failed open, is also put on the exclusion
// list.
TEST_F(Exclusions, ValidateNodeReadsAWholeBlock) {
  std::string good = console_.dir().file("good");
  std::string short_file = console_.dir().file("short");
  ASSERT_TRUE(zqtest::WriteFile(good, std::string(5000, 'g')));
  ASSERT_TRUE(zqtest::WriteFile(short_file, std::string(4095, 's')));
  EXPECT_EQ(validate_node(good.c_str()), 4096);
  EXPECT_EQ(validate_node(short_file.c_str()), -1);
  EXPECT_EQ(validate_node(console_.dir().file("missing").c_str()), -1);
  EXPECT_EQ(Excluded(), (std::vector<std::string>{short_file, console_.dir().file("missing")}));
  std::string log = console_.Log();
  EXPECT_NE(log.find("Excluding " + short_file + " because could not validate node.\n"), std::string::npos);
  EXPECT_NE(log.find("Could not open device " + console_.dir().file("missing") + ": Errno(2)\n"),
            std::string::npos);
  EXPECT_NE(log.find("because could not open node.\n"), std::string::npos);
}

}  // namespace
