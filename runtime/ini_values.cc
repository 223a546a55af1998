// Ini values: yes/no flags, quoted values, booleans, configured sleeps and
// ReplaceCharN.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_secrets.h"
#include "runtime/ini_syntax.h"
#include "runtime/logger.h"

namespace {

// A heap copy of text (caller frees); NULL when memory runs out.
char* HeapCopy(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The quoted form of QuoteIniValue; false when the reader cannot give the
// text back. The reader decides whether a character is escaped by the raw
// character before it, so every character after a backslash is escaped, and
// inside a run of backslashes only the first is dropped.
bool Quote(std::string_view text, std::string* out) {
  out->assign(1, '"');
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') return false;
    if (c == '\\') {
      size_t next = text.find_first_not_of('\\', i);
      if (next == std::string_view::npos) {
        // Close the quotes before the run: a closing quote after a backslash
        // would be read as a quote. The blank after the run is escaped by it
        // and trimmed as trailing white space, and keeps the last backslash
        // away from the line end (which would continue the value).
        *out += '"';
        out->append(text.size() - i + 1, '\\');
        *out += ' ';
        return true;
      }
      char after = text[next];
      // An escaped n or t always reads as a newline or a tab.
      if (after == 'n' || after == 't' || after == '\r' || after == '\n') return false;
      out->append(next - i + 1, '\\');
      *out += after;  // escaped by the run: kept as it is
      i = next + 1;
      continue;
    }
    if (c == '"' || c == '#' || c == ';' || c == '\'') *out += '\\';
    *out += c;
    ++i;
  }
  *out += '"';
  return true;
}

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// True when ini_get_string reads the text back as it stands.
bool ReadsBackAsIs(std::string_view text) {
  if (text.empty() || IsSpace(text.front()) || IsSpace(text.back())) return false;
  return text.find_first_of(";#\"'\\\r\n") == std::string_view::npos;
}

// True when text begins with word, compared without regard to ASCII case.
bool BeginsWith(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && ini_syntax::SameName(text.substr(0, word.size()), word);
}

}  // namespace

namespace ini_helpers {

bool IniValueText(const char* text, std::string* out) {
  if (text == nullptr) return false;
  try {
    if (ReadsBackAsIs(text)) {
      out->assign(text);
      return true;
    }
    return Quote(text, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace ini_helpers

int ini_put_yesno(const char* section, const char* key, unsigned char flag, const char* path) {
  return ini_put_string(section, key, flag == 1 ? "Yes" : "No", path);
}

char* QuoteIniValue(const char* text) {
  if (text == nullptr) return nullptr;
  try {
    std::string quoted;
    if (!Quote(text, &quoted)) return nullptr;
    return HeapCopy(quoted);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int ini_put_quoted(const char* section, const char* key, const char* value, const char* path) {
  char* quoted = QuoteIniValue(value);
  if (quoted == nullptr) {
    log_printf(0, "%s:%d: ini_put_quoted: cannot quote the value of key %s of section %s for %s\n",
               "ini_values", __LINE__,
               key != nullptr ? ini_syntax::Printable(ini_secrets::LoggableKey(key)).c_str() : "(null)",
               section != nullptr ? ini_syntax::Printable(section).c_str() : "(null)",
               path != nullptr ? path : "(null)");
    return -1;
  }
  int result = ini_put_string(section, key, quoted, path);
  free(quoted);
  return result;
}

int ini_put_exact(const char* section, const char* key, const char* value, const char* path) {
  if (value != nullptr && (value[0] == '\0' || ReadsBackAsIs(value)))
    return ini_put_string(section, key, value, path);
  return ini_put_quoted(section, key, value, path);
}

int ini_get_bool(const char* section, const char* key, unsigned char def, unsigned char* out,
                 const char* path) {
  char value[9];
  if (section == nullptr || key == nullptr ||
      ini_get_string(section, key, nullptr, value, sizeof value, path) != 0 || value[0] == '\0') {
    if (out != nullptr) *out = def;
    return -1;
  }
  if (out == nullptr) return 0;
  std::string_view v(value);
  if (BeginsWith(v, "true") || BeginsWith(v, "yes") || BeginsWith(v, "on") || BeginsWith(v, "y") || v[0] == '1')
    *out = 1;
  else if (BeginsWith(v, "false") || BeginsWith(v, "no") || BeginsWith(v, "off") || BeginsWith(v, "n") ||
           v[0] == '0')
    *out = 0;
  else
    *out = def;
  return 0;
}

void ini_sleep(const char* section, const char* key, int def, const char* path) {
  if (section == nullptr || key == nullptr || path == nullptr) return;
  int seconds = ini_get_int(section, key, def, path);
  if (seconds > 0) {
    struct timespec left = {seconds, 0};
    struct timespec rest;
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
  }
  errno = 0;
}

int ReplaceCharN(char* buffer, int c, int replacement, int length) {
  if (buffer == nullptr) return 0;
  int last = 0;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] == static_cast<char>(c)) {
      buffer[i] = static_cast<char>(replacement);
      last = i;
    }
  }
  return last;
}
