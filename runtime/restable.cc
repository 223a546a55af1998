// Resource tables: IniRes, IniResPut, IniResFree and their section forms.
#include "runtime/restable.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "runtime/dates.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_secrets.h"
#include "runtime/logger.h"

namespace {

// Moves values between an ini file and the fields of a plain record, guided by a table whose rows
// give section, key, type name, byte offset, size and default. ReadRow and PutRow choose a branch
// by type name and hand names they don't know to RtConvert. The section forms run the same code
// over a copy of the table with another section filled in. A malformed row is logged and passed
// over, while running out of memory ends a read. String and list fields own heap memory after a
// read, so IniResFree must get the same record and table.
constexpr int kIntValueSize = 49;       // at most 48 characters
constexpr int kTextValueSize = 10240;   // at most 10239 characters
constexpr int kTimeValueSize = 100;     // at most 99 characters

// The type must not be null here, so the row functions test it before their first call.
bool Is(const IniResEntry& row, const char* type) { return strcmp(row.type, type) == 0; }

// The offset counts bytes from the start of the record, so the table has to describe exactly the
// struct that is passed in.
char* FieldOf(void* record, const IniResEntry& row) { return static_cast<char*>(record) + row.offset; }

// Passing a null pointer to a %s format is undefined, and the rows being reported are often those
// with null members.
const char* Show(const char* text) { return text != nullptr ? text : "(null)"; }

void BadRow(const char* fn, const IniResEntry& row, const char* why) {
  log_printf(0, "%s:%d: %s: row %s/%s of type %s: %s\n", "restable", __LINE__, fn, Show(row.section),
             Show(row.key), Show(row.type), why);
}

// Stores the number in a signed integer field of 1, 2, 4 or 8 bytes (its
// low bytes); false for any other size.
bool StoreInt(char* field, size_t size, int64_t value) {
  // memcpy into a local of the right width keeps the access valid for a field of any alignment or
  // declared type. The value is narrowed without a range check: 300 stored in one byte becomes 44.
  switch (size) {
    case 1: {
      int8_t v = static_cast<int8_t>(value);
      memcpy(field, &v, 1);
      return true;
    }
    case 2: {
      int16_t v = static_cast<int16_t>(value);
      memcpy(field, &v, 2);
      return true;
    }
    case 4: {
      int32_t v = static_cast<int32_t>(value);
      memcpy(field, &v, 4);
      return true;
    }
    case 8:
      memcpy(field, &value, 8);
      return true;
    default:
      return false;
  }
}

// Reads a signed integer field of 1, 2, 4 or 8 bytes; false for any other size.
bool LoadInt(const char* field, size_t size, int64_t* value) {
  // Going through a signed local of the field's width extends the sign, so a single byte 0xFF
  // loads as -1 and not as 255.
  switch (size) {
    case 1: {
      int8_t v;
      memcpy(&v, field, 1);
      *value = v;
      return true;
    }
    case 2: {
      int16_t v;
      memcpy(&v, field, 2);
      *value = v;
      return true;
    }
    case 4: {
      int32_t v;
      memcpy(&v, field, 4);
      *value = v;
      return true;
    }
    case 8:
      memcpy(value, field, 8);
      return true;
    default:
      return false;
  }
}

// Copies sizeof(T) bytes whatever the row says, so callers compare row.size with the pointer size
// first.
template <typename T>
T LoadPointer(const char* field) {
  T p;
  memcpy(&p, field, sizeof p);
  return p;
}

template <typename T>
void StorePointer(char* field, T p) {
  memcpy(field, &p, sizeof p);
}

// A decimal number clamped to 32 bits, as ini_get_int reads it.
int32_t ParseInt32(const char* text) {
  // Text without leading digits gives 0, and 5000000000 ends as 2147483647. Where long has 32
  // bits, strtol has already clamped the value and the two tests change nothing.
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The time of a date text for a field of `size` bytes; false when the text
// does not parse or the time does not fit the field. secret: the text was
// read from secret text, which the log does not show.
bool ParseTime(const char* text, size_t size, int64_t* t, bool secret = false) {
  // -1 is the failure mark, so the moment one second before the epoch counts as unparsable too.
  // The output is written only on success.
  time_t value = ParseDateLocal(text);
  if (value == -1) return false;
  // A four-byte field is treated as unsigned, which admits 0 to 4294967295 and so reaches past
  // 2038, into 2106.
  if (size == 4 && (value < 0 || value > static_cast<time_t>(UINT32_MAX))) {
    log_printf(1, "%s:%d: IniRes: the date %s does not fit in a 32-bit time\n", "restable", __LINE__,
               secret ? ini_secrets::kShown : text);
    return false;
  }
  *t = static_cast<int64_t>(value);
  return true;
}

// A heap list of heap copies of the texts of `source` (a list or a plain
// array); NULL when memory runs out.
APLIST CopyTexts(APLIST source) {
  // The list is created with free as its release function, which is why its elements have to be
  // strdup copies.
  APLIST copy = CreateAP(5, free);
  if (copy == nullptr) return nullptr;
  int count = CountAP(source);
  for (int i = 0; i < count; ++i) {
    char* text = strdup(static_cast<const char*>(source[i]));
    if (text == nullptr || AppendAP(&copy, text) != 0) {
      // A text that failed to be appended does not belong to the list yet, so it is released
      // separately; after a failed strdup this is free(NULL), which does nothing.
      free(text);
      DestroyAP(copy);
      return nullptr;
    }
  }
  return copy;
}

// Fills one field; false when memory runs out.
bool ReadRow(void* record, const IniResEntry& row, const char* path) {
  // RtAplist takes a whole section and therefore needs no key. A bad row still returns true,
  // because false would stop the reading of the rows after it.
  if (row.type == nullptr || row.section == nullptr || (row.key == nullptr && !Is(row, "RtAplist"))) {
    BadRow("IniRes", row, "no type, section or key");
    return true;
  }
  char* field = FieldOf(record, row);
  if (Is(row, "RtInt")) {
    char value[kIntValueSize];
    // The default stands unless the lookup returns 0; the null default text passed below leaves
    // that choice to this function.
    int32_t number = static_cast<int32_t>(row.def.number);
    if (ini_get_string(row.section, row.key, nullptr, value, sizeof value, path) == 0) number = ParseInt32(value);
    if (!StoreInt(field, row.size, number)) BadRow("IniRes", row, "the size is not 1, 2, 4 or 8");
  } else if (Is(row, "RtString")) {
    if (row.size != sizeof(char*)) {
      BadRow("IniRes", row, "the size is not that of a pointer");
      return true;
    }
    std::vector<char> value(kTextValueSize);
    ini_get_string(row.section, row.key, row.def.text != nullptr ? row.def.text : "", value.data(),
                   kTextValueSize, path);
    // The field gets a block of just the text's length, while the large work buffer goes away with
    // the vector. The old pointer in the field is neither read nor freed, so release an earlier
    // result before reading into the record again.
    char* copy = strdup(value.data());
    if (copy == nullptr) return false;
    StorePointer(field, copy);
  } else if (Is(row, "RtStrArr")) {
    // The size is handed on as an int below, hence the upper limit; a size of 0 would leave no
    // room even for a terminator.
    if (row.size == 0 || row.size > INT_MAX) {
      BadRow("IniRes", row, "the size is 0 or too large");
      return true;
    }
    // Clearing the whole array first keeps bytes of an earlier, longer text from remaining behind
    // the new terminator.
    memset(field, 0, row.size);
    ini_get_string(row.section, row.key, row.def.text, field, static_cast<int>(row.size), path);
  } else if (Is(row, "RtBool")) {
    unsigned char flag = 0;
    ini_get_bool(row.section, row.key, static_cast<unsigned char>(row.def.number & 0xff), &flag, path);
    if (!StoreInt(field, row.size, flag)) BadRow("IniRes", row, "the size is not 1, 2, 4 or 8");
  } else if (Is(row, "RtAplist")) {
    if (row.size != sizeof(APLIST)) {
      BadRow("IniRes", row, "the size is not that of a pointer");
      return true;
    }
    APLIST list = nullptr;
    if (ini_section_values(row.section, &list, path) != 0) {
      // The field gets its own copy: IniResFree destroys it, never the table's.
      list = row.def.list != nullptr ? CopyTexts(row.def.list) : CreateAP(5, free);
      if (list == nullptr) return false;
    }
    StorePointer(field, list);
  } else if (Is(row, "RtTimeT")) {
    if (row.size != 4 && row.size != 8) {
      BadRow("IniRes", row, "the size is not 4 or 8");
      return true;
    }
    char value[kTimeValueSize];
    int64_t t = 0;
    // Set by the lookup and passed on to ParseTime, so that its range message shows a placeholder
    // instead of a secret text.
    bool secret = false;
    bool ok = ini_get_string_secret(row.section, row.key, nullptr, value, sizeof value, path, &secret) == 0 &&
              ParseTime(value, row.size, &t, secret);
    // The default is tried both when the key can't be read and when its text is not a usable date.
    // It comes from the table, so it may appear in the log.
    if (!ok && row.def.text != nullptr) ok = ParseTime(row.def.text, row.size, &t);
    if (!ok) t = 0;
    if (row.size == 4) {
      uint32_t v = static_cast<uint32_t>(t);
      memcpy(field, &v, 4);
    } else {
      memcpy(field, &t, 8);
    }
  } else {
    std::vector<char> value(kTextValueSize);
    bool secret = false;
    ini_get_string_secret(row.section, row.key, row.def.text != nullptr ? row.def.text : "", value.data(),
                          kTextValueSize, path, &secret);
    // RtConvert takes the address of a char pointer, so it gets this separate variable; the log
    // line below still reads the vector's own buffer.
    char* text = value.data();
    if (RtConvert(row.type, RT_GET, &text, field, row.size) != 0)
      log_printf(0, "IniRes: cannot convert \"%s\" from %s\n", secret ? ini_secrets::kShown : value.data(),
                 row.type);
  }
  return true;
}

// Writes a text so that ini_get_string reads it back unchanged.
void PutText(const IniResEntry& row, const char* text, const char* path) {
  // Nothing is written when the text can't be encoded, so the entry already in the file stays as
  // it was.
  std::string value;
  if (!ini_helpers::IniValueText(text, &value)) {
    BadRow("IniResPut", row, "the text cannot be written so that it reads back unchanged");
    return;
  }
  ini_put_string(row.section, row.key, value.c_str(), path);
}

// The mirror of ReadRow, with the same type names and size rules. Problems are only logged, and
// the remaining rows are still written.
void PutRow(void* record, const IniResEntry& row, const char* path) {
  if (row.type == nullptr || row.section == nullptr || (row.key == nullptr && !Is(row, "RtAplist"))) {
    BadRow("IniResPut", row, "no type, section or key");
    return;
  }
  char* field = FieldOf(record, row);
  if (Is(row, "RtInt")) {
    int64_t value;
    if (!LoadInt(field, row.size, &value)) {
      BadRow("IniResPut", row, "the size is not 1, 2, 4 or 8");
    } else if (value < INT32_MIN || value > INT32_MAX) {
      // ReadRow clamps numbers to 32 bits, so a larger value from an eight-byte field would come
      // back changed; it is refused instead.
      BadRow("IniResPut", row, "the value does not fit in 32 bits");
    } else {
      ini_put_int(row.section, row.key, static_cast<int32_t>(value), path);
    }
  } else if (Is(row, "RtString")) {
    if (row.size != sizeof(char*)) {
      BadRow("IniResPut", row, "the size is not that of a pointer");
      return;
    }
    const char* text = LoadPointer<const char*>(field);
    // A null pointer writes nothing, which leaves an existing entry in place; an empty string is
    // written as an empty value.
    if (text != nullptr) PutText(row, text, path);
  } else if (Is(row, "RtStrArr")) {
    // The array may be filled to its last byte without a terminator. strnlen stops at the field's
    // size, and the string copy supplies the missing NUL.
    std::string text(field, strnlen(field, row.size));
    PutText(row, text.c_str(), path);
  } else if (Is(row, "RtBool")) {
    int64_t value;
    if (!LoadInt(field, row.size, &value))
      BadRow("IniResPut", row, "the size is not 1, 2, 4 or 8");
    else
      ini_put_yesno(row.section, row.key, value == 1 ? 1 : 0, path);
  } else if (Is(row, "RtAplist")) {
    if (row.size != sizeof(APLIST)) {
      BadRow("IniResPut", row, "the size is not that of a pointer");
      return;
    }
    WriteAPSection(row.section, LoadPointer<APLIST>(field), path);
  } else if (Is(row, "RtTimeT")) {
    int64_t t;
    if (row.size == 4) {
      // Read as unsigned to match ReadRow: 4000000000 stays a positive time, where a signed read
      // would make it negative and store "0".
      uint32_t v;
      memcpy(&v, field, 4);
      t = v;
    } else if (row.size == 8) {
      memcpy(&t, field, 8);
    } else {
      BadRow("IniResPut", row, "the size is not 4 or 8");
      return;
    }
    char text[64] = "0";  // no date before 1970: read back as the time 0
    if (t > 0 && FormatTmDate(static_cast<time_t>(t), text, sizeof text) != 0) {
      BadRow("IniResPut", row, "the time cannot be formatted");
      return;
    }
    ini_put_string(row.section, row.key, text, path);
  } else {
    char* text = nullptr;
    int result = RtConvert(row.type, RT_PUT, &text, field, row.size);
    if (result != 0 || text == nullptr)
      log_printf(0, "IniRes: %s put converter failed on field %s\n", row.type, row.key);
    else
      PutText(row, text, path);
    // Runs after success and failure alike, so a converter has to return malloc memory or leave
    // the pointer null.
    free(text);
  }
}

// A copy of the table with every row's section replaced; throws bad_alloc.
std::vector<IniResEntry> WithSection(const char* section, const IniResEntry* table, int count) {
  // Only the row structs are copied. Key, type and default pointers still refer to the caller's
  // table, and the section text must outlive the returned rows.
  std::vector<IniResEntry> rows(table, table + count);
  for (IniResEntry& row : rows) row.section = section;
  return rows;
}

}  // namespace

// A linear search that returns the index of the first exact, case-sensitive match. Rows without a
// key, as RtAplist allows, are never found.
int IniResFind(const char* section, const char* key, const IniResEntry* table, int count) {
  if (section == nullptr || key == nullptr || table == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (table[i].section != nullptr && table[i].key != nullptr && strcmp(table[i].section, section) == 0 &&
        strcmp(table[i].key, key) == 0)
      return i;
  }
  return -1;
}

// Rows are handled in table order, so a later row wins if two share a field. After a failure the
// earlier rows keep their new values and any heap memory, and the later fields are untouched.
int IniRes(void* record, const IniResEntry* table, int count, const char* path) {
  if (record == nullptr || table == nullptr) return count > 0 ? -1 : 0;
  try {
    for (int i = 0; i < count; ++i) {
      if (!ReadRow(record, table[i], path)) {
        log_printf(0, "%s:%d: IniRes: out of memory reading %s\n", "restable", __LINE__, Show(path));
        return -1;
      }
    }
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: IniRes: out of memory reading %s\n", "restable", __LINE__, Show(path));
    return -1;
  }
  return 0;
}

int IniResSection(const char* section, void* record, const IniResEntry* table, int count, const char* path) {
  // Returning early also keeps a negative count away from the pointer range that WithSection
  // builds from it.
  if (table == nullptr || count <= 0) return 0;
  try {
    std::vector<IniResEntry> rows = WithSection(section, table, count);
    return IniRes(record, rows.data(), count, path);
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: IniResSection: out of memory\n", "restable", __LINE__);
    return -1;
  }
}

// A result of 0 means the table was gone through, not that each row was written; rejected rows
// show up only in the log.
int IniResPut(void* record, const IniResEntry* table, int count, const char* path) {
  if (record == nullptr || table == nullptr) return count > 0 ? -1 : 0;
  for (int i = 0; i < count; ++i) PutRow(record, table[i], path);
  return 0;
}

int IniResPutSection(const char* section, void* record, const IniResEntry* table, int count, const char* path) {
  if (table == nullptr || count <= 0) return 0;
  try {
    std::vector<IniResEntry> rows = WithSection(section, table, count);
    return IniResPut(record, rows.data(), count, path);
  } catch (const std::bad_alloc&) {
    // Reached for the table copy and also for the strings built in PutRow, since IniResPut lets
    // bad_alloc pass through.
    log_printf(0, "%s:%d: IniResPutSection: out of memory\n", "restable", __LINE__);
    return -1;
  }
}

void IniResFree(void* record, const IniResEntry* table, int count) {
  if (record == nullptr || table == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const IniResEntry& row = table[i];
    // Only the type is needed to release a field, so a row lacking section or key is not skipped
    // here.
    if (row.type == nullptr) continue;
    char* field = FieldOf(record, row);
    if (Is(row, "RtString") && row.size == sizeof(char*)) {
      free(LoadPointer<char*>(field));
      // Clearing the pointer makes a second IniResFree on the same record call free(NULL), which
      // is harmless.
      StorePointer<char*>(field, nullptr);
    } else if (Is(row, "RtAplist") && row.size == sizeof(APLIST)) {
      DestroyAP(LoadPointer<APLIST>(field));
      StorePointer<APLIST>(field, nullptr);
    } else {
      // Plain types such as RtInt and RtStrArr come through here along with the converter types,
      // and the result is ignored.
      RtConvert(row.type, RT_FREE, nullptr, field, row.size);
    }
  }
}
