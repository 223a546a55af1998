// Item lists ("ItemCount", "Item%d") and the section copies built on the
// single-value writers: ini_get_items, AplistToItemArray, ini_copy_section,
// ini_rename_section.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_syntax.h"
#include "runtime/logger.h"

namespace {

constexpr int kItemValueSize = 16384;  // ini_get_string reads at most 16383 characters

// The number i of a key named "Item%d" (any case), or -1.
int ItemIndex(std::string_view name) {
  static constexpr std::string_view kItem = "Item";
  if (name.size() <= kItem.size() || !ini_syntax::SameName(name.substr(0, kItem.size()), kItem)) return -1;
  std::string_view digits = name.substr(kItem.size());
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  long long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n > INT_MAX ? -1 : static_cast<int>(n);
}

// A heap copy (caller frees); NULL when memory runs out.
char* HeapCopy(const char* text) {
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

APLIST ini_get_items(const char* section, const char* path) {
  if (section == nullptr || path == nullptr) return nullptr;
  int count = ini_get_int(section, "ItemCount", 0, path);
  if (count <= 0) return nullptr;
  try {
    // Only the item keys present in the section can give a value, so a large
    // "ItemCount" costs no more than the section itself.
    ini_helpers::SectionBody body;
    if (ini_helpers::ReadFirstSection(section, path, &body) != ini_helpers::SectionRead::kFound)
      return CreateAP(10, free);
    std::set<int> present;
    for (const ini_helpers::RawKey& key : ini_helpers::FirstRawKeys(body)) {
      int i = ItemIndex(key.name);
      if (i >= 0 && i < count) present.insert(i);
    }
    APLIST list = CreateAP(10, free);
    if (list == nullptr) return nullptr;
    std::vector<char> value(kItemValueSize);
    for (int i : present) {
      std::string key = "Item" + std::to_string(i);
      if (ini_get_string(section, key.c_str(), "", value.data(), kItemValueSize, path) != 0 || value[0] == '\0')
        continue;
      char* copy = HeapCopy(value.data());
      if (copy == nullptr || AppendAP(&list, copy) != 0) {
        free(copy);
        DestroyAP(list);
        return nullptr;
      }
    }
    return list;
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_get_items: out of memory reading section %s of %s\n", "ini_item_lists", __LINE__,
               section, path);
    return nullptr;
  }
}

int AplistToItemArray(APLIST list, const char* section, const char* path) {
  if (list == nullptr || section == nullptr || path == nullptr) return -1;
  try {
    const int count = CountAP(list);
    const std::string item_count = std::to_string(count);
    // Every key is known to be writable before the file is opened (which
    // creates it when missing): a refused item leaves the file as it was.
    if (ini_helpers::PutRefused(section, "ItemCount", item_count.c_str(), path)) return -1;
    std::vector<std::string> keys;
    std::vector<std::string> values(static_cast<size_t>(count));
    bool refused = false;
    for (int i = 0; i < count; ++i) {
      keys.push_back("Item" + std::to_string(i));
      if (!ini_helpers::IniValueText(static_cast<const char*>(list[i]), &values[i]) ||
          ini_helpers::PutRefused(section, keys[i].c_str(), values[i].c_str(), path)) {
        log_printf(0, "AplistToItemArray: Failed to write string to profile \"%s\"\n", path);
        refused = true;
      }
    }
    if (refused) return -1;
    // The section goes and the list is written in one rewrite, or not at
    // all.
    return ini_helpers::RewriteFile(
        "AplistToItemArray", path, true, true, [&](const std::vector<std::string>& lines, std::string* out) {
          ini_helpers::DropSection(lines, section, out);
          if (ini_helpers::PutStringInText(section, "ItemCount", item_count.c_str(), path, nullptr, out) != 0)
            return false;
          for (int i = 0; i < count; ++i) {
            if (ini_helpers::PutStringInText(section, keys[i].c_str(), values[i].c_str(), path, nullptr,
                                             out) != 0) {
              log_printf(0, "AplistToItemArray: Failed to write string to profile \"%s\"\n", path);
              return false;
            }
          }
          return true;
        });
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: AplistToItemArray: out of memory writing section %s of %s\n", "ini_item_lists",
               __LINE__, section, path);
    return -1;
  }
}

