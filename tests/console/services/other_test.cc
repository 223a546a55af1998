// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// Task, client, device and library operations against the test peer's
// catalog: hold, release and cancel by task state, comments, lookups, the
// default tape device, the bare-metal media time, the message dump, the
// device environment, the backup file search and the client's last backups.
#include "console/services/other.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "console/services/catnames.h"
#include "console/services/ustatus.h"
#include "runtime/gerror.h"
#include "runtime/ini.h"
#include "tests/console/services/catsvc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;

// The base's Put helpers leave the record they wrote in the table's global buffer, so a test can
// set further fields there and store them with irewrite_rec. Task(no) reads a task into jobs and
// also returns it.
class OperationsTest : public zqtest::CatalogPeerTest {
 protected:
  // The class-2 messages collected so far.
  static std::string Messages() {
    // The text is the caller's to free; with nothing collected it may be null, which is read here
    // as an empty string.
    char* text = cat_gerror(G_ZQERR);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
  }
};

constexpr uint32_t kQueued = 0;
constexpr uint32_t kHeld = 0x10000;
// A task in this state is left alone by both hold and release, but a cancel accepts it.
constexpr uint32_t kRunning = 0x200;
constexpr uint32_t kFinished = 0x400 | 0x800 | 0x40;

// HoldJob flips the hold of a waiting task. It returns 1 only when the task ends up held; 0 covers
// a release, a state it leaves alone and a task that is not there.
TEST_F(OperationsTest, HoldToggleByTaskState) {
  struct {
    uint32_t status;
    int result;
    // Needed next to result, because 0 alone cannot tell a release (0x10000 becomes 0) from a
    // refusal (0x200 stays 0x200).
    uint32_t after;
  } cases[] = {{kQueued, 1, kHeld}, {kHeld, 0, kQueued}, {kRunning, 0, kRunning}, {kFinished, 0, kFinished},
               {0x100, 0, 0x100}};
  uint32_t no = 0;
  // Tasks are numbered 1 to 5 in table order; the loop below counts the same way to find each one
  // again.
  for (const auto& c : cases) PutTask(++no, c.status);
  // This number lies outside the table, so finding 50 in jobs after a call proves that the
  // caller's record was put back.
  PutTask(50, kQueued);
  // jobs open for input, holding task 50: both come back afterwards.
  ASSERT_EQ(Open_db(TBL_JOBS, IC_MODE_INPUT), 0);
  Task(50);
  no = 0;
  for (const auto& c : cases) {
    ++no;
    EXPECT_EQ(HoldJob(no), c.result) << std::hex << c.status;
    EXPECT_EQ(fo_status[TBL_JOBS], IC_MODE_INPUT);
    EXPECT_EQ(jobs.JOB_NO, 50u);
    EXPECT_EQ(Task(no).STATUS, c.after) << std::hex << c.status;
    // The status check just above loaded the case's own task into jobs. Without this read the
    // buffer check of the next round would fail.
    Task(50);
  }
  EXPECT_EQ(HoldJob(99), 0);
  // Closed before: closed after.
  Close_db(TBL_JOBS);
  // The loop left task 1 held, so this second call releases it: the result is 0 and the status is
  // back at kQueued.
  EXPECT_EQ(HoldJob(1), 0);
  EXPECT_EQ(fo_status[TBL_JOBS], 0);
  EXPECT_EQ(Task(1).STATUS, kQueued);
}

// Unlike HoldJob, HoldJobAction is told the state to reach: 1 holds, 0 releases. It returns 0 when
// done and -1 for a task of another type, a running one, an unknown action or a missing task. The
// type follows from the task's command text, such as "cbf" against "xbf".
TEST_F(OperationsTest, HoldByTypeAndAllTasks) {
  PutTask(1, kQueued, "cbf - 20");       // a backup
  PutTask(2, kQueued, "xbf - 20");       // a restore
  PutTask(3, kRunning, "cbf - 20");
  PutTask(4, kHeld, "Mcbf - 20");
  EXPECT_EQ(HoldJobAction(2, 1, BACKUP_TYPE_MASK), -1);  // not of the type
  EXPECT_EQ(HoldJobAction(3, 1, BACKUP_TYPE_MASK), -1);  // running
  EXPECT_EQ(HoldJobAction(1, 0x101, BACKUP_TYPE_MASK), 0);  // only the low byte counts
  EXPECT_EQ(Task(1).STATUS, kHeld);
  EXPECT_EQ(HoldJobAction(1, 0, BACKUP_TYPE_MASK), 0);
  EXPECT_EQ(Task(1).STATUS, kQueued);
  // Neither hold nor release: refused, and the task stays queued.
  EXPECT_EQ(HoldJobAction(1, 2, BACKUP_TYPE_MASK), -1);
  EXPECT_EQ(HoldJobAction(77, 1, BACKUP_TYPE_MASK), -1);

  // Hold every queued backup (task 4, held already, is held again); release
  // them all.
  EXPECT_EQ(HoldAllJobs(1, BACKUP_TYPE_MASK), 0);
  EXPECT_EQ(Task(1).STATUS, kHeld);
  EXPECT_EQ(Task(2).STATUS, kQueued);
  EXPECT_EQ(Task(3).STATUS, kRunning);
  // With both masks joined the restore, task 2, is in the scan as well. It was never held, so it
  // simply stays queued, and the running task 3 is again passed over.
  EXPECT_EQ(HoldAllJobs(0, BACKUP_TYPE_MASK | RESTORE_TYPE_MASK), 0);
  for (uint32_t t : {1u, 2u, 4u}) EXPECT_EQ(Task(t).STATUS, kQueued) << t;
  EXPECT_EQ(Task(3).STATUS, kRunning);
  // The task numbered 0 is the only one the device variant reads.
  EXPECT_EQ(HoldJobOfDevice(0), 1);
}

