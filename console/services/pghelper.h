// The PostgreSQL helper: a pool of libpq connections opened by service name,
// plain and parameterised queries (with a per-connection cache of prepared
// statements), asynchronous queries with a bounded wait and cancel, result
// access by column name, nested transactions, COPY and escaping.
//
// Every operation works on the current connection, pgResourcePtr. A
// connection is opened with the connection string
//   service='<name>' dbname=zqdb options='-c search_path=zq,public -c client_encoding=UTF8'
// so the libpq service file of the installation says where the server is.
//
// The eight signals HUP, INT, QUIT, TERM, CHLD, ALRM, USR1 and USR2 are
// blocked while libpq runs (pgMaskSignals, nestable). Results follow the
// runtime's rule: 0 (or a count, a pointer) on success, -1 (or NULL) on
// failure; every failure is logged.
//
// Process-wide state, one thread. A forked child never uses or ends the
// parent's sessions: its first check of an inherited connection drops it
// (without telling the server) and opens one of its own.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "runtime/logger.h"
#include "runtime/smartbuffer.h"

// ---- Limits and names ---------------------------------------------------------

constexpr int PG_POOL_SLOTS = 30;       // connections open at once
constexpr int PG_CHECK_SECONDS = 120;   // a good connection is re-tested after this
constexpr int PG_CACHE_STEP = 16;       // query cache growth, in entries
constexpr int PG_PARAM_STEP = 32;       // parameter array growth, in entries
constexpr int PG_CEC_ENTRIES = 32;      // column-exists cache entries per connection
constexpr int PG_CONNECT_TRIES = 2;     // connection attempts, 1 second apart

// The service used when no name was ever given.
inline constexpr const char* PG_DEFAULT_SERVICE = "localhost";
// The part of the connection string after the service.
inline constexpr const char* PG_CONNECT_OPTIONS =
    "dbname=zqdb options='-c search_path=zq,public -c client_encoding=UTF8'";

// Type codes of the query format language (see pgQuery).
enum : uint8_t {
  PG_T_TEXT = 0,       // %s
  PG_T_CHAR = 1,       // %c
  PG_T_USHORT_2 = 2,   // never produced; printed as %hu
  PG_T_SHORT = 3,      // %hd
  PG_T_USHORT = 4,     // %hu
  PG_T_INT = 5,        // %d
  PG_T_UINT = 6,       // %u
  PG_T_LONG = 7,       // %ld
  PG_T_ULONG = 8,      // %lu
  PG_T_SHORT_9 = 9,    // never produced; printed as %hd
  PG_T_FLOAT = 10,     // %f %g: a double printed at single precision
  PG_T_DOUBLE = 11,    // %lf %lg %hf %hg
  PG_T_LLONG = 12,     // %lld
  PG_T_ULLONG = 13,    // %llu
  PG_T_NULLFLAG = 14,  // %n: an int flag before the next code's value
  PG_T_SKIP = 15,      // %z: an int argument passed over
  // PG_T_SKIP_VALUE | code: an argument of that code's type passed over
  // (a value whose comparison became IS [NOT] NULL).
  PG_T_SKIP_VALUE = 0x40,
};

// ---- Records -------------------------------------------------------------------

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnCloser>;

struct PgResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultClearer>;

// One parsed query of a connection's cache. Its index in the cache is the
// name of its prepared statement, in decimal.
struct pgQueryCacheEntry {
  std::string format;    // the format after the NULL rewrite: the cache key
  std::string query;     // the SQL text with $1, $2, ... in place of the codes
  std::string types;     // one type code a byte (see the enum above)
  int paramCount = 0;    // parameters the query takes
  bool prepared = false; // prepared on the server under its index
};

// One entry of the column-exists cache; free while tableLength is 0.
struct pgCecEntry {
  std::string table;
  int tableLength = 0;
  std::string column;
  int columnLength = 0;
  int answer = 0;
};

// One pooled connection. Owned by its pgResourceArray slot.
struct pgResource {
  std::string hostname;                   // the service the connection was opened for
  time_t lastUse = 0;                     // last pgOpen that ended here; the pool replaces the oldest
  PgConnPtr conn;                         // NULL while closed
  std::vector<pgQueryCacheEntry> cache;   // parsed queries, newest last
  time_t lastChecked = 0;                 // last time the connection was proved good
  int cacheCapacity = 0;                  // entries reserved, a multiple of PG_CACHE_STEP
  int prepared = 1;                       // 1: pgQuery runs prepared statements
  int savepoints = 0;                     // 0 none, 1 in a transaction, n: savepoints 2..n set
  QueryBuffer params;                     // texts of the current query's parameters, NUL-separated
  std::vector<const char*> paramValues;   // pointers into params (NULL for SQL NULL)
  std::vector<int> paramOffsets;          // offsets into params (-1 for SQL NULL)
  int paramCount = 0;                     // parameters of the last query
  int paramCapacity = 0;                  // a multiple of PG_PARAM_STEP
  pid_t ownerPid = 0;                     // process that opened the connection
  int serverVersion = 0;                  // cached pgServerVersion, 0 until read
  std::unique_ptr<std::array<pgCecEntry, PG_CEC_ENTRIES>> CEC;  // made on first use
  // The transaction of this resource's savepoint count was lost when a bad
  // connection was replaced: it cannot be committed any more.
  bool transactionLost = false;
};

