// Whole-section reads: ini_section_to_ap, ini_section_values,
// ini_section_names, ini_section_exists, and the section reader the other
// helpers share.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_secrets.h"
#include "runtime/ini_syntax.h"
#include "runtime/logger.h"

using ini_syntax::LineKind;

namespace {

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The raw value text as ini_get_data returns it: trailing LFs, then trailing
// blanks, tabs, CR and LF off.
std::string_view TrimData(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  while (!text.empty() && (ini_syntax::IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A heap copy (caller frees); NULL when memory runs out.
char* HeapCopy(std::string_view text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Calls f(line, end) for every line of text, split at LF or at CR (CR LF
// counting as one line end); end holds the line's end characters.
template <typename F>
void ForEachLine(std::string_view text, F f) {
  size_t at = 0;
  while (at < text.size()) {
    size_t stop = text.find_first_of("\r\n", at);
    if (stop == std::string_view::npos) {
      f(text.substr(at), std::string_view());
      return;
    }
    size_t next = stop + 1;
    if (text[stop] == '\r' && next < text.size() && text[next] == '\n') ++next;
    f(text.substr(at, stop - at), text.substr(stop, next - stop));
    at = next;
  }
}

// The name of a list-section line ("name = value"), or false when the line is
// blank, a comment or has no '='.
bool ListLineName(std::string_view line, std::string_view* name, size_t* equals) {
  std::string_view rest = TrimLeft(line);
  if (rest.empty() || rest.front() == '#' || rest.front() == ';') return false;
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  *name = TrimRight(rest.substr(0, eq));
  *equals = static_cast<size_t>(rest.data() - line.data()) + eq;
  return true;
}

// The section text for the log, with the values of secret keys masked both
// as the ini readers read its lines (before: the file's text before it) and
// as the item list reads them.
std::string MaskedSection(std::string_view text, std::string_view before) {
  const std::string read = ini_secrets::MaskSecretValues(text, before);
  std::string out;
  ForEachLine(read, [&out](std::string_view line, std::string_view end) {
    std::string_view name;
    size_t eq;
    if (ListLineName(line, &name, &eq) && ini_secrets::IsSecretKeyName(name)) {
      out.append(line.substr(0, eq + 1));
      out += ini_secrets::kShown;
    } else {
      out.append(line);
    }
    out.append(end);
  });
  return out;
}

// Appends the item of one section line (a part of text) to *list; false
// when memory runs out. secrets: the secret values of text as the ini
// readers read it (ini_secrets::SecretValues); no byte of them is logged.
// flags (may be NULL) gets whether the item holds secret text.
bool AppendLineItem(std::string_view text, std::string_view line,
                    const std::vector<ini_secrets::Range>& secrets, APLIST* list, std::vector<bool>* flags) {
  std::string_view name;
  size_t eq;
  if (!ListLineName(line, &name, &eq)) return true;
  const size_t line_at = static_cast<size_t>(line.data() - text.data());
  const size_t name_at = static_cast<size_t>(name.data() - text.data());
  log_printf(1, "Item->name: %s\n",
             ini_secrets::ShownPart(text, name_at, name_at + name.size(), secrets).c_str());
  std::string_view value = TrimLeft(line.substr(eq + 1));
  std::string_view comment;
  bool has_comment = false;
  size_t semi = ini_helpers::ListValueComment(value);
  if (semi != std::string_view::npos) {
    comment = TrimLeft(value.substr(semi + 1));
    has_comment = true;
    value = value.substr(0, semi);
  }
  value = TrimRight(value);
  // The line holds a secret value as the ini readers read it, or the item
  // list reads it as a secret key's.
  const bool secret = ini_secrets::FirstTouching(secrets, line_at, line_at + line.size()) != nullptr ||
                      ini_secrets::IsSecretKeyName(name);
  log_printf(1, "Item->value: %s\n", secret ? ini_secrets::kShown : std::string(value).c_str());

  IniItem* item = static_cast<IniItem*>(calloc(1, sizeof(IniItem)));
  if (item == nullptr) return false;
  item->name = HeapCopy(name);
  item->value = HeapCopy(value);
  if (has_comment) item->comment = HeapCopy(comment);
  if (item->name == nullptr || item->value == nullptr || (has_comment && item->comment == nullptr) ||
      AppendAP(list, item) != 0) {
    IniItemFree(item);
    return false;
  }
  if (flags != nullptr) flags->push_back(secret);
  return true;
}

}  // namespace

namespace ini_helpers {

SectionRead ReadFirstSection(const char* section, const char* path, SectionBody* body) {
  if (section == nullptr || path == nullptr) {
    errno = EINVAL;
    return SectionRead::kUnreadable;
  }
  ini_syntax::IniFile file = ini_syntax::OpenForRead(path);
  if (!file) return SectionRead::kUnreadable;
  FILE* f = file.get();
  std::string text;
  for (std::string line; ini_syntax::ReadWholeLine(f, &line);) text += line;
  if (ferror(f)) return SectionRead::kUnreadable;
  return FirstSection(text, section, body) ? SectionRead::kFound : SectionRead::kMissing;
}

bool FirstSection(std::string_view text, const char* section, SectionBody* body) {
  size_t at = 0;
  for (;;) {
    const std::string_view line = ini_syntax::WholeLineAt(text, &at);
    if (line.empty()) return false;
    std::string_view name;
    if (ini_syntax::HeaderName(ini_syntax::LinePiece(line), &name) && ini_syntax::SameName(name, section))
      break;
  }
  body->before.assign(text.substr(0, at));
  body->lines.clear();
  body->begin = static_cast<long>(at);
  body->end = 0;
  for (;;) {
    const size_t start = at;
    const std::string_view line = ini_syntax::WholeLineAt(text, &at);
    if (line.empty()) return true;
    if (ini_syntax::Classify(ini_syntax::LinePiece(line)) == LineKind::kHeader) {
      body->end = static_cast<long>(start);
      return true;
    }
    body->lines.emplace_back(line);
  }
}

std::vector<RawKey> FirstRawKeys(const SectionBody& body) {
  std::string text;
  for (const std::string& line : body.lines) text += line;
  const std::vector<ini_secrets::Range> secrets = ini_secrets::SecretValues(text, body.before);
  std::vector<RawKey> keys;
  size_t line_at = 0;
  for (const std::string& line : body.lines) {
    const size_t at = line_at;
    line_at += line.size();
    // The key and its raw value as ini_get_data reads them: from the line's
    // first piece.
    const std::string_view piece = ini_syntax::LinePiece(line);
    if (ini_syntax::Classify(piece) != LineKind::kKey) continue;
    ini_syntax::KeyLine k = ini_syntax::SplitKeyLine(piece);
    bool seen = false;
    for (const RawKey& key : keys)
      if (ini_syntax::SameName(key.name, k.name)) seen = true;
    if (seen) continue;
    const size_t name_at = at + static_cast<size_t>(k.name.data() - piece.data());
    RawKey key{std::string(k.name), false, std::string(),
               ini_secrets::ShownPart(text, name_at, name_at + k.name.size(), secrets)};
    if (k.value_at != std::string_view::npos && k.value_at < piece.size()) {
      key.has_value = true;
      key.raw = std::string(TrimData(piece.substr(k.value_at)));
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

size_t ListValueComment(std::string_view value) {
  bool single = false;
  bool dbl = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool escaped = i > 0 && value[i - 1] == '\\';
    if (c == '\'' && !escaped && !dbl) {
      single = !single;
    } else if (c == '"' && !escaped && !single) {
      dbl = !dbl;
    } else if (c == ';' && !single && !dbl) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace ini_helpers

void IniItemFree(void* item) {
  IniItem* it = static_cast<IniItem*>(item);
  if (it == nullptr) return;
  free(it->name);
  free(it->value);
  free(it->comment);
  free(it);
}

APLIST ini_section_to_ap(const char* section, const char* path) {
  return ini_section_to_ap_secret(section, path, nullptr);
}

APLIST ini_section_to_ap_secret(const char* section, const char* path, std::vector<bool>* secret) {
  if (secret != nullptr) secret->clear();
  if (section == nullptr || path == nullptr) return nullptr;
  log_printf(1, "ini_section_to_ap-> Section[%s] File: %s\n", section, path);
  APLIST list = nullptr;
  try {
    ini_helpers::SectionBody body;
    ini_helpers::SectionRead read = ini_helpers::ReadFirstSection(section, path, &body);
    if (read == ini_helpers::SectionRead::kUnreadable) {
      log_printf(1, "Could not open %s\n", path);
      return nullptr;
    }
    log_printf(1, "Looking for Section[%s]\n", section);
    if (read == ini_helpers::SectionRead::kMissing) return nullptr;
    log_printf(1, "Begin of section: %d End: %d\n", static_cast<int>(body.begin), static_cast<int>(body.end));

    std::string text;
    for (const std::string& line : body.lines) text += line;
    list = CreateAP(5, IniItemFree);
    if (list == nullptr) return nullptr;
    log_printf(1, "Section: %s\n", MaskedSection(text, body.before).c_str());
    // A line of the item list is secret where a secret value of the ini
    // readers' lines reaches into it.
    const std::vector<ini_secrets::Range> secrets = ini_secrets::SecretValues(text, body.before);
    // Each line is read by its first piece, as every reader reads it: the
    // rest of a longer line is no item and no part of one.
    bool ok = true;
    size_t at = 0;
    for (const std::string& whole : body.lines) {
      const std::string_view piece = std::string_view(text).substr(at, ini_syntax::LinePiece(whole).size());
      at += whole.size();
      ForEachLine(piece, [&](std::string_view line, std::string_view) {
        if (ok) ok = AppendLineItem(text, line, secrets, &list, secret);
      });
    }
    if (!ok) throw std::bad_alloc();
    return list;
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_section_to_ap: out of memory reading section %s of %s\n", "ini_section_read",
               __LINE__, section, path);
    DestroyAP(list);
    if (secret != nullptr) secret->clear();
    return nullptr;
  }
}

int ini_section_values(const char* section, APLIST* out, const char* path) {
  if (out == nullptr) return -1;
  APLIST items = ini_section_to_ap(section, path);
  if (items == nullptr) return -1;
  int count = CountAP(items);
  APLIST values = CreateAP(count > 0 ? count : 1, free);
  if (values == nullptr) {
    DestroyAP(items);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    IniItem* item = static_cast<IniItem*>(items[i]);
    // The value changes hands: the item's copy goes into the new list.
    if (AppendAP(&values, item->value) != 0) {
      DestroyAP(values);
      DestroyAP(items);
      return -1;
    }
    item->value = nullptr;
  }
  DestroyAP(items);
  *out = values;
  return 0;
}

APLIST ini_section_names(const char* path) {
  APLIST names = CreateAP(5, free);
  if (names == nullptr || path == nullptr) return names;
  ini_syntax::IniFile file = ini_syntax::OpenForRead(path);
  if (!file) return names;
  for (;;) {
    std::string_view line = ini_syntax::ReadLine(file.get(), ini_syntax::kLineMax);
    if (line.empty()) return names;
    std::string_view name;
    const bool header = ini_syntax::HeaderName(line, &name);
    char* copy = header ? HeapCopy(name) : nullptr;
    if (ini_syntax::IsCut(line)) ini_syntax::SkipRest(file.get());
    if (!header) continue;
    if (copy == nullptr || AppendAP(&names, copy) != 0) {
      free(copy);
      DestroyAP(names);
      return nullptr;
    }
  }
}

int ini_section_exists(const char* section, const char* path) {
  if (section == nullptr || path == nullptr) return 0;
  char none[1];
  return ini_get_string(section, nullptr, nullptr, none, sizeof none, path) == 0 ? 1 : 0;
}
