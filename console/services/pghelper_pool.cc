// The helper's connection layer: a pool of at most 30 connections opened by
// libpq service name, the choice of the current one, checks and re-opening of
// connections that went bad or were inherited over fork.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/services/pghelper_internal.h"

// Opens, checks, reuses and closes pooled database connections, one of which is current. pgOpen
// makes an entry current by service name and records that name in lastHost; pgEnsureConnection
// tests the current entry and, when it is bad and holds no savepoints, closes it and reopens
// lastHost. The slots of pgResourceArray own the entries while pgResourcePtr merely points at one,
// so pgClose has to clear both. Each entry keeps the id of the process that connected it, which
// lets a forked child drop an inherited connection without ending the parent's session.
std::array<std::unique_ptr<pgResource>, PG_POOL_SLOTS> pgResourceArray;
pgResource* pgResourcePtr = nullptr;
// Set by pgOpen before it connects and left alone by pgClose, so after a failed open
// pgEnsureConnection tries the same service again.
std::string lastHost;

namespace {

bool g_exit_handler_registered = false;

// A conninfo value in single quotes, with backslashes and quotes escaped, so
// a service name can carry no further connection options.
std::string ConninfoQuote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Ends the resource's connection. One that another process opened (this is a
// forked child) is only let go of: its socket is replaced by /dev/null before
// libpq frees it, so the Terminate message goes nowhere and the parent's
// session stays open.
void FinishConnection(pgResource* r) {
  // pgClose gets here twice, directly and through pgResourceFree; the second call finds no handle
  // and returns.
  if (!r->conn) return;
  if (r->ownerPid != getpid()) {
    int sock = PQsocket(r->conn.get());
    if (sock >= 0) {
      int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd >= 0) {
        // dup2 keeps the descriptor number that libpq holds but changes what it leads to. With
        // sock 7 and null_fd 9, number 7 now leads to /dev/null and 9 can be closed.
        dup2(null_fd, sock);
        close(null_fd);
      } else {
        close(sock);  // libpq's own close then fails harmlessly
      }
    }
  }
  r->conn.reset();
}

// Marks the connection's socket close-on-exec, when its flags can be read.
void SetSocketCloseOnExec(PGconn* conn) {
  int sock = PQsocket(conn);
  if (sock < 0) return;
  int flags = fcntl(sock, F_GETFD);
  if (flags >= 0) fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
}

// Index of the pool slot holding r, or -1.
int SlotOf(const pgResource* r) {
  // The null test on r is needed because an empty slot also holds null and would match.
  for (int i = 0; i < PG_POOL_SLOTS; ++i)
    if (pgResourceArray[i].get() == r && r != nullptr) return i;
  return -1;
}

// Fails pgOpen: logs nothing more, closes what is current.
int OpenFailed() {
  pgClose();
  return -1;
}

}  // namespace

// Builds the whole entry before storing it, so a failure leaves the pool and pgResourcePtr as they
// were. On success the new entry is current but has no connection yet; pgOpen adds it.
int pgResourceCreate(int slot) {
  if (slot < 0 || slot >= PG_POOL_SLOTS) return -1;
  auto r = std::make_unique<pgResource>();
  r->prepared = 1;
  r->cache.reserve(PG_CACHE_STEP);
  r->cacheCapacity = PG_CACHE_STEP;
  r->paramValues.resize(PG_PARAM_STEP);
  r->paramOffsets.resize(PG_PARAM_STEP);
  r->paramCapacity = PG_PARAM_STEP;
  if (QueryBufferCreate(&r->params) != 0) {
    log_printf(0, "%s:%d: Could not allocate pgResource\n", HERE);
    return -1;
  }
  pgResourceArray[slot] = std::move(r);
  pgResourcePtr = pgResourceArray[slot].get();
  return 0;
}

// Empties the entry without deleting it: the object belongs to its slot in pgResourceArray, and
// pgClose destroys it by resetting that slot.
void pgResourceFree(pgResource* r) {
  if (r == nullptr) return;
  FinishConnection(r);
  r->hostname.clear();
  r->cache.clear();
  r->cache.shrink_to_fit();
  r->cacheCapacity = 0;
  QueryBufferFree(&r->params);
  r->paramValues.clear();
  r->paramOffsets.clear();
  r->paramCount = 0;
  r->paramCapacity = 0;
  r->CEC.reset();
}

