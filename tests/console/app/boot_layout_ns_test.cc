// zq-test-nsrun
// Save and restore of the root disk's boot layout on image files made by
// sfdisk and sgdisk, with /etc, /dev and the sysfs block directories
// private to the test (testing/nsrun).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/app/boot_nodes.h"
#include "console/app/boot_record.h"
#include "console/app/boot_report.h"
#include "console/app/gpt_table.h"
#include "console/app/grub2_area.h"
#include "runtime/crc32.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadBytesAt;
using zqtest::ReadFile;

constexpr char kDisk[] = "/dev/sdz";
const std::string kRule(75, '-');

// Copies the entries up to the null terminator, so the result stays valid after FreeBootNodeLists.
// A null list gives an empty vector, the same as a list without entries.
std::vector<std::string> List(APLIST list) {
  std::vector<std::string> out;
  for (int i = 0; list != nullptr && list[i] != nullptr; i++) out.emplace_back(static_cast<const char*>(list[i]));
  return out;
}

// Opening for both input and output keeps the existing contents; output alone would truncate the
// image. The file must already exist, as this mode does not create it.
void Patch(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file and an empty one both give 0, so a check for 0 does not tell them apart.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A character node standing in for a partition device that can be read
// (the zero device).
void ReadableDevice(const std::string& path) {
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 5)), 0) << path;
}

// The exit status is dropped on purpose of the callers' comparisons: they look only at the text,
// even where the command is expected to fail on a wiped disk.
std::string Shell(const std::string& command) {
  std::string out;
  zqtest::RunShell(command, &out);
  return out;
}

// The code under test keeps its streams, node lists and extended-partition state in globals, so
// the fixture clears them on both sides of each test. Tests save a layout, damage or replace the
// image, restore, and compare bytes.
class BootLayout : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({kBootInfoPath, kGrub2AreaPath, kTsrPath, kRptPath}));
    // The tests compare node permissions exactly. A mask of 022 would turn a node made with 0660
    // into 0640.
    umask(0);  // as the console runs
    Reset();
    zqtest::ConsoleFiles::SetRootDisk(kDisk);
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    g_tsr_file.reset();
    g_rpt_file.reset();
    FreeBootNodeLists();
    g_extended_partno = 0;
    g_extended_excluded = 0;
  }
  // Opening the stream is optional: tests that skip this call still save a layout, and simply get
  // no technical report text.
  static void OpenTsr() { g_tsr_file.reset(fopen(kTsrPath, "w")); }
  // write_boot_report into "/etc/ExtendedBoot.rpt"; its text, or "failed".
  static std::string Report() {
    g_rpt_file.reset(fopen(kRptPath, "w"));
    int rc = write_boot_report();
    // Closing the stream flushes it, so the file has to be closed before it is read back. It also
    // leaves the global null, which a later test relies on to check the call without a stream.
    g_rpt_file.reset();
    return rc == 0 ? ReadFile(kRptPath) : "failed";
  }
  // The report's head for an image file (no geometry, no identity).
  static std::string ReportHead() {
    return "Default Units = 512 bytes per Sector\n\n" + kRule + "\n" + kRule +
           "\nDevice       Boot       Start         End   Megabytes   ID  System\n" + kRule + "\n";
  }
  static std::string CloseTsr() {
    g_tsr_file.reset();
    return ReadFile(kTsrPath);
  }
  // A copy of the disk image, for comparison after a restore.
  std::string Snapshot(const std::string& name) {
    std::string copy = console_.dir().file(name);
    // EXPECT is used because ASSERT cannot return from a function that has a result. The copy
    // stays sparse, so large empty images cost little space.
    EXPECT_EQ(zqtest::RunShell(std::string("cp --sparse=always ") + kDisk + " " + copy), 0);
    return copy;
  }
  // cmp also fails on a difference in length, so a match means that every byte of the image and
  // its size are unchanged.
  static bool SameAs(const std::string& copy) {
    return zqtest::RunShell(std::string("cmp -s ") + kDisk + " " + copy) == 0;
  }

  zqtest::ConsoleFiles console_;
};

// ---- MBR form -------------------------------------------------------------

