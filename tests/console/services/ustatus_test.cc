// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The status setters against the test peer's catalog: the change word on
// stored records, a record locked by another client throughout, the task's
// status passed on to its backup, the devices that share a device's state,
// the counts, and the tables' open modes afterwards.
#include "console/services/ustatus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/console/services/catsvc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::LogCapture;

class StatusSetterTest : public zqtest::CatalogPeerTest {};

TEST_F(StatusSetterTest, ChangeWordsOnTasksBackupsTapesAndDevices) {
  struct {
    uint32_t stored, change, result;
  } cases[] = {{0x200, 0x80000004, 0x204}, {0x204, 0x40000200, 0x4}, {0x204, 0x00000800, 0x800},
               {0x0, 0xC0000001, 0x1}};
  uint32_t no = 10;
  for (const auto& c : cases) {
    ++no;
    PutTask(no, c.stored, "cbf - 20", 0, /*backup=*/0);
    EXPECT_EQ(SetJobStatus(no, c.change, "test.cc", 7, "Case"), 0);
    jobs_rec task = Task(no);
    EXPECT_EQ(task.STATUS, c.result) << std::hex << c.change;
    EXPECT_NE(task.TIME_STAMP, 0u);

    PutBackup(no, 1000 + no, c.stored);
    EXPECT_EQ(SetBackupStatus(no, c.change), 0);
    EXPECT_EQ(Backup(no).STATUS, c.result);

    iclear_rec(TBL_TAPES);
    tapes.TAPE_NO = no;
    tapes.STATUS = c.stored;
    ASSERT_EQ(iwrite_rec(TBL_TAPES, 0), 0);
    EXPECT_EQ(SetTapeStatus(no, c.change), 0);
    EXPECT_EQ(fo_status[TBL_TAPES], 0);  // closed afterwards
    iclear_rec(TBL_TAPES);
    tapes.TAPE_NO = no;
    ASSERT_EQ(iread_rec(TBL_TAPES, 0, 0), 0);
    EXPECT_EQ(tapes.STATUS, c.result);

    PutDevice(static_cast<uint16_t>(no), ("dev" + std::to_string(no)).c_str());
    devices.STATUS = c.stored;
    ASSERT_EQ(irewrite_rec(TBL_DEVICES, 0), 0);
    EXPECT_EQ(SetDeviceStatus(static_cast<uint16_t>(no), c.change), 0);
    EXPECT_EQ(devices.STATUS, c.result);  // the buffer holds the device again
    EXPECT_NE(devices.TIME_STAMP, 0u);
  }
  EXPECT_EQ(fo_status[TBL_JOBS], IC_MODE_IO);
  EXPECT_EQ(fo_status[TBL_DEVICES], IC_MODE_IO);
  // Missing records: nothing written.
  EXPECT_EQ(SetJobStatus(0, 0x800, "t", 1, "f"), -1);
  EXPECT_EQ(SetJobStatus(99, 0x800, "t", 1, "f"), -1);
  EXPECT_EQ(SetBackupStatus(99, 0x800), 111);  // the peer's "not found"
  EXPECT_EQ(SetTapeStatus(99, 0x800), 111);
  EXPECT_EQ(SetDeviceStatus(99, 0x800), -1);
  // Per case a rewrite of the task, the backup, the tape and the device, and
  // the rewrite that set the device up.
  EXPECT_EQ(CountCode(Finish(), "210"), 20);
}

