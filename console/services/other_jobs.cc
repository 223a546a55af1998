// Hold, release and cancel of tasks, and the comments of tasks and tape
// libraries (see other.h).
#include <ctime>
#include <string>

#include "console/services/catsvc_internal.h"
#include "console/services/lcshist.h"
#include "console/services/other.h"
#include "console/services/ustatus.h"
#include "console/term/texthelp.h"
#include "runtime/backuptype.h"
#include "runtime/gerror.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

using catsvc::FieldText;
using catsvc::TableVisit;

namespace {

// Changes the status and comment of tasks, and the comment of tape libraries, in the server's
// catalog. An operation on one record puts its number into the shared buffer (jobs or library),
// reads the record, decides from what the buffer then holds, and writes. Status changes go to
// SetJobStatus; comments are written here under a record lock. A scan and the call it makes for
// each task share the jobs buffer, so HoldJobAction, HoldJob and CancelJob read the earlier task
// again before they return. Catalog calls report failure with a result above 0.
constexpr char kSource[] = "other";
constexpr uint32_t kHoldOn = STATUS_TURN_ON | ST_HOLD_JOB;
constexpr uint32_t kHoldOff = STATUS_TURN_OFF | ST_HOLD_JOB;
// Status bits of a task that has finished one way or another.
constexpr uint32_t kFinishedBits = 0x8458;
// Longest comment kept from the caller's text, and the longest stored.
constexpr size_t kCommentInput = 127;
// The record keeps 79 characters, but the schedule history is handed the longer prepared text: of
// a 100-character comment, COMMENT gets the first 79 and LcsHistPutJobComment all 100.
constexpr size_t kCommentStored = 79;

// The backup type code of the task in the jobs buffer.
uint32_t TaskType() {
  return static_cast<uint32_t>(backuptype(FieldText(jobs.X_COMMAND).c_str()));
}

// Reads the task into the jobs buffer (key 0, no lock).
int ReadTask(uint32_t task) {
  // The key is set in the same buffer that the read fills, so the task held there is lost unless
  // the caller noted its number first.
  jobs.JOB_NO = task;
  return iread_rec(TBL_JOBS, 0, 0);
}

// Gives jobs back as the visit found it; a table that was open reads the
// task it held before again, so that a scan over it goes on from there.
void GiveBackJobs(TableVisit& visit, uint32_t before) {
  visit.Restore();
  // A previous mode of 0 means that the table was closed, so no scan depends on the buffer and
  // nothing is read again.
  if (visit.was() != 0) ReadTask(before);
}

// A comment as it is stored: without a leading line end, at most 127
// characters, line ends made blanks.
std::string PrepareComment(const char* comment) {
  std::string text = comment;
  // The leading line end must go before the replacement below, which would make it a blank:
  // "\nDisk\nfull" becomes "Disk full". The text must not be NULL; both callers test that first.
  if (!text.empty() && text[0] == '\n') text.erase(0, 1);
  if (text.size() > kCommentInput) text.resize(kCommentInput);
  ReplaceChar(text.data(), '\n', ' ');
  return text;
}

// The part of a prepared comment that fits the COMMENT field.
std::string StoredPart(const std::string& text) { return text.substr(0, kCommentStored); }

}  // namespace

// Reads the task without a lock, tests type and status in the buffer, and leaves the change to
// SetJobStatus. The number of the task in the buffer is noted before the read overwrites it.
int HoldJobAction(uint32_t task, int action, uint32_t type_mask) {
  NameGuard guard("HoldJobAction");
  const uint32_t before = jobs.JOB_NO;
  TableVisit visit(TBL_JOBS, IC_MODE_IO);
  int r = -1;
  if (visit.ok() && ReadTask(task) <= 0 && (TaskType() & type_mask) != 0) {
    // Only the low byte counts, so 0x101 holds just like 1. A value such as 2 matches neither
    // branch and the result stays -1.
    const int what = action & 0xFF;
    if (what == 0) {
      r = SetJobStatus(task, kHoldOff, kSource, __LINE__, "HoldJobAction");
    } else if (what == 1 && (jobs.STATUS & ~ST_HOLD_JOB) == 0) {
      r = SetJobStatus(task, kHoldOn, kSource, __LINE__, "HoldJobAction");
    }
  }
  GiveBackJobs(visit, before);
  return r;
}

int HoldAllJobs(int action, uint32_t type_mask) {
  NameGuard guard("HoldAllJobs");
  TableVisit visit(TBL_JOBS, IC_MODE_IO);
  int r = -1;
  // The table is open throughout the loop, so HoldJobAction finds it open and reads the current
  // task again at its end; iread_next then goes on from that task.
  if (visit.ok() && istart_file(TBL_JOBS, 0, 6) <= 0) {
    while (iread_next(TBL_JOBS, 0) <= 0) r = HoldJobAction(jobs.JOB_NO, action, type_mask);
  }
  return r;
}

