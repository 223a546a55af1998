// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The schedule history against the test peer's catalog: the message pieces
// of a run (appended, found again through the server's key order, joined),
// the deletes, and the writers and readers of client and header rows.
#include "console/services/lcshist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/console/services/catsvc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;

class ScheduleHistoryTest : public zqtest::CatalogPeerTest {
 protected:
  // The run's message pieces, ordered by PART.
  static std::vector<LcsHistPiece> Pieces(uint16_t lcs_no, uint32_t start) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = lcs_no;
    lcs_hist.START_TIME = start;
    lcs_hist.NODE_NO = LCS_HIST_MESSAGE_NODE;
    std::vector<LcsHistPiece> out;
    if (istart_file(TBL_LCS_HIST, 0, 2) > 0) return out;
    while (iread_next(TBL_LCS_HIST, 0) <= 0 && lcs_hist.LCS_NO == lcs_no && lcs_hist.START_TIME == start &&
           lcs_hist.NODE_NO == LCS_HIST_MESSAGE_NODE)
      out.push_back(LcsHistGetPiece(lcs_hist));
    std::sort(out.begin(), out.end(), [](const LcsHistPiece& a, const LcsHistPiece& b) { return a.part < b.part; });
    return out;
  }
  static std::string Shape(const std::vector<LcsHistPiece>& pieces) {
    std::string out;
    for (const LcsHistPiece& p : pieces)
      out += std::to_string(p.part) + ":" + std::to_string(p.str_size) + ":" + std::to_string(p.more) + " ";
    return out;
  }
  static std::string Messages(uint16_t lcs_no, uint32_t start, int strip = 0) {
    char* text = LcsHistGetMessagesInBuf(lcs_no, start, strip);
    std::string out = text != nullptr ? text : "<none>";
    free(text);
    return out;
  }
  static void PutRow(uint16_t lcs_no, uint32_t start, uint16_t node, uint32_t job, uint32_t backup = 0,
                     uint32_t status = 0) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = lcs_no;
    lcs_hist.START_TIME = start;
    lcs_hist.NODE_NO = node;
    lcs_hist.JOB_NO = job;
    lcs_hist.BACKUP_NO = backup;
    lcs_hist.STATUS = status;
    ASSERT_EQ(iwrite_rec(TBL_LCS_HIST, 0), 0);
  }
  static bool GetRow(uint16_t lcs_no, uint32_t start, uint16_t node, uint32_t job, lcs_hist_rec* out) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = lcs_no;
    lcs_hist.START_TIME = start;
    lcs_hist.NODE_NO = node;
    lcs_hist.JOB_NO = job;
    if (iread_rec(TBL_LCS_HIST, 0, 0) > 0) return false;
    *out = lcs_hist;
    return true;
  }
  static void PutSchedule(uint16_t no, const char* comment) {
    iclear_rec(TBL_LCS);
    lcs.LCS_NO = no;
    snprintf(lcs.COMMENT, sizeof lcs.COMMENT, "%s", comment);
    ASSERT_EQ(iwrite_rec(TBL_LCS, 0), 0);
  }
  static std::string Text(char c, size_t n) { return std::string(n, c); }
};

