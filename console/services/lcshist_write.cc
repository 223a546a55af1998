// Writers of the client and header rows of the schedule history (see
// lcshist.h).
#include <ctime>
#include <string>

#include "console/services/catsvc_internal.h"
#include "console/services/lcshist.h"
#include "console/services/lcshist_internal.h"
#include "runtime/dates.h"
#include "runtime/logger.h"
#include "runtime/nameguard.h"

using catsvc::FieldText;
using catsvc::HistKey;
using catsvc::HistWriteFailed;

namespace {

// The longest comment passed to SetField for a history row.
constexpr size_t kCommentStored = 79;
// The same limit that LcsHistSetHeaderData applies: 84 bytes less the terminator.
constexpr size_t kHeaderMessage = 83;

// The row key of a client's task in its run.
void ClientKey(const lcs_client_rec& c, uint32_t task) { HistKey(c.LCS_NO, c.LAST_QUEUED_TIME, c.NODE_NO, task); }

// Puts the client's task, backup and verify numbers, TYPE and VERIFY_AFTER
// into the row in the buffer, and LAST_MESSAGE as its comment when that is
// not empty (or always, with always_comment).
void FillFromClient(const lcs_client_rec& c, bool always_comment) {
  // The key and STATUS are left as they are, so the caller sets them.
  lcs_hist.LAST_VERIFY_JOB = c.LAST_VERIFY_JOB;
  lcs_hist.LAST_VERIFY_BACKUP = c.LAST_VERIFY_BACKUP;
  lcs_hist.BACKUP_NO = c.LAST_BACKUP;
  lcs_hist.TYPE = c.TYPE;
  lcs_hist.VERIFY_AFTER = c.VERIFY_AFTER;
  const std::string message = FieldText(c.LAST_MESSAGE);
  // LcsHistPutClient passes true, so an empty message erases the old comment;
  // LcsHistUpdateBackupJob passes false and keeps it.
  if (always_comment || !message.empty()) catsvc::SetField(lcs_hist.COMMENT, message.c_str(), kCommentStored);
}

// Rewrites the row read with a lock and releases the lock; a refused
// rewrite is reported as a failed update. 0 or -1.
int RewriteLocked() {
  const int r = irewrite_rec(TBL_LCS_HIST, 0);
  // Unlocked before the result is looked at, so a refused rewrite does not leave the row locked.
  iunlock_rec(TBL_LCS_HIST);
  if (r > 0) {
    HistWriteFailed("update");
    return -1;
  }
  return 0;
}

}  // namespace

int LcsHistPutHeader(const lcs_rec* schedule) {
  if (schedule == nullptr) return -1;
  // Copied before the tables are used, so the values hold even if the caller passed a shared
  // record buffer.
  const lcs_rec s = *schedule;
  log_printf(5, "LcsHistPutHeader: #%ld %s\n", static_cast<long>(s.LCS_NO),
             TimeText(static_cast<time_t>(s.LAST_START_TIME)));
  HistKey(s.LCS_NO, s.LAST_START_TIME, LCS_HIST_HEADER_NODE, 0);
  LcsHistHeaderData data;
  data.total_files = s.TOTAL_NETPATHS;
  data.total_megs = s.TOTAL_MEGS;
  data.status = s.STATUS;
  data.end_time = s.LAST_END_TIME;
  data.last_message = FieldText(s.LAST_MESSAGE).substr(0, kHeaderMessage);
  LcsHistSetHeaderData(lcs_hist, data);
  // Adds the header first and rewrites it when the add is refused, so storing a run a second time
  // updates its header.
  if (iwrite_rec(TBL_LCS_HIST, 0) <= 0) return 0;
  return irewrite_rec(TBL_LCS_HIST, 0) <= 0 ? 0 : -1;
}

// Reads the row first so that fields not set here survive an update. A missing row is added with
// the same values.
int LcsHistPutClient(const lcs_client_rec* client, uint32_t status) {
  NameGuard guard("LcsHistPutClient");
  if (client == nullptr) return -1;
  const lcs_client_rec c = *client;
  ClientKey(c, c.LAST_JOB);
  const bool found = iread_rec(TBL_LCS_HIST, 0, 0) <= 0;
  // After a failed read the key is set again, so that the new row starts from a cleared buffer.
  if (!found) ClientKey(c, c.LAST_JOB);
  FillFromClient(c, true);
  lcs_hist.STATUS = status;
  if ((found ? irewrite_rec(TBL_LCS_HIST, 0) : iwrite_rec(TBL_LCS_HIST, 0)) > 0) {
    HistWriteFailed(found ? "update" : "add", false);
    return -1;
  }
  return 0;
}