TEST_F(BootLayout, MbrWithoutExtendedPartition) {
  // The partitions begin at sector 2048 and are 4096 sectors each, so the second begins at 6144.
  // Leaving out one device shows that a failed node lowers the result to -1 while the rest of the
  // layout is still saved.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83,*\n,2M,82\n"));
  ReadableDevice("/dev/sdz1");  // /dev/sdz2 is missing
  OpenTsr();
  EXPECT_EQ(save_boot_layout(0), -1);
  EXPECT_EQ(g_extended_partno, 0);

  // One 4096-byte header block and one block for the MBR; without an extended partition no more
  // follow.
  EXPECT_EQ(FileSize(kBootInfoPath), 2u * 4096);
  std::string header = ReadBytesAt(kBootInfoPath, 0, 4096);
  // The header is the version padded with zeros to 10 bytes, then the block size as text, then
  // zeros. The literal is split because "\0" directly followed by "4096" would be read as the
  // octal escape \040, a space.
  EXPECT_EQ(header, std::string("1.0.0\0\0\0\0\0" "4096", 14) + std::string(4096 - 14, '\0'));
  EXPECT_EQ(ReadBytesAt(kBootInfoPath, 4096, 4096), ReadBytesAt(kDisk, 0, 4096));

  EXPECT_EQ(List(g_boot_nodes), (std::vector<std::string>{"/dev/MasterBoot", "/dev/Partition-1-Linux_native"}));
  EXPECT_EQ(List(g_boot_node_sizes), (std::vector<std::string>{"8.0K", "2.00MB"}));
  // The image file's MasterBoot node is a copy of its type: an empty file
  // that the validation after the save excludes.
  EXPECT_EQ(List(g_excluded_nodes),
            (std::vector<std::string>{"/dev/Partition-2-Linux_swap", "/dev/MasterBoot"}));
  struct stat st;
  ASSERT_EQ(stat("/dev/Partition-1-Linux_native", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 5));
  // The new node takes over the type, numbers and permissions of the partition device it stands
  // for.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_NE(lstat("/dev/Partition-2-Linux_swap", &st), 0);

  // The area is 2040 sectors of 512 bytes, 1044480 in all, behind a 4096-byte head of zeros. It
  // ends before sector 2048, where the first partition begins.
  EXPECT_EQ(FileSize(kGrub2AreaPath), 4096u + 1044480);
  EXPECT_EQ(ReadBytesAt(kGrub2AreaPath, 4096, 1044480), ReadBytesAt(kDisk, 0, 1044480));
  EXPECT_EQ(ReadBytesAt(kGrub2AreaPath, 0, 4096), std::string(4096, '\0'));

  // The technical report prints all four slots of the table, used or not, under number 0 for the
  // MBR itself.
  EXPECT_EQ(CloseTsr(), "EMBR #0\n" + kRule +
                            "\n"
                            "Device       Boot       Start      Blocks   ID  System\n"
                            "            Extended Master Boot Record\n" +
                            kRule +
                            "\n"
                            "/dev/sdz1      *         2048        4096   83  Linux_native\n"
                            "/dev/sdz2                6144        4096   82  Linux_swap\n"
                            "INVALID_ENTRY               0           0    0  Empty\n"
                            "INVALID_ENTRY               0           0    0  Empty\n" +
                            kRule + "\n");
  std::string log = console_.Log();
  for (const char* line : {"Continuing with MBR\n", "Could not stat device /dev/sdz2: Errno(2)\n",
                           "Excluding /dev/Partition-2-Linux_swap because could not create node.\n",
                           "Could not create primary nodes!!\n", "Can not validate node /dev/MasterBoot\n",
                           "/dev/MasterBoot - will be add to the exclusion list!\n", "GRUB2 Boot Size - 1044480\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(BootLayout, EmptySlotsInTheReports) {
  // The devices are named explicitly so that slot 2 stays empty between two used ones. Node names
  // must follow the slot number, giving Partition-3 and not Partition-2 for the second partition.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(
      kDisk, 16, "/dev/sdz1 : start=2048, size=2048, type=83\n/dev/sdz3 : start=8192, size=4096, type=7\n"));
  ReadableDevice("/dev/sdz1");
  ReadableDevice("/dev/sdz3");
  OpenTsr();
  EXPECT_EQ(save_boot_layout(0), 0);
  EXPECT_EQ(List(g_boot_nodes), (std::vector<std::string>{"/dev/MasterBoot", "/dev/Partition-1-Linux_native",
                                                          "/dev/Partition-3-NTFS"}));
  std::string tsr = CloseTsr();
  EXPECT_NE(tsr.find("/dev/sdz1                2048        2048   83  Linux_native\n"
                     "INVALID_ENTRY               0           0    0  Empty\n"
                     "/dev/sdz3                8192        4096    7  NTFS\n"
                     "INVALID_ENTRY               0           0    0  Empty\n"),
            std::string::npos)
      << tsr;

  // Unlike the technical report, this one leaves out empty slots and gives an inclusive end: 2048
  // + 2048 - 1 = 4095, and 8192 + 4096 - 1 = 12287.
  EXPECT_EQ(Report(), ReportHead() +
                          "/dev/sdz1                2048        4095           1   83  Linux_native   \n"
                          "/dev/sdz3                8192       12287           2    7  NTFS           \n" +
                          kRule + "\n" + kRule + "\n\n");
  EXPECT_NE(console_.Log().find("Failed to get disk geometry!\n"), std::string::npos);
  // Without an open report stream nothing is written.
  EXPECT_EQ(write_boot_report(), -1);
}

TEST_F(BootLayout, ExtendedChainSavedBlockByBlock) {
  // Three primaries, an extended partition in slot 4 and three logicals. The primaries fill
  // sectors 2048 to 14335, so the extended partition and its first EBR begin at 14336.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 32, ",2M,83\n,2M,82\n,2M,83\n,,5\n,1M,83\n,2M,83\n,1M,82\n"));
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(kDisk);
  ASSERT_EQ(dumped.size(), 7u);
  for (int n = 1; n <= 7; n++) ReadableDevice("/dev/sdz" + std::to_string(n));
  OpenTsr();
  EXPECT_EQ(save_boot_layout(0), 0);
  EXPECT_EQ(g_extended_partno, 4);
  EXPECT_EQ(g_extended_excluded, 0);
  // Header, MBR and one block for each of the three EBRs.
  EXPECT_EQ(FileSize(kBootInfoPath), 5u * 4096);
  // Block n - 3 holds the EBR of logical n: its entry 0 puts the partition
  // where sfdisk says it is, and it equals the disk's 4096 bytes there.
  for (int n = 5; n <= 7; n++) {
    SCOPED_TRACE(n);
    std::string block = ReadBytesAt(kBootInfoPath, (n - 3) * 4096u, 4096);
    MbrEntry e = MbrEntryAt(reinterpret_cast<const uint8_t*>(block.data()), 0);
    // An EBR's first entry counts from the EBR itself, so subtracting it from the absolute start
    // gives the EBR's own sector. For logical 5 that is 16384 - 2048 = 14336.
    uint64_t ebr = dumped[n - 1].start - e.Start();
    EXPECT_EQ(e.Count(), dumped[n - 1].size);
    EXPECT_EQ(block, ReadBytesAt(kDisk, ebr * 512, 4096));
  }
  EXPECT_EQ(List(g_boot_nodes),
            (std::vector<std::string>{"/dev/MasterBoot", "/dev/Partition-1-Linux_native",
                                      "/dev/Partition-2-Linux_swap", "/dev/Partition-3-Linux_native",
                                      "/dev/Partition-4-Extended", "/dev/Partition-5-Linux_native",
                                      "/dev/Partition-6-Linux_native", "/dev/Partition-7-Linux_swap"}));
  // Index 0 is MasterBoot and no slot is empty, so here the index equals the partition number.
  EXPECT_EQ(List(g_boot_node_sizes)[6], "2.00MB");
  std::string tsr = CloseTsr();
  EXPECT_NE(tsr.find("EMBR #5\n"), std::string::npos);
  EXPECT_NE(tsr.find("EMBR #7\n"), std::string::npos);
  // sfdisk's link entry spans the next EBR's 2048-sector gap and logical 6.
  EXPECT_NE(tsr.find("/dev/sdz5                2048        2048   83  Linux_native\n"
                     "NEXT_EMBR                4096        6144    5  Extended\n"
                     "INVALID_ENTRY               0           0    0  Empty\n"),
            std::string::npos)
      << tsr;

  // The report's logical starts are sfdisk's absolute starts.
  std::string rpt = Report();
  for (int n = 5; n <= 7; n++) {
    const zqtest::DumpedPartition& p = dumped[n - 1];
    char line[128];
    // The widths 14 and 12 repeat the report's columns, so the search also checks the alignment.
    // The casts make the arguments fit the format whatever type the fields have.
    snprintf(line, sizeof line, "/dev/sdz%d      %14llu%12llu", n, static_cast<unsigned long long>(p.start),
             static_cast<unsigned long long>(p.start + p.size - 1));
    EXPECT_NE(rpt.find(line), std::string::npos) << line << "\n" << rpt;
  }
  // The extended partition runs to the last sector of the 32 MB image: 65535 - 14336 + 1 = 51200
  // sectors, which is 25 MB.
  EXPECT_NE(rpt.find("/dev/sdz4               14336       65535          25    5  Extended       \n"),
            std::string::npos)
      << rpt;
}