TEST_F(ScheduleHistoryTest, MessagesArePiecedAndAppended) {
  const std::string first = Text('a', 250);
  EXPECT_EQ(LcsHistAddMessage(1, first.c_str(), 250, 1000), 0);
  EXPECT_EQ(fo_status[TBL_LCS_HIST], 0);  // closed afterwards
  EXPECT_EQ(Shape(Pieces(1, 1000)), "1:99:1 2:99:1 3:52:0 ");
  EXPECT_EQ(LcsHistAddMessage(1, "0123456789", 10, 1000), 0);
  EXPECT_EQ(Shape(Pieces(1, 1000)), "1:99:1 2:99:1 3:62:0 ");
  const std::string third = Text('c', 60);
  EXPECT_EQ(LcsHistAddMessage(1, third.c_str(), 60, 1000), 0);
  auto pieces = Pieces(1, 1000);
  EXPECT_EQ(Shape(pieces), "1:99:1 2:99:1 3:99:1 4:23:0 ");
  EXPECT_EQ(pieces[2].text, Text('a', 52) + "0123456789" + Text('c', 37));
  // Read back in the server's order: one text.
  EXPECT_EQ(Messages(1, 1000), first + "0123456789" + third);
  // A length beyond a NUL stops at it.
  EXPECT_EQ(LcsHistAddMessage(1, "xy\0zz", 5, 1000), 0);
  EXPECT_EQ(Messages(1, 1000), first + "0123456789" + third + "xy");

  // On the wire a piece's PART, STR_SIZE and MORE travel as one reversed
  // number: the server sees MORE first.
  auto lines = Finish();
  bool seen = false;
  for (const std::string& l : lines) {
    if (l.compare(0, 4, "211 ") != 0) continue;
    const std::string hex = l.substr(l.rfind(' ') + 1);
    if (hex.substr(16, 4) != "fff5") continue;
    // The first piece written: PART 1, STR_SIZE 99, MORE 1.
    EXPECT_EQ(hex.substr(24, 8), "01630001") << l;
    seen = true;
    break;
  }
  EXPECT_TRUE(seen);
}

TEST_F(ScheduleHistoryTest, LastPieceOfExactly99) {
  const std::string full = Text('f', 99);
  EXPECT_EQ(LcsHistAddMessage(2, full.c_str(), 99, 500), 0);
  EXPECT_EQ(Shape(Pieces(2, 500)), "1:99:0 ");
  EXPECT_EQ(LcsHistAddMessage(2, "tail", 4, 500), 0);
  EXPECT_EQ(Shape(Pieces(2, 500)), "1:99:1 2:4:0 ");
  EXPECT_EQ(Messages(2, 500), full + "tail");
  // Nothing to add: the text stays as it is.
  EXPECT_EQ(LcsHistAddMessage(2, "", 0, 500), 0);
  EXPECT_EQ(Shape(Pieces(2, 500)), "1:99:1 2:4:0 ");
  EXPECT_EQ(LcsHistAddMessage(2, "!", 1, 500), 0);
  EXPECT_EQ(Messages(2, 500), full + "tail!");
}

TEST_F(ScheduleHistoryTest, StartTimeZeroIsRefused) {
  LogCapture log(6);
  EXPECT_EQ(LcsHistAddMessage(3, "text", 4, 0), 0);
  EXPECT_TRUE(log.Has(
      "0|LcsHistAddMessage:  Bad start time of 0. This happens when schedule is reset while running."));
  EXPECT_EQ(Messages(3, 0), "<none>");
}

TEST_F(ScheduleHistoryTest, MessagesOfOtherSchedulesAreLeftOut) {
  // Two schedules' runs that start at the same second write in turns.
  std::string a, b;
  for (char i : {'0', '1', '2'}) {
    const std::string one = std::string{'A', i} + Text('a', 120);
    const std::string two = std::string{'B', i} + Text('b', 30);
    ASSERT_EQ(LcsHistAddMessage(1, one.c_str(), static_cast<int>(one.size()), 700), 0);
    ASSERT_EQ(LcsHistAddMessage(2, two.c_str(), static_cast<int>(two.size()), 700), 0);
    a += one;
    b += two;
  }
  PutRow(1, 700, 4, 40);                     // a client row
  PutRow(1, 701, LCS_HIST_MESSAGE_NODE, 0);  // a piece of a later run
  EXPECT_EQ(Messages(1, 700), a);
  EXPECT_EQ(Messages(2, 700), b);
  EXPECT_EQ(Messages(3, 700), "<none>");
  // With the strip flag, a text that is HTML loses its tags.
  ASSERT_EQ(LcsHistAddMessage(4, "<html><b>Done</b> ok", 20, 800), 0);
  EXPECT_EQ(Messages(4, 800, 1), "Done ok");
  EXPECT_EQ(Messages(4, 800, 0), "<html><b>Done</b> ok");
}

