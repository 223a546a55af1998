// Field texts and the record and key dumps of the catalog tables.
#include "protocol/catalog_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "protocol/catalog_convert.h"
#include "protocol/catalog_dict.h"
#include "protocol/catalog_tables.h"
#include "runtime/logger.h"

namespace {

constexpr const char* kDashLine = "----------------------------------\n";
// Both widths put the values of a dump in one column: 18 characters of field name, or 2 spaces of
// indent plus 16 of member name, each followed by ": ", so the value starts after 20 characters.
constexpr int kDumpNameWidth = 18;
constexpr int kDumpMemberWidth = 16;

// Field 0 is refused too, since it ends the lists. The public functions rely on this test before
// they index ic_dictionary with a caller's number.
bool ValidField(int field) { return field >= 1 && field <= IC_FIELD_COUNT; }

// Matches the word anywhere in the name and does no range check, so the number must be valid
// already.
bool IsFiller(int field) { return strstr(ic_dictionary[field].Name, "FILLER") != nullptr; }

// Returns nullptr both for a table number out of range and for a table whose record pointer is
// unset. A non-null result therefore also tells callers that ic_layouts[table] may be indexed.
const uint8_t* CurrentRecord(int table) {
  if (table < 1 || table > IC_TABLE_COUNT) return nullptr;
  return reinterpret_cast<const uint8_t*>(record_ptr[table]);
}

// Fixed-width values read byte by byte: record fields need not be aligned
// when a record is not one of the exported buffers.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
// S: the 16-bit value sign-extended, as the unsigned 32-bit number the
// 32-bit original showed.
uint32_t SignExtended16(const uint8_t* p) {
  // The step through int16_t and int32_t copies the sign into the upper half: 0xFFFF gives
  // 4294967295, while 0x7FFF stays 32767.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Get16(p))));
}

// The name followed by dots up to width characters.
std::string Padded(const char* name, int width) {
  // A name of 7 characters gets 11 dots at width 18; a name longer than the width is kept whole.
  std::string s(name);
  if (s.size() < static_cast<size_t>(width)) s.append(static_cast<size_t>(width) - s.size(), '.');
  return s;
}

// Only a newline terminator gives readable text; with any other one the value is written in
// hexadecimal to stay short on a shared line.
void PrintTime(uint32_t value, int terminator) {
  if (terminator != '\n') {
    log_raw_printf(0, "%x%c", value, terminator);
  } else if (value == 0) {
    log_raw_printf(0, "Time not initialized\n");
  } else if (value <= 86400) {
    // 45000 gives 12:30 and 86400 gives 24:00; left-over seconds are dropped.
    log_raw_printf(0, "%02u:%02u (hour:min)\n", value / 3600, value % 3600 / 60);
  } else {
    // Unsigned: a time after 2038 must not turn negative.
    time_t t = static_cast<time_t>(value);
    struct tm tm {};
    char text[64] = "";
    // The date is in the local time zone. If the conversion or the formatting fails, text can't be
    // relied on, so it is overwritten with the plain number.
    if (localtime_r(&t, &tm) == nullptr ||
        strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm) == 0) {
      snprintf(text, sizeof text, "%u", value);
    }
    log_raw_printf(0, "%s\n", text);
  }
}

// Works in mutual recursion with ic_print_value, so a member that is itself a group is expanded in
// turn. No group may contain itself, directly or through others, or this would not end.
void PrintMembers(int field, const uint8_t* address, int terminator, int dump) {
  const ic_list_entry* members = ic_group_members[field];
  if (members == nullptr) return;
  // Ends the line on which the group's own name was printed, so that each member gets its own
  // line.
  if (terminator == '\n') log_raw_printf(0, "\n");
  size_t offset = 0;
  for (const ic_list_entry* m = members; m->Field != 0; ++m) {
    int size = ic_dictionary[m->Field].Size;
    if (!IsFiller(m->Field)) {
      const char* name = ic_dictionary[m->Field].Name;
      for (int r = m->Count; r >= 1; --r) {
        // Repetitions lie in ascending order but print from the last. With size 4, count 3 and
        // offset 8 they are read at 16, 12 and 8, and the next member starts at 20.
        const uint8_t* at = address + offset + static_cast<size_t>((r - 1) * size);
        if (terminator == '\n') {
          std::string shown = dump != 0 ? Padded(name, kDumpMemberWidth) : std::string(name);
          log_raw_printf(0, "  %s: ", shown.c_str());
        } else {
          log_raw_printf(0, "%s=", name);
        }
        ic_print_value(m->Field, at, terminator, dump);
      }
    }
    // Stays outside the filler test: a filler isn't printed but still takes up room, and skipping
    // it here would shift all members after it.
    offset += static_cast<size_t>(size) * m->Count;
  }
}