int pgClose(void) {
  PgSignalMask mask;
  pgResource* r = pgResourcePtr;
  if (r != nullptr) {
    if (r->conn) {
      FinishConnection(r);
      log_printf(3, "%s:%d: Connection closed\n", HERE);
    }
    pgResourceFree(r);
    // The slot is looked up while r still exists; the reset below destroys the entry, so
    // pgResourcePtr is cleared before it.
    int slot = SlotOf(r);
    pgResourcePtr = nullptr;
    if (slot >= 0) pgResourceArray[slot].reset();
  }
  return 0;
}

int pgCloseAll(void) {
  PgSignalMask mask;
  for (int i = 0; i < PG_POOL_SLOTS; ++i) {
    if (!pgResourceArray[i]) continue;
    pgResourcePtr = pgResourceArray[i].get();
    pgClose();
  }
  pgResourcePtr = nullptr;
  return 0;
}

// A forked child inherits the atexit registration, so this can run there too; the process id check
// in FinishConnection then spares the parent's session.
void pgAtExit(void) { pgCloseAll(); }

// Returns 1 when the current connection is usable, else 0, and leaves reconnecting to the caller.
// Mode 0 relies on libpq's own status, mode 2 accepts a check up to PG_CHECK_SECONDS old, and
// other modes go on to the test query.
int pgVerifyConnection(int mode) {
  pgResource* r = pgResourcePtr;
  if (r == nullptr) return 0;
  if (r->conn && r->ownerPid != getpid()) {
    log_printf(5, "%s:%d: Reinitializing child process connection to database\n", HERE);
    FinishConnection(r);
    return 0;
  }
  if (!r->conn || PQstatus(r->conn.get()) == CONNECTION_BAD) return 0;
  if (mode == 0) return 1;
  time_t now = time(nullptr);
  // The first comparison rejects a lastChecked in the future, as after the clock was set back; its
  // negative age would otherwise pass as recent.
  if (mode == 2 && r->lastChecked <= now && now - r->lastChecked <= PG_CHECK_SECONDS) return 1;
  // Inside a transaction that a failed statement aborted the test query
  // cannot run, but the server has just answered: the connection is alive,
  // and the caller's ROLLBACK must reach it.
  if (PQtransactionStatus(r->conn.get()) == PQTRANS_INERROR) {
    log_printf(4, "%s:%d: Verified connection state: %s\n", HERE, "good (transaction aborted)");
    return 1;
  }
  // executeTextQuery uses the current handle directly; pgTextQuery would call pgEnsureConnection
  // and come back here.
  pgResult* result = executeTextQuery("SELECT TRUE");
  bool good = result != nullptr;
  pgFreeResult(result);
  r->lastChecked = now;
  log_printf(4, "%s:%d: Verified connection state: %s\n", HERE, good ? "good" : "bad");
  return good ? 1 : 0;
}

// Returns 0 once a usable connection is current. With savepoints open it fails instead of
// reconnecting, because a new session would not contain the caller's transaction.
int pgEnsureConnection(void) {
  if (pgVerifyConnection(2)) return 0;
  log_printf(1, "%s:%d: Not connected to Postgres or connection bad, reconnecting...\n", HERE);
  if (pgResourcePtr != nullptr && pgResourcePtr->savepoints > 0) {
    log_printf(0, "%s:%d: Connection bad; reset not attempted from within a transaction block\n", HERE);
    return -1;
  }
  pgClose();
  if (pgOpen(nullptr, 1) != 0) {
    log_printf(0, "%s:%d: pgOpen failed, cannot open connection\n", HERE);
    return -1;
  }
  return 0;
}

// The pool entry still owns the returned handle, so the caller must not finish it or keep it past
// a close or reopen.
PGconn* pgGetConnection(void) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) return nullptr;
  return PgCurrentConn();
}

// Answers from the helper's own savepoint count, not from the server, so it stays 1 when pgOpen
// restores the count of a lost transaction.
int pgInTransaction(void) {
  return pgResourcePtr != nullptr && pgResourcePtr->savepoints != 0 ? 1 : 0;
}

int pgLastError(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  PGconn* conn = PgCurrentConn();
  snprintf(buffer, static_cast<size_t>(size), "%s", conn != nullptr ? PQerrorMessage(conn) : "");
  return 0;
}