// A release gives 0 whatever SetJobStatus returned, and so does a task that is left alone. Only
// the result 1 tells the caller which change was made.
int HoldJob(uint32_t task) {
  NameGuard guard("HoldJob");
  const uint32_t before = jobs.JOB_NO;
  TableVisit visit(TBL_JOBS, IC_MODE_IO);
  int r = 0;
  if (visit.ok() && ReadTask(task) <= 0) {
    if (jobs.STATUS & ST_HOLD_JOB) {
      SetJobStatus(task, kHoldOff, kSource, __LINE__, "HoldJob");
    } else if (jobs.STATUS == 0) {
      r = SetJobStatus(task, kHoldOn, kSource, __LINE__, "HoldJob") == 0 ? 1 : 0;
    }
  }
  GiveBackJobs(visit, before);
  return r;
}

int HoldJobOfDevice(uint16_t device) {
  NameGuard guard("HoldJobOfDevice");
  TableVisit visit(TBL_JOBS, IC_MODE_IO);
  iclear_rec(TBL_JOBS);
  if (visit.ok() && ReadTask(0) <= 0 && (device == 0 || device == jobs.DEVICE_NO)) {
    HoldJob(jobs.JOB_NO);
    return 0;
  }
  return 1;
}

// Tests the status in a fixed order: database update running, finished, then cancellable. The
// buffer is used by SetJobStatus and UpdateJobComment in between, so the earlier task is read
// again on every path.
int CancelJob(uint32_t task, const char* reason) {
  NameGuard guard("CancelJob");
  const uint32_t before = jobs.JOB_NO;
  int result = 0;
  if (ReadTask(task) > 0) {
    add_gerror(G_ZQERR, 1, "Database record for task #%lu is locked right now", static_cast<unsigned long>(task));
    result = -7;
  } else if (jobs.STATUS & ST_DB_UPDATING) {
    // Tested before the finished bits so that a task with both kinds of bit gets the more exact
    // comment. Percent -1 leaves PERCENT_DONE as it is.
    UpdateJobComment(task, "Task is finished. Updating Database now.", -1);
    result = -1;
  } else if (jobs.STATUS & kFinishedBits) {
    // ST_CANCELLED (0x8000) is among the finished bits, so cancelling a task that already carries
    // it ends here with -1.
    UpdateJobComment(task, "Task is finished.", -1);
    result = -1;
  } else {
    if (reason != nullptr && reason[0] != '\0') {
      log_printf(0, "Cancelling task #%lu because %s\n", static_cast<unsigned long>(task), reason);
    } else {
      log_printf(0, "Cancelling task #%lu\n", static_cast<unsigned long>(task));
    }
    // A request that was sent but has no PID yet counts as not started. Status 0x100 with PID 0
    // therefore gets 0x8040, while 0x100 with PID 1234 gets 0x8000 alone.
    const bool not_started = jobs.STATUS == 0 || (jobs.STATUS == ST_REQ_SENT && jobs.PID == 0);
    const uint32_t status = not_started ? (ST_CANCELLED | ST_JOB_FINAL) : ST_CANCELLED;
    if (SetJobStatus(task, status, kSource, __LINE__, "CancelJob") != 0) {
      add_gerror(G_ZQERR, 1, "Database record for task #%lu is locked right now",
                 static_cast<unsigned long>(task));
      result = -7;
    } else {
      SetJobStatus(task, kHoldOff, kSource, __LINE__, "CancelJob");
      // A NULL reason is refused by UpdateJobComment and the old comment stays; an empty one
      // clears it. Neither outcome changes the result of the cancel.
      UpdateJobComment(task, reason, -1);
    }
  }
  ReadTask(before);
  return result;
}

namespace {

// CancelJob on every task from the current position of jobs on that `pick`
// chooses; the result of the last one, -1 when none.
template <typename Pick>
int CancelScan(const char* reason, Pick pick) {
  TableVisit visit(TBL_JOBS, IC_MODE_IO);
  int r = -1;
  if (!visit.ok()) return r;
  // The scan is not positioned here: it goes on from wherever jobs stands, so the caller chooses
  // the start. CancelJob reads its task again last, which keeps iread_next in step.
  while (iread_next(TBL_JOBS, 0) <= 0) {
    if (pick()) r = CancelJob(jobs.JOB_NO, reason);
  }
  return r;
}

}  // namespace

int CancelJobsOfType(uint32_t type_mask, const char* reason) {
  NameGuard guard("CancelJobsOfType");
  return CancelScan(reason, [&] { return (TaskType() & type_mask) != 0; });
}

int CancelJobsOnDevice(uint16_t device, const char* reason, uint32_t task, int only_that_task) {
  NameGuard guard("CancelJobsOnDevice");
  return CancelScan(reason, [&] {
    return jobs.DEVICE_NO == device && !(jobs.STATUS & ST_HOLD_JOB) && (!only_that_task || jobs.JOB_NO == task);
  });
}

