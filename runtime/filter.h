// The text filter pipeline.
//
// A filter expression such as "shellmatch(*.txt), exclude(^tmp)" is parsed
// into stages; every text then runs through the stages in order. A stage lets
// the text pass, rejects it, or replaces it by a new text. The pipeline, the
// field-pick globals and the shared expression buffer are process-wide: one
// text at a time, single-threaded.
//
// Stages own what they prepare (compiled expressions, translation tables,
// replacement texts); everything a stage holds is released by filter_free,
// which filter_clear calls for every stage of the pipeline.
#pragma once

#include <cstdint>

// One stage of the pipeline. Created zero-filled by filter_new; the members
// after `code` are filled when the stage is first used ("prepared").
struct FilterStage {
  int code;      // keyword code (see the keyword table)
  int64_t state;   // start/stop state, counter, trim position, permission
                   // mask, device number or lower size bound
  int64_t value2;  // upper size bound
  void* prepared;  // what the stage prepared (heap block freed by filter_free)
  FilterStage* start;  // a "stop" stage's "start" stage (not owned)
  int arg_len;     // length of arg
  int ready;       // 0 until the first use, 1 prepared, -1 preparation failed
  char arg[80];    // the argument (at most 79 characters, terminated)
};

// A row of the keyword table: keyword, stage code, whether it takes an
// argument. The table ends with a row whose keyword is NULL.
struct FilterKeyword {
  const char* keyword;
  int code;
  int has_arg;
};

// Stage codes.
enum FilterCode : int {
  FILTER_TYPE = 102,
  FILTER_FILESYSTEM = 103,
  FILTER_SIZE = 104,
  FILTER_DATE = 105,
  FILTER_PERMS = 106,
  FILTER_SHELL = 107,
  FILTER_SHELLINPUT = 108,
  FILTER_FIELD_EXCL = 109,
  FILTER_FIELD = 110,
  FILTER_NOCOMMENT = 111,
  FILTER_SUBEXPR = 112,
  FILTER_TRANSLATE = 113,
  FILTER_NUMBER = 114,
  FILTER_CHECK_BOX = 115,
  FILTER_TRIM = 116,
  FILTER_UPPERCASE = 117,
  FILTER_LOWERCASE = 118,
  FILTER_PATH = 119,
  FILTER_PREFIX = 120,
  FILTER_SUFFIX = 121,
  FILTER_MATCH = 122,
  FILTER_PATTERN = 123,
  FILTER_GREPMATCH = 124,
  FILTER_GREPFOR = 125,
  FILTER_EXCLUDE_FULL = 126,
  FILTER_EXCLUDE = 127,
  FILTER_REPLACE = 128,
  FILTER_REPLACEG = 129,
  FILTER_START = 130,
  FILTER_STOP = 131,
  FILTER_OR = 132,
};

constexpr int FILTER_MAX_STAGES = 20;
constexpr int FILTER_ARG_MAX = 79;

extern const FilterKeyword parse[];  // the 43 keyword rows and the end row
extern int filter_i;                 // number of stages in the pipeline (0 to 20)

// ---- Pipeline ----------------------------------------------------------------

// Adds the stages of `expression` to the pipeline (which is not cleared
// first). Items are separated by commas and blanks; an item is a keyword,
// optionally followed by its argument in parentheses. 0, or -1 for an
// unknown keyword (reported through ErrMsgPrintf); the stages of earlier
// items stay. -1 also for a NULL expression.
int filter_parse(const char* expression);

// Runs `text` through the pipeline. `base` (NULL or empty: none) is the
// directory that relative names are taken from by the file stages ("type",
// "filesystem", "size", "perms"). Returns `text` itself (possibly changed in
// place: "trim", "uppercase", "lowercase", "nocomment"), a new heap text that
// the caller frees (when it differs from `text`), or NULL when the text is
// rejected. With no stages the text is returned unchanged. `text` must be
// writable; it is never freed.
char* apply_filter(char* text, const char* base);

// Frees every stage (the last first), empties the pipeline, sets the
// stop-at-first-rejection mode and clears the or mode.
void filter_clear(void);
// filter_clear, then filter_add(stage).
int filter_set(FilterStage* stage);
// Appends the stage, which the pipeline then owns. A pipeline that already
// holds 20 stages refuses it: the stage is freed (filter_free) and the result
// is -1. 0 when added. A NULL stage is ignored (-1).
int filter_add(FilterStage* stage);
// Switches the whole pipeline to or mode: a text passes when at least one
// stage lets it through (a matching exclude stage still rejects it).
void filter_or(void);

// A new zero-filled stage with the code and an empty argument; the caller owns
// it until filter_add/filter_set takes it, or frees it with filter_free. Out
// of memory ends the program (OutOfMemory).
FilterStage* filter_new(int code);
// A new stage with the code and argument of `stage`, not yet prepared (it
// prepares itself at its first use, with its counters at their start). NULL
// for a NULL stage.
FilterStage* filter_copy(const FilterStage* stage);
// Frees what the stage prepared, clears the stage and frees it. A stage held
// by the pipeline must not be freed this way (use filter_clear). NULL is
// ignored.
void filter_free(FilterStage* stage);

// Copies `text` (cut at 79 characters; NULL counts as empty) into the stage's
// argument and sets its length, exactly as given: no filter syntax is read
// from it. What the stage prepared from an earlier argument is released, so
// it prepares itself again at its next use. 0, or -1 for a NULL stage.
int filter_set_arg(FilterStage* stage, const char* text);

// Builds a pattern stage straight from a pattern text, which is taken
// literally as the stage's argument (cut at 79 characters) and never read as
// filter syntax, so "(", ")", "," and keywords inside it stay part of the
// pattern. `code` is one of the expression stages: FILTER_MATCH,
// FILTER_PATTERN (shell patterns), FILTER_GREPMATCH, FILTER_GREPFOR,
// FILTER_EXCLUDE_FULL, FILTER_EXCLUDE, FILTER_SUBEXPR, FILTER_START,
// FILTER_STOP. The expression is compiled at once. Returns the new stage
// (caller owns it, as with filter_new); NULL, with a log line, when the code
// is not one of those or the pattern cannot be compiled.
FilterStage* filter_new_pattern(int code, const char* pattern);

// ---- Field picking ------------------------------------------------------------

extern const char* g_pick_delimiter;  // default delimiter set: "|,"
extern const char* t_delimiter;       // delimiter set of the next pick only (NULL: none)

// Reads a field list into the process-wide field list (at most 256 numbers)
// and returns how many numbers it holds. The list's separator is "," when the
// list begins with a blank, a digit 1 to 9 or "d", else its first character.
// Items: "del=" and a delimiter set (its first backslash removed; at most 20
// characters) that becomes the working delimiter set; "a-b", adding a to b
// while each lies in 0..64; a single number, added when it lies in 1..9.
// A NULL list holds no numbers.
int ParseFieldList(const char* list);

// Splits `text` at the working delimiter set (t_delimiter when set, which is
// then cleared; else g_pick_delimiter; a "del=" item of the list overrides
// it) into fields numbered from 1. except 0: the listed fields in list order;
// except 1: every field not listed. The fields are joined by the delimiter
// that followed the first field (or the first of the set). Returns a new heap
// text of at most 1023 characters (caller frees), or NULL when it would be
// empty or text is NULL.
char* PickFields(const char* text, const char* list, int except);
char* PickFieldsListed(const char* text, const char* list);  // PickFields(.., 0)
char* PickFieldsExcept(const char* text, const char* list);  // PickFields(.., 1)
