// Form fields by type: the type table, the default text from the bound
// data, the preparation of the input record (f_mk_getchar) and the status
// prompts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/lineedit.h"
#include "console/ui/winlib3.h"
#include "runtime/strings.h"

namespace field_internal {
namespace {

// Holds what differs between field types and uses it to prepare fields for editing. f_mk_getchar
// finds the type's row, works out the widths, creates the GETCHARS record and fills in the default
// text, which DefaultText builds from a lookup entry or the bound data. Drawing and editing then
// ask TextWidth, Limit and ShownValue, which prefer the record once it exists and compute from the
// field before that. TypePrompt takes its wording from the same table.
constexpr const char* kTextPrompt = "Please enter printable characters or <ENTER> to accept default";
// These markers stand in for a prompt that depends on the field. TypePrompt compares them by
// content, and the leading control character keeps them apart from ordinary prompt texts.
constexpr const char* kNumberPrompt = "\x01number";  // by kind: built when used
constexpr const char* kMoneyPrompt = "\x01money";
constexpr const char* kPatternPrompt = "\x01pattern";
// Stands in for max_len while the field has none, and sizes the buffer that FormattedText prints
// into.
constexpr int kBoundTextMax = 127;

// TypeFor returns the first row with the type, so each type needs just one. The width is used only
// when the field has none and is large enough for the longest value: 5 for "65535", 11 for
// "-2147483648", 3 for "255".
const TypeRow kTypes[] = {
    {FT_TEXT, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr, nullptr, kTextPrompt},
    {FT_ALNUM, GC_ALNUM, GC_CASE_NONE, nullptr, 0, nullptr, nullptr, "Please enter letters or numbers only"},
    {FT_STRING, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr, nullptr, kTextPrompt},
    {FT_CHOICES, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr, nullptr,
     "Press '*' or F2 to see your choices."},
    {FT_REGEX, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckRegex, nullptr, kPatternPrompt},
    {FT_UINT16, GC_NUMBER, GC_CASE_NONE, "%d", 5, FieldCheckUInt16, nullptr, kNumberPrompt},
    {FT_INT32, GC_NUMBER, GC_CASE_NONE, "%ld", 11, FieldCheckInt32, nullptr, kNumberPrompt},
    {FT_INT, GC_NUMBER, GC_CASE_NONE, "%d", 11, FieldCheckInt, nullptr, kNumberPrompt},
    {FT_LONG, GC_NUMBER, GC_CASE_NONE, "%ld", 11, FieldCheckLong, nullptr, kNumberPrompt},
    {FT_FLOAT, GC_DECIMAL, GC_CASE_NONE, "%.2f", 15, FieldCheckFloat, nullptr, kMoneyPrompt},
    {FT_HEX, GC_HEX, GC_CASE_NONE, "%X", 10, nullptr, nullptr, "Please enter a hexadecimal number."},
    {FT_OCTAL, GC_OCTAL, GC_CASE_NONE, "%o", 12, nullptr, nullptr, "Please enter an octal number."},
    {FT_FILE, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckFile, "f",
     "Please enter a valid filename on the system."},
    {FT_DIR, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckDir, "d",
     "Please enter a valid directory on the system."},
    {FT_PATH, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckPath, "dfbcips",
     "Please enter a valid pathname on the system."},
    {FT_CHARDEV, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckPath, "c",
     "Please enter a valid character device name on the system."},
    {FT_BLOCKDEV, GC_PRINT, GC_CASE_NONE, nullptr, 0, FieldCheckPath, "b",
     "Please enter a valid block device name on the system."},
    // No prompt of their own: the text prompt.
    {FT_UPPER, GC_PRINT, GC_CASE_UPPER, nullptr, 0, nullptr, nullptr, kTextPrompt},
    {FT_LOWER, GC_PRINT, GC_CASE_LOWER, nullptr, 0, nullptr, nullptr, kTextPrompt},
    {FT_CAPITAL, GC_PRINT, GC_CASE_FIRST, nullptr, 0, nullptr, nullptr, kTextPrompt},
    {FT_MONEY, GC_DECIMAL, GC_CASE_NONE, "%.2f", 15, FieldCheckFloat, nullptr, kMoneyPrompt},
    {FT_OBJECT, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr, nullptr,
     "Use [Tab] or [BackTab] to move between sections on the screen"},
    {FT_YESNO, GC_ALLOWED, GC_CASE_LOWER, nullptr, 1, nullptr, nullptr, "Please enter either a Y or N. "},
    {FT_CHAR, GC_PRINT, GC_CASE_NONE, nullptr, 1, nullptr, nullptr,
     "Please enter a single character or <ENTER> to accept default. "},
    {FT_UINT8, GC_NUMBER, GC_CASE_NONE, "%u", 3, FieldCheckUInt8, nullptr, kNumberPrompt},
};

// Whether the display format's conversion takes a long ("%ld", "%5lX"):
// the 32-bit bound value is then widened to match it.
bool LongConversion(const char* format) {
  // A doubled percent sign prints itself and is stepped over, so in "100%% %5ld" the second
  // conversion is the one examined. Flags, width and precision are skipped next, which leaves the
  // 'l'.
  const char* p = strchr(format, '%');
  while (p != nullptr && p[1] == '%') p = strchr(p + 2, '%');
  if (p == nullptr) return false;
  ++p;
  p += strspn(p, "-+ #0123456789.*");
  return *p == 'l';
}

// The bound number printed with the field's own display format.
std::string FormattedNumber(const FIELD* f) {
  char text[128] = "";
  const void* p = f->data;
  // The display format is the application's, written for its field's type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  switch (f->type) {
    case FT_UINT16:
      // The type decides how many bytes are read, so the bound variable must have exactly this
      // type. The same holds for the other cases.
      snprintf(text, sizeof text, f->format, static_cast<int>(*static_cast<const uint16_t*>(p)));
      break;
    case FT_UINT8:
      snprintf(text, sizeof text, f->format, static_cast<unsigned>(*static_cast<const uint8_t*>(p)));
      break;
    case FT_FLOAT:
    case FT_MONEY:
      snprintf(text, sizeof text, f->format, static_cast<double>(*static_cast<const float*>(p)));
      break;
    case FT_HEX:
    case FT_OCTAL: {
      const uint32_t value = *static_cast<const uint32_t*>(p);
      // An argument wider or narrower than the conversion expects is undefined for snprintf, and
      // long may have 64 bits. The value is therefore passed in the size the format names.
      if (LongConversion(f->format))
        snprintf(text, sizeof text, f->format, static_cast<unsigned long>(value));
      else
        snprintf(text, sizeof text, f->format, value);
      break;
    }
    default: {
      // All remaining number types are read as 32 bits, FT_LONG included, so its bound variable
      // must be an int32_t.
      const int32_t value = *static_cast<const int32_t*>(p);
      if (LongConversion(f->format))
        snprintf(text, sizeof text, f->format, static_cast<long>(value));
      else
        snprintf(text, sizeof text, f->format, value);
      break;
    }
  }
#pragma GCC diagnostic pop
  return text;
}

// The bound text printed with the field's own display format.
std::string FormattedText(const FIELD* f, int max) {
  char text[kBoundTextMax + 1] = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format has to take exactly one string. The result is cut twice, by the buffer here and to
  // the field's limit below.
  snprintf(text, sizeof text, f->format, static_cast<const char*>(f->data));
#pragma GCC diagnostic pop
  std::string s = text;
  if (static_cast<int>(s.size()) > max) s.resize(static_cast<size_t>(max));
  return s;
}

}  // namespace