// A waiting task without a process goes straight to 0x8040. One with a process id gets 0x8000, and
// so does a held one even though its pid is 0. Tasks already finished, cancelled or updating the
// database keep their status and answer -1.
TEST_F(OperationsTest, CancelByTaskState) {
  struct {
    uint32_t status;
    uint32_t pid;
    int result;
    uint32_t after;
    // The comment on file afterwards. A refusal writes its own reason there in place of the
    // caller's text, so the record changes even when the status does not.
    const char* comment;
  } cases[] = {
      {kQueued, 0, 0, 0x8040, "operator said so"},
      {0x100, 0, 0, 0x8040, "operator said so"},  // connecting, not started yet
      {0x100, 55, 0, 0x8000, "operator said so"},
      {kRunning, 55, 0, 0x8000, "operator said so"},
      {kHeld, 0, 0, 0x8000, "operator said so"},  // the hold bit is cleared
      {kFinished, 0, -1, kFinished, "Task is finished."},
      {0x8000, 0, -1, 0x8000, "Task is finished."},
      {0x204, 55, -1, 0x204, "Task is finished. Updating Database now."},
  };
  uint32_t no = 0;
  for (const auto& c : cases) PutTask(++no, c.status, "cbf - 20", c.pid);
  PutTask(60, kQueued);
  Task(60);
  no = 0;
  for (const auto& c : cases) {
    ++no;
    EXPECT_EQ(CancelJob(no, "operator said so"), c.result) << std::hex << c.status;
    EXPECT_EQ(jobs.JOB_NO, 60u);  // the task in the buffer before is read again
    // A copy is kept, since reading task 60 at the end of the round overwrites the jobs buffer.
    jobs_rec task = Task(no);
    EXPECT_EQ(task.STATUS, c.after) << std::hex << c.status;
    EXPECT_STREQ(task.COMMENT, c.comment) << std::hex << c.status;
    Task(60);
  }
  // Drops what the calls above may have queued, so Messages() shows only the text of the next
  // call.
  clear_all_gerror();
  // A missing task gives the same -7 and the same "locked" message as a task that another client
  // holds, so callers cannot tell the two apart by the result.
  EXPECT_EQ(CancelJob(99, ""), -7);
  EXPECT_NE(Messages().find("Database record for task #99 is locked right now"), std::string::npos) << Messages();
}

TEST_F(OperationsTest, CancelOfALockedTask) {
  PutTask(8, kQueued);
  // The lock belongs to a separate connection; CancelJob has to give up with an error instead of
  // changing the record.
  const int holder = LockAsAnotherClient(TBL_JOBS, Key32(8));
  clear_all_gerror();
  EXPECT_EQ(CancelJob(8, "why"), -7);
  EXPECT_NE(Messages().find("Database record for task #8 is locked right now"), std::string::npos);
  ReleaseLock(holder);
  EXPECT_EQ(Task(8).STATUS, kQueued);
  // The same call now succeeds, which shows that the lock alone stood in its way and that the
  // refused call left nothing behind.
  EXPECT_EQ(CancelJob(8, "why"), 0);
  EXPECT_EQ(Task(8).STATUS, 0x8040u);
}

