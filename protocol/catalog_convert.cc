// Field access, byte-order conversion and clearing of catalog records.
#include "protocol/catalog_convert.h"

#include <cstdint>
#include <cstring>

#include "protocol/catalog_tables.h"

namespace {

// Field 0 is refused because the lists use it as their end mark.
bool ValidField(int field) { return field >= 1 && field <= IC_FIELD_COUNT; }
bool ValidTable(int table) { return table >= 1 && table <= IC_TABLE_COUNT; }

// The table's current record, or nullptr for a bad table or none.
uint8_t* CurrentRecord(int table) {
  // This check comes before the index, so callers that get a record back may use ic_layouts[table]
  // without testing the table number again.
  if (!ValidTable(table)) return nullptr;
  return reinterpret_cast<uint8_t*>(record_ptr[table]);
}

}  // namespace

int ic_field_offset(int field, const ic_list_entry* list, int repetition) {
  if (list == nullptr || !ValidField(field) || repetition < 1) return -1;
  int offset = 0;
  // The walk stays at the list's own level and does not enter groups: in nodes, BACKUP_NO lies
  // inside LAST_BACKUPS, so asking for it there gives -1.
  for (const ic_list_entry* e = list; e->Field != 0; ++e) {
    int size = ic_dictionary[e->Field].Size;
    if (e->Field == field) {
      if (repetition > e->Count) return -1;
      // For LAST_BACKUPS in nodes, repetition 3, the entries before it take 44 bytes, so the
      // result is 44 + 2 * 8 = 60.
      return offset + (repetition - 1) * size;
    }
    offset += size * e->Count;
  }
  return -1;
}

int ic_table_field_offset(int table, int field, int repetition) {
  if (!ValidTable(table)) return -1;
  return ic_field_offset(field, ic_layouts[table].Fields, repetition);
}

int ic_get_field(int table, int field, int repetition, void* destination) {
  if (destination == nullptr) return -1;
  uint8_t* record = CurrentRecord(table);
  if (record == nullptr) return -1;
  int offset = ic_table_field_offset(table, field, repetition);
  if (offset < 0) return -1;
  // The bytes are copied in whatever order the record holds at that moment. A non-negative offset
  // also proves that the field number is valid as an index here.
  memcpy(destination, record + offset, ic_dictionary[field].Size);
  return 0;
}

void ic_swap_bytes(void* address, size_t length) {
  uint8_t* p = static_cast<uint8_t*>(address);
  // Four bytes swap 0 with 3, then 1 with 2. Lengths 0 and 1 end the loop at once, and an odd
  // middle byte stays where it is.
  for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
    uint8_t b = p[i];
    p[i] = p[j - 1];
    p[j - 1] = b;
  }
}

void ic_convert_field(int field, void* address, int padding) {
  if (!ValidField(field) || address == nullptr) return;
  const ic_field_def& def = ic_dictionary[field];
  uint8_t* p = static_cast<uint8_t*>(address);
  bool swap = ic_host_order() == IC_ORDER_LITTLE;
  switch (def.Type) {
    case IC_TYPE_G: {
      const ic_list_entry* members = ic_group_members[field];
      if (members == nullptr) return;
      size_t offset = 0;
      // A group is not reversed as one block, since that would also reverse the order of its
      // members. Each member is converted by its own type, and offset moves on even when a type
      // needs no change.
      for (const ic_list_entry* m = members; m->Field != 0; ++m) {
        for (int r = 0; r < m->Count; ++r) {
          ic_convert_field(m->Field, p + offset, padding);
          offset += ic_dictionary[m->Field].Size;
        }
      }
      return;
    }
    case IC_TYPE_K:
    case IC_TYPE_L:
    case IC_TYPE_T:
      if (swap) ic_swap_bytes(p, 4);
      return;
    case IC_TYPE_S:
    case IC_TYPE_U:
      if (swap) ic_swap_bytes(p, 2);
      return;
    case IC_TYPE_X:
      if (padding != 0) {
        // The text need not be terminated: never look past the field.
        size_t n = strnlen(reinterpret_cast<const char*>(p), def.Size);
        // When the text fills the field, n equals def.Size and nothing is written.
        memset(p + n, 0, def.Size - n);
      }
      return;
    default:
      return;
  }
}

namespace {

// Both directions share this walk because reversal undoes itself; padding is the sole difference
// between them.
int ConvertRecord(int table, int padding) {
  uint8_t* record = CurrentRecord(table);
  if (record == nullptr) return -1;
  size_t offset = 0;
  for (const ic_list_entry* e = ic_layouts[table].Fields; e->Field != 0; ++e) {
    for (int r = 0; r < e->Count; ++r) {
      ic_convert_field(e->Field, record + offset, padding);
      offset += ic_dictionary[e->Field].Size;
    }
  }
  return 0;
}

}  // namespace

int ic_rec_to_net(int table) { return ConvertRecord(table, 1); }

int ic_rec_to_host(int table) { return ConvertRecord(table, 0); }

int ic_key_to_net(int table, int key) {
  uint8_t* record = CurrentRecord(table);
  if (record == nullptr || key < 0 || key >= ic_layouts[table].Key_count) return -1;
  // The fields are converted in place in the record, so a field listed twice in one key would be
  // reversed and turned back again.
  for (const uint16_t* f = ic_layouts[table].Keys[key]; *f != 0; ++f) {
    int offset = ic_table_field_offset(table, *f, 1);
    if (offset >= 0) ic_convert_field(*f, record + offset, 1);
  }
  return 0;
}

size_t ic_clear_group(int field, void* address) {
  if (!ValidField(field) || ic_group_members[field] == nullptr) return 0;
  return ic_clear_fields(ic_group_members[field], address);
}

size_t ic_clear_fields(const ic_list_entry* list, void* address) {
  if (list == nullptr || address == nullptr) return 0;
  uint8_t* p = static_cast<uint8_t*>(address);
  size_t offset = 0;
  for (const ic_list_entry* e = list; e->Field != 0; ++e) {
    const ic_field_def& def = ic_dictionary[e->Field];
    for (int r = 0; r < e->Count; ++r) {
      // The size returned for the group is ignored and offset moves by def.Size, so a group's
      // member sizes must add up to its size in the dictionary.
      if (def.Type == IC_TYPE_G) {
        ic_clear_group(e->Field, p + offset);
      } else if (def.Type == IC_TYPE_D) {
        memset(p + offset, 0, 8);
      } else {
        memset(p + offset, 0, def.Size);
      }
      offset += def.Size;
    }
  }
  return offset;
}

int iclear_rec(int table) {
  uint8_t* record = CurrentRecord(table);
  if (record == nullptr) return -1;
  ic_clear_fields(ic_layouts[table].Fields, record);
  return 0;
}