void PrintField(int table, int field, int repetition, int terminator, const char* separator,
                int dump) {
  const uint8_t* record = CurrentRecord(table);
  // ValidField has to come before IsFiller, which indexes the dictionary unchecked.
  if (record == nullptr || !ValidField(field) || IsFiller(field)) return;
  int offset = ic_table_field_offset(table, field, repetition);
  if (offset < 0) return;
  const char* name = ic_dictionary[field].Name;
  std::string shown = dump != 0 ? Padded(name, kDumpNameWidth) : std::string(name);
  log_raw_printf(0, "%s%s", shown.c_str(), separator != nullptr ? separator : "");
  ic_print_value(field, record + offset, terminator, dump);
}

// Every field of the table's list with all its repetitions, the last first.
void PrintAllFields(int table, int terminator, const char* separator, int dump) {
  // The table number isn't checked here; callers test CurrentRecord first.
  for (const ic_list_entry* e = ic_layouts[table].Fields; e->Field != 0; ++e) {
    for (int r = e->Count; r >= 1; --r) PrintField(table, e->Field, r, terminator, separator, dump);
  }
}

}  // namespace

// Returns 0 on success and -1 for a bad argument, a field without an offset, or a type with no
// single text, such as a group. Unlike ic_print_value it gives times as plain seconds and puts
// text in quotes.
int ic_field_text(int table, int field, int repetition, char* destination, size_t size) {
  if (destination == nullptr) return -1;
  const uint8_t* record = CurrentRecord(table);
  if (record == nullptr || !ValidField(field)) return -1;
  int offset = ic_table_field_offset(table, field, repetition);
  if (offset < 0) return -1;
  // A filler counts as success but leaves destination untouched, so the caller should set the
  // buffer beforehand.
  if (IsFiller(field)) return 0;
  const ic_field_def& def = ic_dictionary[field];
  const uint8_t* p = record + offset;
  std::string text;
  char number[32];
  switch (def.Type) {
    case IC_TYPE_9:
      for (int i = 0; i < def.Size; ++i) {
        // No leading zeros, and a space after every byte: 0x0A 0xFF becomes "a ff ".
        snprintf(number, sizeof number, "%x ", p[i]);
        text += number;
      }
      break;
    case IC_TYPE_B:
      text = p[0] != 0 ? "yes" : "no";
      break;
    case IC_TYPE_C:
      snprintf(number, sizeof number, "%d", p[0]);
      text = number;
      break;
    case IC_TYPE_K:
    case IC_TYPE_L:
    case IC_TYPE_T:
      snprintf(number, sizeof number, "%u", Get32(p));
      text = number;
      break;
    case IC_TYPE_S:
      snprintf(number, sizeof number, "%u", SignExtended16(p));
      text = number;
      break;
    case IC_TYPE_U:
      snprintf(number, sizeof number, "%u", static_cast<unsigned>(Get16(p)));
      text = number;
      break;
    case IC_TYPE_X: {
      const char* s = reinterpret_cast<const char*>(p);
      text = "`";
      // strnlen keeps the read inside the field even if its text has no terminating zero.
      text.append(s, strnlen(s, def.Size));
      text += "'";
      break;
    }
    default:
      return -1;
  }
  // Longer text is cut to size - 1 characters and terminated, still with result 0; size 0 writes
  // nothing.
  if (size > 0) snprintf(destination, size, "%s", text.c_str());
  return 0;
}