TEST_F(BootLayout, Type0FChainIsFollowedToo) {
  // The extended partition has type f instead of 5 and sits in slot 2. Logical numbering still
  // begins at 5, so slots 3 and 4 leave a gap in the numbers.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,f\n,1M,83\n,1M,83\n"));
  for (int n : {1, 2, 5, 6}) ReadableDevice("/dev/sdz" + std::to_string(n));
  EXPECT_EQ(save_boot_layout(0), 0);
  EXPECT_EQ(g_extended_partno, 2);
  EXPECT_EQ(FileSize(kBootInfoPath), 4u * 4096);
  EXPECT_EQ(List(g_boot_nodes).back(), "/dev/Partition-6-Linux_native");
}

TEST_F(BootLayout, BrokenFirstEbrExcludesTheExtendedPartition) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n"));
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(kDisk);
  // The extended partition's start is the sector of the first EBR, and bytes 510 and 511 hold its
  // signature. Zeroing them makes the chain unreadable from its first link.
  Patch(kDisk, dumped[1].start * 512 + 510, std::string(2, '\0'));
  ReadableDevice("/dev/sdz1");
  ReadableDevice("/dev/sdz2");
  // The result -2 is distinct from the -1 given for a missing device. The save stops after the MBR
  // block, so no EBR block and no boot-loader area follow.
  EXPECT_EQ(save_boot_layout(0), -2);
  EXPECT_EQ(g_extended_partno, 2);
  // Excluding by number gives a name without the type at its end, unlike the names of partitions
  // whose node could not be made.
  EXPECT_EQ(List(g_excluded_nodes), std::vector<std::string>{"/dev/Partition-2-"});
  EXPECT_EQ(FileSize(kBootInfoPath), 2u * 4096);
  EXPECT_EQ(FileSize(kGrub2AreaPath), 0u);  // no boot-loader area either
  std::string log = console_.Log();
  for (const char* line : {"Invalid MBR!!\n", "Invalid extended partition table!\n",
                           "Partition 2 will be excluded!\n", "Please exit and run fdisk to fix this problem.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(BootLayout, LogicalsOfAnExcludedExtendedPartitionAreExcluded) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n,1M,82\n"));
  for (int n : {1, 2, 5, 6}) ReadableDevice("/dev/sdz" + std::to_string(n));
  // The exclusion has to be set before the save, which keeps the existing list and adds to it. It
  // extends to logicals 5 and 6, since they live inside partition 2.
  exclude_partition(2);
  // An exclusion asked for beforehand is not a failure, so the result is still 0.
  EXPECT_EQ(save_boot_layout(0), 0);
  EXPECT_EQ(g_extended_excluded, 1);
  EXPECT_EQ(List(g_excluded_nodes).size(), 4u);  // 2-, 5-, 6- and the MasterBoot file
  EXPECT_EQ(List(g_excluded_nodes)[1], "/dev/Partition-5-");
  EXPECT_EQ(List(g_excluded_nodes)[2], "/dev/Partition-6-");
  // The blocks are saved all the same.
  EXPECT_EQ(FileSize(kBootInfoPath), 4u * 4096);
}

TEST_F(BootLayout, EbrChainLoopingBackEnds) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n"));
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(kDisk);
  uint64_t ebr = dumped[1].start;
  // The only EBR links to itself.
  Patch(kDisk, ebr * 512 + 446 + 16, std::string("\0\0\0\0\x05\0\0\0\0\0\0\0\x01\0\0\0", 16));
  EXPECT_EQ(save_boot_layout(0), -1);
  // The EBR is saved once, behind the header and the MBR, and the walk ends when it would visit
  // the same sector again.
  EXPECT_EQ(FileSize(kBootInfoPath), 3u * 4096);
  // The partition devices are missing as well in this test, so it is this log line that ties the
  // result to the loop.
  EXPECT_NE(console_.Log().find("The EMBR chain loops back to sector " + std::to_string(ebr) + "!\n"),
            std::string::npos);
}

