// The keyword table and the parser of filter expressions.
#include <cstring>
#include <string>

#include "runtime/errmsg.h"
#include "runtime/filter.h"
#include "runtime/strings.h"

// Turns a filter expression, with items split at commas and blanks, into stages appended to the
// shared pipeline. filter_parse takes one item at a time, splits off its bracketed argument, looks
// the keyword up in the table, then builds, fills and adds a stage. Several spellings share one
// code, so later steps see the code and not the word. Stages already in the pipeline stay; a
// caller who wants a fresh one runs filter_clear first.
const FilterKeyword parse[] = {
    {"match", FILTER_MATCH, 1},
    {"pattern", FILTER_PATTERN, 1},
    {"shellmatch", FILTER_MATCH, 1},
    {"shellpattern", FILTER_PATTERN, 1},
    {"grepmatch", FILTER_GREPMATCH, 1},
    {"grepfor", FILTER_GREPFOR, 1},
    {"grep", FILTER_GREPFOR, 1},
    {"contains", FILTER_GREPFOR, 1},
    {"allow", FILTER_GREPFOR, 1},
    {"include", FILTER_GREPFOR, 1},
    {"exclude_full", FILTER_EXCLUDE_FULL, 1},
    {"exclude_match", FILTER_EXCLUDE_FULL, 1},
    {"exclude", FILTER_EXCLUDE, 1},
    {"deny", FILTER_EXCLUDE, 1},
    {"delete", FILTER_EXCLUDE, 1},
    {"replace", FILTER_REPLACE, 1},
    {"replaceg", FILTER_REPLACEG, 1},
    {"subexpr", FILTER_SUBEXPR, 1},
    {"start", FILTER_START, 1},
    {"stop", FILTER_STOP, 1},
    {"type", FILTER_TYPE, 1},
    {"filesystem", FILTER_FILESYSTEM, 1},
    {"fs", FILTER_FILESYSTEM, 1},
    {"size", FILTER_SIZE, 1},
    {"date", FILTER_DATE, 1},
    {"perms", FILTER_PERMS, 1},
    {"shell", FILTER_SHELL, 1},
    {"field", FILTER_FIELD, 1},
    {"field_excl", FILTER_FIELD_EXCL, 1},
    {"nocomment", FILTER_NOCOMMENT, 0},
    {"number", FILTER_NUMBER, 1},
    {"check_box", FILTER_CHECK_BOX, 0},
    {"checkbox", FILTER_CHECK_BOX, 0},
    {"prefix", FILTER_PREFIX, 1},
    {"suffix", FILTER_SUFFIX, 1},
    {"trim", FILTER_TRIM, 1},
    {"uppercase", FILTER_UPPERCASE, 0},
    {"lowercase", FILTER_LOWERCASE, 0},
    {"path", FILTER_PATH, 1},
    {"translate", FILTER_TRANSLATE, 1},
    {"tr", FILTER_TRANSLATE, 1},
    {"shellinput", FILTER_SHELLINPUT, 1},
    {"or", FILTER_OR, 0},
    {nullptr, 0, 0},
};

namespace {

const FilterKeyword* FindKeyword(const std::string& keyword) {
  // The null keyword ends the scan, so new rows belong above it. The comparison is exact and
  // case-sensitive: "Grep" finds no row.
  for (const FilterKeyword* row = parse; row->keyword != nullptr; ++row)
    if (keyword == row->keyword) return row;
  return nullptr;
}

}  // namespace

int filter_parse(const char* expression) {
  if (expression == nullptr) return -1;
  std::string copy(expression);
  for (char* item = StrTokQuoted(copy.data(), ", ", "(", ")"); item != nullptr;
       item = StrTokQuoted(nullptr, ", ", "(", ")")) {
    std::string keyword(item);
    const char* arg = nullptr;
    size_t arg_len = 0;
    if (char* open = strchr(item, '('); open != nullptr) {
      // For "grep(abc)" the bracket is at index 4: keyword shrinks to "grep", arg points at "abc)"
      // and arg_len becomes 3. The argument ends at the first ")", or with the item if there is
      // none.
      keyword.resize(static_cast<size_t>(open - item));
      arg = open + 1;
      const char* close = strchr(arg, ')');
      arg_len = close != nullptr ? static_cast<size_t>(close - arg) : strlen(arg);
    }
    const FilterKeyword* row = FindKeyword(keyword);
    if (row == nullptr) {
      ErrMsgPrintf("filter_parse: misspelled filter keyword \"%s\"\n", keyword.c_str());
      StrTok(nullptr, "");  // ends this tokenization: it points into our copy
      // Stages added for earlier items remain in the pipeline.
      return -1;
    }
    // Sets the mode of the whole pipeline and adds no stage.
    if (row->code == FILTER_OR) {
      filter_or();
      continue;
    }
    FilterStage* stage = filter_new(row->code);
    // arg is not terminated at arg_len, hence the temporary string; filter_set_arg copies it
    // before it goes away.
    if (row->has_arg && arg != nullptr) filter_set_arg(stage, std::string(arg, arg_len).c_str());
    filter_add(stage);
  }
  return 0;
}
