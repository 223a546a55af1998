// Value forms and checks of config.xml shared by its reader and writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mdxml {

// What a text value may hold. Every text: UTF-8 (XML carries nothing else)
// without a control character (a byte below 0x20, or 0x7f). A word (device and partition paths, md array
// texts): no blank either, so it stays one field of an mdadm.conf line.
enum class TextRule { kText, kWord };

// Why the value breaks the rule ("a control character", "a blank", "bytes
// that are not UTF-8"), or NULL when it keeps it.
const char* RefuseValue(std::string_view value, TextRule rule);
// At most max bytes of a UTF-8 text, cut before a character that does not
// fit whole.
std::string CutUtf8(const std::string& text, size_t max);

// Value forms, written as the original format did and read leniently the
// way a scanf conversion would (leading blanks and a sign allowed, reading
// stops at the first character that does not fit; nothing read gives 0).
std::string Hex32(uint32_t v);   // "%x"
std::string Dec32(int32_t v);    // "%d"
std::string Dec64(int64_t v);    // "%lld"
std::string U64(uint64_t v);     // "%llu"
uint32_t ReadHex32(const char* text);
int32_t ReadDec32(const char* text);
int64_t ReadDec64(const char* text);
uint64_t ReadU64(const char* text);

}  // namespace mdxml
