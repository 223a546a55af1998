// The helper's plain queries and its result wrapper with typed accessors by
// column name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/services/pghelper_internal.h"

// Runs SQL text on the current connection and wraps the answer in a pgResult whose cells are read
// by row and column name. The public query functions format the text and ensure a connection, then
// executeTextQuery sends it and PgMakeResult builds the wrapper, which the caller must free. The
// typed accessors get their text through getTextValue. A failed read sets the result's status to
// -1 until pgResultClearStatus, so a caller can read several cells and then check pgResultStatus
// once. The last part caches column-exists answers in the current pool entry.
bool PgStatusOk(ExecStatusType status) {
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

bool PgFormat(std::string* out, const char* format, va_list args) {
  int n = -1;
  if (format != nullptr) {
    va_list copy;
    // Measuring consumes a va_list, so it works on a copy and leaves args intact for the real
    // write below.
    va_copy(copy, args);
    n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
  }
  if (n < 0) {
    log_printf(0, "%s:%d: Out of memory\n", HERE);
    return false;
  }
  // The extra byte holds vsnprintf's terminator and is cut off afterwards: "id=%d" with 42 gives n
  // = 5, a 6-byte buffer and a 5-character string.
  out->assign(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out->data(), out->size(), format, args);
  out->resize(static_cast<size_t>(n));
  return true;
}

// Field names are stored in column order, duplicates included. A command without columns gets an
// empty map, so lookups by name fail on it. Ownership passes to the caller, who ends it with
// pgFreeResult.
pgResult* PgMakeResult(PgResultPtr res) {
  auto result = std::make_unique<pgResult>();
  int columns = PQnfields(res.get());
  result->fieldMap.reserve(static_cast<size_t>(columns > 0 ? columns : 0));
  for (int i = 0; i < columns; ++i) {
    const char* name = PQfname(res.get(), i);
    result->fieldMap.push_back({name != nullptr ? name : "", i});
  }
  result->columns = columns;
  result->status = 0;
  result->result = std::move(res);
  return result.release();
}

// Sends the text without checking or reopening the connection, which is why pgVerifyConnection and
// pgOpen can call it without recursion. A failure, including a null connection or text, is logged
// and gives null.
pgResult* executeTextQuery(const char* sql) {
  PGconn* conn = PgCurrentConn();
  PgResultPtr res(conn != nullptr && sql != nullptr ? PQexec(conn, sql) : nullptr);
  if (res && PgStatusOk(PQresultStatus(res.get()))) return PgMakeResult(std::move(res));
  log_printf(0, "%s:%d: Execution of statement failed: %s.", HERE,
             conn != nullptr ? PQerrorMessage(conn) : "no connection\n");
  if (sql != nullptr)
    log_printf(0, "%s:%d: Query string was: %s\n", HERE, sql);
  else
    log_printf(0, "%s:%d: Query string was: [null]\n", HERE);
  return nullptr;
}

// The mask covers both the connection check and the query. Null is also returned without running
// anything when the connection is bad inside a transaction.
pgResult* pgTextQuery(const char* sql) {
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) return nullptr;
  log_printf(4, "%s:%d: Executing query with text: %s\n", HERE, sql != nullptr ? sql : "[null]");
  pgResult* result = executeTextQuery(sql);
  if (result == nullptr) log_printf(0, "%s:%d: executeTextQuery returned null result\n", HERE);
  return result;
}

pgResult* pgTextQueryf(const char* format, ...) {
  std::string sql;
  va_list args;
  va_start(args, format);
  bool ok = PgFormat(&sql, format, args);
  va_end(args);
  return ok ? pgTextQuery(sql.c_str()) : nullptr;
}

// Refuses truncated SQL instead of running it. The terminator needs a byte too: the 8 characters
// of "SELECT 1" need a size of at least 9. The buffer still holds the cut text after a refusal.
pgResult* pgTextQuerySn(char* buffer, int size, const char* format, ...) {
  if (buffer == nullptr || size <= 0 || format == nullptr) return nullptr;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  if (n < 0 || n >= size) {
    log_printf(0, "%s:%d: Query text does not fit into %d bytes\n", HERE, size);
    return nullptr;
  }
  return pgTextQuery(buffer);
}