// A query result. Owned by the caller until pgFreeResult.
struct pgFieldMap {
  std::string name;  // as libpq reports it
  int index = 0;
};
struct pgResult {
  PgResultPtr result;                 // NULL until an asynchronous query completed, or after it failed
  std::vector<pgFieldMap> fieldMap;   // one entry per column
  int columns = 0;
  int status = 0;                     // -1 after an accessor failed on this result
  std::string query;                  // asynchronous queries only: the SQL sent
};

// The pool, the current connection and the last service name opened.
extern std::array<std::unique_ptr<pgResource>, PG_POOL_SLOTS> pgResourceArray;
extern pgResource* pgResourcePtr;
extern std::string lastHost;

// ---- Signals ---------------------------------------------------------------------

// Blocks the eight signals on the outermost entry (the caller's mask is kept);
// nested calls only count. Failures are logged and the work goes on unmasked.
void pgMaskSignals(void);
// Leaves one level; the outermost leave restores the caller's mask, and the
// signals that arrived meanwhile are delivered then.
void pgUnmaskSignals(void);

// ---- Connections ----------------------------------------------------------------

// Makes a connection to the service current: a pooled one of that name when
// it tests good, else a new one (in the first free slot, or in place of the
// least recently used one without a transaction). NULL means the last name
// used ("localhost" the first time). prepared is the resource's prepared
// switch. 0, or -1 (no current connection then). A replaced bad connection
// keeps its savepoint count, but its transaction is marked lost: it can only
// be rolled back.
int pgOpen(const char* name, int prepared);
int pgOpenService(const char* name, int prepared);  // pgOpen
int pgOpenLocal(int prepared);                      // pgOpen of "localhost"
// Closes and frees the current resource; none is current afterwards. 0.
int pgClose(void);
// Closes every pooled connection. 0.
int pgCloseAll(void);
// The exit handler pgOpen registers: pgCloseAll.
void pgAtExit(void);
// Checks the current connection. mode 0: libpq's status only; 1: a test query
// always; 2: a test query when the last proof is older than 120 seconds (or
// in the future). 1 good, 0 bad or none. A connection inherited over fork is
// dropped here (0) without ending the parent's session.
int pgVerifyConnection(int mode);
// 0 with a good current connection (re-opened when it was bad and no
// transaction is open), else -1.
int pgEnsureConnection(void);
// The libpq handle of a good current connection (owned by the pool), or NULL.
PGconn* pgGetConnection(void);
// 1 when the current resource has a savepoint count other than 0, else 0.
int pgInTransaction(void);
// Copies the current connection's libpq error message into buffer (at most
// size - 1 characters). 0.
int pgLastError(char* buffer, int size);
// The server's version as (major << 16) | (minor << 8) | patch, read from
// "SHOW server_version" and cached per connection; 0 when the text does not
// hold three numbers (servers from 10 on report two) or cannot be read.
int pgServerVersion(void);
// The version number of a server_version text, as pgServerVersion reads it.
int pgParseServerVersion(const char* text);
// libpq notice processor: logs each notice ("From libpq: %s") at level 0
// (FATAL), 2 (WARNING) or 3.
void pgNoticeProcessor(void* arg, const char* message);
// Puts a new empty resource into the slot and makes it current. 0, or -1.
int pgResourceCreate(int slot);
// Releases what the resource holds (its connection, without ending the
// session when another process opened it; caches; buffers). The resource
// itself stays in its slot.
void pgResourceFree(pgResource* resource);

// ---- Queries ------------------------------------------------------------------------

// Runs sql on the current connection as it is (no masking, no connection
// check). A result for command OK, tuples OK or COPY in; else NULL (logged).
pgResult* executeTextQuery(const char* sql);
// Runs a plain SQL text after pgEnsureConnection. A result or NULL. Outside
// values never go into such texts: use pgQuery, or pgAEscape them.
pgResult* pgTextQuery(const char* sql);
pgResult* pgTextQueryf(const char* format, ...) ZQ_PRINTF(1, 2);
// As pgTextQueryf, formatted into the caller's buffer; NULL when it does not fit.
pgResult* pgTextQuerySn(char* buffer, int size, const char* format, ...) ZQ_PRINTF(3, 4);

// Runs a query written in the helper's format language: each code is replaced
// by a parameter $n whose text is the next argument printed by its code; the
// arguments are read with their own types:
//   %s const char* (not NULL)   %c int       %hd int (as short)
//   %hu int (as unsigned short) %d int       %u unsigned
//   %ld long   %lu unsigned long  %lld long long  %llu unsigned long long
//   %f %g double, printed at single precision "%f"
//   %lf %lg %hf %hg double "%lf"
//   %n<code>  an int NULL flag, then the code's argument: the parameter is
//             NULL when the flag is above 0; "= %n.." and "!= %n.." with a
//             flag above 0 become "IS NULL" and "IS NOT NULL"
//   %z        an int argument passed over     %%  a percent sign
// The parsed query is cached per connection (as a prepared statement when the
// resource's prepared switch is on). A result, or NULL.
pgResult* pgQuery(const char* format, ...);

