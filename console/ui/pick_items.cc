// Pick lists: the items. The bounded line reader, the directory reader,
// loading with the limit, splitting texts, filtering and selecting.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/term/texthelp.h"
#include "console/ui/pick.h"
#include "console/ui/pick_internal.h"
#include "console/ui/screen.h"
#include "runtime/aplist.h"
#include "runtime/filter.h"
#include "runtime/strings.h"

namespace {

// The text through the filter pipeline (when it has stages); false when
// the pipeline drops it.
bool Filtered(std::string text, const char* context, std::string* out) {
  // With no stages the text passes unchanged.
  if (filter_i <= 0) {
    *out = std::move(text);
    return true;
  }
  char* result = apply_filter(text.data(), context);
  if (result == nullptr) return false;
  *out = result;
  // The pipeline may answer within the given buffer or with a new one; only a new one is freed
  // here, after it was copied.
  if (result != text.data()) free(result);
  return true;
}

}  // namespace

int PickReadLine(void* source, const char* context, std::string* item) {
  FILE* in = static_cast<FILE*>(source);
  if (in == nullptr) return 0;
  for (;;) {
    std::string line;
    // Tells the end of the file from an empty line, so a last line without a newline still counts.
    bool any = false;
    int c;
    while ((c = getc(in)) != EOF) {
      any = true;
      if (c == '\n') break;
      // Characters beyond PICK_LINE_MAX are read and dropped, so the rest of a long line does not
      // become the next item.
      if (static_cast<int>(line.size()) < PICK_LINE_MAX) line.push_back(static_cast<char>(c));
    }
    if (!any) return 0;
    line.resize(strnlen(line.c_str(), line.size()));  // a text ends at a NUL byte
    if (line.empty()) continue;
    std::string kept;
    if (!Filtered(std::move(line), context, &kept) || kept.empty()) continue;
    *item = std::move(kept);
    return 1;
  }
}

int PickReadDirEntry(void* source, const char* context, std::string* item) {
  DIR* dir = static_cast<DIR*>(source);
  if (dir == nullptr) return 0;
  // Names the pipeline drops or empties are skipped, so 0 means the directory is at its end.
  while (struct dirent* entry = ReadDirNoDots(dir)) {
    std::string kept;
    if (Filtered(entry->d_name, context, &kept) && !kept.empty()) {
      *item = std::move(kept);
      return 1;
    }
  }
  return 0;
}

std::vector<std::string> PickLoadItems(void* source, const char* context) {
  pick_internal::Settings& next = pick_internal::Next();
  PickReader reader = next.reader != nullptr ? next.reader : PickReadLine;
  // A reader holds for one load only; the next one falls back to PickReadLine.
  next.reader = nullptr;
  std::vector<std::string> items;
  std::string item;
  // The limit is tested first, so no item is read and then lost.
  while (static_cast<int>(items.size()) < PICK_MAX_ITEMS && reader(source, context, &item) == 1)
    items.push_back(std::move(item));
  // Also warns when the source held exactly PICK_MAX_ITEMS items.
  if (static_cast<int>(items.size()) >= PICK_MAX_ITEMS)
    StatusMsgWait("WARNING: reached selection limit of %d items\n", PICK_MAX_ITEMS);
  return items;
}

std::vector<std::string> PickFilterList(const std::vector<std::string>& items, const char* filter) {
  std::vector<std::string> kept;
  // The pipeline is shared, so it is emptied before and after use.
  filter_clear();
  // A filter that cannot be parsed gives an empty list, while a NULL filter keeps every text.
  if (filter != nullptr && filter_parse(filter) != 0) {
    filter_clear();
    return kept;
  }
  for (const std::string& text : items) {
    std::string out;
    if (Filtered(text, nullptr, &out)) kept.push_back(std::move(out));
  }
  filter_clear();
  return kept;
}

std::vector<std::string> PickSplitText(const char* text) {
  const char* separators = t_delimiter != nullptr ? t_delimiter : g_pick_delimiter;
  APLIST list = SplitQuotedToAP(text, separators);
  std::vector<std::string> items;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
    items.emplace_back(static_cast<const char*>(list[i]));
  DestroyAP(list);
  // The delimiter holds for one split. It is reset only now because separators may point to its
  // text.
  PickSetDelimiter(nullptr);
  return items;
}

std::vector<std::string> PickSelectedList(const char* const* items, const std::vector<unsigned char>& marks) {
  std::vector<std::string> chosen;
  // Stops at the shorter of the two, so items beyond the marks count as not chosen.
  for (size_t i = 0; items != nullptr && items[i] != nullptr && i < marks.size(); ++i)
    if (marks[i]) chosen.emplace_back(items[i]);
  return chosen;
}

std::vector<const char*> PickPointers(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  // One place more for the closing NULL. The pointers hold only while texts is neither changed nor
  // destroyed.
  pointers.reserve(texts.size() + 1);
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  pointers.push_back(nullptr);
  return pointers;
}