// ---- Result status ---------------------------------------------------------------------

int pgResultOk(pgResult* result) {
  // Success is 0 here, not true. This looks at the server's outcome, while pgResultStatus reports
  // failed reads by the accessors.
  if (result == nullptr || !result->result) return -1;
  PgSignalMask mask;
  return PgStatusOk(PQresultStatus(result->result.get())) ? 0 : -1;
}

int pgResultStatus(pgResult* result) { return result != nullptr ? result->status : -1; }

pgResult* pgResultClearStatus(pgResult* result) {
  if (result != nullptr) result->status = 0;
  return result;
}

int pgTupleCount(pgResult* result) {
  if (result == nullptr) {
    log_printf(0, "%s:%d: Cannot return tuple count for null query result!\n", HERE);
    return 0;
  }
  return result->result ? PQntuples(result->result.get()) : 0;
}

// libpq gives the count as text, "3" after an UPDATE of three rows, and an empty string for
// commands that have no count, which becomes 0.
long pgAffectedRows(pgResult* result) {
  if (result == nullptr) {
    log_printf(0, "%s:%d: Cannot return affected row count for null query result!\n", HERE);
    return 0;
  }
  if (!result->result) return 0;
  const char* tag = PQcmdTuples(result->result.get());
  if (tag == nullptr || *tag == '\0') return 0;
  return strtol(tag, nullptr, 10);
}

// Text pointers obtained from getTextValue or getTextPtr die with the result; null is accepted.
int pgFreeResult(pgResult* result) {
  std::unique_ptr<pgResult> owned(result);
  return 0;
}

int pgFreeResultRef(pgResult** result) {
  if (result == nullptr) return 0;
  pgFreeResult(*result);
  *result = nullptr;
  return 0;
}

// ---- Accessors --------------------------------------------------------------------------

int getColumnIndex(pgResult* result, const char* column) {
  // The match is exact and the first of several equal names wins. PostgreSQL folds unquoted names
  // to lower case, so a column selected AS userId is found as "userid". A miss leaves the status
  // unchanged.
  if (result == nullptr) {
    log_printf(0, "%s:%d: Cannot fetch column numbers for null query result!\n", HERE);
    return -1;
  }
  if (column == nullptr) return -1;
  for (const pgFieldMap& field : result->fieldMap)
    if (field.name == column) return field.index;
  return -1;
}

namespace {

// The column's index for an accessor, or -1 (logged).
int AccessorColumn(pgResult* result, const char* column) {
  if (result == nullptr) {
    log_printf(0, "%s:%d: Cannot fetch value for null query result!\n", HERE);
    return -1;
  }
  if (column == nullptr) {
    log_printf(0, "%s:%d: Invalid null column name\n", HERE);
    result->status = -1;
    return -1;
  }
  int index = getColumnIndex(result, column);
  // Testing the inner result here lets the accessors use result->result without a check of their
  // own.
  if (index < 0 || !result->result) {
    log_printf(0, "%s:%d: Invalid column name: '%s'\n", HERE, column);
    result->status = -1;
    return -1;
  }
  return index;
}

void LogValueFailure(int row, const char* column) {
  log_printf(0, "%s:%d: Could not retrieve value for row %d, col %s: getTextValue() failed\n", HERE, row,
             column != nullptr ? column : "[null]");
}

// The cell's text for a numeric accessor, or NULL (the status then -1).
const char* NumberText(pgResult* result, int row, const char* column) {
  char* text = nullptr;
  if (getTextValue(&text, result, row, column) != 0) {
    if (result != nullptr) LogValueFailure(row, column);
    return nullptr;
  }
  // libpq returns empty text for an SQL NULL, so a NULL cell counts as a failed number; callers
  // that expect one should ask isNullValue first.
  if (*text == '\0') {
    result->status = -1;
    return nullptr;
  }
  return text;
}

// Checks a strto* conversion; false (logged, status -1) when it failed.
bool ConversionOk(pgResult* result, int row, const char* column, const char* fn, const char* text,
                  const char* end, int err) {
  // Both tests are needed: errno reports overflow, while end equal to text means that no number
  // was found. Text after the number is accepted, so "12abc" converts to 12.
  if (err == 0 && end != text) return true;
  log_printf(0, "%s:%d: Could not retrieve value for row %d, col %s: %s(%.32s) failed with errno %d: %s\n",
             HERE, row, column, fn, text, err, strerror(err));
  result->status = -1;
  return false;
}

}  // namespace