// Sends sql without waiting. A result without a libpq result yet (the caller
// frees it), or NULL.
pgResult* pgAsyncSend(const char* sql);
pgResult* pgAsyncSendf(const char* format, ...) ZQ_PRINTF(1, 2);
// Waits up to ms milliseconds (signals are not blocked meanwhile) for the
// query of result. 1 when it is done (the result filled in, or left without
// one when the query failed), 0 when not yet (errno EINTR when a signal ended
// the wait, else 0).
int pgAsyncWait(pgResult* result, unsigned ms);
int pgAsyncPoll(pgResult* result);  // pgAsyncWait with 0 ms
// Asks the server to cancel the current connection's query. 0 sent, -1.
int pgAsyncCancel(void);

// ---- Results ----------------------------------------------------------------------

// 0 when the result's libpq status is command OK, tuples OK or COPY in; -1
// otherwise, without a libpq result, or for NULL.
int pgResultOk(pgResult* result);
int pgResultStatus(pgResult* result);           // the status word; -1 for NULL
pgResult* pgResultClearStatus(pgResult* result); // status word 0; the result
int pgTupleCount(pgResult* result);             // rows; 0 for NULL
long pgAffectedRows(pgResult* result);          // rows the command changed; 0 for NULL or no count
// Frees everything of the result; NULL is allowed. 0.
int pgFreeResult(pgResult* result);
// pgFreeResult, and *result becomes NULL. 0.
int pgFreeResultRef(pgResult** result);
// Index of the first column of that name, or -1.
int getColumnIndex(pgResult* result, const char* column);
// The cell's text into *value (owned by the result). 0, or -1 (the result's
// status word becomes -1).
int getTextValue(char** value, pgResult* result, int row, const char* column);
char* getTextPtr(pgResult* result, int row, const char* column);   // or NULL
char* getTextCopy(pgResult* result, int row, const char* column);  // malloc'd copy, or NULL
// 1 for a text beginning with 't', 0 for 'f'; 0 and status -1 otherwise.
int getBoolValue(pgResult* result, int row, const char* column);
// The number at the start of the cell's text (base 10); 0 and status -1 for
// an empty text, no digits or a conversion error.
double getDoubleValue(pgResult* result, int row, const char* column);
unsigned long getULongValue(pgResult* result, int row, const char* column);
long long getLongLongValue(pgResult* result, int row, const char* column);
long getLongValue(pgResult* result, int row, const char* column);
// 1 NULL, 0 not NULL, -1 on failure.
int isNullValue(pgResult* result, int row, const char* column);

// Owner of a result for C++ callers: pgFreeResult when it goes.
struct PgResultFreer {
  void operator()(pgResult* result) const { pgFreeResult(result); }
};
using pgResultOwner = std::unique_ptr<pgResult, PgResultFreer>;

// ---- Column-exists cache ------------------------------------------------------------

// Stores whether table has column, per connection (32 entries). 0, or -1
// (no connection, a full table, a missing or empty name).
int pgCECset(const char* table, const char* column, int answer);
// The stored answer, or -1 when none is stored.
int pgCECget(const char* table, const char* column);

// ---- Transactions ---------------------------------------------------------------------

// "BEGIN;": 0 with a transaction open (count at least 1), -1.
int pgBegin(void);
// "COMMIT;" (and "ROLLBACK;" when it fails or the server rolled back): 0 only
// when the work was committed. The savepoint count is 0 afterwards.
int pgCommit(void);
// "ROLLBACK;": 0, -1. The savepoint count is 0 afterwards.
int pgRollback(void);
// Opens a step of work: the transaction when none is open, else savepoint
// count + 1. *id (when not NULL) receives the step's id. 0, -1.
int pgPushTransaction(int* id);
// Ends step id (0: the innermost), committing/releasing when commit is 1,
// rolling back otherwise. 0, -1 (also for an id that is not open).
int pgPopTransaction(int commit, int id);

// ---- COPY and escaping -------------------------------------------------------------------

// Loads data (COPY text format, rows ended by newlines) into table ("name",
// "schema.name", optionally followed by a column list "(a, b)"; every name is
// sent as a quoted identifier) with a one-character delimiter. 0, -1.
int pgCopyFromStdin(const char* table, const char* delimiter, const char* data);
// *dest receives a malloc'd copy of text escaped for an SQL string literal
// on the current connection (the caller frees it). 0, -1.
int pgAEscape(char** dest, const char* text);
// Escapes text for an SQL string literal into dest (at least 2 x length + 1
// bytes). 0, or -1 (dest empty).
int pgEscape(char* dest, const char* text);
// Copies text into dest (at least 2 x length + 1 bytes) for COPY text format:
// a backslash before each backslash, newline, carriage return and delimiter.
void pgCopyEscape(char* dest, const char* text, char delimiter);