// Settles the service name, then reuses a pooled entry that passes its check, or else fills a slot
// and connects. A null name means lastHost, or the default service before any open. On failure it
// returns -1 with no current connection.
int pgOpen(const char* name, int prepared) {
  PgSignalMask mask;
  std::string host;
  if (!g_exit_handler_registered) {
    atexit(pgAtExit);
    g_exit_handler_registered = true;
  }
  if (!lastHost.empty()) {
    if (name == nullptr) {
      log_printf(4, "%s:%d: lastHost is %s\n", HERE, lastHost.c_str());
      log_printf(3, "%s:%d: Connecting using lastHost: %s\n", HERE, lastHost.c_str());
      host = lastHost;
    } else if (lastHost == name) {
      log_printf(3, "%s:%d: Connecting using hostname: %s\n", HERE, name);
      host = name;
    } else {
      lastHost = name;
      host = name;
    }
  } else {
    lastHost = name != nullptr ? name : PG_DEFAULT_SERVICE;
    host = lastHost;
  }

  // A pooled connection to the service.
  pgResourcePtr = nullptr;
  int old_savepoints = 0;
  bool reused = false;
  for (auto& slot : pgResourceArray) {
    if (!slot || slot->hostname != host) continue;
    // pgVerifyConnection and pgClose act on pgResourcePtr, so the candidate must be current before
    // either runs.
    pgResourcePtr = slot.get();
    log_printf(1, "%s:%d: Found a connection to %s, checking status...\n", HERE, host.c_str());
    if (pgVerifyConnection(2)) {
      log_printf(1, "%s:%d: Connection good\n", HERE);
      reused = true;
    } else {
      log_printf(1, "%s:%d: Connection bad, will attempt reconnect.\n", HERE);
      old_savepoints = pgResourcePtr->savepoints;
      if (old_savepoints > 0)
        log_printf(4, "%s:%d: Old savepoint count is %d.\n", HERE, old_savepoints);
      pgClose();
    }
    break;
  }

  std::string conninfo;
  if (!reused) {
    int slot = -1;
    for (int i = 0; i < PG_POOL_SLOTS && slot < 0; ++i)
      if (!pgResourceArray[i]) slot = i;
    if (slot >= 0) {
      log_printf(4, "%s:%d: Found an empty pgResourceArray slot for connection resource\n", HERE);
    } else {
      log_printf(4, "%s:%d: Look for the oldest entry with no savepoints and replace it\n", HERE);
      time_t limit = time(nullptr) + 60;
      for (int i = 0; i < PG_POOL_SLOTS; ++i) {
        const pgResource* r = pgResourceArray[i].get();
        // All slots are taken here, so r is not null. Entries with savepoints are spared because
        // closing them would lose a transaction. Of the rest the smallest lastUse wins: among 500,
        // 300 and 400, the entry at 300 is replaced.
        if (r->savepoints != 0 || r->lastUse >= limit) continue;
        if (slot < 0 || r->lastUse < pgResourceArray[slot]->lastUse) slot = i;
      }
      if (slot < 0) {
        log_printf(0, "%s:%d: No connection resource slots available\n", HERE);
        return OpenFailed();
      }
      pgResourcePtr = pgResourceArray[slot].get();
      log_printf(4, "%s:%d: Closing old connection resource to %s\n", HERE,
                 pgResourcePtr->hostname.c_str());
      pgClose();
    }
    if (pgResourceCreate(slot) != 0) {
      log_printf(0, "%s:%d: Could not allocate and initialize pgResourcePtr\n", HERE);
      return OpenFailed();
    }

    pgResource* r = pgResourcePtr;
    log_printf(4, "%s:%d: Connecting to database, hostname: %s\n", HERE, host.c_str());
    r->serverVersion = 0;
    r->hostname = host;
    conninfo = "service=" + ConninfoQuote(host) + " " + PG_CONNECT_OPTIONS;
    // A failed attempt still returns a handle, which carries the error text; null means libpq
    // could not allocate one. No wait follows the last attempt, so a limit of 3 would mean two
    // sleeps.
    for (int attempt = 1;; ++attempt) {
      PgConnPtr conn(PQconnectdb(conninfo.c_str()));
      if (!conn) {
        log_printf(0, "%s:%d: Can't allocate pgsql connection structure\n", HERE);
        return OpenFailed();
      }
      if (PQstatus(conn.get()) == CONNECTION_OK) {
        r->conn = std::move(conn);
        break;
      }
      if (attempt >= PG_CONNECT_TRIES) {
        log_printf(0, "%s:%d: Connection failed, error: %s", HERE, PQerrorMessage(conn.get()));
        log_printf(0, "%s:%d: Tried connecting %d times\n", HERE, PG_CONNECT_TRIES);
        return OpenFailed();
      }
      log_printf(3, "%s:%d: Connection failed, error: %s", HERE, PQerrorMessage(conn.get()));
      log_printf(3, "%s:%d: Retrying connection (try %d of %d)\n", HERE, attempt + 1, PG_CONNECT_TRIES);
      conn.reset();
      // Signals are let through during the wait, then masked again to match the unmasking in
      // mask's destructor.
      pgUnmaskSignals();
      sleep(1);
      pgMaskSignals();
    }
  }

  pgResource* r = pgResourcePtr;
  PGconn* conn = r->conn.get();
  r->prepared = prepared;
  // A fresh lastChecked spares the next mode 2 check its test query for up to PG_CHECK_SECONDS.
  r->lastUse = r->lastChecked = time(nullptr);
  if (!reused) log_printf(2, "%s:%d: connected to: %s\n", HERE, conninfo.c_str());
  log_printf(2, "%s:%d: Connection attributes: dbname='%s', user='%s', options = '%s'\n", HERE,
             PQdb(conn), PQuser(conn), PQoptions(conn));
  log_printf(2, "%s:%d: Postgres backend pid: %d\n", HERE, PQbackendPID(conn));
  log_printf(2, prepared ? "%s:%d: Prepared statements currently enabled\n"
                         : "%s:%d: Prepared statements currently disabled\n",
             HERE);
  SetSocketCloseOnExec(conn);
  r->ownerPid = getpid();
  PQsetNoticeProcessor(conn, pgNoticeProcessor, nullptr);
  if (old_savepoints > 0) {
    // The server ended the old session's transaction with it. The count is
    // kept so that the caller's pops stay consistent, but the work is gone:
    // a new transaction takes the caller's later statements (so none of them
    // commits on its own), and pgCommit refuses it.
    log_printf(1, "%s:%d: Restoring old savepoint count: %d.\n", HERE, old_savepoints);
    r->savepoints = old_savepoints;
    r->transactionLost = true;
    log_printf(0, "%s:%d: The open transaction was lost with the old connection; it will be rolled back\n",
               HERE);
    pgFreeResult(executeTextQuery("BEGIN;"));
  }
  return 0;
}

