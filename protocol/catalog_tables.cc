// The catalog tables: descriptors, start-up of the tables, the database
// directories and the shared catalog state.
#include "protocol/catalog_tables.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "protocol/catalog_convert.h"
#include "runtime/ini.h"
#include "runtime/logger.h"
#include "runtime/process.h"

// Holds the per-table state shared with the catalog client and fills it at start-up.
// ic_init_tables clears the arrays and then has ic_build_descriptor derive the descriptors from
// the layout, table and dictionary data. ZQ_ic_open_init works independently of that: it reads the
// two directories from the ini file and exports them to the environment. ic_env_print later prints
// whatever g_dbdir and g_dbbin point at. The arrays are indexed by table number, so start-up
// leaves slot 0 cleared.
keydesc ic_init[IC_TABLE_SLOTS];
keydesc ic_void[IC_TABLE_SLOTS];
char* record_ptr[IC_TABLE_SLOTS];
uint16_t fo_status[IC_TABLE_SLOTS];
char dir_prefix[1024];
char bin_prefix[1024];
char* g_dbdir = dir_prefix;
char* g_dbbin = bin_prefix;

namespace {

constexpr const char* kLocationSection = "Location Information";
constexpr int kLookupsTable = TBL_LOOKUPS;

// Reads one directory key into dir (1024 bytes) and adds a trailing '/' when
// there is room for it. The result of the read (0 or -1), or -1 when the
// value fills the buffer without a trailing '/'.
int ReadDirectory(const char* key, const char* def, char* dir, size_t size, const char* path) {
  int result = ini_get_string(kLocationSection, key, def, dir, static_cast<int>(size), path);
  size_t n = strlen(dir);
  // An empty value has no last character to test, so n is checked first; such a value becomes "/".
  if (n == 0 || dir[n - 1] != '/') {
    // The slash and the terminator must both fit: with 1024 bytes, a value of 1022 characters
    // still gets its slash, one of 1023 does not.
    if (n + 1 < size) {
      dir[n] = '/';
      dir[n + 1] = '\0';
    } else {
      log_printf(0, "ZQ_ic_open_init: the value of %s is too long\n", key);
      result = -1;
    }
  }
  return result;
}

}  // namespace

// htonl leaves 255 unchanged only on a host that already uses network order; a little-endian host
// gets 0xFF000000.
int ic_host_order(void) { return htonl(255) == 255 ? IC_ORDER_BIG : IC_ORDER_LITTLE; }

const char* ic_table_name(int table) {
  if (table < 1 || table > IC_TABLE_COUNT) return "";
  return ic_tables[table].Name;
}

int ic_size_check(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) {
    snprintf(buffer, size, "Size mismatch for database table %s (sizeof %d != %d)",
             ic_tables[TBL_NETPATHS].Name, static_cast<int>(sizeof netpaths),
             static_cast<int>(ic_tables[TBL_NETPATHS].Record_length));
  }
  return -1;
}

int ic_build_descriptor(int table, keydesc* desc) {
  if (table < 1 || table > IC_TABLE_COUNT || desc == nullptr) return -1;
  const ic_layout& layout = ic_layouts[table];
  // Filled as a local and copied at the end, so *desc never holds a half-built descriptor.
  keydesc d{};
  d.Magic = IC_DESC_MAGIC;
  d.First = IC_DESC_FIRST;
  d.Second = IC_DESC_SECOND;
  d.Value1 = d.Value2 = ic_tables[table].Record_length;
  // Keys beyond kKeyMaxParts are dropped, and Part_count takes the clamped number so that it
  // matches the parts filled below.
  int keys = layout.Key_count < kKeyMaxParts ? layout.Key_count : kKeyMaxParts;
  d.Part_count = static_cast<uint16_t>(keys);
  for (int k = 0; k < keys; ++k) {
    const uint16_t* list = layout.Keys[k];
    int length = 0;
    // A 0 entry ends the field list. Fields of 4 and 8 bytes give a key length of 12; the sum is
    // stored in 8 bits, so it must not exceed 255.
    for (const uint16_t* f = list; *f != 0; ++f) length += ic_dictionary[*f].Size;
    int offset = list[0] != 0 ? ic_table_field_offset(table, list[0], 1) : 0;
    d.Parts[k] = keypart(layout.Key_flags[k], static_cast<uint8_t>(length),
                         static_cast<uint16_t>(offset < 0 ? 0 : offset));
  }
  *desc = d;
  return 0;
}

void ic_init_tables(void) {
  for (int t = 0; t < IC_TABLE_SLOTS; ++t) {
    ic_void[t] = keydesc{};
    ic_init[t] = keydesc{};
    record_ptr[t] = nullptr;
    fo_status[t] = 0;
  }
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    // Skipping lookups leaves its descriptor and record_ptr as the loop above cleared them.
    if (t == kLookupsTable) continue;
    ic_build_descriptor(t, &ic_init[t]);
    record_ptr[t] = static_cast<char*>(ic_tables[t].Buffer);
  }
  // A loop of its own because lookups is cleared too. Buffer_size is used since a buffer may be
  // larger than its record.
  for (int t = 1; t <= IC_TABLE_COUNT; ++t) {
    memset(ic_tables[t].Buffer, 0, ic_tables[t].Buffer_size);
  }
}

int ZQ_ic_open_init(const char* path) {
  if (path == nullptr) path = "";
  log_printf(4, "Master Configuration file is %s\n", path);
  int result = 0;
  // A failed read only marks the result: the second directory is still read and both variables are
  // still exported.
  if (ReadDirectory("Database", "/usr/zq/db", dir_prefix, sizeof dir_prefix, path) < 0) {
    result = -1;
  }
  log_printf(4, "Now MenuSystem\n");
  if (ReadDirectory("Database_utilities", "/usr/zq/dbbin", bin_prefix, sizeof bin_prefix, path) <
      0) {
    result = -1;
  }
  log_printf(4, "dir_prefix: %s\n", dir_prefix);
  log_printf(4, "bin_prefix: %s\n", bin_prefix);
  g_dbdir = dir_prefix;
  g_dbbin = bin_prefix;
  if (SetEnvPrintf("%s=%s", "ZQ_DBDIR", g_dbdir) < 0) result = -1;
  if (SetEnvPrintf("%s=%s", "ZQ_DBBIN", g_dbbin) < 0) result = -1;
  return result;
}

void ic_env_print(int shell) {
  const char* names[] = {"ZQ_DBDIR", "ZQ_DBBIN"};
  const char* values[] = {g_dbdir, g_dbbin};
  for (int i = 0; i < 2; ++i) {
    const char* value = values[i] != nullptr ? values[i] : "";
    if (shell != 0) {
      // The shell's := assigns only when the variable is unset or empty, so a value already in the
      // environment wins.
      printf(": ${%s:=%s}\n", names[i], value);
    } else {
      printf("%s=%s\n", names[i], value);
    }
  }
  fflush(stdout);
}
