// Status setters (see ustatus.h).
#include "console/services/ustatus.h"

#include <ctime>
#include <functional>
#include <string>

#include "console/services/catsvc_internal.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"
#include "runtime/process.h"

namespace {

constexpr char kSource[] = "ustatus";

// Print order is the order of the table, not of the bit values. Each word but REQ_SENT carries its
// own leading space, so the words are joined without a separator and a text that does not start
// with REQ_SENT begins with a space.
struct StatusWord {
  uint32_t bit;
  const char* word;
};

// The words of JobStatusBitNames, in print order.
const StatusWord kStatusWords[] = {
    {0x100, "REQ_SENT"},        {0x200, " IN_PROGRESS"},       {0x1, " TAPE_POSITIONING"},
    {0x2, " DATA_TRANSFER"},    {0x4, " DB_UPDATING"},         {0x80, " VOL_CHANGE"},
    {0x400, " COMPLETE"},       {0x2000, " INCOMPLETE"},       {0x800, " SUCCESS"},
    {0x1000, " FAILED"},        {0x4000, " WARNINGS"},         {0x8000, " CANCELLED"},
    {0x8, " CANCELLED_SENT"},   {0x10, " PROCESS_TERMINATED"}, {0x20, " SUMMARY_RECVD"},
    {0x40, " JOB_FINAL"},       {0x10000, " HOLD_JOB"},        {0x20000, " TASKER_FINAL"},
};

// Set while SetSameAsDeviceStatus works through a device's list.
bool g_same_as_guard = false;

// Reads the table's record by key 0 with a lock, up to STATUS_LOCK_ATTEMPTS
// times; set_key puts the number into the key before each attempt. A locked
// attempt is followed by the pause and "<label> #<n> record was locked".
// The read's status; IC_LOCKED (also in ic_errno) after the last locked
// attempt.
int ReadLocked(int table, const char* label, unsigned long number, const std::function<void()>& set_key) {
  for (int attempt = 1; attempt <= STATUS_LOCK_ATTEMPTS; ++attempt) {
    // The key lives in the table's shared record buffer, which a read also fills, so it is put in
    // afresh before each attempt.
    set_key();
    int r = iread_rec(table, 0, catsvc::kReadLock);
    // Any status but IC_LOCKED ends the loop, failures included; callers take a positive value as
    // failure.
    if (r != IC_LOCKED) return r;
    ic_lock_pause();
    log_printf(1, "%s #%lu record was locked\n", label, number);
  }
  // The pause and the log call ran since the last read, so the status is set again for callers
  // that look at ic_errno.
  ic_errno = IC_LOCKED;
  return IC_LOCKED;
}

// An ELAPSED_TIME that reads as negative becomes 1.
void MendElapsed(uint32_t* elapsed) {
  // For example 0xffffffff reads as -1 and becomes 1, while 0 and 0x7fffffff stay as they are.
  if (static_cast<int32_t>(*elapsed) < 0) *elapsed = 1;
}

// The level-3 line of a status update: "<what> turning on|turning off|setting
// to <names> (0x<bits>)".
void LogUpdate(const std::string& what, uint32_t change) {
  if (log_level <= 2) return;
  const uint32_t bits = change & STATUS_BITS_MASK;
  // Bit 31 is tested before bit 30, as in ApplyStatusChange, so that the line names the operation
  // really done.
  const char* how = (change & STATUS_TURN_ON) ? "turning on" : (change & STATUS_TURN_OFF) ? "turning off" : "setting to";
  log_printf(3, "%s %s %s (0x%lx)\n", what.c_str(), how, JobStatusBitNames(bits), static_cast<unsigned long>(bits));
}

// Gives a table back after a setter (Restore_db or Close_db) without losing
// the setter's catalog status in ic_errno.
void GiveBack(int table, uint16_t old_mode) {
  const int status = ic_errno;
  Restore_db(table, old_mode);
  ic_errno = status;
}

// Opens devices input-output unless it already is. 0 or -1.
int OpenDevices() {
  if (fo_status[TBL_DEVICES] == IC_MODE_IO) return 0;
  // The table may be open in another mode, so it is closed before it is opened input-output.
  Close_db(TBL_DEVICES);
  return Open_db(TBL_DEVICES, IC_MODE_IO) > 0 ? -1 : 0;
}

}  // namespace