const TypeRow& TypeFor(int type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return row;
  // These types get a message of their own; any other unknown number is reported as invalid.
  // Nothing is returned after either, so FatalError must not come back.
  if (type == 15 || type == 16 || type == 22 || type == 23 || type == 27)
    FatalError("This field type not initialized yet");
  FatalError("f_mk_getchar(): field has invalid field type %d.", type);
}

int PickExtra(const FIELD* f) {
  // Pick-one wins when both flags are set, in the same order as in FieldSetInput, so the cells
  // added there are the ones taken off here.
  if (f->flags & FF_PICK_ONE) return 2;
  if (f->flags & FF_PICK_MANY) return 3;
  return 0;
}

int Limit(const FIELD* f) {
  // A max_len of 20 allows 19 characters of text, because the terminator needs a place, but 20 for
  // a type that is not text. With none set the limits are 126 and 127.
  int max = f->max_len > 0 ? f->max_len : kBoundTextMax;
  return FieldIsTextType(f->type) ? std::max(max - 1, 0) : max;
}

int WindowCols(const FIELD* f) {
  if (f->window != nullptr && f->window->win != nullptr) return getmaxx(f->window->win);
  return COLS;
}

std::string DefaultText(const FIELD* f) {
  // A lookup goes before the type and the bound data: the user sees the entry's text, not its
  // code. An index outside the list gives an empty default.
  if ((f->flags & FF_LOOKUP) && f->choices != nullptr) {
    int n = CountAP(f->choices);
    if (f->choice_index >= 0 && f->choice_index < n && f->choices[f->choice_index] != nullptr) {
      std::string text = static_cast<const char*>(f->choices[f->choice_index]);
      if (text.size() > GC_DEFAULT_MAX) text.resize(GC_DEFAULT_MAX);
      return text;
    }
    return "";
  }
  const TypeRow& row = TypeFor(f->type);
  if (f->type == FT_YESNO) {
    const auto* b = static_cast<const unsigned char*>(f->data);
    // The null test covers only the "n" side, so a field without data shows "y".
    return b != nullptr && (*b == 0 || *b == 'n') ? "n" : "y";
  }
  if (f->data == nullptr) return "";
  if (f->type == FT_CHAR) {
    char c = *static_cast<const char*>(f->data);
    return c != '\0' ? std::string(1, c) : std::string();
  }
  // The application's own format goes first; without one, FieldNumberText does the printing.
  if (row.format != nullptr) return f->format != nullptr ? FormattedNumber(f) : FieldNumberText(f);
  int max = std::max(Limit(f), 0);
  return f->format != nullptr ? FormattedText(f, max) : FieldBoundText(f, max);
}