int ini_copy_section(const char* source, const char* dest, const char* path) {
  if (source == nullptr || dest == nullptr || path == nullptr) return -1;
  try {
    // Every key is written into the file's text first; the file is written
    // once, and not at all when a key is refused.
    return ini_helpers::RewriteFile(
        "ini_copy_section", path, false, false, [&](const std::vector<std::string>& lines, std::string* out) {
          for (const std::string& line : lines) *out += line;
          ini_helpers::SectionBody body;
          if (!ini_helpers::FirstSection(*out, source, &body)) return false;
          bool written = true;
          for (const ini_helpers::RawKey& key : ini_helpers::FirstRawKeys(body)) {
            if (!key.has_value) continue;  // the readers find no value there
            // Each refused key is logged; the file is left alone.
            if (ini_helpers::PutStringInText(dest, key.name.c_str(), key.raw.c_str(), path, key.shown.c_str(),
                                             out) != 0)
              written = false;
          }
          return written;
        });
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_copy_section: out of memory copying section %s of %s\n", "ini_item_lists",
               __LINE__, source, path);
    return -1;
  }
}

int ini_rename_section(const char* old_name, const char* new_name, const char* path) {
  if (old_name == nullptr || new_name == nullptr || path == nullptr) return -1;
  if (strcmp(old_name, new_name) == 0) return 0;
  try {
    if (const char* why = ini_syntax::SectionRefusal(new_name)) {
      log_printf(0, "%s:%d: ini_rename_section: refused section name %s for %s: %s\n", "ini_item_lists",
                 __LINE__, ini_syntax::Printable(new_name).c_str(), path, why);
      return -1;
    }
    // The old section goes and the new one is written in one rewrite, or
    // not at all.
    return ini_helpers::RewriteFile(
        "ini_rename_section", path, false, false,
        [&](const std::vector<std::string>& lines, std::string* out) {
          std::string text;
          for (const std::string& line : lines) text += line;
          ini_helpers::SectionBody body;
          if (!ini_helpers::FirstSection(text, old_name, &body)) return false;
          std::vector<ini_helpers::RawKey> keys = ini_helpers::FirstRawKeys(body);
          for (const ini_helpers::RawKey& key : keys) {
            if (!key.has_value) continue;
            if (const char* why = ini_syntax::KeyLineRefusal(key.name, key.raw)) {
              log_printf(
                  0,
                  "%s:%d: ini_rename_section: the value of key %s of section %s in %s cannot be written "
                  "back: %s\n",
                  "ini_item_lists", __LINE__, ini_syntax::Printable(key.shown).c_str(), old_name, path, why);
              return false;
            }
          }
          ini_helpers::DropSection(lines, old_name, out);
          bool written = false;
          for (const ini_helpers::RawKey& key : keys) {
            if (!key.has_value) continue;
            if (ini_helpers::PutStringInText(new_name, key.name.c_str(), key.raw.c_str(), path,
                                             key.shown.c_str(), out) != 0)
              return false;
            written = true;
          }
          if (!written && !ini_helpers::FirstSection(*out, new_name, &body)) {
            // A section without keys keeps its place in the file as an empty
            // one.
            if (const char* why = ini_syntax::LineEndRefusal(*out)) {
              log_printf(0, "%s:%d: ini_rename_section: refused section %s for %s: %s\n", "ini_item_lists",
                         __LINE__, ini_syntax::Printable(new_name).c_str(), path, why);
              return false;
            }
            if (!out->empty() && out->back() != '\n') *out += '\n';
            *out += "\n[";
            *out += new_name;
            *out += "]\n";
          }
          return true;
        });
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_rename_section: out of memory renaming section %s of %s\n", "ini_item_lists",
               __LINE__, old_name, path);
    return -1;
  }
}
