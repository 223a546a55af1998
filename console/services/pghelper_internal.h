// Pieces of the PostgreSQL helper shared by its source files (not for its
// callers).
#pragma once

#include <cstdarg>
#include <string>

#include "console/services/pghelper.h"
#include "runtime/nameguard.h"

// Holds the helper's signal mask for a scope.
class PgSignalMask {
 public:
  PgSignalMask() { pgMaskSignals(); }
  ~PgSignalMask() { pgUnmaskSignals(); }
  PgSignalMask(const PgSignalMask&) = delete;
  PgSignalMask& operator=(const PgSignalMask&) = delete;
};

// The current libpq handle, or NULL.
inline PGconn* PgCurrentConn() {
  return pgResourcePtr != nullptr ? pgResourcePtr->conn.get() : nullptr;
}

// A new result wrapping res (taken over), with its field map; status 0.
pgResult* PgMakeResult(PgResultPtr res);
// True for the libpq statuses that count as success (command OK, tuples OK,
// COPY in).
bool PgStatusOk(ExecStatusType status);
// vsnprintf into a new string; false (logged "Out of memory") when the
// format fails.
bool PgFormat(std::string* out, const char* format, va_list args) ZQ_PRINTF(2, 0);

// ---- The format language (pghelper_format.cc) --------------------------------------

// One code of a format at its '%': its length in bytes, its type code (or
// PG_T_SKIP / PG_T_SKIP_VALUE | code), whether it has a NULL flag, and whether
// it is a doubled percent sign. ok is false for a code outside the language;
// bad_conversion and modifier then name what was found.
struct PgFormatCode {
  bool ok = false;
  int length = 0;
  bool percent = false;
  bool null_flag = false;
  uint8_t type = 0;
  char bad_conversion = 0;
  char modifier = 0;  // 'h', 'l' (also for "ll") or 0
  std::string letters;  // the code without '%' and 'n': "d", "lf", "Zllu"...
};
// Reads the code starting at format[0] == '%'. internal admits the value-skip
// code "%Z<code>" that only the NULL rewrite produces.
PgFormatCode PgReadFormatCode(const char* format, bool internal);

// The NULL rewrite of pgQuery: copies format, reading the NULL flags from
// args (a copy; the caller's list is not advanced). false when the format
// holds a code outside the language (logged).
bool transformNullComparisons(const char* format, va_list args, std::string* out);
// Parses a rewritten format into a cache entry (query text with $n, type
// codes). false for a code outside the language (logged).
bool PgParseQuery(const std::string& format, pgQueryCacheEntry* entry);
