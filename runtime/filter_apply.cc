// Running texts through the pipeline: apply_filter and the stages that need
// no expression.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/dates.h"
#include "runtime/errmsg.h"
#include "runtime/filter.h"
#include "runtime/filter_internal.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace filter_detail {

// Runs one text through the pipeline's stages in order and hands back the text, a replacement or
// NULL. For each stage apply_filter examines the named file when the stage needs one, has Prepare
// read the argument, and then acts on the verdict of RunStage. Prepared data and counters stay in
// the stage between texts, so one run can affect the next. The two flags here set how rejections
// count: the first one ends the run, or at least one stage must let the text through.
bool g_stop_at_reject = true;
bool g_or_mode = false;

}  // namespace filter_detail

using filter_detail::Verdict;

namespace {

constexpr size_t kTextMax = 1023;  // new texts of number, check_box, prefix, suffix, path
constexpr size_t kPathMax = 1023;
constexpr int64_t kTrimDefault = 72;

// A new heap text from s, cut at 1023 characters.
char* NewText(std::string s) {
  if (s.size() > kTextMax) s.resize(kTextMax);
  char* out = static_cast<char*>(fmalloc(s.size() + 1));
  memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool IsFileStage(int code) {
  return code == FILTER_TYPE || code == FILTER_FILESYSTEM || code == FILTER_SIZE || code == FILTER_PERMS;
}

bool IsExcludeStage(int code) { return code == FILTER_EXCLUDE_FULL || code == FILTER_EXCLUDE; }

// One bound of a size condition: a number with an optional suffix B/b (x512),
// K/k (x1024) or M/m (x1048576). A bound too large for 64 bits counts as the
// largest size.
int64_t SizeBound(const std::string& text) {
  // ParseSize is handed a writable copy, so the caller's text stays as it was.
  std::string copy(text);
  int64_t bound = ParseSize(copy.data());
  // A -1 from text without a minus sign is taken as overflow, not as a negative number. Text that
  // holds a '-' keeps its -1.
  if (bound == -1 && copy.find('-') == std::string::npos) return INT64_MAX;
  return bound;
}

// "<N": at most N; ">N": at least N; "=N" or "N": exactly N; "A-B", "A,B",
// "A:B": from A to B (an empty A is 0). The condition is kept as the range
// state .. value2.
void PrepareSize(FilterStage* stage) {
  std::string arg(stage->arg);
  int64_t low = 0;
  int64_t high = INT64_MAX;
  // A leading '<', '>' or '=' is looked for before any separator. ">1k" gives 1024 to INT64_MAX,
  // "10-20" gives 10 to 20, and "-20" gives 0 to 20, its lower part being empty.
  char first = arg.empty() ? '\0' : arg[0];
  if (first == '<') {
    high = SizeBound(arg.substr(1));
  } else if (first == '>') {
    low = SizeBound(arg.substr(1));
  } else if (first == '=') {
    low = high = SizeBound(arg.substr(1));
  } else if (size_t sep = arg.find_first_of("-,:"); sep != std::string::npos) {
    low = SizeBound(arg.substr(0, sep));
    high = SizeBound(arg.substr(sep + 1));
  } else {
    low = high = SizeBound(arg);
  }
  stage->state = low;
  stage->value2 = high;
}

// Reads the argument at the stage's first use. false when the stage cannot be
// used for this text (it rejects it).
bool Prepare(FilterStage* stage) {
  if (stage->ready == 1) return true;
  if (stage->ready < 0) return false;
  // A case that ends with break is marked ready below and not read again until the stage is reset.
  // A case that returns false skips that mark.
  switch (stage->code) {
    case FILTER_NUMBER:
      // An empty argument starts the count at 1, while an explicit "0" starts it at 0.
      stage->state = stage->arg[0] != '\0' ? atoi(stage->arg) : 1;
      break;
    case FILTER_TRIM: {
      int at = atoi(stage->arg);
      // Zero, a negative number and text without a number all fall back to 72, so the position is
      // at least 1 when RunStage uses it as an index.
      stage->state = at > 0 ? at : kTrimDefault;
      break;
    }
    case FILTER_PERMS:
      // The mask drops bits above the permission, set-id and sticky bits, so file type bits cannot
      // become part of the condition.
      stage->state = StrOctal(stage->arg) & 07777;
      break;
    case FILTER_SIZE:
      PrepareSize(stage);
      break;
    case FILTER_FILESYSTEM: {
      struct stat st {};
      if (stat(stage->arg, &st) != 0) {
        log_printf(3, "apply_filter: cannot examine \"%s\": %s\n", stage->arg, strerror(errno));
        return false;  // tried again with the next text
      }
      stage->state = static_cast<int64_t>(st.st_dev);
      break;
    }
    case FILTER_TRANSLATE: {
      std::string arg(stage->arg);
      size_t comma = arg.find(',');
      // Without a comma the position is npos, so the whole argument becomes the first set and the
      // second is empty.
      std::string from = arg.substr(0, comma);
      std::string to = comma == std::string::npos ? std::string() : arg.substr(comma + 1);
      stage->prepared = StrTrMap(from.c_str(), to.c_str());
      if (stage->prepared == nullptr) {
        log_printf(1, "apply_filter: bad translation sets \"%s\"\n", stage->arg);
        ErrMsgPrintf("apply_filter: bad translation sets \"%s\"\n", stage->arg);
        stage->ready = -1;
        return false;
      }
      break;
    }
    case FILTER_STOP:
      // Looked up at first use, not when the stage is made, because the start stage is found
      // through the pipeline. The pointer is borrowed and must not be freed here.
      stage->start = filter_detail::FirstStageWithCode(FILTER_START);
      if (filter_detail::PrepareExpression(stage) != 0) return false;
      break;
    default:
      if ((filter_detail::IsExpressionCode(stage->code) || filter_detail::IsReplaceCode(stage->code)) &&
          filter_detail::PrepareExpression(stage) != 0)
        return false;
      break;
  }
  stage->ready = 1;
  return true;
}

Verdict RunType(const FilterStage* stage, const struct stat& st) {
  // The letters are alternatives: "fd" passes a regular file or a directory. Unknown letters match
  // nothing, and an empty argument rejects every text.
  for (const char* p = stage->arg; *p != '\0'; ++p) {
    bool same = false;
    switch (*p) {
      case 'b': same = S_ISBLK(st.st_mode); break;
      case 'c': same = S_ISCHR(st.st_mode); break;
      case 'd': same = S_ISDIR(st.st_mode); break;
      case 'f': same = S_ISREG(st.st_mode); break;
      case 'i': same = S_ISFIFO(st.st_mode); break;
      case 'l':
      case 's': same = S_ISLNK(st.st_mode); break;
      default: break;
    }
    if (same) return Verdict::kPass;
  }
  return Verdict::kReject;
}

// Gives the verdict for a prepared stage. st is filled only for the file stages and is zero for
// the others. With kNewText, *out is a text that apply_filter takes over and frees if a later
// stage replaces it; the in-place stages change text itself and give kPass.
Verdict RunStage(FilterStage* stage, char* text, const struct stat& st, char** out) {
  const std::string arg(stage->arg);
  switch (stage->code) {
    case FILTER_TYPE:
      return RunType(stage, st);
    case FILTER_FILESYSTEM:
      return static_cast<int64_t>(st.st_dev) == stage->state ? Verdict::kPass : Verdict::kReject;
    case FILTER_SIZE: {
      int64_t size = static_cast<int64_t>(st.st_size);
      // Both bounds are included, so "<1k" passes a file of exactly 1024 bytes.
      return size >= stage->state && size <= stage->value2 ? Verdict::kPass : Verdict::kReject;
    }
    case FILTER_DATE:
      return Verdict::kReject;
    case FILTER_PERMS:
      // Every bit of the mask must be set, and extra bits do no harm: with 0644 a file of mode
      // 0755 passes and one of mode 0600 does not.
      return (static_cast<int64_t>(st.st_mode) & stage->state) == stage->state ? Verdict::kPass : Verdict::kReject;
    case FILTER_SHELL:
    case FILTER_SHELLINPUT:
      *out = filter_detail::RunShellStage(stage, text);
      return *out != nullptr ? Verdict::kNewText : Verdict::kReject;
    case FILTER_FIELD:
    case FILTER_FIELD_EXCL:
      *out = PickFields(text, stage->arg, stage->code == FILTER_FIELD_EXCL ? 1 : 0);
      return *out != nullptr ? Verdict::kNewText : Verdict::kReject;
    case FILTER_NOCOMMENT:
      if (text[0] == '#') return Verdict::kReject;
      // Cuts in place at the first '#', so "a#b" becomes "a".
      if (char* hash = strchr(text, '#'); hash != nullptr) *hash = '\0';
      return Verdict::kPass;
    case FILTER_TRANSLATE:
      *out = StrMapChars(text, static_cast<const unsigned char*>(stage->prepared), nullptr);
      return Verdict::kNewText;
    case FILTER_NUMBER: {
      std::string line = std::to_string(static_cast<int32_t>(stage->state)) + ") " + text;
      // The sum is made in unsigned arithmetic, so that the count after 2147483647 wraps to
      // -2147483648 without signed overflow. The counter lives in the stage and carries on with
      // the next text that gets here.
      stage->state = static_cast<int32_t>(static_cast<uint32_t>(stage->state) + 1U);
      *out = NewText(std::move(line));
      return Verdict::kNewText;
    }
    case FILTER_CHECK_BOX:
      *out = NewText(std::string("[ ] ") + text);
      return Verdict::kNewText;
    case FILTER_TRIM:
      // The length test keeps the write inside the text; a shorter text is left alone.
      if (strlen(text) > static_cast<size_t>(stage->state)) text[stage->state] = '\0';
      return Verdict::kPass;
    case FILTER_UPPERCASE:
      StrUpper(text);
      return Verdict::kPass;
    case FILTER_LOWERCASE:
      StrLower(text);
      return Verdict::kPass;
    case FILTER_PATH: {
      std::string joined = arg;
      // Adds a slash only where neither side brings one: "dir" and "a" give "dir/a", "/" and "a"
      // give "/a".
      if (arg != "/" && text[0] != '/') joined += '/';
      *out = NewText(joined + text);
      return Verdict::kNewText;
    }
    case FILTER_PREFIX:
      *out = NewText(arg + text);
      return Verdict::kNewText;
    case FILTER_SUFFIX:
      *out = NewText(std::string(text) + arg);
      return Verdict::kNewText;
    default:
      if (filter_detail::IsExpressionCode(stage->code) || filter_detail::IsReplaceCode(stage->code))
        return filter_detail::RunExpression(stage, text, out);
      ErrMsgPrintf("Invalid filter passed to apply_filter()");
      return Verdict::kReject;
  }
}

// The name of the file a text stands for: base "/" text for a relative text
// and a non-empty base (at most 1023 characters), else the text.
std::string FileName(const char* text, const char* base) {
  std::string name;
  // An absolute text ignores the base. The name serves only the stat call in apply_filter; the
  // text passed on stays without the base.
  if (base != nullptr && *base != '\0' && text[0] != '/') {
    name = std::string(base) + "/" + text;
    if (name.size() > kPathMax) name.resize(kPathMax);
  } else {
    name = text;
  }
  return name;
}

bool IsKnownCode(int code) {
  // The table ends at the row with a NULL keyword. FILTER_OR is turned down even if a row has it,
  // since RunStage has no case for it.
  for (const FilterKeyword* row = parse; row->keyword != nullptr; ++row)
    if (row->code == code && code != FILTER_OR) return true;
  return false;
}

}  // namespace

char* apply_filter(char* text, const char* base) {
  if (text == nullptr) return nullptr;
  // Either the caller's text or a heap text owned by this function. Comparing it with text tells
  // which, and so whether it may be freed.
  char* current = text;
  int count = 0;
  bool rejected = false;
  for (int i = 0; i < filter_i && !rejected; ++i) {
    FilterStage* stage = filter_detail::StageAt(i);
    struct stat st {};
    if (IsFileStage(stage->code)) {
      // Built from the current text, so a file stage examines the name that earlier stages have
      // produced, not the one first passed in.
      std::string name = FileName(current, base);
      if (stat(name.c_str(), &st) != 0) {
        // A file that does not exist rejects the text at once, even when rejections do not
        // otherwise end the run.
        if (errno == ENOENT || errno == ENOTDIR) {
          rejected = true;
          break;
        }
        log_printf(3, "apply_filter: cannot examine \"%s\": %s\n", name.c_str(), strerror(errno));
        return current;
      }
    }
    Verdict verdict = Verdict::kReject;
    char* out = nullptr;
    if (!IsKnownCode(stage->code)) {
      ErrMsgPrintf("Invalid filter passed to apply_filter()");
    } else if (!Prepare(stage)) {
      // An unusable stage (bad expression or translation) drops every text;
      // a "filesystem" stage whose path cannot be examined only this one.
      verdict = stage->ready < 0 ? Verdict::kVeto : Verdict::kReject;
    } else {
      verdict = RunStage(stage, current, st, &out);
    }
    switch (verdict) {
      case Verdict::kVeto:
        // Unlike kReject this does not look at g_stop_at_reject, so a veto also holds in or mode.
        // The break leaves only the switch; the loop ends through its own condition.
        rejected = true;
        break;
      case Verdict::kNewText:
        // The old text is freed only now because RunStage built the new one from it. With a prefix
        // "a" and a suffix "b", "x" becomes "ax", then "axb", and "ax" is freed here.
        if (current != text) free(current);
        current = out;
        ++count;
        break;
      case Verdict::kReject:
        if (filter_detail::g_stop_at_reject) rejected = true;
        break;
      case Verdict::kPass:
        // An exclude stage that passes has merely not matched, so it does not count as the stage
        // that or mode asks for.
        if (!IsExcludeStage(stage->code)) ++count;
        break;
    }
  }
  if (!rejected && filter_detail::g_or_mode && count == 0) rejected = true;
  if (rejected) {
    if (current != text) free(current);
    return nullptr;
  }
  return current;
}