TEST_F(StatusSetterTest, RecordLockedByAnotherClientIsGivenUp) {
  PutTask(7, 0x200);
  PutBackup(8, 7, 0x200);
  const int holder = LockAsAnotherClient(TBL_JOBS, Key32(7));
  {
    LogCapture log(6);
    EXPECT_EQ(SetJobStatus(7, 0x80000800, "caller.cc", 42, "Caller"), -1);
    EXPECT_EQ(ic_errno, IC_LOCKED);
    EXPECT_EQ(log.Count("1|Task #7 record was locked"), STATUS_LOCK_ATTEMPTS);
    EXPECT_TRUE(log.Has("0|Failed to set task #7 status set to 0x200")) << log.Messages();
    // The record layer's own tries inside each attempt.
    EXPECT_EQ(log.Count("1|Record was locked"), STATUS_LOCK_ATTEMPTS * (IC_LOCK_TRIES - 1));
  }
  const int backup_holder = LockAsAnotherClient(TBL_BACKUPS, Key32(8));
  {
    LogCapture log(6);
    EXPECT_EQ(SetBackupStatus(8, 0x800), -1);
    EXPECT_EQ(ic_errno, IC_LOCKED);
    EXPECT_TRUE(log.Has("0|Failed to set backup #8 status to 0x800"));
  }
  iclear_rec(TBL_TAPES);
  tapes.TAPE_NO = 9;
  ASSERT_EQ(iwrite_rec(TBL_TAPES, 0), 0);
  PutDevice(3, "tape3");
  const int tape_holder = LockAsAnotherClient(TBL_TAPES, Key32(9));
  const int device_holder = LockAsAnotherClient(TBL_DEVICES, Key16(3));
  {
    LogCapture log(6);
    EXPECT_EQ(SetTapeStatus(9, 0x80000001), -1);
    EXPECT_EQ(ic_errno, IC_LOCKED);
    EXPECT_EQ(fo_status[TBL_TAPES], 0);
    EXPECT_EQ(SetDeviceStatus(3, 0x80000001), -1);
    EXPECT_EQ(ic_errno, IC_LOCKED);
    EXPECT_TRUE(log.Has("0|Failed to set tape #9 status to 0x80000001"));
    EXPECT_TRUE(log.Has("0|Failed to set device #3 status to 0x0"));
    EXPECT_EQ(log.Count("1|Tape #9 record was locked"), STATUS_LOCK_ATTEMPTS);
    EXPECT_EQ(log.Count("1|Device #3 record was locked"), STATUS_LOCK_ATTEMPTS);
  }
  ReleaseLock(holder);
  ReleaseLock(backup_holder);
  ReleaseLock(tape_holder);
  ReleaseLock(device_holder);
  // Free again: the change goes through, and on to the backup.
  EXPECT_EQ(SetJobStatus(7, 0x80000800, "caller.cc", 42, "Caller"), 0);
  EXPECT_EQ(Task(7).STATUS, 0xA00u);
  auto lines = Finish();
  // Nothing was written while the records were locked: the one rewrite is
  // the task's after the lock went.
  EXPECT_EQ(CountCode(lines, "210"), 1);
  EXPECT_GE(CountCode(lines, "205"), 2 * STATUS_LOCK_ATTEMPTS * IC_LOCK_TRIES);
}

TEST_F(StatusSetterTest, TaskStatusPassesToItsBackup) {
  PutTask(1, 0x200, "cbf - 20", 0, /*backup=*/50);
  PutTask(2, 0x220, "cbf - 20", 0, /*backup=*/51);  // summary received
  PutTask(3, 0x200, "cbf - 20", 0, /*backup=*/0);
  PutBackup(50, 1, 0x100);
  PutBackup(51, 2, 0x100);
  EXPECT_EQ(SetJobStatus(1, 0x80000C00, "t", 1, "f"), 0);
  EXPECT_EQ(Backup(50).STATUS, 0xE00u);  // replaced by the task's whole status
  EXPECT_EQ(SetJobStatus(2, 0x80000C00, "t", 1, "f"), 0);
  EXPECT_EQ(Backup(51).STATUS, 0x100u);
  EXPECT_EQ(SetJobStatus(3, 0x80000C00, "t", 1, "f"), 0);
  EXPECT_EQ(Task(3).STATUS, 0xE00u);
  auto lines = Finish();
  // Rewrites: task 1, backup 50, task 2, task 3.
  EXPECT_EQ(CountCode(lines, "210"), 4);
}

TEST_F(StatusSetterTest, SuccessAndFailureTogetherIsWarnedButWritten) {
  PutTask(5, 0x1000);
  LogCapture log(6);
  EXPECT_EQ(SetJobStatus(5, 0x80000800, "caller.cc", 77, "Finisher"), 0);
  EXPECT_EQ(Task(5).STATUS, 0x1800u);
  const std::string text = log.Messages();
  EXPECT_NE(text.find("Job 5 is marked ST_FAILED and ST_SUCCESS at:\nFinisher() caller.cc:77"), std::string::npos)
      << text;
  EXPECT_NE(text.find("New job status =>  SUCCESS FAILED (0x1800) at:\nFinisher() caller.cc:77"), std::string::npos)
      << text;
}

TEST_F(StatusSetterTest, NegativeElapsedTimeIsWrittenBackAsOne) {
  PutTask(4, 0);
  jobs.ELAPSED_TIME = static_cast<uint32_t>(-30);
  ASSERT_EQ(irewrite_rec(TBL_JOBS, 0), 0);
  PutBackup(9, 4);
  backups.ELAPSED_TIME = static_cast<uint32_t>(-1);
  ASSERT_EQ(irewrite_rec(TBL_BACKUPS, 0), 0);
  EXPECT_EQ(SetJobStatus(4, 0x80000001, "t", 1, "f"), 0);
  EXPECT_EQ(Task(4).ELAPSED_TIME, 1u);
  EXPECT_EQ(SetBackupStatus(9, 0x80000001), 0);
  EXPECT_EQ(Backup(9).ELAPSED_TIME, 1u);
}

