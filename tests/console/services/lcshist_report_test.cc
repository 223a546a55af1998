// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The HTML report of a schedule run against the test peer's catalog,
// compared byte for byte with fixtures (times in UTC): a run with client
// rows of every kind, its plain-text form, a run without client rows and a
// schedule that is not on file. Also what the report writes back.
#include "console/services/lcshist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/logger.h"
#include "tests/console/services/catsvc_fixture.h"
#include "tests/support/scoped_tz.h"

namespace {

constexpr uint32_t kStart = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

class ReportTest : public zqtest::CatalogPeerTest {
 protected:
  // Times in the report are local times: UTC here.
  zqtest::ScopedTz zone_{"UTC"};

  static std::string Report(uint16_t lcs_no, uint32_t start, int strip) {
    char* text = LcsHistHtmlReport(lcs_no, start, strip);
    EXPECT_NE(text, nullptr);
    std::string out = text != nullptr ? text : "";
    free(text);
    // The version text is the build's own.
    const std::string version = ZQ_VERSION;
    for (size_t at = out.find(version); at != std::string::npos; at = out.find(version))
      out.replace(at, version.size(), "@VERSION@");
    return out;
  }
  static std::string Fixture(const std::string& name) {
    return zqtest::ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/console/services/data/" + name);
  }

  static void Schedule(uint16_t no, uint32_t status, const char* comment) {
    iclear_rec(TBL_LCS);
    lcs.LCS_NO = no;
    lcs.STATUS = status;
    snprintf(lcs.COMMENT, sizeof lcs.COMMENT, "%s", comment);
    ASSERT_EQ(iwrite_rec(TBL_LCS, 0), 0);
  }
  static void Header(uint16_t no, uint32_t status, uint32_t end, const char* message) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = no;
    lcs_hist.START_TIME = kStart;
    lcs_hist.NODE_NO = LCS_HIST_HEADER_NODE;
    LcsHistHeaderData data;
    data.status = status;
    data.end_time = end;
    data.total_files = 1;
    data.total_megs = 2;
    data.last_message = message;
    LcsHistSetHeaderData(lcs_hist, data);
    ASSERT_EQ(iwrite_rec(TBL_LCS_HIST, 0), 0);
  }
  static void Row(uint16_t no, uint16_t node, uint32_t job, uint16_t type, uint32_t backup, uint32_t verify_job,
                  uint32_t verify_backup, uint32_t status, const char* comment) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = no;
    lcs_hist.START_TIME = kStart;
    lcs_hist.NODE_NO = node;
    lcs_hist.JOB_NO = job;
    lcs_hist.TYPE = type;
    lcs_hist.BACKUP_NO = backup;
    lcs_hist.LAST_VERIFY_JOB = verify_job;
    lcs_hist.LAST_VERIFY_BACKUP = verify_backup;
    lcs_hist.STATUS = status;
    snprintf(lcs_hist.COMMENT, sizeof lcs_hist.COMMENT, "%s", comment);
    ASSERT_EQ(iwrite_rec(TBL_LCS_HIST, 0), 0);
  }
  static void FullBackup(uint32_t no, uint32_t job, uint16_t node, uint16_t type, uint32_t status, uint32_t files,
                         uint32_t megs, uint32_t elapsed, uint32_t tape, uint32_t fileset) {
    iclear_rec(TBL_BACKUPS);
    backups.BACKUP_NO = no;
    backups.JOB_NO = job;
    backups.NODE_NO = node;
    backups.TYPE = type;
    backups.STATUS = status;
    backups.TOTAL_NETPATHS = files;
    backups.TOTAL_MEGS = megs;
    backups.ELAPSED_TIME = elapsed;
    backups.TAPE_NO = tape;
    backups.FILESET_NO = fileset;
    backups.LCS_NO = 3;
    ASSERT_EQ(iwrite_rec(TBL_BACKUPS, 0), 0);
  }
  static void Tape(uint32_t no, const char* label, int32_t slot) {
    iclear_rec(TBL_TAPES);
    tapes.TAPE_NO = no;
    snprintf(tapes.LABEL, sizeof tapes.LABEL, "%s", label);
    tapes.JUKE_SLOT = slot;
    ASSERT_EQ(iwrite_rec(TBL_TAPES, 0), 0);
  }

  // Schedule 3's run with a row of every kind.
  void BuildRun() {
    Schedule(3, 0x1, "Nightly <servers> & co");
    Header(3, 0x4, 0, "All <done>");
    ASSERT_EQ(LcsHistAddMessage(3, "<b>3 clients</b> queued\n", 24, kStart), 0);
    PutNode(1, "alpha & co");
    PutNode(2, "beta");
    PutNode(4, "delta");
    PutNode(5, "epsilon");
    PutNode(6, "zeta");
    // A backup on a juke's tape in slot 4, verified.
    iclear_rec(TBL_FILESETS);
    filesets.FILESET_NO = 30;
    snprintf(filesets.TAPE_DRIVE_NAME, sizeof filesets.TAPE_DRIVE_NAME, "jukebox1");
    ASSERT_EQ(iwrite_rec(TBL_FILESETS, 0), 0);
    PutDevice(8, "jukebox1");
    devices.USE_JUKE = 1;
    ASSERT_EQ(irewrite_rec(TBL_DEVICES, 0), 0);
    Tape(5, "TAPE-5 <L>", 4);
    Tape(6, "TAPE-6", 0);
    Row(3, 1, 11, 1, 101, 12, 102, 8, "ok <fine>");
    FullBackup(101, 11, 1, 1, 0xC40, 1234, 100000, 600, 5, 30);
    FullBackup(102, 12, 1, 128, 0x4C40, 1234, 0, 60, 5, 30);
    // A differential row whose backup is a master; its verify is pending.
    Row(3, 2, 21, 2, 201, 22, 0, 8, "");
    FullBackup(201, 21, 2, 1, 0x1C40, 10, 99999, 100, 6, 31);
    PutTask(22, 0);
    // A client that failed to queue, one whose task runs, one whose backup
    // is found from its task, one that did nothing.
    Row(3, 3, 31, 1, 0, 0, 0, LCS_HIST_FAILED_TO_QUEUE, "");
    Row(3, 4, 41, 3, 0, 0, 0, 0, "");
    PutTask(41, 0x202);
    Row(3, 5, 51, 17, 0, 0, 0, 0, "");
    FullBackup(501, 51, 5, 3, 0xC40, 5, 7, 30, 6, 31);
    Row(3, 6, 61, 1, 0, 0, 0, 0, "disk full");
    PutTask(61, 0x1440);
    iclose_all();
  }
};

