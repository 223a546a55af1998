// pgQuery: the helper's query format language. A format is rewritten for its
// NULL comparisons, parsed into a query with $n parameters and type codes,
// cached per connection (prepared on the server when the connection's
// prepared switch is on) and run with the arguments printed as parameter
// texts.
//
// Every argument is read with its own type (va_arg of int, unsigned, long,
// long long, double or a pointer), never by a fixed size: on x86-64 doubles
// travel apart from the integer arguments and longs are 8 bytes wide.
#include <cstdio>
#include <cstring>

#include "console/services/pghelper_internal.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Passes over one argument of type code `type`.
void SkipArgument(uint8_t type, va_list* args) {
  switch (type) {
    case PG_T_TEXT:
      (void)va_arg(*args, const char*);
      break;
    case PG_T_UINT:
      (void)va_arg(*args, unsigned);
      break;
    case PG_T_LONG:
      (void)va_arg(*args, long);
      break;
    case PG_T_ULONG:
      (void)va_arg(*args, unsigned long);
      break;
    case PG_T_FLOAT:
    case PG_T_DOUBLE:
      (void)va_arg(*args, double);
      break;
    case PG_T_LLONG:
      (void)va_arg(*args, long long);
      break;
    case PG_T_ULLONG:
      (void)va_arg(*args, unsigned long long);
      break;
    default:  // %c %hd %hu %d, the flags and %z: int
      (void)va_arg(*args, int);
      break;
  }
}

// Appends the text of one argument of type code `type` to the buffer. false
// when the argument cannot be printed (a NULL text).
bool PrintArgument(uint8_t type, va_list* args, QueryBuffer* buffer) {
  char text[64];
  switch (type) {
    case PG_T_TEXT: {
      const char* s = va_arg(*args, const char*);
      if (s == nullptr) return false;
      return QueryBufferAppend(buffer, s, -1) == 0;
    }
    case PG_T_CHAR:
      snprintf(text, sizeof text, "%c", va_arg(*args, int));
      break;
    case PG_T_USHORT_2:
    case PG_T_USHORT:
      snprintf(text, sizeof text, "%hu", static_cast<unsigned short>(va_arg(*args, int)));
      break;
    case PG_T_SHORT:
    case PG_T_SHORT_9:
      snprintf(text, sizeof text, "%hd", static_cast<short>(va_arg(*args, int)));
      break;
    case PG_T_INT:
      snprintf(text, sizeof text, "%d", va_arg(*args, int));
      break;
    case PG_T_UINT:
      snprintf(text, sizeof text, "%u", va_arg(*args, unsigned));
      break;
    case PG_T_LONG:
      snprintf(text, sizeof text, "%ld", va_arg(*args, long));
      break;
    case PG_T_ULONG:
      snprintf(text, sizeof text, "%lu", va_arg(*args, unsigned long));
      break;
    case PG_T_FLOAT:
      snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(va_arg(*args, double))));
      break;
    case PG_T_DOUBLE: {
      // "%lf" of a large double can be long: print it into the buffer directly.
      double v = va_arg(*args, double);
      return QueryBufferPrintf(buffer, "%lf", v) == 0 && QueryBufferError(buffer) == 0;
    }
    case PG_T_LLONG:
      snprintf(text, sizeof text, "%lld", va_arg(*args, long long));
      break;
    case PG_T_ULLONG:
      snprintf(text, sizeof text, "%llu", va_arg(*args, unsigned long long));
      break;
    default:
      return false;
  }
  return QueryBufferAppend(buffer, text, -1) == 0;
}

// The type code of a conversion with its modifier ('h', 'l', 'L' for "ll"),
// or -1 when the pair is outside the language.
int TypeOf(char modifier, char conversion) {
  switch (conversion) {
    case 's':
      return modifier == 0 ? PG_T_TEXT : -1;
    case 'c':
      return modifier == 0 ? PG_T_CHAR : -1;
    case 'd':
      return modifier == 0 ? PG_T_INT : modifier == 'h' ? PG_T_SHORT : modifier == 'l' ? PG_T_LONG : PG_T_LLONG;
    case 'u':
      return modifier == 0 ? PG_T_UINT : modifier == 'h' ? PG_T_USHORT : modifier == 'l' ? PG_T_ULONG : PG_T_ULLONG;
    case 'f':
    case 'g':
      return modifier == 0 ? PG_T_FLOAT : modifier == 'L' ? -1 : PG_T_DOUBLE;
    default:
      return -1;
  }
}

}  // namespace

