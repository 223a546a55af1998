// GetUsedSpace both ways over a fixture directory with a single-instance
// store, checked against du(1) and stat(1); and the disk-size stubs.
#include "runtime/diskspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

// A file of n bytes of data (not sparse).
void MakeFile(const std::string& path, size_t n) {
  ASSERT_TRUE(WriteFile(path, std::string(n, 'x')));
}

long long ShellNumber(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunShell(command, &out), 0) << command;
  return atoll(out.c_str());
}

// Allocated bytes of the regular files directly in dir, by stat(1).
long long StatBytes(const std::string& dir) {
  return 512 * ShellNumber("find '" + dir + "' -maxdepth 1 -type f -exec stat -c %b {} + | "
                           "awk '{s+=$1} END {print s+0}'");
}

class UsedSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/SIS").c_str(), 0755);
    mkdir((root_ + "/other").c_str(), 0755);
    MakeFile(root_ + "/a.dat", 3 << 20);
    MakeFile(root_ + "/b.dat", 1536 << 10);
    MakeFile(root_ + "/small", 100);
    MakeFile(root_ + "/SIS/s1", 2 << 20);
    MakeFile(root_ + "/SIS/s2", 700 << 10);
    MakeFile(root_ + "/other/o1", 5 << 20);  // du counts it, the file sum does not
  }
  TempDir dir_{"usedspace"};
  std::string root_ = dir_.file("-data dir");  // a leading dash and a blank
  LogCapture log_{6};
};

TEST_F(UsedSpace, DuModeMatchesDuAndKeepsTheWorkingDirectory) {
  double expect = static_cast<double>(ShellNumber("du -s -c -k -- '" + root_ + "' | tail -1")) / 1024;
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // Block-size settings of the caller's environment do not reach du.
  setenv("BLOCK_SIZE", "512", 1);
  setenv("POSIXLY_CORRECT", "1", 1);
  double used = -1;
  EXPECT_EQ(GetUsedSpace(root_.c_str(), &used, 1), 0);
  unsetenv("BLOCK_SIZE");
  unsetenv("POSIXLY_CORRECT");
  EXPECT_DOUBLE_EQ(used, expect);
  EXPECT_GT(used, 12.0);
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
  EXPECT_EQ(log_.Count("Checking for used space in ..." + root_ + "..."), 1);
  EXPECT_EQ(log_.Count("Command used : du -s -c -- " + root_), 1);
  EXPECT_EQ(log_.Count("Command succeeded."), 1);
}

TEST_F(UsedSpace, FileModeSumsFilesAndTheStore) {
  long long bytes = StatBytes(root_) + StatBytes(root_ + "/SIS");
  double used = -1;
  EXPECT_EQ(GetUsedSpace(root_.c_str(), &used, 0), 0);
  EXPECT_EQ(used, static_cast<double>(bytes >> 20));
  EXPECT_GE(used, 7.0);  // 3 + 1.5 + 2 + 0.7 MB and a block, in whole megabytes
  char mb[32];
  snprintf(mb, sizeof mb, "%.2f", static_cast<double>(bytes >> 20));
  EXPECT_EQ(log_.Count("The " + root_ + "/SIS single instance store has " +
                       std::to_string(StatBytes(root_ + "/SIS")) + " bytes of data."),
            1);
  EXPECT_EQ(log_.Count("Total amount of data in " + root_ + " is " + std::to_string(bytes) +
                       " bytes (" + mb + " MB)"),
            1);
  long long small = 512 * ShellNumber("stat -c %b '" + root_ + "/small'");
  EXPECT_EQ(log_.Count("File " + root_ + "/small is " + std::to_string(small) + " bytes"), 1);

  // Without the store only the files themselves count; a file named SIS is no
  // store.
  ASSERT_EQ(RunShell("rm -r '" + root_ + "/SIS' && printf 1234 > '" + root_ + "/SIS'"), 0);
  EXPECT_EQ(GetUsedSpace(root_.c_str(), &used, 0), 0);
  EXPECT_EQ(used, static_cast<double>(StatBytes(root_) >> 20));
}

TEST_F(UsedSpace, MissingDirectory) {
  std::string missing = dir_.file("missing");
  for (int use_du : {1, 0}) {
    double used = 5;
    EXPECT_EQ(GetUsedSpace(missing.c_str(), &used, use_du), -1) << use_du;
    EXPECT_EQ(used, 0.0);
  }
  EXPECT_EQ(log_.Count("Failed to open directory " + missing + ":"), 1);
  double used = 5;
  EXPECT_EQ(GetUsedSpace(nullptr, &used, 1), -1);
  EXPECT_EQ(used, 0.0);
}

TEST(DiskStubs, ZeroSizes) {
  LogCapture log(6);
  uint64_t size = 99;
  EXPECT_EQ(GetDiskFreeSize("/", &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(log.Has("5|disk free = 0.000000"));
  EXPECT_TRUE(log.Has("5|*size = 0.000000"));
  uint64_t a = 1, b = 2;
  EXPECT_EQ(ClearTwoCounts(nullptr, &a, &b), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

}  // namespace
}  // namespace zqtest
