// Resource tables: fill a whole record from an ini file, or write it back,
// field by field, by a table of rows (IniResEntry) that name the section,
// key, type, size and offset of each field.
//
// Built-in types (the field kinds by type name):
//   "RtInt"     a signed integer of `size` bytes (1, 2, 4 or 8). Read as a
//               decimal number clamped to 32 bits, the field receiving the
//               low size bytes (an 8-byte field the sign-extended number);
//               written with "%d" of the 32-bit value (an 8-byte field whose
//               value does not fit in 32 bits is not written, and logged).
//   "RtString"  a char* to a heap text (at most 10239 characters read).
//   "RtStrArr"  a char array of `size` bytes inside the record.
//   "RtBool"    a byte (1 or 0), written "Yes" or "No".
//   "RtAplist"  an APLIST of heap texts, kept as a list section: the row's
//               whole section is the list (WriteAPSection,
//               ini_section_values); the key is not used.
//   "RtTimeT"   a time kept as "MM/DD/YYYY-hh:mm" in local time
//               (FormatTmDate, read with ParseDateLocal), so whole minutes.
//               A 4-byte field is an unsigned 32-bit count of seconds
//               (uint32_t: 1970 to 2106); a date outside that range reads as
//               a text that does not parse. An 8-byte field is a time_t. A
//               time of 0 or less is written "0", which reads back as 0.
// Texts (RtString, RtStrArr and converted types) are written as they stand
// when ini_get_string reads them back unchanged, otherwise through
// QuoteIniValue; a text that cannot be quoted is not written (logged).
//
// Any other type name is handed to the converter registered under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/aplist.h"

// The default of a row: a number for "RtInt" (the number) and "RtBool" (its
// low byte), a text or NULL for "RtString", "RtStrArr", "RtTimeT" and
// converted types, a list of texts or NULL for "RtAplist". The table keeps
// the text or list; readers copy it.
union IniResDefault {
  intptr_t number;
  const char* text;
  APLIST list;
};

// One row of a resource table.
struct IniResEntry {
  const char* section;
  const char* key;
  const char* type;    // "RtInt", "RtString", ... or a registered type name
  size_t size;         // size of the field in bytes (RtStrArr: of the array)
  size_t offset;       // offset of the field in the record
  IniResDefault def;
};

// Directions of a converter call.
enum { RT_GET = 0, RT_PUT = 1, RT_FREE = 2 };

// A converter: called with (type name, direction, address of a text pointer,
// address of the field, field size); 0 on success.
//   RT_GET: *text is the text read from the file (owned by the caller); fill
//           the field.
//   RT_PUT: store a new heap text in *text; the caller writes and frees it.
//   RT_FREE: text is NULL; release what the field holds.
typedef int (*RtConvertProc)(const char* type, int direction, char** text, void* field, size_t size);

// A registry entry: the type name (a heap copy owned by the entry) and its
// converter.
struct RtConverter {
  char* type;
  RtConvertProc convert;
};

// The index of the first row whose section and key equal the given ones
// exactly (case-sensitive), else -1.
int IniResFind(const char* section, const char* key, const IniResEntry* table, int count);

// Fills every field of the record from the file, row by row (see above).
// Missing keys give the row's default; fields are overwritten without
// releasing what they held (call IniResFree first for a record already
// filled). 0; -1 when memory runs out (the rows before are filled; release
// them with IniResFree).
int IniRes(void* record, const IniResEntry* table, int count, const char* path);
// IniRes with every row's section taken as `section`. The table is not
// changed. -1 when memory runs out.
int IniResSection(const char* section, void* record, const IniResEntry* table, int count, const char* path);
// Writes every field of the record into the file, row by row. 0; a field that
// cannot be written is logged and the others are still written.
int IniResPut(void* record, const IniResEntry* table, int count, const char* path);
// IniResPut with every row's section taken as `section`; the table is not
// changed. 0, or -1 when memory runs out.
int IniResPutSection(const char* section, void* record, const IniResEntry* table, int count, const char* path);
// Releases what the fields own: an "RtString" text is freed and set to NULL,
// an "RtAplist" list destroyed and set to NULL; other fields go to their
// converter with RT_FREE (the other built-in types own nothing).
void IniResFree(void* record, const IniResEntry* table, int count);

// Registers a converter for a type name (the name is copied). 0, or -1 for a
// NULL argument or when memory runs out. The registry is one list per
// process, created with capacity 5 at the first registration.
int RtRegister(const char* type, RtConvertProc convert);
// Calls the first converter registered under exactly that type name and
// returns its result; -2 when there is no registry or no such entry.
int RtConvert(const char* type, int direction, char** text, void* field, size_t size);
// Destroys the registry; the next RtRegister starts a new one.
void RtUnregisterAll(void);
// Frees a registry entry and its type name (an APFreeProc; NULL is ignored).
void RtConverterFree(void* entry);
