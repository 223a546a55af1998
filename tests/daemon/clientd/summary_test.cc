// Request 14 "Send Summary" against the test peer: the server's records
// received into a temporary file, the job summary sent after a job with its
// retry, and the drive exclusions of a profile written as a list.
#include "daemon/clientd/summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "daemon/clientd/handlers.h"
#include "daemon/session/session.h"
#include "runtime/fd.h"
#include "runtime/tempfile.h"
#include "tests/daemon/clientd/handler_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::HandlerTest;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::WriteFile;

// Each test scripts the peer's side of the conversation with Start, runs the handler through
// Serve, and requires 0 from Finish, so a handler result alone does not make a test pass.
class SummaryTest : public HandlerTest {};

TEST_F(SummaryTest, ServerDirectionReceivesTheRecordsIntoATemporaryFile) {
  // Three string records come in before the closing info 10, and each must end up as one line of
  // the file, with the blank, semicolon and dollar sign unchanged.
  Start({"request 14 76=summary 95=7 --nowait", "expect A 1 76='Ok send summary'", "string first",
         "string 'second line'", "string 'x;y $z'", "info 10 76=end"});
  EXPECT_EQ(Serve(RQ_SEND_SUMMARY, SUMMARY_function), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  ASSERT_FALSE(ReceivedSummaryName.empty());
  // A file of the daemon alone: held, without a name in /tmp.
  EXPECT_FALSE(PathExists(ReceivedSummaryName));
  UniqueFd held;
  // The name has no directory entry, so the content is reached through OpenHeldTempFile instead of
  // a plain open.
  ASSERT_TRUE(OpenHeldTempFile(ReceivedSummaryName.c_str(), &held));
  std::string text;
  ASSERT_TRUE(ReadRest(held.get(), 0, &text));
  EXPECT_EQ(text, "first\nsecond line\nx;y $z\n");
  struct stat st {};
  ASSERT_EQ(fstat(held.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // 0077 masks the group and other permission bits: mode 0600 gives 0, while 0640 would leave 0040
  // and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_nlink, 0u);
}

// A server that ends the series without a record: the reception failed.
TEST_F(SummaryTest, ServerDirectionWithoutRecordsFails) {
  Start({"request 14 76=summary 95=7 --nowait", "expect A 1 76='Ok send summary'", "info 10"});
  EXPECT_EQ(Serve(RQ_SEND_SUMMARY, SUMMARY_function), -1);
  EXPECT_EQ(Finish(), 0) << PeerOut();
}

// Job number 42 ties the fixture together: it is in the file name zq42.ulf, in field 95 that Send
// fills, and in the 95=42 the peer expects. Change all three together.
class SendSummaryTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again
    // here.
    if (IsSkipped()) return;
    snprintf(State.Catalog_dir, sizeof State.Catalog_dir, "%s", dir_.path().c_str());
    ulf_ = dir_.file("zq42.ulf");
  }
  // Our request as the server must see it.
  static std::string Request() { return "expect R 14 76=ReqToSendSummary 95=42"; }
  // Starts the conversation and sends the job's summary in client direction.
  int Send(const std::vector<std::string>& steps) {
    Start(steps);
    State.Direction = DIR_CLIENT;
    oFlds.F95_Job_no = 42;
    int r = SUMMARY_function(packet_.data());
    // State outlives the call, so the direction is set back before Finish or another Send runs.
    State.Direction = DIR_SERVER;
    return r;
  }
  std::string ulf_;
};

TEST_F(SendSummaryTest, AMissingSummaryFileSendsNothing) {
  zqtest::LogCapture log(3);
  EXPECT_EQ(Send({"sleep 0.2"}), -1);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_EQ(log.Count("Cannot open summary file " + ulf_ + " because No such file or directory (2)"), 2)
      << log.Messages();
}

TEST_F(SendSummaryTest, TheRequestIsTriedTwice) {
  ASSERT_TRUE(WriteFile(ulf_, "line\n"));
  zqtest::LogCapture log(3);
  // Two refusals use up both attempts. The summary file must then still exist, unlike after a
  // successful send.
  EXPECT_EQ(Send({Request(), "nak busy", Request(), "nak busy"}), -1);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_TRUE(PathExists(ulf_));
  std::string text = log.Messages();
  EXPECT_NE(text.find("First request to send summary failed, retrying ..."), std::string::npos) << text;
  EXPECT_NE(text.find("SERIOUS ERROR: Request to send summary failed ("), std::string::npos) << text;
}

TEST_F(SendSummaryTest, TheJobSummaryGoesOutAsStringRecords) {
  // Three input lines give two records: the empty one is dropped, and "second" loses its carriage
  // return as well as its newline.
  ASSERT_TRUE(WriteFile(ulf_, "first line\n\nsecond\r\n"));
  EXPECT_EQ(Send({Request(), "nak busy", Request(), "ack", "infos-until 8"}), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  // One search string spans all three messages, so it also proves their order and that no record
  // for the empty line came between them.
  EXPECT_TRUE(PeerSaw("I 2 String Record 76='first line'\n< I 2 String Record 76='second'\n"
                      "< I 8 Service Complete 76='Summary is done'"))
      << PeerOut();
  EXPECT_FALSE(PathExists(ulf_));
}

// Summary testing makes the file anew from the program's log (never
// through a link left at its name); a link at the name is not read.
TEST_F(SendSummaryTest, SummaryTestingAndLinks) {
  ASSERT_TRUE(WriteFile(dir_.file("target"), "secret\n"));
  ASSERT_EQ(symlink(dir_.file("target").c_str(), ulf_.c_str()), 0);
  {
    zqtest::LogCapture log(3);
    // Without the testing option the link makes the open fail with ELOOP, 40 on Linux, and nothing
    // is sent.
    EXPECT_EQ(Send({"sleep 0.2"}), -1);
    EXPECT_EQ(Finish(), 0) << PeerOut();
    EXPECT_NE(log.Messages().find("Too many levels of symbolic links (40)"), std::string::npos) << log.Messages();
  }
  SetMasterIni("", "[Testing]\nSummaryTest=yes\n");
  zqtest::LogCapture log(3);
  // The link is still at the name for this second round, yet the send succeeds, and the target is
  // neither sent nor overwritten.
  EXPECT_EQ(Send({Request(), "ack", "infos-until 8"}), 0);
  EXPECT_EQ(Finish(), 0) << PeerOut();
  EXPECT_TRUE(PeerSaw("76='No client messages due to log level 3'")) << PeerOut();
  EXPECT_FALSE(PeerSaw("secret")) << PeerOut();
  EXPECT_EQ(ReadFile(dir_.file("target")), "secret\n");
  EXPECT_NE(log.Messages().find("Summary testing is in effect."), std::string::npos) << log.Messages();
}

class DriveExclusionsTest : public ::testing::Test {
 protected:
  zqtest::TempDir dir_{"zqexcl"};
  // Every call writes the same job.spr, so a later profile replaces the earlier one. EXPECT is
  // used because ASSERT cannot return from a non-void function.
  std::string Spr(const std::string& text) {
    std::string path = dir_.file("job.spr");
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
};

TEST_F(DriveExclusionsTest, PlainAndBackslashForms) {
  std::string spr = Spr(
      "[Header]\nDrives=C:|/home\n\n[Drive-C]\nExclName=/tmp/a|/var/log/b\n\n"
      "[Drive-/home]\nExclName=\"/home/x y\"\n");
  const std::string out = dir_.file("excl.lst");
  // With 1 the paths come out as written, without their quotes. With 0 the drive is put in front
  // and slashes become backslashes: /tmp/a under C: gives C:\tmp\a, and "/home/x y" under /home
  // gives \home\home\x y.
  WriteDriveExclusions(out.c_str(), spr.c_str(), 1);
  EXPECT_EQ(ReadFile(out), "/tmp/a\n/var/log/b\n/home/x y\n");
  // The old content is longer than the new list, so overwriting without truncating would leave a
  // tail of "o" and fail the comparison.
  ASSERT_TRUE(WriteFile(out, std::string(5000, 'o')));  // made anew
  WriteDriveExclusions(out.c_str(), spr.c_str(), 0);
  EXPECT_EQ(ReadFile(out), "C:\\tmp\\a\nC:\\var\\log\\b\n\\home\\home\\x y\n");
}

TEST_F(DriveExclusionsTest, NoExclusionsMakeNoFileAndLinksAreNotFollowed) {
  const std::string out = dir_.file("excl.lst");
  // C: has an empty exclusion entry and D: has no section at all; neither may create an output
  // file.
  WriteDriveExclusions(out.c_str(), Spr("[Header]\nDrives=C:|D:\n\n[Drive-C]\nExclName=\n").c_str(), 1);
  EXPECT_FALSE(PathExists(out));
  WriteDriveExclusions(out.c_str(), dir_.file("missing.spr").c_str(), 1);
  EXPECT_FALSE(PathExists(out));
  ASSERT_TRUE(WriteFile(dir_.file("target"), "keep\n"));
  ASSERT_EQ(symlink(dir_.file("target").c_str(), out.c_str()), 0);
  // This profile does have an exclusion to write, so the unchanged target shows that the link was
  // not followed.
  WriteDriveExclusions(out.c_str(), Spr("[Header]\nDrives=C:\n[Drive-C]\nExclName=/x\n").c_str(), 1);
  EXPECT_EQ(ReadFile(dir_.file("target")), "keep\n");
}

}  // namespace