// With 0x202 stored, 0x80000400 gives 0x602, 0x40000002 gives 0x200 and a plain 0x400 gives 0x400.
// The mask comes first, so the two operation bits are never added to the stored word.
uint32_t ApplyStatusChange(uint32_t stored, uint32_t change) {
  const uint32_t bits = change & STATUS_BITS_MASK;
  if (change & STATUS_TURN_ON) return stored | bits;
  if (change & STATUS_TURN_OFF) return stored & ~bits;
  return bits;
}

int SetJobStatus(uint32_t task, uint32_t change, const char* file, int line, const char* func) {
  if (task == 0) return -1;
  if (Open_db(TBL_JOBS, IC_MODE_IO) > 0) return -1;
  int r = ReadLocked(TBL_JOBS, "Task", task, [task] { jobs.JOB_NO = task; });
  // Changes the buffer only; the mended value reaches the table with the rewrite below, and not
  // when the read failed.
  MendElapsed(&jobs.ELAPSED_TIME);
  if (r == IC_LOCKED) {
    log_printf(0, "Failed to set task #%lu status set to 0x%lx\n", static_cast<unsigned long>(task),
               static_cast<unsigned long>(jobs.STATUS));
    return -1;
  }
  if (r > 0) return -1;

  jobs.STATUS = ApplyStatusChange(jobs.STATUS, change);
  LogUpdate("Job status", change);
  // Compared with both bits, since either one alone is normal. Turning on ST_FAILED for a task
  // that already has ST_SUCCESS ends here; it is only logged, and the status is still written.
  if ((jobs.STATUS & (ST_SUCCESS | ST_FAILED)) == (ST_SUCCESS | ST_FAILED)) {
    log_printf(0, "%s:%d: Job %u is marked ST_FAILED and ST_SUCCESS at:\n%s() %s:%d", kSource, __LINE__, task,
               func != nullptr ? func : "", file != nullptr ? file : "", line);
  }
  jobs.TIME_STAMP = static_cast<uint32_t>(time(nullptr));
  const int rewritten = irewrite_rec(TBL_JOBS, 0);
  // Unlocked whether or not the rewrite worked, and before SetBackupStatus, so the job's lock is
  // not held while that call waits for the backup's record.
  iunlock_rec(TBL_JOBS);
  if (rewritten <= 0 && log_level > 2) {
    log_printf(3, "%s:%d: New job status => %s (0x%lx) at:\n%s() %s:%d", kSource, __LINE__,
               JobStatusBitNames(jobs.STATUS), static_cast<unsigned long>(jobs.STATUS), func != nullptr ? func : "",
               file != nullptr ? file : "", line);
  }
  // The new status serves as the change word: with neither bit 30 nor bit 31 in it,
  // SetBackupStatus replaces the backup's old bits instead of merging them.
  if (!(jobs.STATUS & ST_SUMMARY_RECVD) && jobs.BACKUP_NO != 0) SetBackupStatus(jobs.BACKUP_NO, jobs.STATUS);
  return rewritten > 0 ? -1 : 0;
}

// Reopen_db notes the mode the table was in, and each way out passes it to GiveBack, so a caller
// that is itself using backups gets it back as it was. A new return needs the same call.
int SetBackupStatus(uint32_t backup, uint32_t change) {
  uint16_t old_mode = 0;
  int r = Reopen_db(TBL_BACKUPS, IC_MODE_IO, &old_mode);
  if (r > 0) {
    GiveBack(TBL_BACKUPS, old_mode);
    return r;
  }
  r = ReadLocked(TBL_BACKUPS, "Backup", backup, [backup] { backups.BACKUP_NO = backup; });
  MendElapsed(&backups.ELAPSED_TIME);
  if (r == IC_LOCKED) {
    log_printf(0, "Failed to set backup #%lu status to 0x%lx\n", static_cast<unsigned long>(backup),
               static_cast<unsigned long>(change));
    GiveBack(TBL_BACKUPS, old_mode);
    return -1;
  }
  if (r > 0) {
    GiveBack(TBL_BACKUPS, old_mode);
    return r;
  }
  backups.STATUS = ApplyStatusChange(backups.STATUS, change);
  LogUpdate("Backup #" + std::to_string(backup) + " status", change);
  irewrite_rec(TBL_BACKUPS, 0);
  iunlock_rec(TBL_BACKUPS);
  if (log_level > 2) {
    log_printf(3, "%s:%d: New backup status => %s (0x%lx)\n", kSource, __LINE__, JobStatusBitNames(backups.STATUS),
               static_cast<unsigned long>(backups.STATUS));
  }
  GiveBack(TBL_BACKUPS, old_mode);
  return 0;
}

