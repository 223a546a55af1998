// UUID texts: md 0.90 words, md 1.x groups and the dashed form.
#include "mdconfig/uuid_text.h"

#include <cstdio>

namespace {

// Turns the 16 bytes of a UUID into text and back. The formatters print into one static buffer,
// sized for the longest form, the dashed one: 32 digits, four dashes and the terminator make 37.
// The parsers clear their target, then work through the text with ReadHex and stop at the first
// missing digit or separator, keeping the bytes stored so far.
char g_uuid_text[37];

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to max_digits hexadecimal digits at *text into *value; false when
// there is none. *text moves past the digits read.
bool ReadHex(const char** text, int max_digits, uint32_t* value) {
  uint32_t v = 0;
  int n = 0;
  while (n < max_digits) {
    // The terminating NUL is not a digit, so the scan cannot run past the end of the text.
    int d = HexDigit((*text)[n]);
    if (d < 0) break;
    v = v << 4 | static_cast<uint32_t>(d);
    ++n;
  }
  if (n == 0) return false;
  *text += n;
  *value = v;
  return true;
}

// Sixteen bytes of up to two digits each, with `sep` after each byte whose
// index is marked in `after`.
void ReadBytes(const char* text, Uuid* uuid, const bool (&after)[16], char sep) {
  uuid->fill(0);
  if (text == nullptr) return;
  for (int i = 0; i < 16; ++i) {
    uint32_t v = 0;
    // One digit is enough for a byte: "0a1" gives 0x0a, then 0x01, and the rest stays 0.
    if (!ReadHex(&text, 2, &v)) return;
    (*uuid)[i] = static_cast<uint8_t>(v);
    if (after[i]) {
      if (*text != sep) return;
      ++text;
    }
  }
}

// Byte 15 is unmarked, so no separator is expected after the last group.
constexpr bool kMd1Groups[16] = {false, false, false, true, false, false, false, true,
                                 false, false, false, true, false, false, false, false};
constexpr bool kGuidGroups[16] = {false, false, false, true, false, true, false, true,
                                  false, true, false, false, false, false, false, false};

}  // namespace

int UuidIsNull(const Uuid& uuid) {
  for (uint8_t b : uuid) {
    if (b != 0) return 0;
  }
  return 1;
}

const char* UuidToMd0Text(const Uuid& u) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) {
    // The first byte is the lowest: 01 02 03 04 prints as 04030201. The casts keep a byte of 0x80
    // or more from being shifted into the sign bit of an int.
    w[i] = static_cast<uint32_t>(u[4 * i]) | static_cast<uint32_t>(u[4 * i + 1]) << 8 |
           static_cast<uint32_t>(u[4 * i + 2]) << 16 | static_cast<uint32_t>(u[4 * i + 3]) << 24;
  }
  snprintf(g_uuid_text, sizeof g_uuid_text, "%8.8x:%8.8x:%8.8x:%8.8x", w[0], w[1], w[2], w[3]);
  return g_uuid_text;
}

const char* UuidToMd1Text(const Uuid& u) {
  snprintf(g_uuid_text, sizeof g_uuid_text,
           "%2.2x%2.2x%2.2x%2.2x:%2.2x%2.2x%2.2x%2.2x:%2.2x%2.2x%2.2x%2.2x:%2.2x%2.2x%2.2x%2.2x", u[0], u[1], u[2],
           u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return g_uuid_text;
}

const char* UuidToGuidText(const Uuid& u) {
  snprintf(g_uuid_text, sizeof g_uuid_text,
           "%2.2x%2.2x%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", u[0], u[1], u[2],
           u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return g_uuid_text;
}

void UuidFromMd0Text(const char* text, Uuid* uuid) {
  uuid->fill(0);
  if (text == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0;
    if (!ReadHex(&text, 8, &w)) return;
    // Undoes the packing of UuidToMd0Text. A short word counts as a number, so "1" stores 01 00 00
    // 00.
    for (int b = 0; b < 4; ++b) (*uuid)[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    if (i < 3) {
      if (*text != ':') return;
      ++text;
    }
  }
}

void UuidFromMd1Text(const char* text, Uuid* uuid) { ReadBytes(text, uuid, kMd1Groups, ':'); }

void UuidFromGuidText(const char* text, Uuid* uuid) { ReadBytes(text, uuid, kGuidGroups, '-'); }
