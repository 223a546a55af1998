// The expression stages: shell patterns, regular expressions, start/stop,
// subexpr and replace, and the direct builder of pattern stages.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/filter.h"
#include "runtime/filter_internal.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/regex.h"

namespace {

constexpr size_t kExprMax = 79;  // converted and anchored expressions are cut here

void Cut(std::string* s) {
  if (s->size() > kExprMax) s->resize(kExprMax);
}

// Every occurrence of `from` (one character) in s becomes `to`.
std::string ReplaceAll(const std::string& s, char from, const char* to) {
  std::string out;
  for (char c : s) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

// The regular expression of a shell pattern: "." becomes "\.", then "*"
// becomes ".*", then "?" becomes "."; each step cut at 79 characters. With
// `whole` the expression is anchored at both ends.
std::string ShellPatternToExpr(const std::string& pattern, bool whole) {
  std::string expr = ReplaceAll(pattern, '.', "\\.");
  Cut(&expr);
  expr = ReplaceAll(expr, '*', ".*");
  Cut(&expr);
  expr = ReplaceAll(expr, '?', ".");
  Cut(&expr);
  if (whole) expr = "^" + expr + "$";
  Cut(&expr);
  return expr;
}

// The expression a stage compiles from its argument.
std::string StageExpr(const FilterStage* stage) {
  std::string arg(stage->arg);
  switch (stage->code) {
    case FILTER_MATCH:
      return ShellPatternToExpr(arg, true);
    case FILTER_PATTERN:
      return ShellPatternToExpr(arg, false);
    case FILTER_GREPMATCH:
    case FILTER_EXCLUDE_FULL: {
      std::string expr = "^" + arg + "$";
      Cut(&expr);
      return expr;
    }
    default:
      return arg;
  }
}

bool IsReplaceSeparator(char c) { return c == ',' || c == '|' || c == '/'; }

// Splits a replace argument into pattern and replacement, stored one after
// the other (each terminated) in a new heap block. The pattern ends at the
// first ",", "|" or "/" not escaped by a backslash (leading separators are
// skipped); in it "\|" stands for "|" and "\/" for "/". The replacement runs
// from that separator to its next occurrence or the end.
char* SplitReplaceArg(const char* arg, size_t* pattern_len) {
  const char* p = arg;
  while (IsReplaceSeparator(*p)) ++p;
  std::string pattern;
  char sep = '\0';
  for (; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      if (p[1] == '|' || p[1] == '/') {
        pattern += p[1];
      } else {
        pattern += p[0];
        pattern += p[1];
      }
      ++p;
      continue;
    }
    if (IsReplaceSeparator(*p)) {
      sep = *p++;
      break;
    }
    pattern += *p;
  }
  std::string replacement;
  if (sep != '\0') {
    const char* end = strchr(p, sep);
    replacement.assign(p, end != nullptr ? static_cast<size_t>(end - p) : strlen(p));
  }
  *pattern_len = pattern.size();
  std::string block = pattern + '\0' + replacement;
  return static_cast<char*>(MemDup(block.c_str(), block.size() + 1));
}

bool Matches(const FilterStage* stage, const char* text) {
  return StrExprStep(static_cast<const char*>(stage->prepared), text) == 0;
}

}  // namespace

namespace filter_detail {

bool IsExpressionCode(int code) {
  switch (code) {
    case FILTER_MATCH:
    case FILTER_PATTERN:
    case FILTER_GREPMATCH:
    case FILTER_GREPFOR:
    case FILTER_EXCLUDE_FULL:
    case FILTER_EXCLUDE:
    case FILTER_SUBEXPR:
    case FILTER_START:
    case FILTER_STOP:
      return true;
    default:
      return false;
  }
}

bool IsReplaceCode(int code) { return code == FILTER_REPLACE || code == FILTER_REPLACEG; }

int PrepareExpression(FilterStage* stage) {
  if (stage->prepared != nullptr) return 0;  // compiled when the stage was built
  if (IsReplaceCode(stage->code)) {
    size_t pattern_len = 0;
    char* block = SplitReplaceArg(stage->arg, &pattern_len);
    if (block == nullptr) OutOfMemory();
    // An empty pattern would silently reuse whatever program the shared
    // buffer holds: refuse it as the compiler refuses an empty expression.
    if (pattern_len == 0 || StrExprCompileShared(block) == nullptr) {
      if (pattern_len == 0) StrExprError(kRegexEmpty);
      log_printf(1, "PrepareExpression: stage %d cannot use the expression of \"%s\"\n", stage->code, stage->arg);
      free(block);
      stage->ready = -1;
      return -1;
    }
    stage->prepared = block;
    return 0;
  }
  std::string expr = StageExpr(stage);
  stage->prepared = StrExprCompileNew(expr.c_str());
  if (stage->prepared == nullptr) {
    log_printf(1, "PrepareExpression: stage %d cannot use the expression \"%s\"\n", stage->code, expr.c_str());
    stage->ready = -1;
    return -1;
  }
  return 0;
}

Verdict RunExpression(FilterStage* stage, char* text, char** out) {
  switch (stage->code) {
    case FILTER_MATCH:
    case FILTER_PATTERN:
    case FILTER_GREPMATCH:
    case FILTER_GREPFOR:
      return Matches(stage, text) ? Verdict::kPass : Verdict::kReject;
    case FILTER_EXCLUDE_FULL:
    case FILTER_EXCLUDE:
      return Matches(stage, text) ? Verdict::kVeto : Verdict::kPass;
    case FILTER_SUBEXPR: {
      int length = 0;
      int at = StrExprMatch(text, static_cast<const char*>(stage->prepared), &length);
      if (at <= 0) return Verdict::kPass;
      *out = static_cast<char*>(fmalloc(static_cast<size_t>(length) + 1));
      memcpy(*out, text + at - 1, static_cast<size_t>(length));
      (*out)[length] = '\0';
      return Verdict::kNewText;
    }
    case FILTER_START:
      // state: 0 waiting, 1 matched on the current text, 2 matched earlier.
      if (stage->state == 0) {
        if (!Matches(stage, text)) return Verdict::kReject;
        stage->state = 1;
        return Verdict::kPass;
      }
      stage->state = 2;
      return Verdict::kPass;
    case FILTER_STOP:
      // state: 0 passing, 1 stopped.
      if (stage->state != 0) return Verdict::kReject;
      if (stage->start != nullptr && stage->start->state < 2) return Verdict::kPass;
      if (!Matches(stage, text)) return Verdict::kPass;
      stage->state = 1;
      return Verdict::kReject;
    case FILTER_REPLACE:
    case FILTER_REPLACEG: {
      const char* pattern = static_cast<const char*>(stage->prepared);
      const char* replacement = pattern + strlen(pattern) + 1;
      *out = stage->code == FILTER_REPLACE ? StrExprReplace(text, pattern, replacement)
                                           : StrExprGReplace(text, pattern, replacement);
      return *out != nullptr ? Verdict::kNewText : Verdict::kVeto;
    }
    default:
      return Verdict::kReject;
  }
}

}  // namespace filter_detail

FilterStage* filter_new_pattern(int code, const char* pattern) {
  if (!filter_detail::IsExpressionCode(code)) {
    log_printf(1, "filter_new_pattern: code %d is not a pattern stage\n", code);
    return nullptr;
  }
  FilterStage* stage = filter_new(code);
  filter_set_arg(stage, pattern);
  if (filter_detail::PrepareExpression(stage) != 0) {
    log_printf(1, "filter_new_pattern: pattern \"%s\" refused\n", stage->arg);
    filter_free(stage);
    return nullptr;
  }
  return stage;
}
