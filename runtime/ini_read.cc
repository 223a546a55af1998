// Ini readers: ini_get_string, ini_get_int, ini_get_data and the list modes.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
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

// Parses the text of a value by the value syntax (ini_syntax::ValueScanner)
// into out, which holds cap characters and a NUL. f supplies continuation
// lines. The number of bytes read from f.
size_t ParseValue(std::string_view text, FILE* f, char* out, size_t cap) {
  char cont[ini_syntax::kContinuationPiece + 1];
  ini_syntax::ValueScanner scan(out, cap);
  size_t read = 0;
  for (auto end = scan.First(text); end == ini_syntax::ValueScanner::End::kContinue; end = scan.Next(text)) {
    text = ini_syntax::ReadPiece(f, cont, ini_syntax::kContinuationPiece);
    read += text.size();
  }
  out[scan.TrimmedLength()] = '\0';
  return read;
}

// The raw value text: trailing LFs, then trailing blanks, tabs, CR and LF off.
std::string_view TrimData(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  while (!text.empty() && (ini_syntax::IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Whether the bytes of the open file from begin up to end, which a reader
// took a value from, hold secret text (ini_secrets::TouchesSecret): the file
// is read again from its start, under the lock already held, through the
// end of the line that holds byte end - 1. True when it cannot be read
// again: a value that cannot be checked is logged masked.
bool ReadSecret(FILE* f, size_t begin, size_t end) {
  if (fseek(f, 0, SEEK_SET) != 0) return true;
  try {
    std::string text;
    text.resize(end);
    text.resize(fread(text.data(), 1, end, f));
    if (text.size() < end) return true;
    for (int c; (text.empty() || text.back() != '\n') && (c = getc_unlocked(f)) != EOF;)
      text.push_back(static_cast<char>(c));
    return ini_secrets::TouchesSecret(text, begin, end);
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// The readers. secret (may be NULL): whether the value given holds secret
// text; false for a default, a list or an unread value.
int IniRead(ReadMode mode, const char* section, const char* key, const char* def, char* out, int size,
            const char* path, bool* secret) {
  if (secret != nullptr) *secret = false;
  if (path == nullptr) return GiveDefault(def, out, size);
  ini_syntax::IniFile file = ini_syntax::OpenForRead(path);
  if (!file) return GiveDefault(def, out, size);
  FILE* f = file.get();
  size_t used = 0;    // bytes of out filled by a list
  size_t offset = 0;  // offset of the next piece in the file

  // A line is taken by its first piece; the rest of a longer one is read
  // past once the piece has been looked at.
  auto skip_rest = [f, &offset](std::string_view line) {
    if (ini_syntax::IsCut(line)) offset += ini_syntax::SkipRest(f);
  };

  // The section (or, without one, the list of all section names).
  for (;;) {
    std::string_view line = ini_syntax::ReadLine(f, ini_syntax::kLineMax);
    offset += line.size();
    if (line.empty()) return section == nullptr ? 0 : GiveDefault(def, out, size);
    std::string_view name;
    const bool found = ini_syntax::HeaderName(line, &name);
    if (found && section == nullptr) {
      if (!name.empty()) PackName(name, out, size, &used);
    }
    skip_rest(line);
    if (found && section != nullptr && ini_syntax::SameName(name, section)) break;
  }

  // Its key lines (or, without a key, the list of their names).
  for (;;) {
    std::string_view line = ini_syntax::ReadLine(f, ini_syntax::kLineMax);
    const size_t line_at = offset;
    offset += line.size();
    LineKind kind = line.empty() ? LineKind::kHeader : ini_syntax::Classify(line);
    if (kind == LineKind::kHeader) return key == nullptr ? 0 : GiveDefault(def, out, size);
    if (kind != LineKind::kKey) {
      skip_rest(line);
      continue;
    }
    ini_syntax::KeyLine k = ini_syntax::SplitKeyLine(line);
    if (key == nullptr) {
      // An empty name would end the list for a caller that scans to the first
      // empty name: leave it out.
      if (!k.name.empty()) PackName(k.name, out, size, &used);
      skip_rest(line);
      continue;
    }
    if (!ini_syntax::SameName(k.name, key)) {
      skip_rest(line);
      continue;
    }
    if (k.value_at == std::string_view::npos || k.value_at >= line.size())
      return GiveDefault(def, out, size);  // the line ends at its delimiter
    std::string_view value = line.substr(k.value_at);
    if (out == nullptr || size <= 0) return 0;
    // The bytes the value is taken from: the rest of the key line and, for
    // ini_get_string, the continuation pieces read after it.
    const size_t value_begin = line_at + k.value_at;
    size_t value_end = offset;
    if (mode == ReadMode::kString) {
      memset(out, 0, static_cast<size_t>(size));
      value_end += ParseValue(value, f, out, static_cast<size_t>(size) - 1);
    } else {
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
    }
    if (secret != nullptr) *secret = ReadSecret(f, value_begin, value_end);
    return 0;
  }
}

// ini_get_int's reading of a value: "%ld" of the text, clamped to 32 bits.
int IntRead(const char* section, const char* key, int def, const char* path, bool* secret) {
  if (secret != nullptr) *secret = false;
  if (section == nullptr || key == nullptr) return def;
  char buf[31];
  if (IniRead(ReadMode::kString, section, key, nullptr, buf, sizeof buf, path, secret) != 0) return def;
  long value = strtol(buf, nullptr, 10);
  // The value keeps the range of a 32-bit long.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

}  // namespace

int ini_get_string(const char* section, const char* key, const char* def, char* out, int size,
                   const char* path) {
  return IniRead(ReadMode::kString, section, key, def, out, size, path, nullptr);
}

int ini_get_data(const char* section, const char* key, const char* def, char* out, int size,
                 const char* path) {
  return IniRead(ReadMode::kData, section, key, def, out, size, path, nullptr);
}

int ini_get_int(const char* section, const char* key, int def, const char* path) {
  return IntRead(section, key, def, path, nullptr);
}

int ini_get_string_secret(const char* section, const char* key, const char* def, char* out, int size,
                          const char* path, bool* secret) {
  return IniRead(ReadMode::kString, section, key, def, out, size, path, secret);
}

int ini_get_data_secret(const char* section, const char* key, const char* def, char* out, int size,
                        const char* path, bool* secret) {
  return IniRead(ReadMode::kData, section, key, def, out, size, path, secret);
}

int ini_get_int_secret(const char* section, const char* key, int def, const char* path, bool* secret) {
  return IntRead(section, key, def, path, secret);
}
