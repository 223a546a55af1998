// Field access, byte-order conversion and clearing of catalog records, all
// driven by the dictionary (protocol/catalog_dict.h).
//
// Records and keys travel to the server in network byte order: K, L and T
// fields as 4 reversed bytes and S and U fields as 2 reversed bytes on a
// little-endian host; C, B, 9 and D fields as they are; X fields unchanged
// except that the conversion to network order zeroes the bytes after the text
// (on either byte order). A group converts member by member.
//
// The operations on a table act on its current record, record_ptr[table]
// (protocol/catalog_tables.h), which must hold at least the table's record
// length; a table without a current record (lookups after start-up) is left
// alone. Byte reversal is its own inverse, so ic_rec_to_host undoes
// ic_rec_to_net apart from the zeroed text tails, and ic_key_to_net applied a
// second time turns a key back.
#pragma once

#include <cstddef>

#include "protocol/catalog_dict.h"

// Offset of repetition `repetition` (from 1) of `field` in a record or group
// laid out by `list`: the sizes times counts of all entries before the field
// plus (repetition - 1) times the field's size. -1 when the field is not in
// the list, or the repetition is below 1 or above the field's count.
int ic_field_offset(int field, const ic_list_entry* list, int repetition);
// ic_field_offset with the table's field list; -1 also for a bad table.
int ic_table_field_offset(int table, int field, int repetition);

// Copies the bytes of one repetition of a field of the table's current record
// (its size in bytes) to destination. 0; -1 when there is no destination, no
// current record, or the field is not in the table.
int ic_get_field(int table, int field, int repetition, void* destination);

// Reverses length bytes at address.
void ic_swap_bytes(void* address, size_t length);
// Converts one repetition of a field at address (see above); with padding,
// the bytes of an X field after its text are zeroed. A group converts every
// repetition of each of its members.
void ic_convert_field(int field, void* address, int padding);

// Every repetition of every field of the table's current record: to network
// order with padding, or to host order without. 0, or -1 for a bad table or
// no current record.
int ic_rec_to_net(int table);
int ic_rec_to_host(int table);
// The first repetition of each field of key `key` of the table, with padding.
// 0, or -1 for a bad table or key or no current record.
int ic_key_to_net(int table, int key);

// Sets every field of the table's current record to zero bytes, groups
// member by member. 0, or -1 for a bad table or no current record.
int iclear_rec(int table);
// Clears the record or group laid out by list at address; returns the bytes
// cleared.
size_t ic_clear_fields(const ic_list_entry* list, void* address);
// Clears one repetition of a group at address; returns the bytes cleared.
size_t ic_clear_group(int field, void* address);