// PutTask's fourth argument is the process id and its last one the device number: tasks 1, 2, 3
// and 5 are on device 2, task 4 on device 3.
TEST_F(OperationsTest, CancelScans) {
  PutTask(1, kQueued, "cbf - 20", 0, 0, 2);
  PutTask(2, kQueued, "xbf - 20", 0, 0, 2);
  PutTask(3, kHeld, "cbf - 20", 0, 0, 2);
  PutTask(4, kRunning, "cbf - 20", 9, 0, 3);
  PutTask(5, kQueued, "TTbf - 20", 0, 0, 2);
  // Each scan in this test starts with jobs closed, so it has to open the table itself.
  Close_db(TBL_JOBS);
  // With 0 for the last two arguments the scan takes the device's queued tasks whatever their
  // type: a backup, a restore and the "TTbf" task all go.
  EXPECT_EQ(CancelJobsOnDevice(2, "device gone", 0, 0), 0);
  EXPECT_EQ(Task(1).STATUS, 0x8040u);
  EXPECT_EQ(Task(2).STATUS, 0x8040u);
  EXPECT_EQ(Task(3).STATUS, kHeld);  // on hold: left alone
  EXPECT_EQ(Task(4).STATUS, kRunning);
  EXPECT_EQ(Task(5).STATUS, 0x8040u);
  PutTask(6, kQueued, "cbf - 20", 0, 0, 3);
  Close_db(TBL_JOBS);
  // Given a task number and the flag, the scan cancels task 6; task 4, running on the same device,
  // keeps its status.
  EXPECT_EQ(CancelJobsOnDevice(3, "only six", 6, 1), 0);
  EXPECT_EQ(Task(4).STATUS, kRunning);
  EXPECT_EQ(Task(6).STATUS, 0x8040u);
  EXPECT_STREQ(Task(6).COMMENT, "only six");
  Close_db(TBL_JOBS);
  // By type: the backups that are left; a finished one answers -1 last.
  EXPECT_EQ(CancelJobsOfType(BACKUP_TYPE_MASK, ""), -1);
  // Held task 3 is cancelled here, although the scan by device passed it over. The -1 above
  // therefore does not mean that nothing was cancelled.
  EXPECT_EQ(Task(3).STATUS, 0x8000u);
  EXPECT_EQ(Task(4).STATUS, 0x8000u);
  Close_db(TBL_JOBS);
  // An empty selection answers -1 too, the same value as a scan whose last task was refused.
  EXPECT_EQ(CancelJobsOfType(0x2000, ""), -1);  // no task of the type
}

TEST_F(OperationsTest, TaskComments) {
  PutTask(1, kRunning);
  // A leading newline is dropped and one inside the text becomes a space, so the stored comment is
  // a single line.
  EXPECT_EQ(UpdateJobComment(1, "\nfirst line\nsecond line", 40), 0);
  jobs_rec task = Task(1);
  EXPECT_STREQ(task.COMMENT, "first line second line");
  EXPECT_EQ(task.PERCENT_DONE, 40);
  EXPECT_NE(task.TIME_STAMP, 0u);
  const std::string long_text(200, 'L');
  // A percentage of -1 leaves the stored one as it is, here 40. The 200 characters are cut to 79.
  EXPECT_EQ(UpdateJobComment(1, long_text.c_str(), -1), 0);
  EXPECT_EQ(std::string(Task(1).COMMENT), std::string(79, 'L'));
  EXPECT_EQ(Task(1).PERCENT_DONE, 40);


  // A task of a schedule: the comment goes into the run's history row too.
  iclear_rec(TBL_LCS);
  lcs.LCS_NO = 5;
  // This start time leads from the schedule to its current run. The history row is found by
  // schedule, start time, client and task, so 5, 1000, 2 and 9 must agree in all three records or
  // the comment does not reach the row.
  lcs.LAST_START_TIME = 1000;
  ASSERT_EQ(iwrite_rec(TBL_LCS, 0), 0);
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.LCS_NO = 5;
  lcs_hist.START_TIME = 1000;
  lcs_hist.NODE_NO = 2;
  lcs_hist.JOB_NO = 9;
  ASSERT_EQ(iwrite_rec(TBL_LCS_HIST, 0), 0);
  PutTask(9, kRunning);
  // PutTask has no use here for schedule and client numbers, so they are added to the record it
  // left in jobs.
  jobs.LCS_NO = 5;
  jobs.NODE_NO = 2;
  ASSERT_EQ(irewrite_rec(TBL_JOBS, 0), 0);
  EXPECT_EQ(UpdateJobComment(9, "halfway there", 50), 0);
  // Clearing the buffer first makes sure that the comment compared below comes from the catalog
  // and not from an earlier read or write.
  iclear_rec(TBL_LCS_HIST);
  lcs_hist.LCS_NO = 5;
  lcs_hist.START_TIME = 1000;
  lcs_hist.NODE_NO = 2;
  lcs_hist.JOB_NO = 9;
  ASSERT_EQ(iread_rec(TBL_LCS_HIST, 0, 0), 0);
  EXPECT_STREQ(lcs_hist.COMMENT, "halfway there");
}

