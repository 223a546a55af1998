// The catalog tables (CatalogTable): the 21 numbered tables of the backup
// catalog with their names, record buffers and record lengths, the table
// descriptors that the catalog client hands to the server when it opens a
// table, and the catalog state that the tables share with the catalog client
// (per-table open mode and current record, the database directories).
//
// Table numbers run from 1 to 21 (IcTableNo); the per-table arrays have 32
// entries indexed by table number. Table 16 (lookups) gets no descriptor and
// no current record at start-up; its buffer and dictionary entries exist.
//
// Single-threaded, like the rest of the catalog client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/catalog_dict.h"
#include "protocol/catalog_records.h"
#include "protocol/keydesc.h"

struct ic_table {
  const char* Name;  // also the file name of a local table
  void* Buffer;      // the table's exported record buffer
  uint16_t Buffer_size;
  uint16_t Record_length;  // bytes of a record (the buffer may be larger)
};

// Indexed by table number; entry 0 is empty (name "", no buffer).
extern const ic_table ic_tables[IC_TABLE_COUNT + 1];

// Constants of a descriptor's header.
constexpr uint16_t IC_DESC_MAGIC = 0x6930;
constexpr uint8_t IC_DESC_FIRST = 7;
constexpr uint8_t IC_DESC_SECOND = 0xC0;

// Host byte orders (ic_host_order).
constexpr int IC_ORDER_BIG = 4;
constexpr int IC_ORDER_LITTLE = 7;

// ---------------------------------------------------------------------------
// State shared with the catalog client.

// Descriptors by table number (ic_init), and a second such array (ic_void)
// that start-up clears.
extern keydesc ic_init[IC_TABLE_SLOTS];
extern keydesc ic_void[IC_TABLE_SLOTS];
// The current record of each table: its record buffer after start-up (none
// for lookups). Record operations, conversions, clears and dumps act on it.
extern char* record_ptr[IC_TABLE_SLOTS];
// Open mode of each table: 0 closed, 0x8000 input, 0x5000 output, 0xE000
// input-output, 0xE800 exclusive.
extern uint16_t fo_status[IC_TABLE_SLOTS];
// Database directory and catalog utilities directory of a local catalog,
// each ending in '/' once ZQ_ic_open_init has filled them; g_dbdir and
// g_dbbin point at them.
extern char dir_prefix[1024];
extern char bin_prefix[1024];
extern char* g_dbdir;
extern char* g_dbbin;

// ---------------------------------------------------------------------------
// Operations.

// 4 (IC_ORDER_BIG) when the host stores numbers in network byte order, else
// 7 (IC_ORDER_LITTLE).
int ic_host_order(void);

// The table's name; "" for a number outside 1 .. 21. Static text.
const char* ic_table_name(int table);

// The size check of the record buffers: writes "Size mismatch for database
// table netpaths (sizeof 72 != 64)" (the one table whose buffer is larger
// than its record) into buffer (size bytes, always terminated when size >= 1)
// and returns -1.
int ic_size_check(char* buffer, size_t size);

// The descriptor of a table as start-up builds it from the dictionary: the
// header constants, the record length twice, and per key its flag, its length
// (the sizes of its fields) and the offset of its first field. Fills *desc
// and returns 0; -1 (desc untouched) for a table number outside 1 .. 21.
int ic_build_descriptor(int table, keydesc* desc);

// Start-up of the tables, the part of iopen_database before the catalog is
// opened: clears ic_void, ic_init, record_ptr and fo_status, builds the
// descriptor of every table but lookups and points its record_ptr at its
// buffer, then clears all 21 record buffers.
void ic_init_tables(void);

// Reads the database directories from the master configuration file at path
// (section "Location Information", keys "Database" and "Database_utilities",
// defaults "/usr/zq/db" and "/usr/zq/dbbin") into dir_prefix and bin_prefix
// with a trailing '/', points g_dbdir and g_dbbin at them and puts ZQ_DBDIR
// and ZQ_DBBIN into the environment. 0, or -1 when either key could not be
// read (the default is then used) or the environment could not be set.
int ZQ_ic_open_init(const char* path);

// Writes the catalog's environment assignments (ZQ_DBDIR and ZQ_DBBIN with
// the values of g_dbdir and g_dbbin) to standard output: ": ${NAME:=value}"
// lines when shell is not 0, "NAME=value" lines otherwise.
void ic_env_print(int shell);