int LcsHistUpdateBackup(uint16_t lcs_no, uint32_t task, uint16_t node, uint32_t start, uint32_t type,
                        uint32_t backup, uint32_t verify_task) {
  NameGuard guard("LcsHistUpdateBackup");
  HistKey(lcs_no, start, node, task);
  if (iread_rec(TBL_LCS_HIST, 0, 0) > 0) {
    HistKey(lcs_no, start, node, task);
    if (iwrite_rec(TBL_LCS_HIST, 0) > 0) {
      HistWriteFailed("add");
      return -1;
    }
    return 0;
  }
  // The bits of type choose the fields. 0x80 or 0x200 stores the verify numbers, while the two
  // masks below store BACKUP_NO: type 0x1 falls under 0x140f, type 0x10 under 0x870. The masks do
  // not overlap, so a type with bits from both groups fills both.
  if (type & 0x280) {
    lcs_hist.LAST_VERIFY_BACKUP = backup;
    lcs_hist.LAST_VERIFY_JOB = verify_task;
  }
  if (type & 0x140f) lcs_hist.BACKUP_NO = backup;
  if (type & 0x870) lcs_hist.BACKUP_NO = backup;
  if (irewrite_rec(TBL_LCS_HIST, 0) > 0) {
    HistWriteFailed("update");
    return -1;
  }
  return 0;
}

int LcsHistUpdateStatus(const lcs_client_rec* client, uint32_t status) {
  NameGuard guard("LcsHistUpdateStatus");
  if (client == nullptr) return -1;
  const lcs_client_rec c = *client;
  ClientKey(c, c.LAST_JOB);
  // Read with a lock, which RewriteLocked releases after the change.
  if (iread_rec(TBL_LCS_HIST, 0, catsvc::kReadLock) > 0) {
    ClientKey(c, c.LAST_JOB);
    if (iwrite_rec(TBL_LCS_HIST, 0) > 0) {
      HistWriteFailed("add");
      return -1;
    }
    return 0;
  }
  const std::string message = FieldText(c.LAST_MESSAGE);
  // An empty message keeps the comment that is already stored.
  if (!message.empty()) catsvc::SetField(lcs_hist.COMMENT, message.c_str(), kCommentStored);
  lcs_hist.STATUS = status;
  return RewriteLocked();
}

// Gives the client's row in a run a new task number. JOB_NO belongs to the key, so the row is
// deleted and written again under the new key. If the first row found does not qualify, the reason
// is logged and the row that already carries the task is updated in place.
int LcsHistUpdateBackupJob(const lcs_client_rec* client) {
  NameGuard guard("LcsHistUpdateBackupJob");
  if (client == nullptr) return -1;
  const lcs_client_rec c = *client;
  const char* name = dbproc_name();
  const time_t queued = static_cast<time_t>(c.LAST_QUEUED_TIME);
  char when[64] = "";
  // ctime_r ends its text with a newline, which is why the log formats that print it last have
  // none.
  ctime_r(&queued, when);
  log_printf(1, "%s lcs_no=%lu node=%lu time=%s", name, static_cast<unsigned long>(c.LCS_NO),
             static_cast<unsigned long>(c.NODE_NO), when);

  enum { kMatch, kNoStart, kNoRecord, kOtherClient, kSameTask } reason = kMatch;
  // Task 0 places the start before the client's rows in this run, so the next read gives the one
  // with the lowest task number.
  ClientKey(c, 0);
  if (istart_file(TBL_LCS_HIST, 0, 2) > 0) {
    reason = kNoStart;
  } else if (iread_next(TBL_LCS_HIST, 0) > 0) {
    reason = kNoRecord;
  } else if (lcs_hist.LCS_NO != c.LCS_NO || lcs_hist.NODE_NO != c.NODE_NO) {
    reason = kOtherClient;
  } else if (lcs_hist.START_TIME != c.LAST_QUEUED_TIME || lcs_hist.JOB_NO == c.LAST_JOB) {
    reason = kSameTask;
  }

  if (reason == kMatch) {
    // The run's row carries another task: it moves to the client's task.
    idelete_rec(TBL_LCS_HIST, IC_REPORT);
    // The buffer still holds the deleted row, so its other fields, STATUS among them, carry over
    // to the new one.
    lcs_hist.JOB_NO = c.LAST_JOB;
    FillFromClient(c, false);
    if (iwrite_rec(TBL_LCS_HIST, 0) > 0) {
      HistWriteFailed("add");
      return -1;
    }
    return 0;
  }
  switch (reason) {
    case kNoStart: log_printf(1, "%s Could not Start on Lcs_hist with values\n", name); break;
    case kNoRecord: log_printf(1, "%s No more records to read in Lcs_hist\n", name); break;
    case kOtherClient: log_printf(1, "%s Lcs_no did not matched && Node_no did not match\n", name); break;
    default: log_printf(1, "%s start_time did not match || job_no did match\n", name); break;
  }
  log_printf(1, "%s lcs_no=%lu node=%lu job=%lu time=%s", name, static_cast<unsigned long>(c.LCS_NO),
             static_cast<unsigned long>(c.NODE_NO), static_cast<unsigned long>(c.LAST_JOB), when);
  ClientKey(c, c.LAST_JOB);
  // A missing row is an error here; none is added.
  if (iread_rec(TBL_LCS_HIST, 0, catsvc::kReadLock) > 0) {
    HistWriteFailed("update");
    return -1;
  }
  FillFromClient(c, false);
  return RewriteLocked();
}

