// zq-test-nsrun
// The job summary of the console's -m mode: the status file (in the test's
// private /var) and the summary lines on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/app/job_launch.h"
#include "tests/console/app/console_fixture.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// Runs do_makejobsummary on a report file and a job status, then checks what it leaves in three
// places: standard output, /var/zqr.status and the console log. Summary captures the output by
// pointing descriptor 1 at a file for the length of the call. The status file lies at a fixed
// path, so the tests are skipped outside nsrun.
class JobSummary : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  }
  // Standard output of the summary.
  std::string Summary(const char* file, int status) {
    // Flushed before the switch so that text already buffered goes to the real standard output and
    // not into the captured file.
    fflush(stdout);
    std::string out = files_.dir().file("stdout");
    int saved = dup(1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    do_makejobsummary("image done", file, status);
    // The summary may still sit in stdio's buffer. It has to be flushed while descriptor 1 is the
    // file, or it would come out after the restore and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return ReadFile(out);
  }
  zqtest::ConsoleFiles files_{4};
};

TEST_F(JobSummary, SummaryLinesOfTheReport) {
  const std::string report = files_.dir().file("report");
  WriteFile(report,
            "Archive report\n"
            "   FILES: 120\n"
            "\tFILES successfully restored: 77\n"
            "Total DATA: 5000000000 bytes\n"
            "  Elapsed Time: 00:01:02\n"
            "Data Transfer Speed: 12 MB/min\n"
            "NOT backed up 3\n"
            "NOT backed 4 files\n"
            "INCOMPLETELY backed 2\n"
            "files: 9\n"
            "Elapsed Time without a line end");
  // 5000000000 is above the 32-bit maximum and is held at 4294967295; wrapping would give
  // 705032704. The word "up" before the 3 makes that count 0, and the lower-case "files: 9" gives
  // no line.
  EXPECT_EQ(Summary(report.c_str(), 0),
            "Filecount=120\n"
            "Filecount=77\n"
            // Numbers keep their 32-bit values.
            "Totaldata=4294967295\n"
            "Elapsed Time: 00:01:02\n"
            "Data Transfer Speed: 12 MB/min\n"
            "Notbacked=0\n"
            "Notbacked=4\n"
            "Incomplete=2\n"
            "ExitStatus=0\n");
  EXPECT_EQ(ReadFile("/var/zqr.status"), "0\n");
  std::string log = files_.Log();
  EXPECT_NE(log.find("do_makejobsummary(image done, " + report + ", 0) called\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    status=Successful\n"), std::string::npos) << log;
}

TEST_F(JobSummary, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {{-1, "Unable to run bkup"}, {0, "Successful"}, {8, "Out of Memory"}, {9, "Error #9"},
                        {15, "Incomplete Backup"},  {16, "Error #16"}, {-7, "Error #-7"}};
  for (const Case& c : cases) {
    char buffer[45];
    EXPECT_STREQ(JobStatusText(c.status, buffer, sizeof buffer), c.text);
  }
  // No report file: the status alone.
  EXPECT_EQ(Summary(nullptr, 9), "ExitStatus=9\n");
  // The file holds just the latest status: the -1 below replaces this 9 and is not appended to it.
  EXPECT_EQ(ReadFile("/var/zqr.status"), "9\n");
  EXPECT_EQ(Summary("/no/such/report", -1), "ExitStatus=-1\n");
  EXPECT_EQ(ReadFile("/var/zqr.status"), "-1\n");
  std::string log = files_.Log();
  EXPECT_NE(log.find("    status=Error #9\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    status=Unable to run bkup\n"), std::string::npos) << log;
}

}  // namespace
