// config.xml value forms and checks.
#include "mdconfig/xml_values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace mdxml {

namespace {

// True when the bytes are well-formed UTF-8 (shortest forms, no surrogates,
// at most U+10FFFF).
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // The lead byte gives n, the number of continuation bytes to follow, and the top bits of the
    // code point. A stray continuation byte (0x80 to 0xbf) or a lead of 0xf8 and above matches no
    // case and is refused.
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence runs past the end
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
      cp = cp << 6 | (cc & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by n and holds the smallest code point that needs that length. The bytes c0
    // 80 decode to 0, below kMin[1] = 0x80, and are refused as an overlong form.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

const char* RefuseValue(std::string_view value, TextRule rule) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "a control character";
    if (rule == TextRule::kWord && c == ' ') return "a blank";
  }
  if (!IsUtf8(value)) return "bytes that are not UTF-8";
  return nullptr;
}

std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte to be dropped. While it is a continuation byte the cut would split a
  // character, so n moves back to that character's lead byte. With the bytes 61 c3 a9 and max 2, n
  // goes from 2 to 1 and "a" is left.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n);
}

std::string Hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

std::string Dec32(int32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

std::string Dec64(int64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%" PRId64, v);
  return buf;
}

std::string U64(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%" PRIu64, v);
  return buf;
}

// Numbers wider than the field keep their low bits, as the 32-bit
// conversions did.
uint32_t ReadHex32(const char* text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(strtoull(text, nullptr, 16));
}

int32_t ReadDec32(const char* text) {
  // Going through uint32_t keeps the low 32 bits: "4294967295" reads as -1. Text beyond the 64-bit
  // range is first clamped by strtoll.
  return text == nullptr ? 0 : static_cast<int32_t>(static_cast<uint32_t>(strtoll(text, nullptr, 10)));
}

int64_t ReadDec64(const char* text) { return text == nullptr ? 0 : strtoll(text, nullptr, 10); }

uint64_t ReadU64(const char* text) { return text == nullptr ? 0 : strtoull(text, nullptr, 10); }

}  // namespace mdxml
