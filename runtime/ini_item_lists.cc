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
  // A missing file is no failure here: the writes below create it.
  ini_helpers::DeleteSection("AplistToItemArray", section, path, false);
  int count = CountAP(list);
  int result = ini_put_int(section, "ItemCount", count, path) == 0 ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    std::string key = "Item" + std::to_string(i);
    std::string value;
    if (!ini_helpers::IniValueText(static_cast<const char*>(list[i]), &value) ||
        ini_put_string(section, key.c_str(), value.c_str(), path) != 0) {
      log_printf(0, "AplistToItemArray: Failed to write string to profile \"%s\"\n", path);
      result = -1;
    }
  }
  return result;
}

int ini_copy_section(const char* source, const char* dest, const char* path) {
  if (source == nullptr || dest == nullptr || path == nullptr) return -1;
  try {
    ini_helpers::SectionBody body;
    if (ini_helpers::ReadFirstSection(source, path, &body) != ini_helpers::SectionRead::kFound) return -1;
    int result = 0;
    for (const ini_helpers::RawKey& key : ini_helpers::FirstRawKeys(body)) {
      if (!key.has_value) continue;  // the readers find no value there
      if (ini_helpers::PutStringShown(dest, key.name.c_str(), key.raw.c_str(), path, key.shown.c_str()) != 0)
        result = -1;
    }
    return result;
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
    ini_helpers::SectionBody body;
    if (ini_helpers::ReadFirstSection(old_name, path, &body) != ini_helpers::SectionRead::kFound) return -1;
    std::vector<ini_helpers::RawKey> keys = ini_helpers::FirstRawKeys(body);
    // Every value must be writable before the old section goes.
    for (const ini_helpers::RawKey& key : keys) {
      if (!key.has_value) continue;
      if (const char* why = ini_syntax::KeyLineRefusal(key.name, key.raw)) {
        log_printf(
            0,
            "%s:%d: ini_rename_section: the value of key %s of section %s in %s cannot be written back: %s\n",
            "ini_item_lists", __LINE__, ini_syntax::Printable(key.shown).c_str(), old_name, path, why);
        return -1;
      }
    }
    if (ini_delete_section(old_name, path) != 0) return -1;
    int result = 0;
    bool written = false;
    for (const ini_helpers::RawKey& key : keys) {
      if (!key.has_value) continue;
      if (ini_helpers::PutStringShown(new_name, key.name.c_str(), key.raw.c_str(), path, key.shown.c_str()) !=
          0)
        result = -1;
      else
        written = true;
    }
    if (!written && !ini_section_exists(new_name, path)) {
      // A section without keys keeps its place in the file as an empty one.
      std::string header = std::string("[") + new_name + "]\n";
      result = ini_helpers::RewriteFile("ini_rename_section", path, false, true,
                                        [&header](const std::vector<std::string>& lines, std::string* out) {
                                          for (const std::string& line : lines) *out += line;
                                          if (!out->empty() && out->back() != '\n') *out += '\n';
                                          *out += '\n';
                                          *out += header;
                                          return true;
                                        });
    }
    return result;
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_rename_section: out of memory renaming section %s of %s\n", "ini_item_lists",
               __LINE__, old_name, path);
    return -1;
  }
}