// Hands out a pointer into the result, not a copy, valid until pgFreeResult. An SQL NULL succeeds
// with empty text. A null value pointer is allowed and just tests that the cell can be read.
int getTextValue(char** value, pgResult* result, int row, const char* column) {
  int index = AccessorColumn(result, column);
  if (index < 0) return -1;
  PGresult* res = result->result.get();
  char* text = (row >= 0 && row < PQntuples(res)) ? PQgetvalue(res, row, index) : nullptr;
  if (text == nullptr) {
    const char* msg = PQresultErrorMessage(res);
    log_printf(0, "%s:%d: Postgres error: %s.", HERE,
               msg != nullptr && *msg != '\0' ? msg : "row out of range\n");
    result->status = -1;
    return -1;
  }
  if (log_level > 3)
    log_printf(4, "%s:%d: row %d, col %d(%.32s): '%s'\n", HERE, row, index, column, text);
  if (value != nullptr) *value = text;
  return 0;
}

char* getTextPtr(pgResult* result, int row, const char* column) {
  char* text = nullptr;
  if (getTextValue(&text, result, row, column) != 0) {
    if (result != nullptr) LogValueFailure(row, column);
    return nullptr;
  }
  return text;
}

// The copy outlives the result, and the caller must release it with free().
char* getTextCopy(pgResult* result, int row, const char* column) {
  char* text = getTextPtr(result, row, column);
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) {
    log_printf(0, "%s:%d: Could not allocate memory to duplicate string for row %d, col %s\n", HERE, row,
               column);
    result->status = -1;
  }
  return copy;
}

// PostgreSQL sends booleans as "t" or "f", and the first character alone decides. An SQL NULL
// arrives as empty text and so counts as invalid: 0 with status -1.
int getBoolValue(pgResult* result, int row, const char* column) {
  char* text = getTextPtr(result, row, column);
  if (text == nullptr) return 0;
  if (text[0] == 't') return 1;
  if (text[0] == 'f') return 0;
  log_printf(0, "%s:%d: Could not retrieve value for row %d, col %s: invalid value(%.32s) in result\n", HERE,
             row, column, text);
  result->status = -1;
  return 0;
}

namespace {

// The number at the start of the cell's text, converted by convert (named fn
// in the log); 0 and status -1 on failure.
template <typename T>
T NumberValue(pgResult* result, int row, const char* column, const char* fn, T (*convert)(const char*, char**)) {
  const char* text = NumberText(result, row, column);
  if (text == nullptr) return 0;
  char* end = nullptr;
  // The conversion functions leave errno alone on success, so an old value would look like a
  // failure.
  errno = 0;
  T v = convert(text, &end);
  return ConversionOk(result, row, column, fn, text, end, errno) ? v : 0;
}

}  // namespace

double getDoubleValue(pgResult* result, int row, const char* column) {
  return NumberValue<double>(result, row, column, "strtod", [](const char* t, char** e) { return strtod(t, e); });
}

// strtoul's base parameter does not fit the convert signature, so a lambda fixes it at 10. It
// captures nothing, which lets it convert to a plain function pointer.
unsigned long getULongValue(pgResult* result, int row, const char* column) {
  return NumberValue<unsigned long>(result, row, column, "strtoul",
                                    [](const char* t, char** e) { return strtoul(t, e, 10); });
}

