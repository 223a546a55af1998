// config.xml value forms and checks.
#include "mdconfig/xml_values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace mdxml {

const char* RefuseValue(std::string_view value, TextRule rule) {
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "a control character";
    if (rule == TextRule::kWord && c == ' ') return "a blank";
  }
  return nullptr;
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
  return text == nullptr ? 0 : static_cast<int32_t>(static_cast<uint32_t>(strtoll(text, nullptr, 10)));
}

int64_t ReadDec64(const char* text) { return text == nullptr ? 0 : strtoll(text, nullptr, 10); }

uint64_t ReadU64(const char* text) { return text == nullptr ? 0 : strtoull(text, nullptr, 10); }

}  // namespace mdxml