TEST_F(ScheduleHistoryTest, MessagesFromAFile) {
  std::string content;
  for (int i = 0; i < 30; ++i) content += "line " + std::to_string(i) + " of the run's message file\n";
  ASSERT_TRUE(zqtest::WriteFile(dir_.file("Sched_6.msg"), content));
  EXPECT_EQ(LcsHistAddFile(6, 900, dir_.file("Sched_6.msg").c_str()), 0);
  EXPECT_EQ(Messages(6, 900), content);
  for (const LcsHistPiece& p : Pieces(6, 900)) EXPECT_LE(p.str_size, 99);
  // The default path in the reports directory; a missing file adds nothing.
  char* saved = g_reportdir;
  std::string reports = dir_.path();
  g_reportdir = reports.data();
  EXPECT_EQ(LcsHistAddFile(6, 901, nullptr), 0);
  EXPECT_EQ(Messages(6, 901), content);
  EXPECT_EQ(LcsHistAddFile(7, 901, nullptr), 0);
  EXPECT_EQ(Messages(7, 901), "<none>");
  g_reportdir = saved;
}

TEST_F(ScheduleHistoryTest, DeleteMessagesOnlyOrTheWholeRun) {
  PutRow(1, 100, 3, 30);
  ASSERT_EQ(LcsHistAddMessage(1, Text('m', 150).c_str(), 150, 100), 0);
  PutRow(1, 100, LCS_HIST_HEADER_NODE, 0);
  PutRow(1, 200, 3, 31);  // another run of the schedule
  EXPECT_EQ(LcsHistDeleteMessages(1, 100, 1), 0);
  EXPECT_EQ(Messages(1, 100), "<none>");
  lcs_hist_rec row;
  EXPECT_TRUE(GetRow(1, 100, 3, 30, &row));
  EXPECT_TRUE(GetRow(1, 100, LCS_HIST_HEADER_NODE, 0, &row));
  EXPECT_EQ(LcsHistDeleteMessages(1, 100, 1), -1);  // nothing left to delete
  EXPECT_EQ(LcsHistDeleteMessages(1, 100, 0), 0);
  EXPECT_FALSE(GetRow(1, 100, 3, 30, &row));
  EXPECT_FALSE(GetRow(1, 100, LCS_HIST_HEADER_NODE, 0, &row));
  EXPECT_TRUE(GetRow(1, 200, 3, 31, &row));
}

TEST_F(ScheduleHistoryTest, DeleteMessagesStopsAfter501Rows) {
  ASSERT_EQ(Open_db(TBL_LCS_HIST, IC_MODE_IO), 0);
  for (uint16_t part = 1; part <= 505; ++part) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.LCS_NO = 9;
    lcs_hist.START_TIME = 100;
    lcs_hist.NODE_NO = LCS_HIST_MESSAGE_NODE;
    LcsHistSetPiece(lcs_hist, part, "p", part == 505 ? 0 : 1);
    ASSERT_EQ(iwrite_rec(TBL_LCS_HIST, 0), 0);
  }
  EXPECT_EQ(LcsHistDeleteMessages(9, 100, 1), 0);
  EXPECT_EQ(Pieces(9, 100).size(), 4u);
  EXPECT_EQ(LcsHistDeleteMessages(9, 100, 1), 0);
  EXPECT_EQ(Pieces(9, 100).size(), 0u);
}

TEST_F(ScheduleHistoryTest, DeleteBackupPassesOverOtherKindsOfRow) {
  PutRow(1, 100, 3, 30, 70);
  PutRow(2, 400, 5, 31, 70);
  PutRow(2, 400, 6, 32, 71);
  // A header row whose megabytes sit where a client row keeps BACKUP_NO.
  PutRow(1, 100, LCS_HIST_HEADER_NODE, 0, 70);
  EXPECT_EQ(LcsHistDeleteBackup(70), 0);
  lcs_hist_rec row;
  EXPECT_FALSE(GetRow(1, 100, 3, 30, &row));
  EXPECT_FALSE(GetRow(2, 400, 5, 31, &row));
  EXPECT_TRUE(GetRow(2, 400, 6, 32, &row));
  EXPECT_TRUE(GetRow(1, 100, LCS_HIST_HEADER_NODE, 0, &row));
  EXPECT_EQ(LcsHistDeleteBackup(70), -1);
  EXPECT_EQ(LcsHistDeleteBackup(99), -1);
}

