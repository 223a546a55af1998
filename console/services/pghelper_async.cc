// The helper's asynchronous queries: send, a bounded wait on the connection's
// socket (with signals deliverable, so that one ends the wait early), the
// collection of the result, and cancel.
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "console/services/pghelper_internal.h"

namespace {

// Returns once the SQL is handed to libpq; the returned result holds no rows until pgAsyncWait
// collects them. PQsendQuery also fails while an earlier query's results on this connection are
// uncollected.
pgResult* sendTextQuery(const char* sql) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) {
    log_printf(0, "%s:%d: sendTextQuery returned null result\n", HERE);
    return nullptr;
  }
  PGconn* conn = PgCurrentConn();
  log_printf(4, "%s:%d: Executing query with text: %s\n", HERE, sql != nullptr ? sql : "[null]");
  if (sql == nullptr || PQsendQuery(conn, sql) == 0) {
    log_printf(0, "%s:%d: Execution of statement failed: %s.", HERE, PQerrorMessage(conn));
    log_printf(0, "%s:%d: Query string was: %s\n", HERE, sql != nullptr ? sql : "[null]");
    log_printf(0, "%s:%d: sendTextQuery returned null result\n", HERE);
    return nullptr;
  }
  auto result = std::make_unique<pgResult>();
  // Kept because the failure is only discovered in processAsyncResult, which logs this text.
  result->query = sql;
  return result.release();
}

// Takes every pending result of the query; the last one fills `result` when
// all of them succeeded. Called with signals masked.
void processAsyncResult(pgResult* result, PGconn* conn) {
  log_printf(4, "%s:%d: Processing query result\n", HERE);
  PgResultPtr last;
  bool failed = false;
  std::string error;
  // libpq accepts no new command until PQgetResult has returned NULL, so the loop goes on even
  // after a failure.
  while (PGresult* next = PQgetResult(conn)) {
    // Frees the previous result: for "SELECT 1; SELECT 2" only the second one's rows survive.
    last.reset(next);
    ExecStatusType status = PQresultStatus(next);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failed) {
      failed = true;
      const char* msg = PQresultErrorMessage(next);
      // Copied into a string because msg belongs to next, which the following reset would free.
      // Only the first failure's message is kept.
      error = msg != nullptr && *msg != '\0' ? msg : PQerrorMessage(conn);
    }
  }
  if (failed) {
    log_printf(0, "%s:%d: Execution of statement failed: %s", HERE, error.c_str());
    if (!result->query.empty())
      log_printf(0, "%s:%d: Query string was: %s\n", HERE, result->query.c_str());
    else
      log_printf(0, "%s:%d: Query string was: [null]\n", HERE);
    if (pgResourcePtr != nullptr) pgResourcePtr->lastChecked = time(nullptr);
    log_printf(0, "%s:%d: processAsyncResult: updated pgResourcePtr->lastChecked to 'now'\n", HERE);
    result->result.reset();
    result->fieldMap.clear();
    result->columns = 0;
    return;
  }
  pgResult* filled = PgMakeResult(std::move(last));
  // The caller already holds the pointer from pgAsyncSend, so the contents move into that object
  // and the emptied shell is freed.
  result->result = std::move(filled->result);
  result->fieldMap = std::move(filled->fieldMap);
  result->columns = filled->columns;
  result->status = 0;
  pgFreeResult(filled);
}

// pgAsyncWait without the errno it leaves: *eintr tells whether a signal ended it.
int WaitForResult(pgResult* result, unsigned ms, bool* eintr) {
  log_printf(5, "%s:%d: Waiting %u msec for query execution result\n", HERE, ms);
  if (result == nullptr) {
    log_printf(0, "%s:%d: Execution of query failed\n", HERE);
    return 1;
  }
  // The result does not remember its connection: the one that sent the query must still be current
  // here.
  PGconn* conn = PgCurrentConn();
  int sock = conn != nullptr ? PQsocket(conn) : -1;
  if (sock < 0) {
    log_printf(2, "%s:%d: No connection to database\n", HERE);
    // Reports 1, not 0, so that a caller looping until done stops; the result stays without a
    // libpq result.
    return 1;
  }
  pollfd p{};
  p.fd = sock;
  p.events = POLLIN;
  // The cap keeps the int conversion from going negative, which poll takes as no time limit:
  // 3000000000 becomes 2147483647.
  int n = poll(&p, 1, ms > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(ms));
  // Saved at once, since the mask and the logging below may change errno.
  int wait_errno = errno;
  // Taken only after poll, because a signal blocked during the wait could not end it.
  PgSignalMask mask;
  if (n == 0) {
    log_printf(5, "%s:%d: Query execution not complete\n", HERE);
    return 0;
  }
  if (n < 0) {
    if (wait_errno == EINTR) {
      log_printf(5, "%s:%d: Leaving early; signal arrived\n", HERE);
      *eintr = true;
      return 0;
    }
    log_printf(0, "%s:%d: Failed to read query status: %s\n", HERE, strerror(wait_errno));
    return 1;
  }
  // Moves the arrived bytes into libpq's buffer; without it PQisBusy would not change and poll
  // would keep reporting the socket readable.
  if (PQconsumeInput(conn) == 0) {
    log_printf(0, "%s:%d: Execution of statement failed: %s.", HERE, PQerrorMessage(conn));
    return 1;
  }
  // Only part of a result has arrived. This 0 can come before ms has run out, so callers wait
  // again.
  if (PQisBusy(conn)) {
    log_printf(4, "%s:%d: Execution of query still in progress\n", HERE);
    return 0;
  }
  processAsyncResult(result, conn);
  return 1;
}

}  // namespace

pgResult* pgAsyncSend(const char* sql) { return sendTextQuery(sql); }

pgResult* pgAsyncSendf(const char* format, ...) {
  std::string sql;
  va_list args;
  va_start(args, format);
  bool ok = PgFormat(&sql, format, args);
  va_end(args);
  return ok ? sendTextQuery(sql.c_str()) : nullptr;
}

int pgAsyncWait(pgResult* result, unsigned ms) {
  bool eintr = false;
  int done = WaitForResult(result, ms, &eintr);
  // Set last, after the mask is released and the logging done, so that neither can overwrite it.
  errno = eintr ? EINTR : 0;
  return done;
}

int pgAsyncPoll(pgResult* result) { return pgAsyncWait(result, 0); }

int pgAsyncCancel(void) {
  log_printf(0, "%s:%d: Cancelling database query...\n", HERE);
  PGconn* conn = PgCurrentConn();
  if (conn == nullptr) {
    log_printf(0, "%s:%d: No connection to send request on\n", HERE);
    return -1;
  }
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) {
    log_printf(0, "%s:%d: Failed to generate cancel request\n", HERE);
    return -1;
  }
  char error[256] = "";
  // Success means only that the request was sent. The query's results must still be collected with
  // pgAsyncWait, and it may have finished normally before the cancel took effect.
  int sent = PQcancel(cancel, error, sizeof error);
  PQfreeCancel(cancel);
  if (sent == 0) {
    log_printf(0, "%s:%d: Failed to dispatch cancel request: %s\n", HERE, error);
    return -1;
  }
  log_printf(0, "%s:%d: Cancel request successfully dispatched\n", HERE);
  if (pgResourcePtr != nullptr) pgResourcePtr->lastChecked = time(nullptr);
  log_printf(0, "%s:%d: pgAsyncCancel: updated pgResourcePtr->lastChecked to 'now'\n", HERE);
  return 0;
}