// Leaving a comment alone counts as success and returns 0: the same text with the same or no
// percentage, a stored "FATAL:" comment, or a task with ST_BEFORE_AFTER_CMD set. Only a null text,
// task 0 or a missing task give -1.
TEST_F(OperationsTest, TaskCommentsLeftAlone) {
  PutTask(1, kRunning);
  ASSERT_EQ(UpdateJobComment(1, "same", 10), 0);
  PutTask(2, kRunning);
  snprintf(jobs.COMMENT, sizeof jobs.COMMENT, "FATAL: agent died");
  ASSERT_EQ(irewrite_rec(TBL_JOBS, 0), 0);
  PutTask(3, kRunning | ST_BEFORE_AFTER_CMD);
  Close_db(TBL_JOBS);
  {
    LogCapture log(6);
    EXPECT_EQ(UpdateJobComment(1, "same", -1), 0);
    EXPECT_EQ(UpdateJobComment(1, "same", 10), 0);
    EXPECT_EQ(UpdateJobComment(2, "new", -1), 0);
    EXPECT_EQ(UpdateJobComment(3, "new", -1), 0);
    EXPECT_TRUE(log.Has("3|UpdateJobComment: Don't update comment. ST_BEFORE_AFTER_CMD is set"));
  }
  EXPECT_EQ(fo_status[TBL_JOBS], 0);
  EXPECT_EQ(UpdateJobComment(1, nullptr, -1), -1);
  EXPECT_EQ(UpdateJobComment(0, "x", -1), -1);
  EXPECT_EQ(UpdateJobComment(99, "x", -1), -1);  // no such task
  EXPECT_STREQ(Task(2).COMMENT, "FATAL: agent died");
  EXPECT_STREQ(Task(3).COMMENT, "");
  // Rewrites: the first comment and the stored "FATAL:" one.
  EXPECT_EQ(CountCode(Finish(), "210"), 2);
}

TEST_F(OperationsTest, LibraryComments) {
  iclear_rec(TBL_LIBRARY);
  library.LIBRARY_NO = 3;
  ASSERT_EQ(iwrite_rec(TBL_LIBRARY, 0), 0);
  ASSERT_EQ(Open_db(TBL_LIBRARY, IC_MODE_INPUT), 0);
  EXPECT_EQ(UpdateLibraryComment(3, "slot 4 jammed\n"), 0);
  EXPECT_EQ(fo_status[TBL_LIBRARY], 0);  // closed, whatever its mode before
  // The stored text ends in a space where the argument has a newline, so the two match only if
  // they are compared after that conversion.
  EXPECT_EQ(UpdateLibraryComment(3, "slot 4 jammed\n"), 0);  // the same: nothing written
  iclear_rec(TBL_LIBRARY);
  library.LIBRARY_NO = 3;
  ASSERT_EQ(iread_rec(TBL_LIBRARY, 0, 0), 0);
  EXPECT_STREQ(library.COMMENT, "slot 4 jammed ");
  EXPECT_EQ(ClearLibraryComment(3), 0);
  ASSERT_EQ(iread_rec(TBL_LIBRARY, 0, 0), 0);
  EXPECT_STREQ(library.COMMENT, "");
  EXPECT_EQ(UpdateLibraryComment(3, nullptr), -1);
  EXPECT_EQ(UpdateLibraryComment(4, "x"), -1);
  // One rewrite for the first comment and one for the clearing; the repeated comment and the two
  // refused calls add none.
  EXPECT_EQ(CountCode(Finish(), "210"), 2);
}

TEST_F(OperationsTest, ClientAndDeviceLookups) {
  PutNode(1, "alpha.example.com");
  PutNode(2, "Beta");
  PutDevice(5, "tape0", "", 0x80);
  snprintf(devices.DEV_RW_NAME, sizeof devices.DEV_RW_NAME, "/dev/st0");
  snprintf(devices.DEV_NR_NAME, sizeof devices.DEV_NR_NAME, "/dev/nst0");
  snprintf(devices.DEV_CMD_NAME, sizeof devices.DEV_CMD_NAME, "/dev/tapecmd");
  ASSERT_EQ(irewrite_rec(TBL_DEVICES, 0), 0);
  PutDevice(6, "disk0");
  // Both tables start closed, so every lookup has to open its own and close it again; the status
  // checks further down rely on this.
  Close_db(TBL_NODES);
  Close_db(TBL_DEVICES);

  // The old content shows that a failed lookup empties the buffer instead of leaving a stale name
  // in it.
  char name[32] = "junk";
  EXPECT_EQ(GetNodenameByNumber(2, name), 0);
  EXPECT_STREQ(name, "Beta");
  EXPECT_EQ(GetNodenameByNumber(9, name), -1);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(NodenameOf(1), "alpha.example.com");
  // NodenameOf reports a missing client with a null pointer, where GetNodenameByNumber gives an
  // empty string and -1.
  EXPECT_EQ(NodenameOf(9), nullptr);
  uint16_t number = 0;
  EXPECT_EQ(GetNodenoByName("bETA", &number), 0);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(GetNodenoByName("gamma", &number), -1);
  // A device is found by its catalog name or by any of its three device paths, in upper or lower
  // case.
  for (const char* n : {"TAPE0", "/DEV/ST0", "/dev/NST0", "/Dev/TapeCmd"}) {
    // Reset each round, or the 5 from the name before would hide a lookup that stored nothing.
    number = 0;
    EXPECT_EQ(GetDevicenoByName(n, &number), 0) << n;
    EXPECT_EQ(number, 5) << n;
  }
  EXPECT_EQ(GetDevicenoByName("/dev/st1", &number), -1);
  EXPECT_EQ(GetDevicenameByNumber(6, name), 0);
  EXPECT_STREQ(name, "disk0");
  EXPECT_EQ(GetDevicenameByNumber(7, name), -1);
  // Closed before, closed after; open for input stays so.
  EXPECT_EQ(fo_status[TBL_NODES], 0);
  EXPECT_EQ(fo_status[TBL_DEVICES], 0);
  ASSERT_EQ(Open_db(TBL_NODES, IC_MODE_INPUT), 0);
  EXPECT_EQ(GetNodenoByName("alpha.example.com", &number), 0);
  EXPECT_EQ(fo_status[TBL_NODES], IC_MODE_INPUT);

  // A name that fills its field without a terminator.
  iclear_rec(TBL_NODES);
  nodes.NODE_NO = 3;
  // The lookup may not rely on a terminator in the field: it copies 31 characters and ends the
  // string itself, which just fits the caller's 32 bytes.
  memset(nodes.NODE_NAME, 'n', sizeof nodes.NODE_NAME);
  ASSERT_EQ(iwrite_rec(TBL_NODES, 0), 0);
  EXPECT_EQ(GetNodenameByNumber(3, name), 0);
  EXPECT_EQ(std::string(name), std::string(31, 'n'));

  PutBackup(70, 700);
  // Starts at a nonzero value so that the 0 after the failed search below is seen to be written by
  // the call.
  uint32_t backup = 1;
  EXPECT_EQ(FindBackupFromJob(700, &backup), 0);
  EXPECT_EQ(backup, 70u);
  EXPECT_EQ(FindBackupFromJob(701, &backup), -1);
  EXPECT_EQ(backup, 0u);
}