TEST_F(ReportTest, RunWithEveryKindOfClientRow) {
  BuildRun();
  ASSERT_EQ(Open_db(TBL_DEVICES, IC_MODE_INPUT), 0);
  EXPECT_EQ(Report(3, kStart, 0), Fixture("report_run.html"));
  // The tables it opened are closed, devices is as it was.
  for (int t : {TBL_LCS, TBL_TAPES, TBL_LCS_HIST, TBL_JOBS, TBL_BACKUPS, TBL_FILESETS}) EXPECT_EQ(fo_status[t], 0) << t;
  EXPECT_EQ(fo_status[TBL_DEVICES], IC_MODE_INPUT);

  // The totals and the end time went into the header; the recount bit went.
  lcs_hist_rec header{};
  ASSERT_EQ(LcsHistGetHeader(3, kStart, &header), 0);
  LcsHistHeaderData data = LcsHistGetHeaderData(header);
  EXPECT_EQ(data.total_files, 1244u);
  EXPECT_EQ(data.total_megs, 199999u);
  EXPECT_EQ(data.end_time, kStart + 760);
  EXPECT_EQ(data.status, 0u);
  // The row whose backup was found from its task is complete now.
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.LCS_NO = 3;
  lcs_hist.START_TIME = kStart;
  lcs_hist.NODE_NO = 5;
  lcs_hist.JOB_NO = 51;
  ASSERT_EQ(iread_rec(TBL_LCS_HIST, 0, 0), 0);
  EXPECT_EQ(lcs_hist.BACKUP_NO, 501u);
  EXPECT_EQ(lcs_hist.STATUS, 8u);
  iclose_all();

  // Asked again, the report reads the same, from the completed rows.
  EXPECT_EQ(Report(3, kStart, 0), Fixture("report_run.html"));
}

TEST_F(ReportTest, PlainTextForm) {
  BuildRun();
  EXPECT_EQ(Report(3, kStart, 1), Fixture("report_run.txt"));
}

TEST_F(ReportTest, RunWithoutClientRows) {
  Schedule(4, 0, "weekly");
  Header(4, 0, kStart + 3661, "");
  iclose_all();
  EXPECT_EQ(Report(4, kStart, 0), Fixture("report_empty.html"));
  // An end time on file and no recount bit: the header stays.
  lcs_hist_rec header{};
  ASSERT_EQ(LcsHistGetHeader(4, kStart, &header), 0);
  EXPECT_EQ(LcsHistGetHeaderData(header).total_megs, 2u);
  auto lines = Finish();
  EXPECT_EQ(CountCode(lines, "210"), 0);
}

TEST_F(ReportTest, ScheduleNotOnFile) {
  EXPECT_EQ(Report(9, kStart, 0), "Schedule 9 is not on file\n</pre>\n</BODY>\n</HTML>\n");
  EXPECT_EQ(Report(9, kStart, 1), "Schedule 9 is not on file\n</pre>\n</BODY>\n</HTML>\n");
}

}  // namespace