int SetTapeStatus(uint32_t tape, uint32_t change) {
  int r = Open_db(TBL_TAPES, IC_MODE_IO);
  if (r > 0) {
    // No earlier mode was noted for tapes, so the failure paths pass 0; going through GiveBack
    // keeps the ic_errno of the failure.
    GiveBack(TBL_TAPES, 0);
    return r;
  }
  log_printf(3, "Setting tape #%lu to status 0x%lx\n", static_cast<unsigned long>(tape),
             static_cast<unsigned long>(change & STATUS_BITS_MASK));
  r = ReadLocked(TBL_TAPES, "Tape", tape, [tape] { tapes.TAPE_NO = tape; });
  if (r == IC_LOCKED) {
    log_printf(0, "Failed to set tape #%lu status to 0x%lx\n", static_cast<unsigned long>(tape),
               static_cast<unsigned long>(change));
    GiveBack(TBL_TAPES, 0);
    return -1;
  }
  if (r > 0) {
    GiveBack(TBL_TAPES, 0);
    return r;
  }
  tapes.STATUS = ApplyStatusChange(tapes.STATUS, change);
  irewrite_rec(TBL_TAPES, 0);
  iunlock_rec(TBL_TAPES);
  Close_db(TBL_TAPES);
  return 0;
}

// Works in mutual recursion with SetSameAsDeviceStatus. If device 3 lists 4 and 5, the call for 3
// writes 3 and then calls this function for 4 and 5; their own calls to SetSameAsDeviceStatus
// return -1 at the guard, and that result is ignored here.
int SetDeviceStatus(uint16_t device, uint32_t change) {
  if (OpenDevices() != 0) return -1;
  const unsigned long number = device;
  const unsigned long bits = change & STATUS_BITS_MASK;
  if (change & STATUS_TURN_ON) {
    log_printf(3, "Turning device #%lu to status 0x%lx ON\n", number, bits);
  } else if (change & STATUS_TURN_OFF) {
    log_printf(3, "Turning device #%lu to status 0x%lx OFF\n", number, bits);
  } else {
    log_printf(3, "Setting device #%lu to status 0x%lx\n", number, bits);
  }
  int r = ReadLocked(TBL_DEVICES, "Device", number, [device] { devices.DEVICE_NO = device; });
  if (r == IC_LOCKED) {
    log_printf(0, "Failed to set device #%lu status to 0x%lx\n", number, static_cast<unsigned long>(devices.STATUS));
    return -1;
  }
  if (r > 0) return -1;
  devices.STATUS = ApplyStatusChange(devices.STATUS, change);
  devices.TIME_STAMP = static_cast<uint32_t>(time(nullptr));
  irewrite_rec(TBL_DEVICES, 0);
  iunlock_rec(TBL_DEVICES);
  // Comes after the unlock, as the calls for the listed devices read and lock their records
  // through the same buffer.
  if (!catsvc::FieldText(devices.SAME_AS_DEVICES).empty()) SetSameAsDeviceStatus(device, change);
  // Those calls leave another device in the buffer, so this one is read again, without a lock, for
  // the log line and the caller.
  devices.DEVICE_NO = device;
  iread_rec(TBL_DEVICES, 0, 0);
  log_printf(3, "Device #%lu status set to 0x%lx\n", number, static_cast<unsigned long>(devices.STATUS));
  return 0;
}

int SetSameAsDeviceStatus(uint16_t device, uint32_t change) {
  if (g_same_as_guard) return -1;
  // Each return from here on must clear the guard, or all later calls would be refused.
  g_same_as_guard = true;
  devices.DEVICE_NO = device;
  if (iread_rec(TBL_DEVICES, 0, 0) > 0 || catsvc::FieldText(devices.SAME_AS_DEVICES).empty()) {
    g_same_as_guard = false;
    return -1;
  }
  log_printf(5, "Device %s is same as \"%s\"\n", catsvc::FieldText(devices.DEV_NAME).c_str(),
             catsvc::FieldText(devices.SAME_AS_DEVICES).c_str());
  int r = -1;
  // The list is evaluated once, before the first SetDeviceStatus overwrites the devices buffer it
  // comes from.
  for (uint16_t other : catsvc::DeviceList(devices.SAME_AS_DEVICES)) r = SetDeviceStatus(other, change);
  g_same_as_guard = false;
  return r;
}