int TextWidth(const FIELD* f) {
  // Once the record exists its width is final, and later changes to the window or display width do
  // not alter it. Before that the area is limited by the window less two cells: input at 70 of 80
  // columns leaves 8, or 6 for a pick-one field.
  if (f->getchars != nullptr) return f->getchars->width;
  int avail = WindowCols(f) - f->input_col - 2;
  int area = std::min<int>(f->display_width, avail);
  return std::max(area - PickExtra(f), 1);
}

// The first cell of a pick-one field is kept for the opening bracket.
int TextColumn(const FIELD* f) { return f->input_col + ((f->flags & FF_PICK_ONE) ? 1 : 0); }

// Goes by the length alone, so a value deleted down to nothing counts as untouched again and the
// default reappears.
bool Untouched(const FIELD* f) { return f->getchars == nullptr || f->getchars->text_len <= 0; }

std::string ShownValue(const FIELD* f) {
  const GETCHARS* g = f->getchars.get();
  if (g == nullptr) return DefaultText(f);
  if (g->text_len > 0) return std::string(g->text, static_cast<size_t>(g->text_len));
  return g->default_full;
}

}  // namespace field_internal

using namespace field_internal;

int f_mk_getchar(FIELD* field) {
  FIELD* f = FIELD_CHECK(field);
  // Callers may call this as often as they like; only the first call builds the record. Type,
  // lookup, data and widths should be set by then, because they are not read into it again.
  if (f->getchars != nullptr) return 0;
  const TypeRow& row = TypeFor(f->type);
  if (f->type == FT_REGEX && f->pattern[0] == '\0')
    FatalError("Regular expression Field has not been initialized!!");
  auto g = std::make_unique<GETCHARS>();
  g->row = f->input_row;
  g->col = f->input_col;
  const bool lookup = (f->flags & FF_LOOKUP) != 0;
  // A lookup shows words even when the type is a number, so printable characters must be admitted
  // in place of the type's class.
  g->char_class = lookup ? static_cast<int16_t>(GC_PRINT) : row.char_class;
  g->case_mode = row.case_mode;
  if (f->type == FT_YESNO) {
    // Exactly four bytes with no terminator; allow_len says where the set ends.
    memcpy(g->allow, "ynYN", 4);
    g->allow_len = 4;
  }
  // A validator or filter the application has already set is kept, and the table only fills the
  // gaps.
  if (f->validator == nullptr) f->validator = row.validator;
  if (row.file_types != nullptr && f->filter[0] == '\0')
    snprintf(f->filter, sizeof f->filter, "type(%s)", row.file_types);

  // Widths: the input area within the window, else the type's, else what
  // the window leaves; the text takes the area without a picker's marks.
  const int cols = WindowCols(f);
  const int avail = std::max(cols - f->input_col - 2, 1);
  int area = std::min<int>(f->display_width, avail);
  // Each step applies only if the one before gave nothing. For input at column 20 of 80 and no
  // display width, FT_UINT16 gets 5 cells, while a text type without a picker gets 80 - 20 - 5 =
  // 55.
  if (area <= 0 && row.width > 0) area = row.width + PickExtra(f);
  if (area <= 0) area = cols - f->input_col - 5 + PickExtra(f);
  area = std::clamp(area, 1, avail);
  int width = std::max(area - PickExtra(f), 1);
  // The chosen area and length are written back to the field, so Limit and later width
  // calculations agree with the record.
  if (f->display_width <= 0) f->display_width = static_cast<int16_t>(area);
  g->width = static_cast<int16_t>(width);
  if (f->max_len <= 0) f->max_len = static_cast<int16_t>(width);
  // Comes after max_len has been settled, since the buffer is sized by it.
  GetcharsSetBuffer(g.get(), f->max_len);

  f->getchars = std::move(g);  // the default text may read the record
  GETCHARS* gc = f->getchars.get();
  gc->default_full = DefaultText(f);
  // def_text is a fixed array and gets a shortened copy, terminator included. default_full keeps
  // the whole text, and that is what ShownValue and TakeDefault read.
  std::string def = gc->default_full.substr(0, GC_DEFAULT_MAX);
  memcpy(gc->def_text, def.c_str(), def.size() + 1);
  gc->def_len = static_cast<int16_t>(def.size());
  return 0;
}