TEST_F(BootLayout, MbrRoundTripGivesTheImageBack) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 32, ",2M,83,*\n,2M,82\n,,5\n,1M,83\n,2M,83\n,1M,82\n"));
  for (int n : {1, 2, 3, 5, 6, 7}) ReadableDevice("/dev/sdz" + std::to_string(n));
  std::string dump = Shell("sfdisk --dump /dev/sdz");
  std::string before = Snapshot("before.img");
  ASSERT_EQ(save_boot_layout(0), 0);

  // Wipe the MBR and every EBR.
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(kDisk);
  // The partition list is read before this write, because sfdisk can no longer find the partitions
  // once the MBR is gone.
  Patch(kDisk, 0, std::string(4096, '\0'));
  std::vector<uint64_t> ebrs;
  for (int n = 5; n <= 7; n++) {
    std::string block = ReadBytesAt(kBootInfoPath, (n - 3) * 4096u, 4096);
    // There is no partition 4 on this disk, so logical n is entry n - 2 of the dump: logical 5
    // follows partitions 1, 2 and 3 at index 3.
    ebrs.push_back(dumped[n - 2].start - MbrEntryAt(reinterpret_cast<const uint8_t*>(block.data()), 0).Start());
    Patch(kDisk, ebrs.back() * 512, std::string(4096, '\0'));
  }
  // Makes sure that the wipe took effect; otherwise a restore that does nothing would pass the
  // comparison below.
  ASSERT_NE(Shell("sfdisk --dump /dev/sdz 2>/dev/null"), dump);

  // With the lists emptied, the count checked below covers only nodes made by the restore:
  // MasterBoot and the six partitions.
  FreeBootNodeLists();
  console_.ClearLog();
  EXPECT_EQ(restore_boot_info(1), 0);
  EXPECT_TRUE(SameAs(before));
  EXPECT_EQ(Shell("sfdisk --dump /dev/sdz"), dump);
  EXPECT_EQ(List(g_boot_nodes).size(), 7u);
  std::string log = console_.Log();
  EXPECT_NE(log.find("Incorrect Signature\n"), std::string::npos);  // not the GPT form
  // Error 25 is ENOTTY: a regular image file does not take the request to re-read partitions. The
  // restore logs this and still returns 0.
  EXPECT_NE(log.find("Could not reset partitions!: Errno(25)\n"), std::string::npos);
  // The size logged on restore is that of the whole file, 4096 + 1044480 = 1048576, while the save
  // logs only the area.
  EXPECT_NE(log.find("GRUB2 Boot Size - 1048576\n"), std::string::npos);
  EXPECT_EQ(log.find("cut to"), std::string::npos);
}

TEST_F(BootLayout, ReplaceMbrWritesOnlyTheFirstBlockAndTheBootArea) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n"));
  for (int n : {1, 2, 5}) ReadableDevice("/dev/sdz" + std::to_string(n));
  std::string before = Snapshot("before.img");
  ASSERT_EQ(save_boot_layout(0), 0);
  uint64_t ebr = zqtest::SfdiskDump(kDisk)[1].start;
  // Four places are damaged, two that replace_mbr must repair and two that it must leave as they
  // are. This shows both that it writes enough and that it stops in time.
  Patch(kDisk, 0, std::string(4096, '\0'));
  Patch(kDisk, 100 * 512, std::string(512, 'x'));      // in the boot-loader area
  Patch(kDisk, ebr * 512, std::string(4096, '\0'));    // the EBR
  Patch(kDisk, 2048 * 512, std::string(512, 'p'));     // partition 1
  EXPECT_EQ(replace_mbr(), 0);
  // Covers everything before partition 1. Sector 100 can come back only from the boot-loader area
  // file, as the MBR block ends at byte 4096.
  EXPECT_EQ(ReadBytesAt(kDisk, 0, 2048 * 512), ReadBytesAt(before, 0, 2048 * 512));
  EXPECT_EQ(ReadBytesAt(kDisk, 2048 * 512, 512), std::string(512, 'p'));
  // The EBR stays wiped: replace_mbr does not follow the extended chain, unlike restore_boot_info.
  EXPECT_EQ(ReadBytesAt(kDisk, ebr * 512, 4096), std::string(4096, '\0'));
}

TEST_F(BootLayout, ExcludedMasterBootKeepsTheMbrButRestoresTheEbrs) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n,1M,83\n"));
  for (int n : {1, 2, 5, 6}) ReadableDevice("/dev/sdz" + std::to_string(n));
  std::string before = Snapshot("before.img");
  ASSERT_EQ(save_boot_layout(0), 0);
  std::vector<zqtest::DumpedPartition> dumped = zqtest::SfdiskDump(kDisk);
  uint64_t first_ebr = dumped[1].start;
  Patch(kDisk, 0, std::string(512, '\0'));
  Patch(kDisk, first_ebr * 512, std::string(4096, '\0'));
  // No boot-loader area file, so that only the MBR path writes sector 0.
  ASSERT_EQ(unlink(kGrub2AreaPath), 0);
  FreeBootNodeLists();
  // The exclusion comes after the lists are freed, since freeing them would drop it. Number 0
  // stands for MasterBoot.
  exclude_partition(0);
  // The result is not checked, because the boot-loader area file was removed above and its absence
  // is logged as an error of its own.
  restore_boot_info(1);
  EXPECT_EQ(ReadBytesAt(kDisk, 0, 512), std::string(512, '\0'));
  EXPECT_EQ(ReadBytesAt(kDisk, first_ebr * 512, 4096), ReadBytesAt(before, first_ebr * 512, 4096));
  EXPECT_NE(console_.Log().find("Could not get GRUB2 info!!\n"), std::string::npos);
}