// Works in two passes: a read without lock to find out whether anything needs writing, then a
// second read with the lock for the change itself. If the first read fails, the second still runs
// and reports the trouble.
int UpdateJobComment(uint32_t task, const char* comment, int percent) {
  NameGuard guard("UpdateJobComment");
  if (comment == nullptr || task == 0) return -1;
  log_printf(3, "%s: percent_done=%d\n", dbproc_name(), percent);
  TableVisit visit(TBL_JOBS, IC_MODE_INPUT, true);
  const std::string text = PrepareComment(comment);
  if (ReadTask(task) <= 0) {
    const std::string stored = FieldText(jobs.COMMENT);
    // Compared with the cut text, since a comment of more than 79 characters would otherwise
    // differ from the stored one each time. With 40 stored and the same comment, percent 40 or -1
    // ends here, 41 goes on to the write.
    if (stored == StoredPart(text) && (percent == -1 || percent == jobs.PERCENT_DONE)) return 0;
    if (stored.compare(0, 6, "FATAL:") == 0) return 0;
    if (jobs.STATUS & ST_BEFORE_AFTER_CMD) {
      log_printf(3, "UpdateJobComment: Don't update comment. ST_BEFORE_AFTER_CMD is set\n");
      return 0;
    }
  }
  if (Open_db(TBL_JOBS, IC_MODE_IO) > 0) {
    ic_perror(0, "Unable to open for I_O\n");
    return -1;
  }
  jobs.JOB_NO = task;
  // Read again under the lock, because the record may have changed since the first read; the
  // rewrite puts back the whole buffer.
  if (iread_rec(TBL_JOBS, 0, catsvc::kReadLockReport) > 0) {
    ic_perror(0, "Unable to read task #%lu or get lock\n", static_cast<unsigned long>(task));
    return -1;
  }
  log_printf(5, "JOBCOMMENT: %lu ->%s\n", static_cast<unsigned long>(task), text.c_str());
  catsvc::SetField(jobs.COMMENT, text.c_str(), kCommentStored);
  jobs.TIME_STAMP = static_cast<uint32_t>(time(nullptr));
  // Percent 0 is not stored: with 40 on file, a call with 0 renews the comment and time stamp but
  // leaves 40.
  if (percent > 0) jobs.PERCENT_DONE = static_cast<int16_t>(percent);
  const int r = irewrite_rec(TBL_JOBS, IC_REPORT) > 0 ? -1 : 0;
  // Unlocked even when the rewrite failed, or the record would stay locked for others.
  if (iunlock_rec(TBL_JOBS) > 0) ic_perror(0, "Unable to unlock\n");
  if (r == 0 && jobs.LCS_NO != 0) LcsHistPutJobComment(&jobs, text.c_str());
  return r;
}

int UpdateLibraryComment(uint16_t library_no, const char* comment) {
  NameGuard guard("UpdateLibraryComment");
  if (comment == nullptr) return -1;
  const std::string text = PrepareComment(comment);
  int r = -1;
  if (Open_db(TBL_LIBRARY, IC_MODE_IO) > 0) {
    ic_perror(0, "%s: Unable to Open I_O\n", dbproc_name());
  } else {
    log_printf(5, "%s: lib(%lu) \"%s\"\n", dbproc_name(), static_cast<unsigned long>(library_no), text.c_str());
    library.LIBRARY_NO = library_no;
    // This read takes no lock, so a repeated comment costs neither a lock nor a write.
    if (iread_rec(TBL_LIBRARY, 0, 0) <= 0 && FieldText(library.COMMENT) == StoredPart(text)) {
      log_printf(5, "%s: Cached\n", dbproc_name());
      r = 0;
    } else {
      // The number is set again because the first read may have altered the buffer.
      library.LIBRARY_NO = library_no;
      if (iread_rec(TBL_LIBRARY, 0, catsvc::kReadLockReport) > 0) {
        ic_perror(0, "Unable to read libary #%lu or get lock\n", static_cast<unsigned long>(library_no));
      } else {
        log_printf(5, "LIBRARY_COMMENT: %lu ->%s\n", static_cast<unsigned long>(library_no), text.c_str());
        catsvc::SetField(library.COMMENT, text.c_str(), kCommentStored);
        if (irewrite_rec(TBL_LIBRARY, 0) > 0) {
          ic_perror(0, "Unable to update\n");
        } else {
          r = 0;
        }
        if (iunlock_rec(TBL_LIBRARY) > 0) ic_perror(0, "Unable to unlock\n");
      }
    }
  }
  Close_db(TBL_LIBRARY);
  return r;
}

int ClearLibraryComment(uint16_t library_no) { return UpdateLibraryComment(library_no, ""); }