TEST_F(OperationsTest, DefaultTapeDeviceFallsBackAndIsRemembered) {
  PutDevice(2, "disk", "", 0);
  PutDevice(4, "tape-a", "", 0x80);
  PutDevice(7, "tape-b", "", 0x80);
  // No device 9 exists, so the lookup falls back to the first tape device. Device 2 has the lower
  // number but lacks the 0x80 mark, so the answer is 4, which is also written back to the ini
  // file.
  WriteIni("DefaultTapeDevice=9\n", "[Database_section]\nremote=y\nlocation=127.0.0.1\n");
  char name[16];
  uint16_t number = 0;
  EXPECT_EQ(GetDefaultTapeDevice(name, sizeof name, &number), 0);
  EXPECT_STREQ(name, "tape-a");
  EXPECT_EQ(number, 4);
  EXPECT_EQ(ini_get_int("Configuration Options", "DefaultTapeDevice", 0, ini_.c_str()), 4);
  EXPECT_EQ(fo_status[TBL_DEVICES], 0);
  // Now on file: taken as it is.
  ini_put_int("Configuration Options", "DefaultTapeDevice", 7, ini_.c_str());
  // The configured 7 wins although 4 would come first. A 5-byte buffer takes four characters and
  // the terminator, and the cut name is not reported as an error.
  EXPECT_EQ(GetDefaultTapeDevice(name, 5, &number), 0);
  EXPECT_STREQ(name, "tape");
  EXPECT_EQ(number, 7);
}

TEST_F(OperationsTest, NoTapeDevice) {
  PutDevice(2, "disk", "", 0);
  char name[16] = "x";
  uint16_t number = 0;
  // The only device is not a tape, so there is nothing to fall back on; devices must be closed on
  // this path too.
  EXPECT_EQ(GetDefaultTapeDevice(name, sizeof name, &number), -1);
  EXPECT_EQ(fo_status[TBL_DEVICES], 0);
}

TEST_F(OperationsTest, BareMetalMediaTime) {
  struct {
    uint16_t no;
    const char* name;
    uint16_t type;
    // For types 1, 32 and 264 the result is the later of the two times: 500 and 100 give 500,
    // while 500 and 600 stay at 600. Type 2 is not touched, so client d keeps 100 despite its 500.
    uint32_t last_bm, tested, after;
  } cases[] = {{1, "a", 1, 500, 100, 500},   {2, "b", 32, 500, 600, 600}, {3, "c", 264, 700, 0, 700},
               {4, "d", 2, 500, 100, 100},   {5, "e", 1, 900, 100, 900}};
  for (const auto& c : cases) {
    PutNode(c.no, c.name);
    nodes.TYPE = c.type;
    // Slot 3 is the one that UpdateNodesBackup fills for backup type 1024.
    nodes.LAST_BACKUPS[3].START_TIME = c.last_bm;
    nodes.BM_MEDIA_TEST_DATE = c.tested;
    ASSERT_EQ(irewrite_rec(TBL_NODES, 0), 0);
  }
  Close_db(TBL_NODES);
  // The name is matched without regard to case, so "E" updates client e alone.
  EXPECT_EQ(UpdateZoraDevavMediaTime("E"), 0);
  iclear_rec(TBL_NODES);
  nodes.NODE_NO = 1;
  ASSERT_EQ(iread_rec(TBL_NODES, 0, 0), 0);
  EXPECT_EQ(nodes.BM_MEDIA_TEST_DATE, 100u);  // only the named client
  // A null name means all clients; e was brought to 900 above and stays there.
  EXPECT_EQ(UpdateZoraDevavMediaTime(nullptr), 0);
  for (const auto& c : cases) {
    iclear_rec(TBL_NODES);
    nodes.NODE_NO = c.no;
    ASSERT_EQ(iread_rec(TBL_NODES, 0, 0), 0);
    EXPECT_EQ(nodes.BM_MEDIA_TEST_DATE, c.after) << c.name;
  }
  Close_db(TBL_NODES);
  EXPECT_EQ(UpdateZoraDevavMediaTime("nobody"), -1);
  EXPECT_EQ(fo_status[TBL_NODES], 0);
}