TEST_F(BootLayout, RestoreFailuresAreReported) {
  // No save file at all.
  EXPECT_EQ(restore_boot_info(1), -1);
  EXPECT_EQ(replace_mbr(), -1);
  EXPECT_NE(console_.Log().find("Could not read header from file!\n"), std::string::npos);
  // A save file whose MBR block has no signature.
  ASSERT_TRUE(zqtest::WriteFile(kBootInfoPath, std::string(8192, '\0')));
  console_.ClearLog();
  EXPECT_EQ(restore_boot_info(1), -1);
  EXPECT_NE(console_.Log().find("Could not read beginning from file!\n"), std::string::npos);
  EXPECT_EQ(replace_mbr(), -1);
  EXPECT_NE(console_.Log().find("Could not read the MBR from file!\n"), std::string::npos);
  // A chain cut short: the restore writes what it has and fails.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 16, ",2M,83\n,,5\n,1M,83\n,1M,83\n"));
  for (int n : {1, 2, 5, 6}) ReadableDevice("/dev/sdz" + std::to_string(n));
  ASSERT_EQ(save_boot_layout(0), 0);
  // The full file has four blocks: header, MBR and two EBRs. Keeping three leaves the first EBR
  // readable and cuts off the one its link leads to.
  ASSERT_EQ(truncate(kBootInfoPath, 3 * 4096), 0);
  EXPECT_EQ(restore_boot_info(1), -1);
  // A root disk that cannot be opened.
  zqtest::ConsoleFiles::SetRootDisk("/dev/sdy");
  console_.ClearLog();
  // The shortened save file still has its header and MBR, so the failure comes from opening the
  // disk; error 2 is ENOENT.
  EXPECT_EQ(replace_mbr(), -1);
  EXPECT_NE(console_.Log().find("Could not open device /dev/sdy: Errno(2)\n"), std::string::npos);
  EXPECT_NE(console_.Log().find("Could not replace the primary MBR!\n"), std::string::npos);
}

// ---- Boot-loader area -------------------------------------------------------

TEST_F(BootLayout, BootAreaStopsAtTheFirstPartition) {
  // Old alignment: partition 1 starts at sector 63.
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 8, "start=63,size=4000,type=83\n"));
  Patch(kDisk, 10 * 512, std::string(512, 'b'));
  // The save takes all 2040 sectors although partition 1 begins at 63, so the file also holds old
  // data of that partition. Keeping that data off the disk is left to the restore.
  ASSERT_EQ(save_grub2_area(kGrub2AreaBytes), 0);
  EXPECT_EQ(FileSize(kGrub2AreaPath), 4096u + kGrub2AreaBytes);
  std::string before = Snapshot("before.img");
  Patch(kDisk, 10 * 512, std::string(512, 'x'));
  // Written after the snapshot, so restoring the whole area would replace it with older partition
  // data.
  Patch(kDisk, 63 * 512, std::string(512, 'n'));  // newer data in partition 1
  EXPECT_EQ(restore_grub2_area(), 0);
  EXPECT_EQ(ReadBytesAt(kDisk, 0, 63 * 512), ReadBytesAt(before, 0, 63 * 512));
  EXPECT_EQ(ReadBytesAt(kDisk, 63 * 512, 512), std::string(512, 'n'));
  EXPECT_NE(console_.Log().find("GRUB2 Boot Info cut to 63 sectors"), std::string::npos);

  // A disk with a protective GPT entry gets none of it.
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 8, "-n 1:2048:+1M"));
  std::string gpt = Snapshot("gpt.img");
  // The area file still comes from the MBR disk, and writing it here would overwrite the GPT
  // header and entries. The call skips the write and reports success.
  EXPECT_EQ(restore_grub2_area(), 0);
  EXPECT_TRUE(SameAs(gpt));
}

TEST_F(BootLayout, BootAreaFileSizes) {
  ASSERT_TRUE(zqtest::MakeBlankImage(kDisk, 2));  // no partition table: no limit
  // Exactly 2040 sectors after the 4096-byte head.
  std::string area(4096, '\0');
  // Neighbouring sectors get different letters, so data written one sector off would not match.
  for (int s = 0; s < 2040; s++) area += std::string(512, static_cast<char>('A' + s % 26));
  // The 300 extra bytes lie past the 2040-sector limit and use a lower-case letter that does not
  // occur in the area itself.
  ASSERT_TRUE(zqtest::WriteFile(kGrub2AreaPath, area + std::string(300, 'z')));
  EXPECT_EQ(restore_grub2_area(), 0);
  EXPECT_EQ(ReadBytesAt(kDisk, 0, 2040 * 512), area.substr(4096));
  // The sector after the area must stay zero: the extra bytes are neither written nor rounded up
  // to a full sector.
  EXPECT_EQ(ReadBytesAt(kDisk, 2040 * 512, 512), std::string(512, '\0'));
  // 4096 bytes or fewer: nothing to write.
  ASSERT_TRUE(zqtest::MakeBlankImage(kDisk, 2));
  // 4096 is the boundary, as the file then holds just its head. Shorter and empty files count as
  // nothing to write and not as errors.
  for (size_t size : {4096u, 100u, 0u}) {
    ASSERT_TRUE(zqtest::WriteFile(kGrub2AreaPath, std::string(size, 'q')));
    EXPECT_EQ(restore_grub2_area(), 0) << size;
  }
  EXPECT_EQ(ReadBytesAt(kDisk, 0, 4096), std::string(4096, '\0'));
  // A disk shorter than the area: the save fails with an error number.
  ASSERT_TRUE(zqtest::MakeBlankImage(kDisk, 0));
  EXPECT_NE(save_grub2_area(kGrub2AreaBytes), 0);
  EXPECT_NE(console_.Log().find("Could not read data!!"), std::string::npos);
  ASSERT_EQ(unlink(kGrub2AreaPath), 0);
  // A missing file gives the positive error number itself, not -1, so callers have to test for
  // nonzero.
  EXPECT_EQ(restore_grub2_area(), ENOENT);
}

