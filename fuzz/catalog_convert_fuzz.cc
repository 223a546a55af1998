// zq-fuzz-libs: zqprotocol zqruntime
// A catalog record received from the server, as arbitrary bytes: byte 0
// picks the table (0 and 22 are no table), bytes 1 and 2 are the length the
// server claims (big-endian), the rest is the record area received. The copy
// into a heap record of exactly the table's record length is bounded by the
// bytes received and by the record, never by the claim alone; the record is
// then turned to host order, shown field by field and dumped (texts need not
// be terminated), turned to network order and back, and its keys turned
// twice. Invariants: the way out and back is stable, and a key turned twice
// is the record it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/catalog_convert.h"
#include "protocol/catalog_dump.h"
#include "protocol/catalog_tables.h"
#include "runtime/logger.h"

namespace {

bool Init() {
  FILE* null = fopen("/dev/null", "w");
  if (null != nullptr) SetLogStream(null);
  log_level = 0;
  ic_init_tables();
  return true;
}

void ShowFields(int table) {
  char text[96];
  for (const ic_list_entry* e = ic_layouts[table].Fields; e->Field != 0; ++e) {
    for (int r = 1; r <= e->Count; ++r) {
      ic_field_text(table, e->Field, r, text, sizeof text);
      if (memchr(text, 0, sizeof text) == nullptr) abort();
    }
  }
  idump_rec(table);
  ic_print_rec(table);
  ic_print_rec_line(table, ',');
  ic_dump_keys(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 3) return 0;
  int table = data[0] % (IC_TABLE_COUNT + 2);
  size_t claimed = static_cast<size_t>(data[1]) << 8 | data[2];
  const uint8_t* area = data + 3;
  size_t received = size - 3;
  if (table < 1 || table > IC_TABLE_COUNT) {
    if (ic_rec_to_host(table) != -1 || ic_rec_to_net(table) != -1) abort();
    return 0;
  }
  size_t length = ic_tables[table].Record_length;
  std::vector<uint8_t> record(length, 0);
  size_t n = claimed;
  if (n > received) n = received;
  if (n > length) n = length;
  memcpy(record.data(), area, n);

  char* saved = record_ptr[table];
  record_ptr[table] = reinterpret_cast<char*>(record.data());
  if (ic_rec_to_host(table) != 0) abort();
  ShowFields(table);

  if (ic_rec_to_net(table) != 0) abort();
  std::vector<uint8_t> net = record;
  ic_rec_to_host(table);
  std::vector<uint8_t> host = record;
  ic_rec_to_net(table);
  if (record != net) abort();
  ic_rec_to_host(table);
  for (int k = 0; k < ic_layouts[table].Key_count; ++k) {
    ic_key_to_net(table, k);
    ic_key_to_net(table, k);
    if (record != host) abort();
  }
  iclear_rec(table);
  for (uint8_t b : record) {
    if (b != 0) abort();
  }
  record_ptr[table] = saved;
  return 0;
}