// A task with LCS_NO 0 belongs to no schedule and is refused. A failed read of the history row
// returns its own positive code, other failures return -1, so callers should test for a result
// other than 0.
int LcsHistPutJobComment(const jobs_rec* task, const char* text) {
  if (task == nullptr || text == nullptr || task->LCS_NO == 0) return -1;
  // Taken out before the reads, in case task points into a shared record buffer.
  const uint16_t lcs_no = task->LCS_NO;
  const uint16_t node = task->NODE_NO;
  const uint32_t job = task->JOB_NO;
  lcs.LCS_NO = lcs_no;
  if (iread_rec(TBL_LCS, 0, 0) > 0) return -1;
  // The run is found through the schedule's LAST_START_TIME, so the comment goes to the run
  // started last.
  HistKey(lcs_no, lcs.LAST_START_TIME, node, job);
  const int r = iread_rec(TBL_LCS_HIST, 0, 0);
  if (r > 0) return r;
  catsvc::SetField(lcs_hist.COMMENT, text, kCommentStored);
  return irewrite_rec(TBL_LCS_HIST, 0) > 0 ? -1 : 0;
}

// Starts again on key 2 after each delete instead of reading on from a row that is gone. The
// result is 0 when at least one row was deleted and no delete failed.
int LcsHistDeleteBackup(uint32_t backup) {
  NameGuard guard("LcsHistDeleteBackup");
  int result = -1;
  for (;;) {
    iclear_rec(TBL_LCS_HIST);
    lcs_hist.BACKUP_NO = backup;
    if (istart_file(TBL_LCS_HIST, 2, 1) > 0) break;
    bool found = false;
    while (iread_next(TBL_LCS_HIST, 0) <= 0 && lcs_hist.BACKUP_NO == backup) {
      // Rows above the client nodes hold other data and are passed over.
      if (lcs_hist.NODE_NO <= LCS_HIST_CLIENT_NODE_MAX) {
        found = true;
        break;
      }
    }
    if (!found) break;
    // A delete that fails would find the same row again: stop there.
    if (idelete_rec(TBL_LCS_HIST, IC_REPORT) > 0) {
      result = -1;
      break;
    }
    result = 0;
  }
  return result;
}

// Removes one row per round, starting afresh each time, for at most LCS_HIST_DELETE_MAX rows.
// Without messages_only the client and header rows of the run go too.
int LcsHistDeleteMessages(uint16_t lcs_no, uint32_t start, int messages_only) {
  NameGuard guard("LcsHistDeleteMessages");
  bool deleted = false;
  for (int round = 0; round < LCS_HIST_DELETE_MAX; ++round) {
    HistKey(lcs_no, start, 0, 0);
    if (istart_file(TBL_LCS_HIST, 0, 2) > 0) break;
    bool found = false;
    while (iread_next(TBL_LCS_HIST, 0) <= 0 && lcs_hist.LCS_NO == lcs_no) {
      if (lcs_hist.START_TIME != start) continue;
      if (messages_only && lcs_hist.NODE_NO != LCS_HIST_MESSAGE_NODE) continue;
      found = true;
      break;
    }
    if (!found) break;
    // Stops here, since the next round would meet the same row again.
    if (idelete_rec(TBL_LCS_HIST, 0) > 0) {
      ic_perror(0, "%s Unable to Delete Schedule history", dbproc_name());
      break;
    }
    deleted = true;
  }
  // One deleted row is enough for 0, even if a later delete failed.
  return deleted ? 0 : -1;
}
