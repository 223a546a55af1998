// The 12-character numeric field that holds an unsigned 64-bit count: octal
// digits (after optional blanks or tabs), or '#' followed by up to 11 digits
// of the base-64 alphabet "./0-9A-Za-z" (values 0 to 63), least significant
// first:
//   [0] '#'
//   [1..5] bits 0-5, 6-11, 12-17, 18-23, 24-29 of the low half
//   [6]    bits 30-31 of the low half | bits 0-3 of the high half << 2
//   [7..11] bits 4-9, 10-15, 16-21, 22-27, 28-31 of the high half
// Only the first 7 characters are written when the high half is 0.
// The field has no terminator of its own; decoders never read past its
// 12 characters, nor past a NUL.
#pragma once

#include <cstdint>

inline constexpr int kNumericFieldSize = 12;

// Writes count (its integer part, clamped as DoubleToHiLo) in the '#' form
// into field (at least 12 bytes; no terminator is added). Returns field.
char* EncodeNumericField(double count, char* field);
// Writes the count high * 2^32 + low in the '#' form: 7 characters when high
// is 0, else 12; no terminator. Returns field.
char* EncodeNumericFieldHiLo(uint32_t low, uint32_t high, char* field);
// The count in the field: the '#' form, or octal digits after blanks and
// tabs up to the first other character; 0 for a field of neither form or
// NULL.
uint64_t DecodeNumericField(const char* field);
// Decodes a '#' field into *out. 0, or -1 (out untouched) when the field
// does not begin with '#'.
int DecodeNumericFieldDouble(double* out, const char* field);
// Decodes a '#' field into the halves *low and *high: digits are read until
// the first character outside the alphabet (at most 11); a short field keeps
// what was read. 0, or -1 (outputs untouched) when the field does not begin
// with '#'.
int DecodeBase64Field(uint32_t* low, uint32_t* high, const char* field);
// The alphabet character of the low 6 bits of value.
char EncodeBase64Digit(int value);
// The value 0-63 of an alphabet character, -1 for any other character.
int DecodeBase64Digit(int c);