// ---- GPT form ---------------------------------------------------------------

constexpr char kThreeSlots[] = "-n 1:2048:+1M -t 1:ef00 -n 2:0:+2M -t 2:8300 -n 4:0:+1M -t 4:8200";

TEST_F(BootLayout, GptSaveMakesNodesByUsedSlot) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, kThreeSlots)) << "sgdisk (package gdisk) is needed";
  for (int n : {1, 2, 4}) ReadableDevice("/dev/sdz" + std::to_string(n));
  OpenTsr();
  EXPECT_EQ(save_boot_layout(0), 0);
  // Behind the header the file holds the first 34 sectors, 34 * 512 = 17408 bytes: the protective
  // MBR, the GPT header and 32 sectors of entries.
  EXPECT_EQ(FileSize(kBootInfoPath), 4096u + 17408);
  EXPECT_EQ(ReadBytesAt(kBootInfoPath, 4096, 17408), ReadBytesAt(kDisk, 0, 17408));
  // Slot 3 is unused, and the node of slot 4 keeps its number instead of moving up.
  EXPECT_EQ(List(g_boot_nodes), (std::vector<std::string>{"/dev/MasterBoot", "/dev/Partition-1-EFI",
                                                          "/dev/Partition-2-Linux", "/dev/Partition-4-Swap"}));
  // The MasterBoot size is that of the saved table without the file's header block: 17408 / 1024 =
  // 17.0K.
  EXPECT_EQ(List(g_boot_node_sizes), (std::vector<std::string>{"17.0K", "1.00MB", "2.00MB", "1.00MB"}));
  EXPECT_EQ(List(g_excluded_nodes), std::vector<std::string>{});  // no validation for the GPT form
  EXPECT_EQ(FileSize(kGrub2AreaPath), 0u);
  EXPECT_EQ(CloseTsr(), "GPT Table\n" + kRule +
                            "\n"
                            "Device       Boot       Start      Blocks    System\n" +
                            kRule +
                            "\n"
                            "/dev/sdz1      *         2048        2048  EFI\n"
                            "/dev/sdz2                4096        4096  Linux\n"
                            "/dev/sdz4                8192        2048  Swap\n" +
                            kRule + "\n");

  EXPECT_EQ(Report(), ReportHead() +
                          "/dev/sdz1      *         2048        4095           1  EFI            \n"
                          "/dev/sdz2                4096        8191           2  Linux          \n"
                          "/dev/sdz4                8192       10239           1  Swap           \n" +
                          kRule + "\n" + kRule + "\n\n");
}

TEST_F(BootLayout, GptWithMoreThanSixteenPartitions) {
  std::string args;
  for (int n = 1; n <= 17; n++) args += " -n " + std::to_string(n) + ":0:+64K";
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, args));
  for (int n = 1; n <= 17; n++) ReadableDevice("/dev/sdz" + std::to_string(n));
  // The result -16 flags the count but does not cut the work short: all 17 partitions get a node,
  // and MasterBoot makes 18.
  EXPECT_EQ(save_boot_layout(0), -16);
  EXPECT_EQ(List(g_boot_nodes).size(), 18u);
  EXPECT_EQ(List(g_boot_nodes).back(), "/dev/Partition-17-Linux");
  // An excluded partition outweighs the count.
  unlink("/dev/sdz3");
  FreeBootNodeLists();
  // Without its device, partition 3 is excluded, leaving 16 partition nodes and MasterBoot. There
  // are still 17 partitions on the disk, yet the result is -1.
  EXPECT_EQ(save_boot_layout(0), -1);
  EXPECT_EQ(List(g_boot_nodes).size(), 17u);
}

TEST_F(BootLayout, GptRoundTrip) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, kThreeSlots));
  for (int n : {1, 2, 4}) ReadableDevice("/dev/sdz" + std::to_string(n));
  std::string table = Shell("sgdisk -p /dev/sdz");
  std::string before = Snapshot("before.img");
  ASSERT_EQ(save_boot_layout(0), 0);
  // Wipe the first 34 and the last 33 sectors.
  Patch(kDisk, 0, std::string(34 * 512, '\0'));
  // The disk's last 33 sectors hold the backup copy of the GPT, 32 sectors of entries and the
  // header. The save file does not contain them, so the restore has to rebuild them from the
  // primary copy.
  Patch(kDisk, (16 * 2048 - 33) * 512, std::string(33 * 512, '\0'));
  FreeBootNodeLists();
  EXPECT_EQ(restore_boot_info(1), 0);
  EXPECT_EQ(Shell("sgdisk -p /dev/sdz"), table);
  EXPECT_NE(Shell("sgdisk -v /dev/sdz").find("No problems found"), std::string::npos);
  // Byte equality with the snapshot also covers the backup copy at the end of the disk.
  EXPECT_TRUE(SameAs(before));
  EXPECT_EQ(List(g_boot_nodes).size(), 4u);
  EXPECT_EQ(console_.Log().find("exit status"), std::string::npos);
}

TEST_F(BootLayout, GptRestoreOntoALargerDiskMovesTheBackupHeader) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, kThreeSlots));
  // The result is -1 for the excluded partitions, but the save file is complete and can be
  // restored.
  ASSERT_EQ(save_boot_layout(0), -1);  // no partition devices: all excluded
  ASSERT_TRUE(zqtest::MakeBlankImage(kDisk, 24));
  EXPECT_EQ(restore_boot_info(1), 0);
  EXPECT_NE(Shell("sgdisk -v /dev/sdz").find("No problems found"), std::string::npos);
  // Two sectors are enough: the protective MBR at LBA 0 and the GPT header at LBA 1.
  std::string start = ReadBytesAt(kDisk, 0, 1024);
  GptHeader h;
  ASSERT_TRUE(GptHeaderAt(reinterpret_cast<const uint8_t*>(start.data()), start.size(), &h));
  // The backup header belongs in the last sector, 24 * 2048 - 1 = 49151. The value saved from the
  // 16 MB disk was 32767, which would now lie in the middle.
  EXPECT_EQ(h.AlternateLba(), 24u * 2048 - 1);
  EXPECT_NE(Shell("sgdisk -p /dev/sdz").find("   4            8192           10239   1024.0 KiB  8200  "),
            std::string::npos);
}