TEST_F(StatusSetterTest, BackupTableGivenBackInItsMode) {
  PutBackup(1, 1, 0);
  Close_db(TBL_BACKUPS);
  EXPECT_EQ(SetBackupStatus(1, 0x80000002), 0);
  EXPECT_EQ(fo_status[TBL_BACKUPS], 0);
  ASSERT_EQ(Open_db(TBL_BACKUPS, IC_MODE_INPUT), 0);
  EXPECT_EQ(SetBackupStatus(1, 0x80000004), 0);
  EXPECT_EQ(fo_status[TBL_BACKUPS], IC_MODE_INPUT);
  EXPECT_EQ(Backup(1).STATUS, 0x6u);
}

TEST_F(StatusSetterTest, DevicesThatShareTheirState) {
  PutDevice(3, "tape3", "4,5");
  PutDevice(4, "tape4", "3");
  PutDevice(5, "tape5");
  PutDevice(6, "tape6");
  EXPECT_EQ(SetDeviceStatus(3, 0x80000800), 0);
  EXPECT_EQ(devices.DEVICE_NO, 3);  // the buffer holds device 3 again
  for (uint16_t d : {3, 4, 5}) EXPECT_EQ(Device(d).STATUS, 0x800u) << d;
  EXPECT_EQ(Device(6).STATUS, 0u);
  auto lines = Finish();
  // Device 3 is not changed a second time through device 4's list.
  EXPECT_EQ(CountCode(lines, "210"), 3);
}

TEST_F(StatusSetterTest, SameAsDevicesCopiesTheState) {
  PutDevice(3, "tape3", "4,,9,5");
  devices.STATUS = 0x2000;
  devices.PID = 4242;
  devices.TAPE_NO = 77;
  devices.JUKE_DRIVE_NO = 2;
  devices.CUR_FILESET = 5;
  ASSERT_EQ(irewrite_rec(TBL_DEVICES, 0), 0);
  PutDevice(4, "tape4");
  PutDevice(5, "tape5");
  PutDevice(6, "tape6", "");
  EXPECT_EQ(UpdateSameAsDevices(3), 0);  // device 9 is missing and skipped
  EXPECT_EQ(devices.DEVICE_NO, 3);
  for (uint16_t d : {4, 5}) {
    devices_rec dev = Device(d);
    EXPECT_EQ(dev.STATUS, 0x2000u);
    EXPECT_EQ(dev.PID, 4242u);
    EXPECT_EQ(dev.TAPE_NO, 77u);
    EXPECT_EQ(dev.JUKE_DRIVE_NO, 2);
    EXPECT_EQ(dev.CUR_FILESET, 5);
    EXPECT_STREQ(dev.DEV_NAME, d == 4 ? "tape4" : "tape5");  // its own name stays
  }
  EXPECT_EQ(UpdateSameAsDevices(6), -1);   // empty list
  EXPECT_EQ(UpdateSameAsDevices(60), -1);  // no such device
  EXPECT_EQ(SetSameAsDeviceStatus(6, 0x80000001), -1);
}

TEST_F(StatusSetterTest, Counts) {
  PutTask(1, 0x200);
  PutTask(2, 0x1400);
  PutTask(3, 0x10000);
  EXPECT_EQ(GetJobStatusCount(0x200 | 0x10000), 2);
  EXPECT_EQ(GetJobStatusCount(0x8000), 0);
  EXPECT_EQ(fo_status[TBL_JOBS], 0);
  // Only backups run by a live process count.
  PutBackup(1, 1, 0x200);
  backups.PID = static_cast<uint32_t>(getpid());
  ASSERT_EQ(irewrite_rec(TBL_BACKUPS, 0), 0);
  PutBackup(2, 2, 0x200);  // PID 0
  PutBackup(3, 3, 0x200);
  backups.PID = 0x7ffffff0;  // no such process
  ASSERT_EQ(irewrite_rec(TBL_BACKUPS, 0), 0);
  const uint16_t mode = fo_status[TBL_BACKUPS];
  EXPECT_EQ(GetBackupStatusCount(0x200), 1);
  EXPECT_EQ(GetBackupStatusCount(0x400), 0);
  EXPECT_EQ(fo_status[TBL_BACKUPS], mode);
}

}  // namespace
