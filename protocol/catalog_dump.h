// Field texts and the record and key dumps of the catalog tables.
//
// The dumps write with log_raw_printf at level 0 and act on the table's
// current record (record_ptr, protocol/catalog_tables.h); a table without one
// writes nothing. Fields whose name contains "FILLER" are never shown. A
// field repeated n times shows repetition n first and repetition 1 last.
// Texts (X) are shown up to their terminator or the end of the field,
// whichever comes first: a record from the server need not be terminated.
//
// Value formats, by type (terminator: the character written after a value,
// '\n' when each field has a line of its own):
//   9  "0x%x " per byte, then the terminator
//   B  "yes" or "no" and a newline when the terminator is a newline, else the
//      number and the terminator
//   C  the number; K, L and U the unsigned number; S the 16-bit value
//      sign-extended and shown as an unsigned 32-bit number (-1 shows as
//      4294967295); X the text; each followed by the terminator
//   T  with a terminator other than a newline the hexadecimal number and the
//      terminator; else "Time not initialized" for 0, "HH:MM (hour:min)" for
//      86400 or less, and the local date and time otherwise, then a newline
//   G  with a newline terminator: a newline, then each member on a line of
//      its own as two blanks, its name (dot-padded to 16 characters in
//      idump_rec), ": " and its value; otherwise each member as its name, "="
//      and its value with the terminator.
#pragma once

#include <cstddef>

// The value of one repetition of a field of the table's current record as
// text into destination (size bytes, always terminated when size >= 1, cut
// when longer): "%x " per byte for 9; "yes" or "no" for B; "%d" for C; the
// unsigned number for K, L, T and U and the sign-extended 16-bit value as an
// unsigned 32-bit number for S; for X the text between a grave accent and an
// apostrophe ("`text'"). A FILLER field leaves destination as it is and gives
// 0. -1 (destination untouched) for no destination, a field not in the table,
// no current record, or a group or D field.
int ic_field_text(int table, int field, int repetition, char* destination, size_t size);

// Writes the value of a field at address in the format of its type, ended
// by terminator; dump selects the dot-padded member names of idump_rec.
void ic_print_value(int field, const void* address, int terminator, int dump);

// One repetition of a field of the table's current record: its name, the
// separator text and its value ended by terminator. FILLER fields print
// nothing.
void ic_print_field(int table, int field, int repetition, int terminator, const char* separator);
// ic_print_field with "=" and a newline.
void ic_print_field_eq(int table, int field, int repetition);

// "Record dump of <table>" between lines of dashes, then every field as its
// name dot-padded to 18 characters, ": " and its value, then the dash line.
void idump_rec(int table);
// The same heading, then every field as name=value on a line, then a line of
// "=-" pairs and an empty line.
void ic_print_rec(int table);
// Every field as name=value followed by separator, all on one line, then a
// newline.
void ic_print_rec_line(int table, int separator);
// "File: <table>" between dash lines; then per key "  Key: <n>", its fields
// as name=value lines and a dash line; then an empty line.
void ic_dump_keys(int table);