PgFormatCode PgReadFormatCode(const char* format, bool internal) {
  PgFormatCode code;
  const char* p = format + 1;
  if (*p == '%') {
    code.ok = code.percent = true;
    code.length = 2;
    return code;
  }
  if (*p == 'z') {
    code.ok = true;
    code.type = PG_T_SKIP;
    code.length = 2;
    code.letters.assign(1, 'z');
    return code;
  }
  bool skip_value = false;
  if (*p == 'Z' && internal) {
    skip_value = true;
    ++p;
  } else if (*p == 'n') {
    code.null_flag = true;
    ++p;
  }
  const char* letters = p;
  char modifier = 0;
  if (*p == 'h') {
    modifier = 'h';
    ++p;
  } else if (*p == 'l') {
    modifier = 'l';
    ++p;
    if (*p == 'l') {
      modifier = 'L';
      ++p;
    }
  }
  code.modifier = modifier == 'L' ? 'l' : modifier;
  int type = TypeOf(modifier, *p);
  if (type < 0) {
    code.bad_conversion = *p;
    return code;
  }
  ++p;
  code.ok = true;
  code.type = static_cast<uint8_t>(skip_value ? (PG_T_SKIP_VALUE | type) : type);
  code.length = static_cast<int>(p - format);
  code.letters.assign(letters, p);
  return code;
}

namespace {

void LogInvalidCode(const PgFormatCode& code) {
  log_printf(0, "%s:%d: Invalid format code: %%%c\n", HERE, code.bad_conversion);
  if (code.modifier != 0)
    log_printf(0, "%s:%d: Modifier was: %c\n", HERE, code.modifier);
  else
    log_printf(0, "%s:%d: No modifier for format code\n", HERE);
}

// The operator that ends `out` before its trailing blanks: 1 for "=", 2 for
// "!=", 0 for none ("<=" and ">=" are not equality tests). *cut receives the
// position where the operator begins.
int TrailingEquality(const std::string& out, size_t* cut) {
  size_t end = out.size();
  while (end > 0 && IsBlank(out[end - 1])) --end;
  if (end == 0 || out[end - 1] != '=') return 0;
  if (end >= 2 && out[end - 2] == '!') {
    *cut = end - 2;
    return 2;
  }
  if (end >= 2 && (out[end - 2] == '<' || out[end - 2] == '>')) return 0;
  *cut = end - 1;
  return 1;
}

}  // namespace

bool transformNullComparisons(const char* format, va_list args_in, std::string* out) {
  va_list args;
  va_copy(args, args_in);
  out->clear();
  bool ok = true;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      *out += *p++;
      continue;
    }
    PgFormatCode code = PgReadFormatCode(p, false);
    if (!code.ok) {
      LogInvalidCode(code);
      ok = false;
      break;
    }
    if (code.percent) {
      out->append(p, 2);
    } else if (code.null_flag) {
      int flag = va_arg(args, int);
      size_t cut = 0;
      int op = flag > 0 ? TrailingEquality(*out, &cut) : 0;
      if (op != 0) {
        // "c = %nd" with a set flag: "c IS NULL", passing over the flag (%z)
        // and the value (%Z with the value's own type).
        out->resize(cut);
        if (!out->empty() && !IsBlank(out->back())) *out += ' ';
        *out += op == 2 ? "IS NOT NULL %z%Z" : "IS NULL %z%Z";
        *out += code.letters;
      } else {
        out->append(p, static_cast<size_t>(code.length));
      }
      SkipArgument(code.type, &args);
    } else {
      out->append(p, static_cast<size_t>(code.length));
      SkipArgument(code.type, &args);
    }
    p += code.length;
  }
  va_end(args);
  return ok;
}