TEST_F(BootLayout, GptRestoreOfAnMbrFormLeavesTheDiskAlone) {
  ASSERT_TRUE(zqtest::MakeSfdiskImage(kDisk, 8, ",2M,83\n"));
  // A stale GPT header at LBA 1 of an MBR disk: still the MBR form.
  Patch(kDisk, 512, "EFI PART");
  ASSERT_EQ(save_boot_layout(0), -1);
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 8, "-n 1:2048:+1M"));
  std::string gpt = Snapshot("gpt.img");
  // A save file in the MBR form gives -5, unlike the -1 for a damaged GPT, so the two cases can be
  // told apart. The disk now carries a GPT, which has to survive.
  EXPECT_EQ(restore_gpt(1), -5);
  EXPECT_TRUE(SameAs(gpt));
}

// A root disk path that sgdisk would read as an option: the disk is not
// written and sgdisk not run, even when a file of that name is at hand.
TEST_F(BootLayout, GptRestoreRefusesAnOptionLikeRootDisk) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, kThreeSlots));
  ASSERT_EQ(save_boot_layout(0), -1);  // no partition devices: all excluded
  zqtest::FakeTools tools;
  // A recording sgdisk takes the place of the real one, so the empty call list at the end shows
  // that it was not started.
  tools.Record("sgdisk", "exit 0");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The name "-x" is relative, so the working directory must be the one with the image; otherwise
  // the open would fail for lack of a file and the refusal would go untested.
  ASSERT_EQ(chdir(console_.dir().path().c_str()), 0);
  // The leading "./" keeps the name from being read as an option while the image is made.
  ASSERT_TRUE(zqtest::MakeBlankImage("./-x", 16));
  zqtest::ConsoleFiles::SetRootDisk("-x");
  EXPECT_EQ(restore_gpt(1), -1);
  // A restored table would begin at sector 0, so zeros in the first 64 KB show that nothing was
  // written before the refusal.
  EXPECT_EQ(ReadBytesAt("./-x", 0, 64 * 1024), std::string(64 * 1024, '\0'));
  // The working directory belongs to the whole process, so it is put back before the remaining
  // checks and later tests.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(tools.Calls(), std::vector<std::string>{});
  EXPECT_NE(console_.Log().find("root disk \"-x\" begins with \"-\": refused, nothing run\n"),
            std::string::npos)
      << console_.Log();
}

