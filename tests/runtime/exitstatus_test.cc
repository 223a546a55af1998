// The ExitStatus texts: the whole table, the codes without a text, and the
// bounded copy.
#include "runtime/exitstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace zqtest {
namespace {

const std::map<int, std::string> kTexts = {
    {0, "Successful"},
    {1, "Invalid Command line usage"},
    {2, "Misc error"},
    {3, "Device read error"},
    {4, "Device write error"},
    {5, "File open error"},
    {6, "Disk read error"},
    {7, "Disk write error"},
    {8, "Out of Memory"},
    {9, "Virtual pipe error"},
    {10, "Directory format error"},
    {11, "Process Interrupted"},
    {12, "Disk seek error"},
    {13, "Verify was bad"},
    {14, "Bit Level verify failed"},
    {15, "Incomplete"},
    {16, "Semaphore failure"},
    {17, "Share memory failure"},
    {18, "Splitting memory failed"},
    {19, "Quick File Access failed"},
    {30, "Cannot determine current starting directory (getcwd)"},
    {34, "No device name given"},
    {35, "Cannot determine Server. Check master.ini"},
    {36, "Connection/Submission to Server failed"},
    {37, "Cannot determine primary action"},
    {40, "Snapshots are not enabled.  Please make sure to enable snapshots from the "
         "Options->Snapshot Properties menu"},
    {41, "Cannot open the drive"},
    {42, "Cannot open the partition"},
    {43, "Cannot set the mode of the file descriptor as binary"},
    {44, "Could not get the starting offset of the partition"},
    {45, "Could not determine the environment to create the snapshot.  Please make sure to enable "
         "snapshots from Options->Snapshot Properties menu"},
    {50, "Summary Not Received"},
    {76, "Cancelled from the Client"},
    {77, "Cancelled from the Client"},
    {78, "Cancelled from the Client"},
    {79, "Inline Verification Checksum Mismatch"},
    {80, "Journal range exceeded.  Please run a new master."},
    {81, "Journal overflow detected.  Please run a new master."},
    {82, "Failed To Generate Journal Snapshot.  Please re-run this backup."},
    {83, "Malformed Journal records detected.  Please repair or purge this clients Journal."},
    {132, "Illegal Instruction  - found in the binary"},
    {136, "Floating point exception occurred"},
    {137, "Kill -9"},
    {139, "Segmentation fault"},
    {143, "Forcefully Terminated"},
};

TEST(BkupExitText, WholeTable) {
  char out[256];
  for (int code = -2; code <= 300; ++code) {
    auto it = kTexts.find(code);
    std::string expect = it != kTexts.end() ? it->second : "Undecided? (" + std::to_string(code) + ")";
    ASSERT_EQ(BkupExitText(code, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), expect) << code;
  }
  ASSERT_EQ(BkupExitText(-2147483647 - 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "Undecided? (-2147483648)");
}

TEST(BkupExitText, CutToTheSize) {
  char out[16];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(BkupExitText(143, out, 6), 0);
  EXPECT_STREQ(out, "Force");
  EXPECT_EQ(out[6], 'Z');
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(BkupExitText(21, out, 10), 0);
  EXPECT_STREQ(out, "Undecided");
  EXPECT_EQ(out[10], 'Z');
  EXPECT_EQ(BkupExitText(0, out, 0), -1);
  EXPECT_EQ(BkupExitText(0, nullptr, 10), -1);
}

}  // namespace
}  // namespace zqtest