std::string field_internal::TypePrompt(const FIELD* f) {
  const TypeRow& row = TypeFor(f->type);
  std::string prompt = row.prompt != nullptr ? row.prompt : "";
  char text[160];
  if (prompt == kNumberPrompt || prompt == kMoneyPrompt) {
    bool money = prompt == kMoneyPrompt;
    // Two zero bounds mean that no range was set.
    if (f->int_min == 0 && f->int_max == 0)
      prompt = money ? "Please enter a dollar amount or <ENTER> to accept default."
                     : "Please enter a number or <ENTER> to accept default.";
    else {
      snprintf(text, sizeof text,
               money ? "Enter a dollar amount between %d and %d inclusive."
                     : "Enter a number between %d and %d inclusive.",
               f->int_min, f->int_max);
      prompt = text;
    }
  } else if (prompt == kPatternPrompt) {
    // The length is bounded by the array, so a pattern that fills it without a terminator is not
    // read past its end.
    prompt = "Field should match pattern \"" +
             std::string(f->pattern, strnlen(f->pattern, sizeof f->pattern)) + "\"";
  }
  // Pick-one replaces the type's prompt, since its keys open the list and are not typed in.
  // Pick-many adds to the prompt, because typing still works there.
  if (f->flags & FF_PICK_ONE) prompt = "Press <RETURN> or '*' to see your choices.";
  if (f->flags & FF_PICK_MANY) prompt += " Or press '*' for choices.";
  return prompt;
}