void PutMessage(uint16_t lcs_no, uint8_t part, uint32_t start, const std::string& text) {
  iclear_rec(TBL_LCS_MSG);
  lcs_msg.LCS_NO = lcs_no;
  lcs_msg.PART = part;
  lcs_msg.START_TIME = start;
  memcpy(lcs_msg.LOOKUP_STR, text.data(), std::min(text.size(), sizeof lcs_msg.LOOKUP_STR));
  // The full length is stored even when the copy above was cut to the field. 80 characters plus
  // "ignored" give 87, so a reader that trusted STR_SIZE would run past the text.
  lcs_msg.STR_SIZE = static_cast<uint8_t>(text.size());
  ASSERT_EQ(iwrite_rec(TBL_LCS_MSG, 0), 0);
}

// Runs fn with standard output going to a file; its text.
template <typename Fn>
std::string CaptureStdout(const std::string& path, Fn fn) {
  // Text still buffered from before has to leave through the old descriptor, or it would end up in
  // the file.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  fn();
  // This flush must come before descriptor 1 is put back; otherwise the output of fn would go to
  // the real standard output and be missing from the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return zqtest::ReadFile(path);
}

TEST_F(OperationsTest, ScheduleMessageDump) {
  int r = 0;
  // The name "-" selects standard output. An empty table prints nothing and returns -1.
  EXPECT_EQ(CaptureStdout(dir_.file("empty"), [&] { r = DumpOldHistMessages("-", 0); }), "");
  EXPECT_EQ(r, -1);
  // Part 2 is stored before part 1; the dump still has to join them by part number into "Hello
  // world".
  PutMessage(1, 2, 100, "world");
  PutMessage(1, 1, 100, "Hello ");
  PutMessage(2, 1, 200, "<html><b>Bold</b> ");
  PutMessage(2, 2, 200, std::string(80, 'x') + "ignored");  // STR_SIZE above 80: 80
  PutMessage(3, 1, 300, "last");
  const std::string dump = CaptureStdout(dir_.file("out"), [&] { r = DumpOldHistMessages("-", 0); });
  EXPECT_EQ(r, 0);
  // The line stands between two runs only, not after the last one.
  const std::string sep = "=========================================\n";
  EXPECT_EQ(dump, "Hello world\n" + sep + "<html><b>Bold</b> " + std::string(80, 'x') + "\n" + sep + "last\n");
  // The flag strips tags from a text that is HTML: run 2 becomes "Bold " and its x characters, and
  // the other runs are unchanged.
  EXPECT_EQ(DumpOldHistMessages(dir_.file("dump.txt").c_str(), 1), 0);
  EXPECT_EQ(zqtest::ReadFile(dir_.file("dump.txt")),
            "Hello world\n" + sep + "Bold " + std::string(80, 'x') + "\n" + sep + "last\n");
  EXPECT_EQ(DumpOldHistMessages(dir_.file("no/such/dir").c_str(), 0), -1);
}