// A catalog server that refuses every delete.
class RefusedDeleteTest : public ScheduleHistoryTest {
 protected:
  std::vector<std::string> PeerOptions() override { return {"--deny", "212"}; }
};

TEST_F(RefusedDeleteTest, DeleteBackupStopsAtAFailedDelete) {
  PutRow(1, 100, 3, 30, 70);
  EXPECT_EQ(LcsHistDeleteBackup(70), -1);
  EXPECT_EQ(LcsHistDeleteMessages(1, 100, 0), -1);
  auto lines = Finish();
  // One attempt each, not one search after another for the same row.
  EXPECT_EQ(CountCode(lines, "212"), 2);
}

TEST_F(ScheduleHistoryTest, ClientRowsWrittenAndCompleted) {
  lcs_client_rec c{};
  c.LCS_NO = 4;
  c.NODE_NO = 12;
  c.LAST_QUEUED_TIME = 5000;
  c.LAST_JOB = 0;
  c.TYPE = 1;
  c.VERIFY_AFTER = 1;
  snprintf(c.LAST_MESSAGE, sizeof c.LAST_MESSAGE, "%s", Text('q', 120).c_str());
  EXPECT_EQ(LcsHistPutClient(&c, 1), 0);
  lcs_hist_rec row;
  ASSERT_TRUE(GetRow(4, 5000, 12, 0, &row));
  EXPECT_EQ(row.STATUS, 1u);
  EXPECT_EQ(std::string(row.COMMENT), Text('q', 79));
  EXPECT_EQ(row.VERIFY_AFTER, 1);
  c.LAST_BACKUP = 3;
  EXPECT_EQ(LcsHistPutClient(&c, 2), 0);  // replaced
  ASSERT_TRUE(GetRow(4, 5000, 12, 0, &row));
  EXPECT_EQ(row.STATUS, 2u);
  EXPECT_EQ(row.BACKUP_NO, 3u);

  // The task is known now: the row moves to it; other fields stay.
  c.LAST_JOB = 88;
  c.LAST_BACKUP = 90;
  c.LAST_VERIFY_JOB = 89;
  c.LAST_MESSAGE[0] = '\0';
  EXPECT_EQ(LcsHistUpdateBackupJob(&c), 0);
  EXPECT_FALSE(GetRow(4, 5000, 12, 0, &row));
  ASSERT_TRUE(GetRow(4, 5000, 12, 88, &row));
  EXPECT_EQ(row.BACKUP_NO, 90u);
  EXPECT_EQ(row.LAST_VERIFY_JOB, 89u);
  EXPECT_EQ(row.STATUS, 2u);
  EXPECT_EQ(std::string(row.COMMENT), Text('q', 79));
  // Again: now the row of the task itself is updated under its lock.
  c.LAST_VERIFY_BACKUP = 91;
  {
    LogCapture log(6);
    EXPECT_EQ(LcsHistUpdateBackupJob(&c), 0);
    EXPECT_TRUE(log.Has("1|LcsHistUpdateBackupJob start_time did not match || job_no did match"));
  }
  ASSERT_TRUE(GetRow(4, 5000, 12, 88, &row));
  EXPECT_EQ(row.LAST_VERIFY_BACKUP, 91u);
  // A client without a row in the run.
  c.NODE_NO = 13;
  EXPECT_EQ(LcsHistUpdateBackupJob(&c), -1);

  // Status and comment under the lock; a missing row gets its key only.
  c.NODE_NO = 12;
  snprintf(c.LAST_MESSAGE, sizeof c.LAST_MESSAGE, "verify queued");
  EXPECT_EQ(LcsHistUpdateStatus(&c, 8), 0);
  ASSERT_TRUE(GetRow(4, 5000, 12, 88, &row));
  EXPECT_EQ(row.STATUS, 8u);
  EXPECT_STREQ(row.COMMENT, "verify queued");
  c.LAST_JOB = 200;
  EXPECT_EQ(LcsHistUpdateStatus(&c, 8), 0);
  ASSERT_TRUE(GetRow(4, 5000, 12, 200, &row));
  EXPECT_EQ(row.STATUS, 0u);

  // Backup numbers by type.
  EXPECT_EQ(LcsHistUpdateBackup(4, 88, 12, 5000, 128, 95, 94), 0);  // a verify
  ASSERT_TRUE(GetRow(4, 5000, 12, 88, &row));
  EXPECT_EQ(row.LAST_VERIFY_BACKUP, 95u);
  EXPECT_EQ(row.LAST_VERIFY_JOB, 94u);
  EXPECT_EQ(row.BACKUP_NO, 90u);
  EXPECT_EQ(LcsHistUpdateBackup(4, 88, 12, 5000, 16, 96, 0), 0);  // a restore
  ASSERT_TRUE(GetRow(4, 5000, 12, 88, &row));
  EXPECT_EQ(row.BACKUP_NO, 96u);
  EXPECT_EQ(LcsHistUpdateBackup(4, 300, 12, 5000, 1, 97, 0), 0);  // no row: key only
  ASSERT_TRUE(GetRow(4, 5000, 12, 300, &row));
  EXPECT_EQ(row.BACKUP_NO, 0u);
}