int pgOpenService(const char* name, int prepared) { return pgOpen(name, prepared); }

int pgOpenLocal(int prepared) { return pgOpen(PG_DEFAULT_SERVICE, prepared); }

// Packs the version so that releases compare as integers: "9.6.24" gives 0x090618. Text without
// three dotted numbers, or with one out of range, gives 0. The limit on major keeps the shifted
// value positive in an int.
int pgParseServerVersion(const char* text) {
  int major = 0, minor = 0, patch = 0;
  if (text == nullptr || sscanf(text, "%d.%d.%d", &major, &minor, &patch) != 3) return 0;
  if (major < 0 || minor < 0 || patch < 0 || major > 0x7FFF || minor > 0xFF || patch > 0xFF) return 0;
  return (major << 16) | (minor << 8) | patch;
}

// A stored 0 means unknown, so the server is asked again on the next call.
int pgServerVersion(void) {
  if (pgResourcePtr != nullptr && pgResourcePtr->conn && pgResourcePtr->serverVersion != 0)
    return pgResourcePtr->serverVersion;
  pgResult* result = pgQuery("SHOW server_version;");
  int version = 0;
  if (pgResultOk(result) == 0 && pgTupleCount(result) > 0)
    version = pgParseServerVersion(getTextPtr(result, 0, "server_version"));
  if (pgResourcePtr != nullptr) pgResourcePtr->serverVersion = version;
  pgFreeResult(result);
  log_printf(4, "%s:%d: PostgreSQL version %06x\n", HERE, static_cast<unsigned>(version));
  return version;
}

// Searches the whole message, FATAL first, so text containing both words is logged at level 0; a
// plain notice gets level 3.
void pgNoticeProcessor(void* /*arg*/, const char* message) {
  if (message == nullptr) return;
  int level = 3;
  if (strstr(message, "FATAL") != nullptr)
    level = 0;
  else if (strstr(message, "WARNING") != nullptr)
    level = 2;
  log_printf(level, "%s:%d: From libpq: %s", HERE, message);
}
