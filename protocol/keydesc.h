// The catalog's key description record, as far as it travels in a control
// packet: field 109 carries it as text ("first,second,value,parts" and then
// "first,second,value" per part, all decimal): the builders write it from
// this record and the packet decoder turns it back into one.
//
// The record lives only in memory (it never crosses a wire or a file in this
// form), so its layout is free; the members that travel have fixed widths.
// The catalog client extends it with whatever else it keeps per key.
#pragma once

#include <cstdint>

// Room for key parts in one description.
constexpr int kKeyMaxParts = 17;

// One part of a key.
struct keypart {
  uint8_t First;
  uint8_t Second;
  uint16_t Value;
};
static_assert(sizeof(keypart) == 4);

struct keydesc {
  uint8_t First;
  uint8_t Second;
  // The decoder stores the received value in both; the builders send Value2.
  uint16_t Value1;
  uint16_t Value2;
  // As received. A description decoded from a packet may announce more parts
  // than kKeyMaxParts (its parts are then not read): clamp before indexing
  // Parts with it.
  uint16_t Part_count;
  keypart Parts[kKeyMaxParts];
};
static_assert(sizeof(keydesc) == 8 + 4 * kKeyMaxParts);
