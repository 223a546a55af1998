// Field picking: the field lists of the "field" and "field_excl" stages.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/filter.h"
#include "runtime/memory.h"

// Cuts a text at delimiter characters and joins the chosen fields again. A pick first settles the
// working delimiters, then reads the field list, whose "del=" items may replace them, and only
// then splits the text, so this order must hold. The field list and the working delimiters are
// shared globals that the next pick overwrites.
const char* g_pick_delimiter = "|,";
// Only the pointer is kept, so the set must stay valid until the next PickFields call has copied
// it.
const char* t_delimiter = nullptr;

namespace {

constexpr int kMaxFields = 256;
constexpr size_t kMaxDelimiters = 20;
constexpr size_t kMaxResult = 1023;

// Keeps list order and duplicates, so "2,2" picks field 2 twice. A range can put 0 in it, which
// matches no field.
int g_field_list[kMaxFields];
int g_field_count = 0;
char g_work_delimiters[kMaxDelimiters + 1] = "|,";

void SetWorkDelimiters(const char* set) {
  size_t n = strnlen(set, kMaxDelimiters);
  memcpy(g_work_delimiters, set, n);
  g_work_delimiters[n] = '\0';
}

void AddField(long n) {
  if (g_field_count < kMaxFields) g_field_list[g_field_count++] = static_cast<int>(n);
}

// A number read as atoi reads it, kept within a small range so that huge
// values cannot wrap into the accepted ones.
long ReadNumber(const char* text) {
  // Text without a number gives 0, which ReadItem drops as a single item but takes as the start of
  // a range: "-3" adds 0 to 3.
  long n = strtol(text, nullptr, 10);
  if (n < -1) return -1;
  if (n > 100000) return 100000;
  return n;
}

// Splits list at sep in the manner of StrTok (a backslash keeps the next
// character in the item; runs of separators give no empty items) without
// touching the process-wide tokenizer.
std::vector<std::string> SplitList(const char* list, char sep) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = list; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      // The backslash stays in the item for ReadItem to remove: "del=\,,2" gives the items
      // "del=\," and "2", and the delimiter set becomes ",".
      item += *p++;
      item += *p;
      continue;
    }
    if (*p == '\\') break;  // a final backslash ends the scan
    if (*p == sep) {
      if (!item.empty()) items.push_back(item);
      item.clear();
      continue;
    }
    item += *p;
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

void ReadItem(const std::string& item) {
  // Tested before the dash, so that a delimiter set may itself hold '-'.
  if (item.compare(0, 4, "del=") == 0) {
    std::string set = item.substr(4);
    if (size_t slash = set.find('\\'); slash != std::string::npos) set.erase(slash, 1);
    SetWorkDelimiters(set.c_str());
    return;
  }
  if (size_t dash = item.find('-'); dash != std::string::npos) {
    long from = ReadNumber(item.substr(0, dash).c_str());
    long to = ReadNumber(item.c_str() + dash + 1);
    // "60-70" adds 60 to 64, and "3-1" adds nothing.
    for (long n = from; n <= to && n >= 0 && n <= 64; ++n) AddField(n);
    return;
  }
  long n = ReadNumber(item.c_str());
  // A field above 9 needs a range: "12" is dropped, "12-12" adds field 12.
  if (n >= 1 && n <= 9) AddField(n);
}

}  // namespace

int ParseFieldList(const char* list) {
  g_field_count = 0;
  if (list == nullptr || *list == '\0') return 0;
  char sep = ',';
  char first = list[0];
  if (!(first == ' ' || (first >= '1' && first <= '9') || first == 'd')) {
    sep = first;
    ++list;
  }
  for (const std::string& item : SplitList(list, sep)) ReadItem(item);
  return g_field_count;
}

char* PickFields(const char* text, const char* list, int except) {
  SetWorkDelimiters(t_delimiter != nullptr ? t_delimiter : (g_pick_delimiter != nullptr ? g_pick_delimiter : ""));
  t_delimiter = nullptr;
  ParseFieldList(list);
  if (text == nullptr) return nullptr;

  // Fields, numbered from 1 (fields[0] is field 1).
  std::vector<std::string> fields(1);
  // Stays in use only when the text holds no delimiter. Otherwise the first one met replaces it:
  // "a|b,c" with the list "1,3" gives "a|c".
  char joiner = g_work_delimiters[0];
  bool joiner_found = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*g_work_delimiters != '\0' && strchr(g_work_delimiters, *p) != nullptr) {
      if (!joiner_found) {
        joiner = *p;
        joiner_found = true;
      }
      // Adjacent delimiters make an empty field, so in "a||b" the b is field 3.
      fields.emplace_back();
      continue;
    }
    fields.back() += *p;
  }

  std::string result;
  bool any = false;
  auto append = [&](const std::string& field) {
    // Testing any instead of an empty result keeps the place of an empty first field: fields 1 and
    // 2 of "|b" give "|b".
    if (any && joiner != '\0') result += joiner;
    result += field;
    any = true;
  };
  const long count = static_cast<long>(fields.size());
  if (except == 0) {
    for (int i = 0; i < g_field_count; ++i)
      if (g_field_list[i] >= 1 && g_field_list[i] <= count) append(fields[static_cast<size_t>(g_field_list[i] - 1)]);
  } else {
    for (long n = 1; n <= count; ++n) {
      bool listed = false;
      for (int i = 0; i < g_field_count && !listed; ++i) listed = g_field_list[i] == n;
      if (!listed) append(fields[static_cast<size_t>(n - 1)]);
    }
  }
  if (result.empty()) return nullptr;
  if (result.size() > kMaxResult) result.resize(kMaxResult);
  char* out = static_cast<char*>(fmalloc(result.size() + 1));
  memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

char* PickFieldsListed(const char* text, const char* list) { return PickFields(text, list, 0); }
char* PickFieldsExcept(const char* text, const char* list) { return PickFields(text, list, 1); }