// A value beyond the type's range is a failure, not clamped: 9223372036854775808 sets ERANGE and
// gives 0 with status -1.
long long getLongLongValue(pgResult* result, int row, const char* column) {
  return NumberValue<long long>(result, row, column, "strtoll",
                                [](const char* t, char** e) { return strtoll(t, e, 10); });
}

long getLongValue(pgResult* result, int row, const char* column) {
  return NumberValue<long>(result, row, column, "strtol", [](const char* t, char** e) { return strtol(t, e, 10); });
}

// Has three answers: 1 for NULL, 0 for a value and -1 for a failed lookup, so a plain truth test
// would take a failure for NULL.
int isNullValue(pgResult* result, int row, const char* column) {
  int index = AccessorColumn(result, column);
  if (index < 0) return -1;
  PGresult* res = result->result.get();
  if (row < 0 || row >= PQntuples(res)) {
    log_printf(0, "%s:%d: Postgres error: %s.", HERE, "row out of range\n");
    result->status = -1;
    return -1;
  }
  return PQgetisnull(res, row, index) ? 1 : 0;
}

// ---- Column-exists cache ------------------------------------------------------------------

int pgCECset(const char* table, const char* column, int answer) {
  pgResource* r = pgResourcePtr;
  if (r == nullptr) {
    log_printf(0, "%s:%d: no pgResourcePtr\n", HERE);
    return -1;
  }
  if (!r->CEC) r->CEC = std::make_unique<std::array<pgCecEntry, PG_CEC_ENTRIES>>();
  auto& cec = *r->CEC;
  // Entries fill from the front, so a used last entry means the table is full.
  if (cec[PG_CEC_ENTRIES - 1].tableLength != 0) {
    log_printf(0, "%s:%d: CEC table overflow\n", HERE);
    return -1;
  }
  if (table == nullptr) {
    log_printf(0, "%s:%d: table is NULL\n", HERE);
    return -1;
  }
  if (column == nullptr) {
    log_printf(0, "%s:%d: column is NULL\n", HERE);
    return -1;
  }
  // A tableLength of 0 marks a free entry, so an empty table name could not be stored.
  if (*table == '\0' || *column == '\0') {
    log_printf(0, "%s:%d: table or column name length is zero\n", HERE);
    return -1;
  }
  // Takes the first free entry without looking for the same pair; pgCECget also scans from the
  // front, so an earlier answer wins.
  for (pgCecEntry& entry : cec) {
    if (entry.tableLength != 0) continue;
    entry.table = table;
    entry.tableLength = static_cast<int>(entry.table.size());
    entry.column = column;
    entry.columnLength = static_cast<int>(entry.column.size());
    entry.answer = answer;
    log_printf(5, "%s:%d: storing %s.%s exists = %d\n", HERE, table, column, answer);
    return 0;
  }
  log_printf(5, "%s:%d: CEC set failed for %s.%s %d\n", HERE, table, column, answer);
  return -1;
}

// Returns the stored answer, or -1 when nothing is known. The cache belongs to the current pool
// entry and is gone once that is closed.
int pgCECget(const char* table, const char* column) {
  pgResource* r = pgResourcePtr;
  if (r == nullptr) {
    log_printf(0, "%s:%d: pgResourcePtr is NULL\n", HERE);
    return -1;
  }
  if (!r->CEC) {
    log_printf(5, "%s:%d: pgCECptr is NULL\n", HERE);
    return -1;
  }
  if (table == nullptr || column == nullptr) return -1;
  size_t table_len = strlen(table);
  size_t column_len = strlen(column);
  for (const pgCecEntry& entry : *r->CEC) {
    if (entry.tableLength == 0) continue;
    if (static_cast<size_t>(entry.tableLength) == table_len &&
        static_cast<size_t>(entry.columnLength) == column_len && entry.table == table &&
        entry.column == column)
      return entry.answer;
  }
  return -1;
}
