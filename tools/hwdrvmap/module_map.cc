/*
 * Builds a list of module names keyed by vendor and device id from one text file, then looks up
 * each device of a second file in it. read_line feeds both passes with lines of bounded length,
 * and next_word and parse_hex split and check their fields. Map lines that do not parse are
 * dropped silently, while such device lines are reported on err. The list must be filled before
 * print_device_modules runs, which only reads it.
 */
#include "tools/hwdrvmap/module_map.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/fd.h"

namespace zqhw {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next white-space separated word of *rest, or an empty view.
std::string_view next_word(std::string_view* rest) {
  size_t i = 0;
  while (i < rest->size() && is_space((*rest)[i])) ++i;
  size_t j = i;
  while (j < rest->size() && !is_space((*rest)[j])) ++j;
  std::string_view word = rest->substr(i, j - i);
  // Dropping the word from the caller's view lets repeated calls walk the fields. At the end of
  // the line the view is empty, so further calls return empty words, which parse_hex refuses.
  rest->remove_prefix(j);
  return word;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole word of hexadecimal digits, with or without "0x". With keep, the
// value must fit 32 bits and goes to *out; without, only the digits count.
bool parse_hex(std::string_view word, uint32_t* out, bool keep) {
  // A bare "0x" is too short to be stripped and then fails on the x.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
  if (word.empty()) return false;
  uint64_t v = 0;
  for (char c : word) {
    int d = hex_digit(c);
    if (d < 0) return false;
    if (keep) {
      v = v * 16 + static_cast<uint64_t>(d);
      // Checking after every digit keeps v far below the 64-bit limit however long the word is,
      // and still accepts extra leading zeros.
      if (v > UINT32_MAX) return false;
    }
  }
  if (keep) *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

ModuleMap new_module(std::string_view name, uint32_t vendor, uint32_t device) {
  ModuleMap m{};
  size_t n = std::min(name.size(), sizeof m.name - 1);
  memcpy(m.name, name.data(), n);
  m.name[n] = '\0';
  m.vendor = vendor;
  m.device = device;
  return m;
}

void ModuleList::print_modules(uint32_t vendor, uint32_t device, FILE* out) const {
  for (const ModuleMap& m : entries_) {
    if (m.vendor == vendor && m.device == device) {
      fputs(m.name, out);
      fputc('\n', out);
    }
  }
}

// *out is written only once all three fields have parsed.
bool parse_module_map_line(std::string_view line, ModuleMap* out) {
  std::string_view name = next_word(&line);
  if (name.empty()) return false;
  uint32_t vendor = 0;
  uint32_t device = 0;
  if (!parse_hex(next_word(&line), &vendor, true)) return false;
  if (!parse_hex(next_word(&line), &device, true)) return false;
  *out = new_module(name, vendor, device);
  return true;
}

bool read_line(FILE* in, std::string* line, size_t max) {
  line->clear();
  int c;
  // Tells a blank line, which returns true with empty text, from the end of the input. A last line
  // without a newline still counts.
  bool any = false;
  while ((c = getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Characters past max are still consumed, so the next call starts on a new line.
    if (line->size() < max) line->push_back(static_cast<char>(c));
  }
  return any;
}

void read_module_map(FILE* in, ModuleList* list) {
  std::string line;
  while (read_line(in, &line, kMaxLine)) {
    ModuleMap m;
    if (parse_module_map_line(line, &m)) list->add_module(m);
  }
}

bool read_module_map(const char* path, ModuleList* list) {
  FilePtr f(fopen(path, "re"));
  if (!f) return false;
  read_module_map(f.get(), list);
  return true;
}

bool parse_pci_device_line(std::string_view line, uint32_t* id) {
  uint32_t ignored = 0;
  // The first field must be hexadecimal but may be wider than 32 bits, as its value is not kept.
  if (!parse_hex(next_word(&line), &ignored, false)) return false;
  return parse_hex(next_word(&line), id, true);
}

void print_device_modules(FILE* devices, const ModuleList& list, FILE* out, FILE* err) {
  std::string line;
  while (read_line(devices, &line, kMaxDeviceLine)) {
    uint32_t id = 0;
    if (!parse_pci_device_line(line, &id)) {
      fputs("Failed to scan the pciid\n", err);
      continue;
    }
    // An id of 80861229 splits into vendor 8086 and device 1229.
    list.print_modules(id >> 16, id & 0xffff, out);
  }
}

}  // namespace zqhw