TEST_F(OperationsTest, DeviceEnvironment) {
  devices_rec d{};
  memset(d.DEV_NAME, 'D', sizeof d.DEV_NAME);  // no terminator in the field
  snprintf(d.DEV_NR_NAME, sizeof d.DEV_NR_NAME, "/dev/nst0");
  snprintf(d.DEV_RW_NAME, sizeof d.DEV_RW_NAME, "/dev/st0");
  snprintf(d.DEV_CMD_NAME, sizeof d.DEV_CMD_NAME, "/dev/sg1");
  snprintf(d.DEV_CHANGER_NAME, sizeof d.DEV_CHANGER_NAME, "/dev/sch0");
  d.JUKE_DRIVE_NO = 3;
  d.IS_TAPE = 1;
  // The variable may be set in the environment the test was started from, which would spoil the
  // check that it stays unset without a juke.
  unsetenv("TAPELIB");
  SetDeviceEnvironment(&d);
  EXPECT_EQ(std::string(getenv("ZQ_DEV_NAME")), std::string(32, 'D'));
  EXPECT_STREQ(getenv("ZQ_DEV_NRNAME"), "/dev/nst0");
  EXPECT_STREQ(getenv("ZQ_DEV_RWNAME"), "/dev/st0");
  EXPECT_STREQ(getenv("ZQ_DEV_CMDNAME"), "/dev/sg1");
  // TAPEDEVICE takes the command device's name, not that of the read or no-rewind device.
  EXPECT_STREQ(getenv("TAPEDEVICE"), "/dev/sg1");
  EXPECT_STREQ(getenv("ZQ_DEV_CHANGER"), "/dev/sch0");
  EXPECT_EQ(getenv("TAPELIB"), nullptr);
  EXPECT_STREQ(getenv("ZQ_JUKE_DRVNO"), "3");
  EXPECT_STREQ(getenv("ZQ_DEV_ISTAPE"), "YES");
  EXPECT_STREQ(getenv("ZQ_USE_JUKE"), "NO");
  d.USE_JUKE = 1;
  d.IS_TAPE = 0;
  // The second call must replace the values of the first. The changer's path was exported before
  // as well, but TAPELIB gets it only once USE_JUKE is set.
  SetDeviceEnvironment(&d);
  EXPECT_STREQ(getenv("TAPELIB"), "/dev/sch0");
  EXPECT_STREQ(getenv("ZQ_DEV_ISTAPE"), "NO");
  EXPECT_STREQ(getenv("ZQ_USE_JUKE"), "YES");
}