TEST_F(ScheduleHistoryTest, TaskCommentGoesToTheCurrentRun) {
  iclear_rec(TBL_LCS);
  lcs.LCS_NO = 3;
  lcs.LAST_START_TIME = 2000;
  ASSERT_EQ(iwrite_rec(TBL_LCS, 0), 0);
  PutRow(3, 2000, 7, 70);
  jobs_rec task{};
  task.JOB_NO = 70;
  task.NODE_NO = 7;
  task.LCS_NO = 3;
  EXPECT_EQ(LcsHistPutJobComment(&task, Text('k', 100).c_str()), 0);
  lcs_hist_rec row;
  ASSERT_TRUE(GetRow(3, 2000, 7, 70, &row));
  EXPECT_EQ(std::string(row.COMMENT), Text('k', 79));
  EXPECT_EQ(LcsHistPutJobComment(&task, nullptr), -1);
  task.JOB_NO = 71;
  EXPECT_EQ(LcsHistPutJobComment(&task, "x"), 111);  // no row: the peer's status
  task.LCS_NO = 0;
  EXPECT_EQ(LcsHistPutJobComment(&task, "x"), -1);
  task.LCS_NO = 9;
  EXPECT_EQ(LcsHistPutJobComment(&task, "x"), -1);  // no schedule
}