int UpdateSameAsDevices(uint16_t device) {
  if (OpenDevices() != 0) return -1;
  devices.DEVICE_NO = device;
  if (iread_rec(TBL_DEVICES, 0, 0) > 0) return -1;
  // A full copy, because the loop reads each listed device into the same buffer.
  const devices_rec kept = devices;
  int result = -1;
  if (!catsvc::FieldText(kept.SAME_AS_DEVICES).empty()) {
    log_printf(5, "Device %s is same as \"%s\"\n", catsvc::FieldText(kept.DEV_NAME).c_str(),
               catsvc::FieldText(kept.SAME_AS_DEVICES).c_str());
    for (uint16_t other : catsvc::DeviceList(kept.SAME_AS_DEVICES)) {
      devices.DEVICE_NO = other;
      if (iread_rec(TBL_DEVICES, 0, 0) > 0) continue;
      // Only these fields are overwritten; the rest, such as the name and SAME_AS_DEVICES, stay
      // those of the listed device just read.
      devices.NODE_NO = kept.NODE_NO;
      devices.CUR_FILESET = kept.CUR_FILESET;
      devices.STATUS = kept.STATUS;
      devices.CUR_K_POSITION = kept.CUR_K_POSITION;
      devices.TIME_STAMP = kept.TIME_STAMP;
      devices.PID = kept.PID;
      devices.RESERVATION_PID = kept.RESERVATION_PID;
      devices.TAPE_NO = kept.TAPE_NO;
      devices.JUKE_DRIVE_NO = kept.JUKE_DRIVE_NO;
      result = irewrite_rec(TBL_DEVICES, 0);
    }
  }
  // Brings back the key along with the rest, which the read below needs.
  devices = kept;
  iread_rec(TBL_DEVICES, 0, 0);
  return result;
}

int GetJobStatusCount(uint32_t bits) {
  if (Open_db(TBL_JOBS, IC_MODE_INPUT) > 0) return 0;
  log_printf(3, "Getting count of status of tasks of 0x%lx\n", static_cast<unsigned long>(bits));
  int count = 0;
  if (istart_file(TBL_JOBS, 0, 6) <= 0) {
    // Any positive status ends the count, be it the end of the table or a read error.
    while (iread_next(TBL_JOBS, 0) <= 0)
      if (jobs.STATUS & bits) ++count;
  }
  Close_db(TBL_JOBS);
  return count;
}

int GetBackupStatusCount(uint32_t bits) {
  NameGuard guard("GetBackupStatusCount");
  int count = 0;
  uint16_t old_mode = 0;
  if (Reopen_db(TBL_BACKUPS, IC_MODE_INPUT, &old_mode) <= 0) {
    log_printf(3, "%s: Getting count of status of backups of %s\n", dbproc_name(), JobStatusBitNames(bits));
    if (istart_file(TBL_BACKUPS, 0, 6) <= 0) {
      // A backup whose process is gone is not counted, even if its status still has the bits.
      while (iread_next(TBL_BACKUPS, 0) <= 0)
        if (PidExists(static_cast<pid_t>(backups.PID)) && (backups.STATUS & bits)) ++count;
    }
    Restore_db(TBL_BACKUPS, old_mode);
  }
  log_printf(3, "%s: Returned count for %s is %d\n", dbproc_name(), JobStatusBitNames(bits), count);
  return count;
}

const char* JobStatusBitNames(uint32_t status) {
  static char text[2048];
  // The buffer is static: without this, a status whose bits have no word in the table, such as
  // 0x40000, would return the previous call's text instead of an empty one.
  text[0] = '\0';
  if (status == 0) {
    snprintf(text, sizeof text, "QUEUED");
    return text;
  }
  size_t used = 0;
  for (const StatusWord& w : kStatusWords) {
    if (!(status & w.bit)) continue;
    // 0x202 gives " IN_PROGRESS DATA_TRANSFER". snprintf returns the untruncated length, so the
    // sum is a valid offset only while everything fits; all the words together take little over
    // 200 characters.
    used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s", w.word));
  }
  return text;
}
