// The 12-character numeric field: '#' base-64 form and octal form.
#include "console/term/numfield.h"

#include "console/term/sizetext.h"

namespace {

// Converts 64-bit counts to and from a fixed 12-character field. Both encoders end in
// EncodeNumericFieldHiLo, which joins the halves and writes one character per 6 bits, lowest
// first; the '#' decoders share DecodeBase64Field, which reverses this. Octal is only read here,
// by DecodeNumericField. A character's index in kDigits is its value, so DecodeBase64Digit has to
// follow the same order.
const char kDigits[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Bit positions of the digits 1..11 in the 64-bit count.
constexpr int kDigitShift[11] = {0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60};

}  // namespace

char EncodeBase64Digit(int value) { return kDigits[value & 63]; }

int DecodeBase64Digit(int c) {
  if (c == '.') return 0;
  if (c == '/') return 1;
  // The offsets follow from kDigits: two punctuation marks come before '0', 12 characters before
  // 'A' and 38 before 'a', so 'z' gives 25 + 38 = 63.
  if (c >= '0' && c <= '9') return c - '0' + 2;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 12;
  if (c >= 'a' && c <= 'z') return c - 'a' + 38;
  return -1;
}

char* EncodeNumericFieldHiLo(uint32_t low, uint32_t high, char* field) {
  uint64_t count = (static_cast<uint64_t>(high) << 32) | low;
  // Six digits carry 36 bits, enough for the low half alone. The remaining characters then keep
  // what the caller left there, and a decoder reads on into them if they belong to the alphabet.
  int digits = high == 0 ? 6 : 11;
  field[0] = '#';
  // EncodeBase64Digit masks off the bits above the digit. A count of 100 is 1 * 64 + 36 and
  // becomes "#Y/....".
  for (int i = 0; i < digits; ++i) field[1 + i] = EncodeBase64Digit(static_cast<int>(count >> kDigitShift[i]));
  return field;
}

char* EncodeNumericField(double count, char* field) {
  uint32_t low = 0;
  uint32_t high = 0;
  DoubleToHiLo(count, &low, &high);
  return EncodeNumericFieldHiLo(low, high, field);
}

int DecodeBase64Field(uint32_t* low, uint32_t* high, const char* field) {
  if (field == nullptr || field[0] != '#') return -1;
  uint64_t count = 0;
  for (int i = 0; i < kNumericFieldSize - 1; ++i) {
    int v = DecodeBase64Digit(static_cast<unsigned char>(field[1 + i]));
    if (v < 0) break;  // also stops at a NUL
    // The eleventh digit lands at bit 60, so only its low four bits fit.
    count |= static_cast<uint64_t>(v) << kDigitShift[i];
  }
  if (low) *low = static_cast<uint32_t>(count);
  if (high) *high = static_cast<uint32_t>(count >> 32);
  return 0;
}

int DecodeNumericFieldDouble(double* out, const char* field) {
  uint32_t low = 0;
  uint32_t high = 0;
  if (DecodeBase64Field(&low, &high, field) != 0) return -1;
  if (out) *out = HiLoToDouble(low, high);
  return 0;
}

uint64_t DecodeNumericField(const char* field) {
  if (field == nullptr) return 0;
  if (field[0] == '#') {
    uint32_t low = 0;
    uint32_t high = 0;
    DecodeBase64Field(&low, &high, field);
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  // Leading blanks use up part of the 12 characters. At most 12 octal digits, or 36 bits, follow,
  // so value can't overflow.
  int i = 0;
  while (i < kNumericFieldSize && (field[i] == ' ' || field[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < kNumericFieldSize && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}