TEST_F(ScheduleHistoryTest, HeadersAndRunsByDate) {
  PutSchedule(1, "nightly");
  PutSchedule(2, "weekly");
  lcs_rec s{};
  s.LCS_NO = 1;
  s.LAST_START_TIME = 1000;
  s.LAST_END_TIME = 1500;
  s.TOTAL_NETPATHS = 10;
  s.TOTAL_MEGS = 20;
  s.STATUS = 0x5;
  snprintf(s.LAST_MESSAGE, sizeof s.LAST_MESSAGE, "%s", Text('h', 100).c_str());
  EXPECT_EQ(LcsHistPutHeader(&s), 0);
  s.TOTAL_MEGS = 21;
  EXPECT_EQ(LcsHistPutHeader(&s), 0);  // on file already: rewritten
  lcs_hist_rec header{};
  ASSERT_EQ(LcsHistGetHeader(1, 1000, &header), 0);
  LcsHistHeaderData data = LcsHistGetHeaderData(header);
  EXPECT_EQ(data.total_files, 10u);
  EXPECT_EQ(data.total_megs, 21u);
  EXPECT_EQ(data.status, 0x5u);
  EXPECT_EQ(data.end_time, 1500u);
  EXPECT_EQ(data.last_message, Text('h', 83));
  EXPECT_EQ(LcsHistGetHeader(1, 1001, &header), -1);
  s.LCS_NO = 2;
  s.LAST_START_TIME = 3000;
  EXPECT_EQ(LcsHistPutHeader(&s), 0);
  s.LCS_NO = 1;
  s.LAST_START_TIME = 2000;
  EXPECT_EQ(LcsHistPutHeader(&s), 0);
  s.LCS_NO = 7;  // a schedule that is gone
  s.LAST_START_TIME = 2500;
  EXPECT_EQ(LcsHistPutHeader(&s), 0);
  PutRow(1, 1000, 3, 30, 0);  // client rows are not runs
  ASSERT_EQ(LcsHistAddMessage(1, "msg", 3, 1000), 0);

  int count = -1;
  APLIST runs = LcsHistoryByDate(1000, 2500, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(static_cast<lcs_rec*>(runs[0])->LAST_START_TIME, 1000u);
  EXPECT_EQ(static_cast<lcs_rec*>(runs[1])->LAST_START_TIME, 2000u);
  EXPECT_STREQ(static_cast<lcs_rec*>(runs[1])->COMMENT, "nightly");
  DestroyAP(runs);
  EXPECT_EQ(fo_status[TBL_LCS_HIST], IC_MODE_INPUT);
  EXPECT_EQ(fo_status[TBL_LCS], IC_MODE_INPUT);
  runs = LcsHistoryByDate(4000, 5000, &count);
  EXPECT_EQ(count, 0);
  DestroyAP(runs);
  runs = LcsHistGetAllSchedules(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(static_cast<lcs_rec*>(runs[0])->LAST_START_TIME, 3000u);  // newest first
  EXPECT_STREQ(static_cast<lcs_rec*>(runs[0])->COMMENT, "weekly");
  EXPECT_EQ(static_cast<lcs_rec*>(runs[2])->LAST_START_TIME, 1000u);
  DestroyAP(runs);
  EXPECT_EQ(DateHasLcsSummary(900, 1000), 0);
  EXPECT_EQ(DateHasLcsSummary(1001, 1999), -1);
  EXPECT_EQ(DateHasLcsSummary(3001, 9000), -1);
}

TEST_F(ScheduleHistoryTest, ClientRowsOfARun) {
  PutRow(1, 100, 9, 3, 60);
  PutRow(1, 100, 2, 5, 61);
  PutRow(1, 100, 2, 4, 0);
  PutRow(1, 100, LCS_HIST_HEADER_NODE, 0);
  PutRow(1, 101, 1, 1, 62);
  ASSERT_EQ(LcsHistAddMessage(1, "m", 1, 100), 0);
  PutBackup(60, 3);
  APLIST rows = LcsHistGetClientsAp(1, 100);
  ASSERT_EQ(CountAP(rows), 3);
  EXPECT_EQ(static_cast<lcs_hist_rec*>(rows[0])->JOB_NO, 4u);  // key order
  EXPECT_EQ(static_cast<lcs_hist_rec*>(rows[1])->JOB_NO, 5u);
  EXPECT_EQ(static_cast<lcs_hist_rec*>(rows[2])->JOB_NO, 3u);
  DestroyAP(rows);
  int count = -1;
  APLIST list = LcsHistGetClientBackups(1, 100, &count);
  ASSERT_EQ(count, 1);  // backup 61 cannot be read, the third row has none
  EXPECT_EQ(static_cast<backups_rec*>(list[0])->BACKUP_NO, 60u);
  DestroyAP(list);
  rows = LcsHistGetClientsAp(1, 102);
  EXPECT_EQ(rows, nullptr);  // nothing at or after the start
}

}  // namespace