bool PgParseQuery(const std::string& format, pgQueryCacheEntry* entry) {
  entry->format = format;
  entry->query.clear();
  entry->types.clear();
  entry->paramCount = 0;
  entry->prepared = false;
  for (const char* p = format.c_str(); *p != '\0';) {
    if (*p != '%') {
      entry->query += *p++;
      continue;
    }
    PgFormatCode code = PgReadFormatCode(p, true);
    if (!code.ok) {
      LogInvalidCode(code);
      return false;
    }
    p += code.length;
    if (code.percent) {
      entry->query += '%';
      continue;
    }
    if (code.type == PG_T_SKIP || (code.type & PG_T_SKIP_VALUE) != 0) {
      entry->types += static_cast<char>(code.type);
      continue;
    }
    if (code.null_flag) entry->types += static_cast<char>(PG_T_NULLFLAG);
    entry->types += static_cast<char>(code.type);
    entry->query += '$';
    entry->query += std::to_string(++entry->paramCount);
  }
  return true;
}

namespace {

// Grows the resource's parameter arrays to hold count parameters (the next
// multiple of 32 above it).
void GrowParams(pgResource* r, int count) {
  if (count < r->paramCapacity) return;
  int capacity = (count / PG_PARAM_STEP + 1) * PG_PARAM_STEP;
  r->paramValues.resize(static_cast<size_t>(capacity));
  r->paramOffsets.resize(static_cast<size_t>(capacity));
  r->paramCapacity = capacity;
}

// Logs the parameters of the last query at level 0 when the log level lies
// within [from, to].
void pgLogQueryParams(pgResource* r, int from, int to) {
  if (log_level < from || log_level > to) return;
  SmartBuffer text;
  SmartBufferInit(&text);
  SmartBufferPrintf(&text, "Query parameters [%d]: ", r->paramCount);
  for (int i = 0; i < r->paramCount; ++i) {
    const char* value = r->paramValues[static_cast<size_t>(i)];
    if (value != nullptr)
      SmartBufferPrintf(&text, "$%d: \"%s\"  ", i + 1, value);
    else
      SmartBufferPrintf(&text, "$%d: (null)  ", i + 1);
  }
  if (SmartBufferError(&text) != 0)
    log_printf(0, "%s:%d: Error creating query parameter log entry\n", HERE);
  else
    log_printf(0, "%s:%d: %s\n", HERE, SmartBufferData(&text));
  SmartBufferFree(&text);
}

// Prepares cache entry index on the server. false (logged) when the server
// refuses it.
bool PrepareEntry(pgResource* r, int index) {
  pgQueryCacheEntry& entry = r->cache[static_cast<size_t>(index)];
  std::string name = std::to_string(index);
  PgResultPtr res(PQprepare(r->conn.get(), name.c_str(), entry.query.c_str(), 0, nullptr));
  ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    log_printf(0, "%s:%d: Postgres error: %s.", HERE, PQerrorMessage(r->conn.get()));
    return false;
  }
  entry.prepared = true;
  return true;
}

// Parses the rewritten format and stores it in the cache (prepared when the
// switch is on). The new index, or -1 (nothing cached).
int prepareQuery(pgResource* r, const std::string& format) {
  pgQueryCacheEntry entry;
  if (!PgParseQuery(format, &entry)) return -1;
  log_printf(5, "%s:%d: Parameter count: %d, query string: %s\n", HERE, entry.paramCount,
             entry.query.c_str());
  int index = static_cast<int>(r->cache.size());
  if (index + 1 > r->cacheCapacity) {
    int capacity = ((index + 1) / PG_CACHE_STEP + 1) * PG_CACHE_STEP;
    r->cache.reserve(static_cast<size_t>(capacity));
    r->cacheCapacity = capacity;
  }
  r->cache.push_back(std::move(entry));
  if (r->prepared) {
    log_printf(5, "%s:%d: Storing as a prepared statement\n", HERE);
    if (!PrepareEntry(r, index)) {
      r->cache.pop_back();
      return -1;
    }
  }
  log_printf(5, "%s:%d: Query parsing ok, storing in query buffer\n", HERE);
  log_printf(5, "%s:%d: Query parsed and stored successfully, index '%d'\n", HERE, index);
  return index;
}

