// zq-fuzz-libs: zqpghelper
// The PostgreSQL helper's parsers over arbitrary bytes: a query format into
// its query text and type codes (the input up to its first NUL), and the
// server's version text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/services/pghelper_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = -1;  // the refusals are logged: keep the log quiet
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  pgQueryCacheEntry entry;
  if (PgParseQuery(input, &entry)) {
    // Every parameter has its $n and its type code.
    int codes = 0;
    for (size_t i = 0; i < entry.types.size(); ++i) {
      uint8_t t = static_cast<uint8_t>(entry.types[i]);
      if (t == PG_T_NULLFLAG) {
        if (i + 1 >= entry.types.size()) abort();
        continue;
      }
      if (t != PG_T_SKIP && (t & PG_T_SKIP_VALUE) == 0) ++codes;
    }
    if (codes != entry.paramCount) abort();
    if (entry.paramCount > 0 && entry.query.find("$" + std::to_string(entry.paramCount)) == std::string::npos)
      abort();
  }
  int version = pgParseServerVersion(input.c_str());
  if (version < 0) abort();
  return 0;
}