// Needs no table or current record: address points at the first byte of one repetition, and the
// dictionary gives type and size. dump matters only for groups, where it pads the member names.
void ic_print_value(int field, const void* address, int terminator, int dump) {
  if (!ValidField(field) || address == nullptr) return;
  const ic_field_def& def = ic_dictionary[field];
  const uint8_t* p = static_cast<const uint8_t*>(address);
  switch (def.Type) {
    case IC_TYPE_9:
      for (int i = 0; i < def.Size; ++i) log_raw_printf(0, "0x%x ", p[i]);
      log_raw_printf(0, "%c", terminator);
      break;
    case IC_TYPE_B:
      if (terminator == '\n') {
        log_raw_printf(0, "%s\n", p[0] != 0 ? "yes" : "no");
      } else {
        log_raw_printf(0, "%d%c", p[0], terminator);
      }
      break;
    case IC_TYPE_C:
      log_raw_printf(0, "%d%c", p[0], terminator);
      break;
    case IC_TYPE_K:
    case IC_TYPE_L:
      log_raw_printf(0, "%u%c", Get32(p), terminator);
      break;
    case IC_TYPE_S:
      log_raw_printf(0, "%u%c", SignExtended16(p), terminator);
      break;
    case IC_TYPE_U:
      log_raw_printf(0, "%u%c", static_cast<unsigned>(Get16(p)), terminator);
      break;
    case IC_TYPE_X: {
      const char* s = reinterpret_cast<const char*>(p);
      // The precision limits how far the text is read, so a field filled to its last byte prints
      // correctly.
      log_raw_printf(0, "%.*s%c", static_cast<int>(strnlen(s, def.Size)), s, terminator);
      break;
    }
    case IC_TYPE_T:
      PrintTime(Get32(p), terminator);
      break;
    case IC_TYPE_G:
      PrintMembers(field, p, terminator, dump);
      break;
    default:
      break;
  }
}

void ic_print_field(int table, int field, int repetition, int terminator, const char* separator) {
  PrintField(table, field, repetition, terminator, separator, 0);
}

void ic_print_field_eq(int table, int field, int repetition) {
  PrintField(table, field, repetition, '\n', "=", 0);
}

// Checking the record first means that not even the heading appears when there is none.
void idump_rec(int table) {
  if (CurrentRecord(table) == nullptr) return;
  log_raw_printf(0, "%s", kDashLine);
  log_raw_printf(0, "Record dump of %s\n", ic_table_name(table));
  log_raw_printf(0, "%s", kDashLine);
  PrintAllFields(table, '\n', ": ", 1);
  log_raw_printf(0, "%s", kDashLine);
}

void ic_print_rec(int table) {
  if (CurrentRecord(table) == nullptr) return;
  log_raw_printf(0, "%s", kDashLine);
  log_raw_printf(0, "Record dump of %s\n", ic_table_name(table));
  log_raw_printf(0, "%s", kDashLine);
  PrintAllFields(table, '\n', "=", 0);
  log_raw_printf(0, "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\n");
}

// The separator is passed on as the terminator of each value, so with a space the record reads
// "A=1 B=2 ", with flags as numbers and times in hexadecimal.
void ic_print_rec_line(int table, int separator) {
  if (CurrentRecord(table) == nullptr) return;
  PrintAllFields(table, separator, "=", 0);
  log_raw_printf(0, "\n");
}

void ic_dump_keys(int table) {
  if (CurrentRecord(table) == nullptr) return;
  const ic_layout& layout = ic_layouts[table];
  log_raw_printf(0, "%s", kDashLine);
  log_raw_printf(0, "File: %s\n", ic_table_name(table));
  log_raw_printf(0, "%s", kDashLine);
  // The cap keeps the loop within Keys whatever count the layout holds.
  int keys = layout.Key_count < IC_MAX_KEYS ? layout.Key_count : IC_MAX_KEYS;
  for (int k = 0; k < keys; ++k) {
    log_raw_printf(0, "  Key: %d\n", k);
    // Key values are read from the current record, first repetition only. Each list below
    // Key_count must exist and end in 0.
    for (const uint16_t* f = layout.Keys[k]; *f != 0; ++f) ic_print_field_eq(table, *f, 1);
    log_raw_printf(0, "%s", kDashLine);
  }
  log_raw_printf(0, "\n");
}
