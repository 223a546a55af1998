// Ini readers: ini_get_string, ini_get_int, ini_get_data and the list modes.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/ini.h"
#include "runtime/ini_syntax.h"
#include "runtime/logger.h"

using ini_syntax::LineKind;

namespace {

enum class ReadMode { kString, kData };

// Copies def, cut to size - 1, into out when both are given. Returns -1.
int GiveDefault(const char* def, char* out, int size) {
  if (def != nullptr && out != nullptr && size > 0) {
    size_t n = strnlen(def, static_cast<size_t>(size) - 1);
    memmove(out, def, n);
    out[n] = '\0';
  }
  return -1;
}

// Appends name and a NUL to the list in out when it fits in the room left.
// A name holding a NUL byte would break the list (and no caller can ask for
// it by name): it is left out.
void PackName(std::string_view name, char* out, int size, size_t* used) {
  if (out == nullptr || size <= 0 || name.find('\0') != std::string_view::npos) return;
  if (*used + name.size() + 1 > static_cast<size_t>(size)) return;
  memcpy(out + *used, name.data(), name.size());
  *used += name.size();
  out[(*used)++] = '\0';
}

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Parses the text of a value by the value syntax into out, which holds cap
// characters and a NUL. f supplies continuation lines.
void ParseValue(std::string_view text, FILE* f, char* out, size_t cap) {
  char cont[ini_syntax::kContinuationPiece + 1];
  size_t n = 0;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool quote_open = false;  // opened and not yet closed
  bool quote_closed = false;
  size_t closed_at = 0;  // output length where the closing quote stood
  if (i < text.size() && text[i] == '"') {
    quote_open = true;
    ++i;
  }
  bool literal = false;
  char prev = '\0';  // the text's character before the current one
  while (n < cap && i < text.size()) {
    char c = text[i++];
    bool escaped = prev == '\\';
    prev = c;
    if (escaped) {
      if (c == '\n' || c == '\r') {
        if (literal) continue;  // line ends are dropped in literal mode
        // A backslash at the end of the line: go on with the next line.
        text = ini_syntax::ReadPiece(f, cont, ini_syntax::kContinuationPiece);
        i = 0;
        prev = '\0';
        continue;
      }
      if (!literal) {
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
      }
      out[n++] = c;
      continue;
    }
    switch (c) {
      case '\\':
        if (literal) out[n++] = c;  // otherwise dropped
        break;
      case '\'':
        literal = !literal;
        out[n++] = c;
        break;
      case '"':
        if (quote_open) {
          quote_open = false;
          quote_closed = true;
          closed_at = n;
        } else {
          out[n++] = c;
        }
        break;
      case ';':
      case '#':
        if (!quote_open) {
          i = text.size();  // the rest of the line is a comment
          break;
        }
        out[n++] = c;
        break;
      case '\n':
      case '\r':
        if (!literal) out[n++] = c;
        break;
      default:
        out[n++] = c;
    }
  }
  size_t floor = quote_closed ? closed_at : 0;
  while (n > floor && IsSpace(out[n - 1])) --n;
  out[n] = '\0';
}

// The raw value text: trailing LFs, then trailing blanks, tabs, CR and LF off.
std::string_view TrimData(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  while (!text.empty() && (ini_syntax::IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

int IniRead(ReadMode mode, const char* section, const char* key, const char* def, char* out, int size,
            const char* path) {
  if (path == nullptr) return GiveDefault(def, out, size);
  ini_syntax::IniFile file = ini_syntax::OpenForRead(path);
  if (!file) return GiveDefault(def, out, size);
  FILE* f = file.get();
  size_t piece = mode == ReadMode::kString ? ini_syntax::kGetStringPiece : ini_syntax::kPiece;
  size_t used = 0;  // bytes of out filled by a list

  // The section (or, without one, the list of all section names).
  for (;;) {
    std::string_view line = ini_syntax::ReadLine(f, piece);
    if (line.empty()) return section == nullptr ? 0 : GiveDefault(def, out, size);
    std::string_view name;
    if (!ini_syntax::HeaderName(line, &name)) continue;
    if (section == nullptr) {
      if (!name.empty()) PackName(name, out, size, &used);
    } else if (ini_syntax::SameName(name, section)) {
      break;
    }
  }

  // Its key lines (or, without a key, the list of their names).
  for (;;) {
    std::string_view line = ini_syntax::ReadLine(f, piece);
    LineKind kind = line.empty() ? LineKind::kHeader : ini_syntax::Classify(line);
    if (kind == LineKind::kHeader) return key == nullptr ? 0 : GiveDefault(def, out, size);
    if (kind != LineKind::kKey) continue;
    ini_syntax::KeyLine k = ini_syntax::SplitKeyLine(line);
    if (key == nullptr) {
      // An empty name would end the list for a caller that scans to the first
      // empty name: leave it out.
      if (!k.name.empty()) PackName(k.name, out, size, &used);
      continue;
    }
    if (!ini_syntax::SameName(k.name, key)) continue;
    if (k.value_at == std::string_view::npos || k.value_at >= line.size())
      return GiveDefault(def, out, size);  // the line ends at its delimiter
    std::string_view value = line.substr(k.value_at);
    if (out == nullptr || size <= 0) return 0;
    if (mode == ReadMode::kString) {
      memset(out, 0, static_cast<size_t>(size));
      ParseValue(value, f, out, static_cast<size_t>(size) - 1);
      return 0;
    }
    value = TrimData(value);
    if (value.size() >= static_cast<size_t>(size)) {
      log_printf(2,
                 "%s:%d: ini_get_data: Not enough room to hold the returned value (src_len = %d, "
                 "dest_len = %d)\n",
                 "ini", __LINE__, static_cast<int>(value.size() + 1), size);
      return GiveDefault(def, out, size);
    }
    memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return 0;
  }
}

}  // namespace

int ini_get_string(const char* section, const char* key, const char* def, char* out, int size,
                   const char* path) {
  return IniRead(ReadMode::kString, section, key, def, out, size, path);
}

int ini_get_data(const char* section, const char* key, const char* def, char* out, int size,
                 const char* path) {
  return IniRead(ReadMode::kData, section, key, def, out, size, path);
}

int ini_get_int(const char* section, const char* key, int def, const char* path) {
  if (section == nullptr || key == nullptr) return def;
  char buf[31];
  if (ini_get_string(section, key, nullptr, buf, sizeof buf, path) != 0) return def;
  long value = strtol(buf, nullptr, 10);
  // The value keeps the range of a 32-bit long.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}
