// The form field record (FIELD) and its input record (GETCHARS): the data
// that the line editor (lineedit.h) and the form fields share.
//
// A FIELD is one labelled, typed input: where its label and input area are,
// the variable it is bound to, the type that decides how the value is shown,
// typed, checked and stored, and the procedures the application hangs on
// it. Its GETCHARS holds what is being typed: the character class, the
// default text, the allowed and excluded character sets and the text
// buffer. The field owns its input record; the record's text buffer is its
// inline buffer, or a heap buffer for maximum lengths over 80.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"
#include "runtime/aplist.h"

// ---- Field types (FIELD type) -------------------------------------------------
enum : int32_t {
  FT_TEXT = 1,
  FT_ALNUM = 2,    // letters and digits
  FT_STRING = 3,   // text
  FT_CHOICES = 4,  // text with choices
  FT_REGEX = 5,    // text matching a pattern
  FT_UINT16 = 6,   // unsigned 16-bit number
  FT_INT32 = 7,    // signed 32-bit number ("%ld")
  FT_INT = 8,      // signed 32-bit number ("%d")
  FT_LONG = 9,     // signed 32-bit "long" number
  FT_FLOAT = 11,
  FT_HEX = 12,
  FT_OCTAL = 13,
  FT_FILE = 17,      // regular file name
  FT_DIR = 18,       // directory name
  FT_PATH = 19,      // path name
  FT_CHARDEV = 20,   // character device
  FT_BLOCKDEV = 21,  // block device
  FT_UPPER = 24,     // text in upper case
  FT_LOWER = 25,     // text in lower case
  FT_CAPITAL = 26,   // capitalised text
  FT_MONEY = 28,
  FT_OBJECT = 30,  // embedded object
  FT_YESNO = 31,
  FT_CHAR = 32,   // one character
  FT_UINT8 = 33,  // unsigned 8-bit number
};

// ---- Character classes (GETCHARS char_class) -------------------------------------
enum : int16_t {
  GC_ALPHA = 1,       // letters
  GC_ALNUM = 2,       // letters, digits and the blank
  GC_HEX = 4,         // hexadecimal digits and 'x'
  GC_OCTAL = 8,       // '0' to '7'
  GC_NUMBER = 16,     // digits, '+' and '-'
  GC_PRINT = 32,      // printable characters
  GC_ASCII = 64,      // characters below 128
  GC_ALLOWED = 128,   // only the allowed set
  GC_EXCLUDED = 256,  // everything but the excluded set
  GC_DECIMAL = 512,   // digits, '+', '-' and '.'
};

// GETCHARS flags.
enum : int16_t {
  GCF_EXCLUDE = 0x40,  // the excluded set is in force
  GCF_ALLOW = 0x80,    // the allowed set admits characters beyond the class
};

// GETCHARS case modes.
enum : int16_t {
  GC_CASE_NONE = 0,
  GC_CASE_UPPER = 1,
  GC_CASE_LOWER = 2,
  GC_CASE_FIRST = 4,  // the first character upper case
};

constexpr int GC_DEFAULT_MAX = 80;  // characters of the default text kept
constexpr int GC_INLINE_MAX = 80;   // longest text the inline buffer holds
constexpr int GC_SET_SIZE = 256;

// The input record of one field. Not copyable: `text` points into it or to
// its heap buffer.
struct GETCHARS {
  int16_t char_class = 0;    // GC_*
  int16_t flags = 0;         // GCF_*
  int16_t case_mode = 0;     // GC_CASE_*
  int16_t row = 0, col = 0;  // where the input area begins in the window
  int16_t width = 0;         // cells of the input area
  int16_t def_len = 0;
  char def_text[GC_DEFAULT_MAX + 2] = {};
  int16_t allow_len = 0;
  char allow[GC_SET_SIZE] = {};
  int16_t exclude_len = 0;
  char exclude[GC_SET_SIZE] = {};
  int16_t entered_len = 0;  // length of the text when the edit finished
  char inline_text[GC_INLINE_MAX + 2] = {};
  int32_t cursor = 0;    // position in the text (form editor)
  int32_t text_len = 0;  // length of the text (form editor)
  int16_t max_len = 0;
  int16_t scroll = 0;        // first character shown (form editor)
  char* text = inline_text;  // inline_text, or heap below
  std::unique_ptr<char[]> heap;
  // Beyond the record: the whole default text (def_text keeps at most 80
  // characters of it), which an untouched or cancelled value stores.
  std::string default_full;

  GETCHARS() = default;
  GETCHARS(const GETCHARS&) = delete;
  GETCHARS& operator=(const GETCHARS&) = delete;
};
using GetcharsPtr = std::unique_ptr<GETCHARS>;

typedef int (*FieldCheckProc)(FIELD* field);
typedef void (*FieldFocusProc)(FIELD* field);
typedef int (*FieldKeyProc)(FIELD* field, int key);

// One form field. Members in order; a prompt's temporary field is a
// default-made FIELD with only its type, bound data, maximum length and
// input place set.
struct FIELD {
  int32_t type = 0;      // FT_*
  uint32_t magic = 0;    // FIELD_MAGIC (forms)
  int32_t modified = 0;  // 1 once the value was stored into the bound data
  uint32_t flags = 0;    // behaviour flags (forms)
  uint32_t state = 0;    // state bits (forms)
  uint32_t extra_flags = 0;
  chtype focus_attr = 0;  // input attribute while the field has the focus
  chtype input_attr = 0;
  int32_t fill = 0;   // drawn in empty input cells while editing
  int32_t index = 0;  // place in its form
  int32_t user_word = 0;
  std::string help_ref;
  char status_prompt[128] = {};
  int16_t justify = 0;  // 0 left, 2 centred, 3 right-aligned
  WINFO* window = nullptr;
  OBION* sub_object = nullptr;
  int16_t input_row = 0, input_col = 0;
  int16_t display_width = 0;
  GetcharsPtr getchars;              // made on first use
  int32_t int_min = 0, int_max = 0;  // equal: no range
  float float_min = 0, float_max = 0;
  int32_t choice_index = 0;
  APLIST choices = nullptr;  // owned unless extra flag 4
  char filter[128] = {};     // filter expression of the validators
  char pattern[256] = {};    // regular expression of type 5
  char lookup_codes[128] = {};
  int16_t failures = 0;
  char message[256] = {};  // explanation left by a failed validator
  FieldCheckProc validator = nullptr;
  int16_t max_len = 0;           // longest value; text types: the buffer size
  const char* format = nullptr;  // printf format of the default text
  void* data = nullptr;          // the bound variable
  char label[128] = {};
  int16_t label_row = 0, label_col = 0, label_len = 0;
  chtype label_attr = 0, focus_label_attr = 0;
  FieldFocusProc exit_proc = nullptr, enter_proc = nullptr;
  FieldKeyProc key_proc = nullptr;
  FORM* form = nullptr;
};