// Fills the parameter arrays from the arguments by the entry's type codes.
// false when an argument cannot be printed.
bool BindParameters(pgResource* r, const pgQueryCacheEntry& entry, va_list* args) {
  QueryBufferClear(&r->params);
  GrowParams(r, entry.paramCount);
  int n = 0;
  const std::string& types = entry.types;
  for (size_t i = 0; i < types.size(); ++i) {
    uint8_t type = static_cast<uint8_t>(types[i]);
    if (type == PG_T_SKIP || (type & PG_T_SKIP_VALUE) != 0) {
      SkipArgument(type & ~PG_T_SKIP_VALUE, args);
      continue;
    }
    if (type == PG_T_NULLFLAG) {
      int flag = va_arg(*args, int);
      if (i + 1 >= types.size()) return false;
      if (flag > 0) {
        SkipArgument(static_cast<uint8_t>(types[++i]), args);
        r->paramOffsets[static_cast<size_t>(n++)] = -1;
        continue;
      }
      type = static_cast<uint8_t>(types[++i]);
    }
    r->paramOffsets[static_cast<size_t>(n)] = QueryBufferLength(&r->params);
    if (!PrintArgument(type, args, &r->params)) {
      log_printf(0, "%s:%d: Cannot print parameter $%d (a null text, or no memory)\n", HERE, n + 1);
      return false;
    }
    if (QueryBufferAppend(&r->params, "", 1) != 0) return false;  // the text's NUL
    ++n;
  }
  for (int i = 0; i < n; ++i) {
    int offset = r->paramOffsets[static_cast<size_t>(i)];
    r->paramValues[static_cast<size_t>(i)] = offset < 0 ? nullptr : QueryBufferData(&r->params) + offset;
  }
  r->paramCount = n;
  return true;
}

// Runs cache entry index with the arguments. A result, or NULL.
pgResult* executePrepared(pgResource* r, int index, va_list* args) {
  pgQueryCacheEntry& entry = r->cache[static_cast<size_t>(index)];
  log_printf(4, "%s:%d: Executing query with index %d, text: %s\n", HERE, index, entry.query.c_str());
  r->paramCount = 0;
  if (!entry.types.empty()) {
    if (!BindParameters(r, entry, args)) return nullptr;
    pgLogQueryParams(r, 4, 10);
  }
  // A statement cached while the switch was off is prepared on first use.
  if (r->prepared && !entry.prepared && !PrepareEntry(r, index)) return nullptr;
  const char* const* values = r->paramCount > 0 ? r->paramValues.data() : nullptr;
  PgResultPtr res;
  if (r->prepared) {
    std::string name = std::to_string(index);
    res.reset(PQexecPrepared(r->conn.get(), name.c_str(), r->paramCount, values, nullptr, nullptr, 0));
  } else {
    res.reset(PQexecParams(r->conn.get(), entry.query.c_str(), r->paramCount, nullptr, values, nullptr,
                           nullptr, 0));
  }
  ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PgMakeResult(std::move(res));
  log_printf(0, "%s:%d: Execution of statement with index %d failed: %s.", HERE, index,
             PQerrorMessage(r->conn.get()));
  log_printf(0, "%s:%d: Query string was: %s\n", HERE, entry.format.c_str());
  log_printf(0, "%s:%d: executePrepared returned null result\n", HERE);
  pgLogQueryParams(r, 0, 3);
  return nullptr;
}

}  // namespace

pgResult* pgQuery(const char* format, ...) {
  if (format == nullptr || *format == '\0') {
    log_printf(0, "%s:%d: Null format string\n", HERE);
    return nullptr;
  }
  PgSignalMask mask;
  if (pgEnsureConnection() != 0) return nullptr;
  pgResource* r = pgResourcePtr;

  va_list args;
  va_start(args, format);
  std::string rewritten;
  if (!transformNullComparisons(format, args, &rewritten)) {
    log_printf(0, "%s:%d: transformNullComparisons returned null\n", HERE);
    log_printf(0, "%s:%d: Query was: %s\n", HERE, format);
    va_end(args);
    return nullptr;
  }
  log_printf(5, "%s:%d: Input format string:  %s\n", HERE, format);
  log_printf(5, "%s:%d: Output format string: %s\n", HERE, rewritten.c_str());

  int index = -1;
  for (int i = static_cast<int>(r->cache.size()) - 1; i >= 0 && index < 0; --i)
    if (r->cache[static_cast<size_t>(i)].format == rewritten) index = i;
  if (index < 0) {
    log_printf(4, "%s:%d: Query not in cache, preparing...\n", HERE);
    index = prepareQuery(r, rewritten);
    if (index < 0) {
      log_printf(0, "%s:%d: Call to prepareQuery failed\n", HERE);
      log_printf(0, "%s:%d: Query was: %s\n", HERE, format);
      va_end(args);
      return nullptr;
    }
  }
  pgResult* result = executePrepared(r, index, &args);
  va_end(args);
  return result;
}