TEST_F(OperationsTest, ConfigurationOptions) {
  WriteIni("SaveHeaders=yes\nDoUpdate=no\nRetries=7\nEditor=vi\n",
           "[Database_section]\nremote=y\nlocation=127.0.0.1\n");
  EXPECT_EQ(GetSaveHeaders(), 1);
  EXPECT_EQ(WB, 1);
  EXPECT_EQ(GetDoUpdate(), 0);
  EXPECT_EQ(WB, 0);
  // The 9 shows that the default is stored for the caller when the option is missing.
  unsigned char value = 9;
  EXPECT_EQ(GetConfigOption("Missing", 1, &value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(GetConfigInt("Retries", 2), 7);
  EXPECT_EQ(GetConfigInt("Missing", 2), 2);
  char text[8];
  EXPECT_EQ(GetConfigString("Editor", "ed", text, sizeof text), 0);
  EXPECT_STREQ(text, "vi");
  // The -1 says that the option is not on file; the buffer holds the default all the same.
  EXPECT_EQ(GetConfigString("Missing", "ed", text, sizeof text), -1);
  EXPECT_STREQ(text, "ed");
}

// A disk backup: backup -> fileset -> device (by name) -> node.
class BackupFileTest : public OperationsTest {
 protected:
  void PutDiskBackup(uint32_t no, uint32_t tape_no, uint32_t properties, uint16_t os) {
    iclear_rec(TBL_BACKUPS);
    backups.BACKUP_NO = no;
    backups.JOB_NO = 1000 + no;
    backups.FILESET_NO = 30;
    backups.NODE_NO = 2;
    backups.TAPE_NO = tape_no;
    backups.PROPERTIES = properties;
    ASSERT_EQ(iwrite_rec(TBL_BACKUPS, 0), 0);
    iclear_rec(TBL_NODES);
    nodes.NODE_NO = 2;
    // The client is created only if it is not there yet, as a test may call this more than once.
    // Either way nodes holds client 2 afterwards, ready for its OS to be set and rewritten.
    if (iread_rec(TBL_NODES, 0, 0) > 0) PutNode(2, "client");
    nodes.OS = os;
    ASSERT_EQ(irewrite_rec(TBL_NODES, 0), 0);
  }
  void SetUp() override {
    OperationsTest::SetUp();
    // A skip in the base's SetUp returns from that function only, so this one has to stop by
    // itself before it uses the catalog.
    if (IsSkipped()) return;
    store_ = dir_.file("store");
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
    iclear_rec(TBL_FILESETS);
    filesets.FILESET_NO = 30;
    // This name has to equal the device's name below; it is the only link from fileset to device.
    snprintf(filesets.TAPE_DRIVE_NAME, sizeof filesets.TAPE_DRIVE_NAME, "disk-store");
    ASSERT_EQ(iwrite_rec(TBL_FILESETS, 0), 0);
    PutDevice(1, "disk-store");
    // The directory in which the backup files are looked for comes from this field of the device.
    snprintf(devices.DEV_NR_NAME, sizeof devices.DEV_NR_NAME, "%s", store_.c_str());
    ASSERT_EQ(irewrite_rec(TBL_DEVICES, 0), 0);
    iclose_all();
  }
  std::string store_;
};

TEST_F(BackupFileTest, PlainFileBeforeCompressedOnes) {
  PutDiskBackup(7, 1, 0x400 | 0x2, 29);
  iclose_all();
  // With only the compressed file present it is the one found; once the plain file is written
  // beside it, that one is preferred.
  ASSERT_TRUE(zqtest::WriteFile(store_ + "/backup_7.gz", "z"));
  char path[256];
  int windows = 0, flag2 = 0, dedup = 9;
  EXPECT_EQ(find_bfile(7, path, sizeof path, &windows, &flag2, &dedup), 0);
  EXPECT_EQ(std::string(path), store_ + "/backup_7.gz");
  ASSERT_TRUE(zqtest::WriteFile(store_ + "/backup_7", "p"));
  EXPECT_EQ(find_bfile(7, path, sizeof path, &windows, &flag2, &dedup), 0);
  EXPECT_EQ(std::string(path), store_ + "/backup_7");
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(flag2, 1);
  EXPECT_EQ(dedup, 1);
  for (int t : {TBL_FILESETS, TBL_DEVICES, TBL_BACKUPS, TBL_NODES}) EXPECT_EQ(fo_status[t], 0) << t;
  // Cut to the caller's buffer.
  char small[6];
  // Five characters and the terminator fit. The result is still 0, so the caller is not told of
  // the cut, and null is accepted for flags it does not want.
  EXPECT_EQ(find_bfile(7, small, sizeof small, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(small), (store_ + "/backup_7").substr(0, 5));
}

TEST_F(BackupFileTest, MissingOrPurgedBackups) {
  // The tape number 0xFFFFFFFF marks a backup that is being purged. Its file is put on disk so
  // that the refusal can come only from the record.
  PutDiskBackup(8, 0xFFFFFFFF, 0, 20);
  ASSERT_TRUE(zqtest::WriteFile(store_ + "/backup_8", "p"));
  PutDiskBackup(9, 1, 0, 20);
  char path[256] = "";
  int windows = 0, flag2 = 0, dedup = 9;
  {
    LogCapture log(6);
    EXPECT_EQ(find_bfile(8, path, sizeof path, &windows, &flag2, &dedup), -1);
    EXPECT_TRUE(log.Has("0|Backup 8 is logically deleted (being purged)."));
    EXPECT_EQ(find_bfile(9, path, sizeof path, &windows, &flag2, &dedup), -1);
    EXPECT_TRUE(log.Has("0|There is no backup #9 on the device " + store_ + "."));
    EXPECT_EQ(find_bfile(10, path, sizeof path, &windows, &flag2, &dedup), -1);
    EXPECT_TRUE(log.Has("0|Unable to find backup #10 record in BACKUPS"));
  }
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(flag2, 0);
  // A failed search does not write this flag, so a caller must not read it without checking the
  // result.
  EXPECT_EQ(dedup, 9);
}

TEST_F(OperationsTest, LastBackupsOfAClient) {
  PutNode(4, "client");
  Close_db(TBL_NODES);
  // The arguments are client, backup type, start time and backup number. Type 1 goes to slot 0,
  // type 2 to slot 1 and type 1024 to slot 3. This first call also fills FIRST_BACKUP, which later
  // calls leave as it is.
  EXPECT_EQ(UpdateNodesBackup(4, 2, 1000, 11), 0);
  EXPECT_EQ(fo_status[TBL_NODES], 0);
  EXPECT_EQ(UpdateNodesBackup(4, 1, 2000, 12), 0);
  EXPECT_EQ(UpdateNodesBackup(4, 3, 3000, 13), 0);  // no slot: unchanged
  // The update has to write although the caller has nodes open for input only; the caller's mode
  // must be back afterwards.
  ASSERT_EQ(Open_db(TBL_NODES, IC_MODE_INPUT), 0);
  EXPECT_EQ(UpdateNodesBackup(4, 1024, 4000, 14), 0);
  EXPECT_EQ(fo_status[TBL_NODES], IC_MODE_INPUT);
  iclear_rec(TBL_NODES);
  nodes.NODE_NO = 4;
  ASSERT_EQ(iread_rec(TBL_NODES, 0, 0), 0);
  EXPECT_EQ(nodes.LAST_BACKUPS[0].START_TIME, 2000u);
  EXPECT_EQ(nodes.LAST_BACKUPS[0].BACKUP_NO, 12u);
  EXPECT_EQ(nodes.LAST_BACKUPS[1].BACKUP_NO, 11u);
  EXPECT_EQ(nodes.LAST_BACKUPS[2].BACKUP_NO, 0u);
  EXPECT_EQ(nodes.LAST_BACKUPS[3].BACKUP_NO, 14u);
  EXPECT_EQ(nodes.FIRST_BACKUP.START_TIME, 1000u);  // the first one stays
  EXPECT_EQ(nodes.FIRST_BACKUP.BACKUP_NO, 11u);
}

}  // namespace
