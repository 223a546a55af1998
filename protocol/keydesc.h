// The catalog's key description record (the table descriptor): what the
// catalog client hands to the server when it opens a table. The tables keep
// one per table in ic_init (protocol/catalog_tables.h).
//
// In memory it is 352 bytes: a 12-byte header (0x6930, 0, the bytes 7 and
// 0xC0, the record length twice, the number of keys) and room for 17 keys of
// 20 bytes (flag byte: 0 unique, 128 duplicates; key length in bytes; 2 zero
// bytes; key offset in the record; 14 zero bytes). All numbers are in host
// order: the record itself never crosses a wire or a file.
//
// Field 109 of a control packet carries it as text: "first,second,value,parts"
// (First, Second, Value2, Part_count) and then "first,second,value" per part
// (First, Second, Value), all decimal; the packet decoder turns that text back
// into a zeroed record with Value1 = Value2 and without the magic number.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for key parts in one description.
constexpr int kKeyMaxParts = 17;

// One part of a key: its flag, length and offset.
struct keypart {
  uint8_t First = 0;   // flag: 0 unique values, 128 repeated values
  uint8_t Second = 0;  // key length in bytes
  uint16_t Reserved = 0;
  uint16_t Value = 0;  // key offset in the record
  uint8_t Filler[14] = {};

  constexpr keypart() = default;
  constexpr keypart(uint8_t first, uint8_t second, uint16_t value)
      : First(first), Second(second), Value(value) {}
};
static_assert(sizeof(keypart) == 20);
static_assert(offsetof(keypart, Value) == 4);

struct keydesc {
  uint16_t Magic;     // 0x6930 in a descriptor built by the catalog
  uint16_t Reserved;  // 0
  uint8_t First;      // 7
  uint8_t Second;     // 0xC0
  // Record length. The decoder stores the received value in both; the
  // builders send Value2.
  uint16_t Value1;
  uint16_t Value2;
  // Number of keys. As received in a decoded description, which may announce
  // more parts than kKeyMaxParts (its parts are then not read): clamp before
  // indexing Parts with it.
  uint16_t Part_count;
  keypart Parts[kKeyMaxParts];
};
static_assert(sizeof(keydesc) == 352);
static_assert(offsetof(keydesc, First) == 4);
static_assert(offsetof(keydesc, Value1) == 6);
static_assert(offsetof(keydesc, Value2) == 8);
static_assert(offsetof(keydesc, Part_count) == 10);
static_assert(offsetof(keydesc, Parts) == 12);