TEST_F(BootLayout, DamagedGptSaveFilesAreRefused) {
  ASSERT_TRUE(zqtest::MakeSgdiskImage(kDisk, 16, kThreeSlots));
  ASSERT_EQ(save_boot_layout(0), -1);
  std::string saved = ReadFile(kBootInfoPath);
  ASSERT_EQ(saved.size(), 4096u + 17408);
  // Nothing has been wiped at this point: the copy is the intact GPT disk, and each refused
  // restore must leave the disk equal to it.
  std::string wiped = Snapshot("wiped.img");
  // Offset of the GPT header in the save file: the 4096-byte file header, then the 512 bytes of
  // sector 0.
  const size_t kHeader = 4096 + 512;
  // Recomputes the header's checksum after a change, so that a case gets past the CRC check and
  // reaches the check it is meant for.
  auto with_crc = [](std::string file) {
    std::string h = file.substr(kHeader, 92);
    // The checksum covers the 92 header bytes with its own field, at offset 16, set to zero.
    h.replace(16, 4, std::string(4, '\0'));
    uint32_t crc = Crc32(h.data(), h.size());
    // The field is stored with the low byte first, so the shifts are 0, 8, 16 and 24.
    for (int i = 0; i < 4; i++) file[kHeader + 16 + i] = static_cast<char>(crc >> (8 * i));
    return file;
  };
  // Starts from the intact file each time, so cases do not build on one another. Replacing as many
  // bytes as are given keeps all later offsets in place.
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string file = saved;
    file.replace(offset, bytes.size(), bytes);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // Each case damages one thing and expects the message of the check that finds it. Size 0x60 is
  // 96 instead of 92, and the count bytes 0, 0, 1, 0 make 65536. The short file keeps the whole
  // header but only 5000 - 1024 = 3976 bytes of the entries, a short read that sets no error
  // number.
  const Case cases[] = {
      {"revision", patched(kHeader + 8, std::string("\0\0\2\0", 4)), "CRC32 incorrect!!\n"},
      {"revision, CRC fixed", with_crc(patched(kHeader + 8, std::string("\0\0\2\0", 4))),
       "There has been a GPT Revision!\n"},
      {"header size", with_crc(patched(kHeader + 12, std::string("\x60\0\0\0", 4))), "Header incorrect size!\n"},
      {"entry array", patched(4096 + 1024 + 40, "x"), "Partition Entry Array CRC32 Incorrect!\n"},
      {"huge entry array", with_crc(patched(kHeader + 80, std::string("\0\0\1\0", 4))),
       "Partition Entry Array not supported: 65536 entries of 128 bytes at LBA 2!\n"},
      {"cut short", saved.substr(0, 4096 + 5000), "Could not read in Partition Array: Errno(0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(zqtest::WriteFile(kBootInfoPath, c.file));
    console_.ClearLog();
    EXPECT_EQ(restore_gpt(1), -1);
    // A damaged GPT must not lead restore_boot_info to try the file as an MBR layout, which would
    // write to the disk.
    EXPECT_EQ(restore_boot_info(1), -1);
    EXPECT_NE(console_.Log().find(c.message), std::string::npos) << console_.Log();
    EXPECT_TRUE(SameAs(wiped));
  }
}

// ---- Node rules ---------------------------------------------------------------

struct NodeState {
  bool exists = false;
  mode_t mode = 0;
  dev_t rdev = 0;
};

// Uses lstat, so a symbolic link is reported as itself and not as its target. When there is
// nothing at the path, the defaults remain.
NodeState Node(const char* path) {
  NodeState s;
  struct stat st;
  if (lstat(path, &st) == 0) s = {true, st.st_mode, st.st_rdev};
  return s;
}

TEST_F(BootLayout, NodeNumbers) {
  ASSERT_TRUE(zqtest::SysfsBlockDevice("sdz18", 259, 9));
  ASSERT_TRUE(zqtest::SysfsBlockDevice("sdz2", 8, 242));
  // Sysfs cannot have a slash in a name and writes "!" for it, so this entry belongs to
  // /dev/cciss/c0d0p1.
  ASSERT_TRUE(zqtest::SysfsBlockDevice("cciss!c0d0p1", 104, 1));
  // Only the numbers 259:1 and 8:20 are registered, without a device name from the table below.
  // They make the computed numbers of two cases collide with another device.
  ASSERT_TRUE(zqtest::SysfsDeviceNumbers(259, 1));
  ASSERT_TRUE(zqtest::SysfsDeviceNumbers(8, 20));
  // The permissions 0620 differ from the 0660 and 0640 of the other cases, so a match shows that
  // they were copied from the device.
  ASSERT_EQ(mknod("/dev/sdz5", S_IFCHR | 0620, makedev(1, 5)), 0);
  struct Case {
    const char* node;
    const char* device;
    int n;
    int flag;
    int result;
    // Kept apart from the mode because the two can differ: on the restore side a node may be made
    // and its partition still be excluded.
    bool listed;
    mode_t mode;  // 0: no node
    unsigned major_no, minor_no;
  };
  // The rows follow the order in which numbers are looked for: the device itself, sysfs, then
  // computed ones. Computed numbers are 259:(16 - 16) = 259:0 for partition 16, 8:3 for sda3,
  // 8:(16 + 4) = 8:20 for sdb4 and 3:(64 + 9) = 3:73 for hdb9.
  const Case cases[] = {
      // The device's own type, permissions and numbers.
      {"/dev/P-5", "/dev/sdz5", 5, 0, 0, true, S_IFCHR | 0620, 1, 5},
      // The numbers sysfs reports, for any number.
      {"/dev/P-2", "/dev/sdz2", 2, 0, 0, true, S_IFBLK | 0660, 8, 242},
      {"/dev/P-18", "/dev/sdz18", 18, 0, 0, true, S_IFBLK | 0640, 259, 9},
      {"/dev/P-c1", "/dev/cciss/c0d0p1", 1, 0, 0, true, S_IFBLK | 0660, 104, 1},
      // Nothing reported: 259:(n - 16) above 15 ...
      {"/dev/P-16", "/dev/sdz16", 16, 0, 0, true, S_IFBLK | 0640, 259, 0},
      // ... unless the kernel knows another device by them.
      {"/dev/P-17", "/dev/sdz17", 17, 1, -1, false, 0, 0, 0},
      // Up to 15: excluded on the backup side ...
      {"/dev/P-3", "/dev/sda3", 3, 0, -1, false, 0, 0, 0},
      // ... made from the disk name's fixed numbers on the restore side, and
      // still excluded.
      {"/dev/P-3r", "/dev/sda3", 3, 1, -1, false, S_IFBLK | 0660, 8, 3},
      {"/dev/P-4r", "/dev/sdb4", 4, 1, -1, false, 0, 0, 0},  // 8:20 is another device
      {"/dev/P-9r", "/dev/hdb9", 9, 1, -1, false, S_IFBLK | 0660, 3, 73},
      {"/dev/P-3x", "/dev/sdz3", 3, 1, -1, false, 0, 0, 0},  // no fixed numbers for sdz
      {"/dev/Partition-1-a-name-that-makes-the-node-path-too-long", "/dev/sdz5", 1, 0, -1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    // The lists are emptied for each row, so the checks below can demand exactly one entry in one
    // list and none in the other.
    FreeBootNodeLists();
    // The last argument is a size in sectors: 2048 sectors of 512 bytes give the "1.00MB" expected
    // below.
    EXPECT_EQ(make_device_node(c.node, c.device, c.n, c.flag, 2048), c.result);
    NodeState s = Node(c.node);
    EXPECT_EQ(s.exists, c.mode != 0);
    if (c.mode != 0) {
      EXPECT_EQ(s.mode, c.mode);
      EXPECT_EQ(s.rdev, makedev(c.major_no, c.minor_no));
    }
    EXPECT_EQ(List(g_boot_nodes), c.listed ? std::vector<std::string>{c.node} : std::vector<std::string>{});
    EXPECT_EQ(List(g_boot_node_sizes), c.listed ? std::vector<std::string>{"1.00MB"} : std::vector<std::string>{});
    EXPECT_EQ(List(g_excluded_nodes), c.listed ? std::vector<std::string>{} : std::vector<std::string>{c.node});
  }
  // Whatever was at the node's path goes first.
  ASSERT_TRUE(zqtest::WriteFile("/dev/P-old", "stale"));
  FreeBootNodeLists();
  // No numbers can be found for this device on the backup side, so no new node is made, yet the
  // old file at the path is removed.
  EXPECT_EQ(make_device_node("/dev/P-old", "/dev/sda7", 7, 0, 1), -1);
  EXPECT_FALSE(Node("/dev/P-old").exists);
  // This line comes from the row for partition 17 above; the log has not been cleared since.
  EXPECT_NE(console_.Log().find("Device 259:1 belongs to another device, no node /dev/P-17\n"), std::string::npos);
}

}  // namespace
