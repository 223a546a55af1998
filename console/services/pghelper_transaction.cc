// The helper's transactions: one transaction per connection with nested
// savepoints, so that a step of work can be opened and closed without
// knowing whether a caller already opened one.
//
// The savepoint count of the current resource: 0 no transaction, 1 a
// transaction, n: savepoints "pghelper_savepoint_2" .. "_n" set inside it.
#include <cstring>

#include "console/services/pghelper_internal.h"

namespace {

// Whether a statement's result is good; frees it.
bool Done(pgResult* result) {
  bool ok = pgResultOk(result) == 0;
  pgFreeResult(result);
  return ok;
}

bool Run(const char* sql) { return Done(pgTextQuery(sql)); }

// "COMMIT;" and whether the server committed: in a transaction that a failed
// statement aborted, COMMIT answers command OK with the tag "ROLLBACK".
bool RunCommit() {
  pgResult* result = pgTextQuery("COMMIT;");
  bool ok = pgResultOk(result) == 0;
  if (ok) {
    const char* tag = PQcmdStatus(result->result.get());
    if (tag != nullptr && strcmp(tag, "ROLLBACK") == 0) {
      log_printf(0, "%s:%d: The server rolled the transaction back: a statement in it had failed\n", HERE);
      ok = false;
    }
  }
  pgFreeResult(result);
  return ok;
}

void SetSavepoints(int count) {
  if (pgResourcePtr != nullptr) pgResourcePtr->savepoints = count;
}

}  // namespace

int pgBegin(void) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0 || !Run("BEGIN;")) {
    log_printf(0, "%s:%d: Failed to start transaction\n", HERE);
    return -1;
  }
  if (pgResourcePtr->savepoints <= 0) pgResourcePtr->savepoints = 1;
  log_printf(3, "%s:%d: Successfully started a transaction\n", HERE);
  return 0;
}

int pgCommit(void) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) {
    SetSavepoints(0);
    log_printf(0, "%s:%d: Resetting savepoint count to 0\n", HERE);
    return -1;
  }
  pgResource* r = pgResourcePtr;
  int rc = 0;
  if (r->transactionLost) {
    // The work went with the old connection: end the stand-in transaction.
    Run("ROLLBACK;");
    log_printf(0, "%s:%d: Failed to commit transaction; it was lost with its connection\n", HERE);
    rc = -1;
  } else if (!RunCommit()) {
    Run("ROLLBACK;");
    log_printf(0, "%s:%d: Failed to commit transaction; rollback performed\n", HERE);
    rc = -1;
  } else {
    log_printf(3, "%s:%d: Successfully committed transaction\n", HERE);
  }
  // The resource may have been replaced on the way: clear the current one.
  SetSavepoints(0);
  if (pgResourcePtr != nullptr) pgResourcePtr->transactionLost = false;
  return rc;
}

int pgRollback(void) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) {
    SetSavepoints(0);
    log_printf(0, "%s:%d: Resetting savepoint count to 0\n", HERE);
    return -1;
  }
  bool ok = Run("ROLLBACK;");
  SetSavepoints(0);
  if (pgResourcePtr != nullptr) pgResourcePtr->transactionLost = false;
  if (!ok) {
    log_printf(0, "%s:%d: Failed to roll back transaction\n", HERE);
    return -1;
  }
  log_printf(3, "%s:%d: Transaction rolled back successfully\n", HERE);
  return 0;
}

int pgPushTransaction(int* id) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) {
    log_printf(0, "%s:%d: Failed to start transaction or set savepoint\n", HERE);
    return -1;
  }
  pgResource* r = pgResourcePtr;
  if (r->savepoints != 0) {
    int next = r->savepoints + 1;
    if (!Done(pgTextQueryf("SAVEPOINT pghelper_savepoint_%d;", next))) {
      log_printf(0, "%s:%d: Failed to start transaction or set savepoint\n", HERE);
      return -1;
    }
    r->savepoints = next;
    if (id != nullptr) *id = next;
    log_printf(3, "%s:%d: pgPushTransaction was successful; savepoint id %d\n", HERE, next);
    return 0;
  }
  int rc = pgBegin();
  if (id != nullptr) *id = 1;
  // Set whatever the result, so that the caller's matching pop rolls back.
  SetSavepoints(1);
  if (rc != 0) {
    log_printf(0, "%s:%d: Failed to start transaction or set savepoint\n", HERE);
    return -1;
  }
  log_printf(3, "%s:%d: pgPushTransaction was successful; savepoint id %d\n", HERE, 1);
  return 0;
}

int pgPopTransaction(int commit, int id) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) {
    pgResource* r = pgResourcePtr;
    int count = r != nullptr ? r->savepoints : 0;
    if (id > 0 && id <= count)
      count = id - 1;
    else if (id == 0)
      count = 0;
    SetSavepoints(count);
    log_printf(0, "%s:%d: Adjusted savepoint count to %d\n", HERE, count);
    return -1;
  }
  pgResource* r = pgResourcePtr;
  if (id == 0) {
    id = r->savepoints;
    if (id == 0) {
      log_printf(3, "%s:%d: pgPopTransaction: nothing to do, returning SUCCESS\n", HERE);
      return 0;
    }
  }
  bool ok = false;
  if (id == 1) {
    ok = (commit ? pgCommit() : pgRollback()) == 0;
  } else if (id >= 2 && id <= r->savepoints) {
    if (commit) {
      ok = Done(pgTextQueryf("RELEASE SAVEPOINT pghelper_savepoint_%d", id));
    } else {
      ok = Done(pgTextQueryf("ROLLBACK TO SAVEPOINT pghelper_savepoint_%d", id)) &&
           Done(pgTextQueryf("RELEASE SAVEPOINT pghelper_savepoint_%d", id));
    }
    if (ok) SetSavepoints(id - 1);
  } else {
    log_printf(0, "%s:%d: Invalid savepoint identifier \"%d\"\n", HERE, id);
    return -1;
  }
  if (!ok) {
    log_printf(0, "%s:%d: Failed to %s transaction or %s savepoint\n", HERE, commit ? "commit" : "roll back",
               commit ? "release" : "roll back to and release");
    return -1;
  }
  int count = pgResourcePtr != nullptr ? pgResourcePtr->savepoints : 0;
  if (count > 0)
    log_printf(3, "%s:%d: pgPopTransaction was successful; %sreleased savepoint %d\n", HERE,
               commit ? "" : "rolled back to and ", id);
  else
    log_printf(3, "%s:%d: pgPopTransaction was successful; %s transaction\n", HERE,
               commit ? "committed" : "rolled back");
  return 0;
}
