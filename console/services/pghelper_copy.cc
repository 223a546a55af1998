// The helper's bulk load through COPY and its escaping of texts for SQL
// string literals and for COPY data.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "console/services/pghelper_internal.h"

namespace {

// A libpq-allocated text, freed with PQfreemem.
struct PgMemFreer {
  void operator()(char* p) const { PQfreemem(p); }
};
using PgMemPtr = std::unique_ptr<char, PgMemFreer>;

bool IsNameStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one plain identifier at *p and appends it, folded to lower case as
// the server folds unquoted names, as a quoted identifier. false when *p
// holds no identifier or it cannot be quoted.
bool QuoteName(PGconn* conn, const char** p, std::string* out) {
  const char* start = *p;
  if (!IsNameStart(*start)) return false;
  const char* end = start;
  while (IsNameChar(*end)) ++end;
  std::string name(start, end);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  PgMemPtr quoted(PQescapeIdentifier(conn, name.c_str(), name.size()));
  if (!quoted) return false;
  *out += quoted.get();
  *p = end;
  return true;
}

// The COPY target "name", "schema.name", optionally followed by a column list
// "(a, b)", with every name quoted. false when the text is not of that form.
bool QuoteCopyTarget(PGconn* conn, const char* text, std::string* out) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  if (!QuoteName(conn, &p, out)) return false;
  if (*p == '.') {
    *out += *p++;
    if (!QuoteName(conn, &p, out)) return false;
  }
  while (IsSpace(*p)) ++p;
  if (*p == '(') {
    *out += " (";
    ++p;
    for (bool first = true;; first = false) {
      while (IsSpace(*p)) ++p;
      if (!first) {
        if (*p == ')') break;
        if (*p != ',') return false;
        *out += ", ";
        ++p;
        while (IsSpace(*p)) ++p;
      }
      if (!QuoteName(conn, &p, out)) return false;
    }
    *out += ')';
    ++p;
    while (IsSpace(*p)) ++p;
  }
  return *p == '\0';
}

// Ends a COPY that cannot go on and takes its results, so that the connection
// is usable again.
void AbandonCopy(PGconn* conn) {
  PQputCopyEnd(conn, "COPY abandoned by the client");
  while (PGresult* res = PQgetResult(conn)) PQclear(res);
}

// The connection for escaping: the current one when it is good, else the one
// pgEnsureConnection gives.
PGconn* EscapeConnection() {
  PGconn* conn = PgCurrentConn();
  if (conn != nullptr && PQstatus(conn) == CONNECTION_OK) return conn;
  if (pgEnsureConnection() != 0) return nullptr;
  return PgCurrentConn();
}

}  // namespace

int pgCopyFromStdin(const char* table, const char* delimiter, const char* data) {
  PgSignalMask mask;
  if (log_level > 3) log_printf(4, "%s:%d: Copy text: %s\n", HERE, data != nullptr ? data : "[null]");
  if (table == nullptr || delimiter == nullptr || data == nullptr) {
    log_printf(0, "%s:%d: COPY needs a table, a delimiter and data\n", HERE);
    return -1;
  }
  char d = delimiter[0];
  if (d == '\0' || delimiter[1] != '\0' || d == '\n' || d == '\r' || d == '\\' || d == '\'') {
    log_printf(0, "%s:%d: Invalid COPY delimiter \"%s\": one character other than a backslash, quote or line end\n",
               HERE, delimiter);
    return -1;
  }
  if (pgEnsureConnection() != 0) return -1;
  std::string target;
  if (!QuoteCopyTarget(PgCurrentConn(), table, &target)) {
    log_printf(0, "%s:%d: Invalid COPY table \"%s\"\n", HERE, table);
    return -1;
  }
  pgResult* started = pgTextQueryf("COPY %s FROM STDIN WITH DELIMITER AS '%s';", target.c_str(), delimiter);
  bool accepted = pgResultOk(started) == 0;
  pgFreeResult(started);
  if (!accepted) return -1;

  PGconn* conn = PgCurrentConn();
  size_t length = strlen(data);
  bool sent = true;
  if (length > 0) {
    sent = PQputCopyData(conn, data, static_cast<int>(length)) == 1;
    // Rows end with a newline: the end-of-data line must start a line of its own.
    if (sent && data[length - 1] != '\n') sent = PQputCopyData(conn, "\n", 1) == 1;
  }
  if (sent) sent = PQputCopyData(conn, "\\.\n", 3) == 1;
  if (!sent) {
    log_printf(0, "%s:%d: PQputCopyData failed\n", HERE);
    AbandonCopy(conn);
    return -1;
  }
  if (PQputCopyEnd(conn, nullptr) != 1) {
    log_printf(0, "%s:%d: PQputCopyData failed\n", HERE);
    while (PGresult* res = PQgetResult(conn)) PQclear(res);
    return -1;
  }
  int rc = 0;
  while (PGresult* res = PQgetResult(conn)) {
    PgResultPtr owned(res);
    if (PgStatusOk(PQresultStatus(res))) continue;
    log_printf(0, "%s:%d: Execution of copy (%s) statement failed: %s.", HERE, table, PQresultErrorMessage(res));
    rc = -1;
  }
  if (rc == 0) log_printf(4, "%s:%d: COPY command succeeded\n", HERE);
  return rc;
}

int pgAEscape(char** dest, const char* text) {
  if (dest == nullptr) {
    log_printf(0, "%s:%d: pgAEscape: dest string cannot be null\n", HERE);
    return -1;
  }
  *dest = nullptr;
  if (text == nullptr) {
    log_printf(0, "%s:%d: pgAEscape: source string cannot be null\n", HERE);
    return -1;
  }
  size_t length = strlen(text);
  char* out = static_cast<char*>(malloc(3 * length + 1));
  if (out == nullptr) {
    log_printf(0, "%s:%d: pgAEscape: failed to allocate memory for destination string\n", HERE);
    return -1;
  }
  if (pgEscape(out, text) != 0) {
    free(out);
    return -1;
  }
  char* shrunk = static_cast<char*>(realloc(out, strlen(out) + 1));
  if (shrunk == nullptr) {
    log_printf(0, "%s:%d: pgAEscape: failed to allocate memory to resize destination string\n", HERE);
    free(out);
    return -1;
  }
  *dest = shrunk;
  return 0;
}

int pgEscape(char* dest, const char* text) {
  if (dest == nullptr) return -1;
  dest[0] = '\0';
  if (text == nullptr) return -1;
  PgSignalMask mask;
  PGconn* conn = EscapeConnection();
  if (conn == nullptr) {
    log_printf(0, "%s:%d: No connection to escape text for\n", HERE);
    return -1;
  }
  int error = 0;
  PQescapeStringConn(conn, dest, text, strlen(text), &error);
  if (error != 0) {
    log_printf(0, "%s:%d: Could not escape text: %s", HERE, PQerrorMessage(conn));
    dest[0] = '\0';
    return -1;
  }
  return 0;
}

void pgCopyEscape(char* dest, const char* text, char delimiter) {
  if (dest == nullptr) return;
  char* out = dest;
  if (text != nullptr) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '\n' || *p == '\r' || *p == delimiter) *out++ = '\\';
      *out++ = *p;
    }
  }
  *out = '\0';
}
