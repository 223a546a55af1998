// Character classes of the input record: what may be typed, the refusal
// messages, the case modes, the text buffer, and the set-up table by type.
#include <cctype>
#include <cstring>

#include "console/ui/lineedit.h"

namespace {

// Decides, one typed character at a time, whether an input field accepts it, and prepares the
// field's text buffer and defaults. GetcharsAdmit runs the class test, lets the allow and exclude
// sets widen the result, and then either builds a refusal message or applies the case mode. The
// sets are counted byte arrays, cut to GC_SET_SIZE wherever they are read. GetcharsSetupFor
// supplies class, case, format and check by field type.
bool InSet(const char* set, int len, int ch) {
  if (len <= 0) return false;
  if (len > GC_SET_SIZE) len = GC_SET_SIZE;
  return memchr(set, ch, static_cast<size_t>(len)) != nullptr;
}

// Unlike InSet, which searches the full count, this stops at the first zero byte, so a message
// shows the set only up to there.
std::string SetText(const char* set, int len) {
  if (len < 0) len = 0;
  if (len > GC_SET_SIZE) len = GC_SET_SIZE;
  return std::string(set, strnlen(set, static_cast<size_t>(len)));
}

// The class test alone.
bool ClassAdmits(const GETCHARS& g, int ch, bool blank_in_numbers) {
  // The ctype functions are defined only for unsigned char values and EOF, so a negative char must
  // be converted first.
  unsigned char c = static_cast<unsigned char>(ch);
  switch (g.char_class) {
    case GC_ALPHA:
      return isalpha(c) != 0;
    case GC_ALNUM:
      return isalnum(c) != 0 || c == ' ';
    case GC_HEX:
      return isxdigit(c) != 0 || c == 'x';
    case GC_OCTAL:
      return c >= '0' && c <= '7';
    case GC_NUMBER:
      // The test sees one character without its position, so a sign passes anywhere in the text.
      return isdigit(c) != 0 || c == '+' || c == '-' || (blank_in_numbers && c == ' ');
    case GC_PRINT:
      return isprint(c) != 0;
    case GC_ASCII:
      return c < 128;
    case GC_ALLOWED:
      // An empty set admits nothing here, while an empty exclude set below admits everything.
      return InSet(g.allow, g.allow_len, c);
    case GC_EXCLUDED:
      return !InSet(g.exclude, g.exclude_len, c);
    case GC_DECIMAL:
      return isdigit(c) != 0 || c == '+' || c == '-' || c == '.' || (blank_in_numbers && c == ' ');
    default:
      FatalError("Bad GETCHARS type passed");
  }
}

int ApplyCase(const GETCHARS& g, int ch, int position) {
  unsigned char c = static_cast<unsigned char>(ch);
  switch (g.case_mode) {
    case GC_CASE_UPPER:
      return toupper(c);
    case GC_CASE_LOWER:
      return tolower(c);
    case GC_CASE_FIRST:
      return position == 0 ? toupper(c) : c;
    default:
      return c;
  }
}

// Text types have no format and no check; hex and octal have a format but rely on their class
// alone to keep wrong digits out.
const GetcharsTypeSetup kSetups[] = {
    {FT_TEXT, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr},
    {FT_ALNUM, GC_ALNUM, GC_CASE_NONE, nullptr, 0, nullptr},
    {FT_STRING, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr},
    {FT_CHOICES, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr},
    {FT_REGEX, GC_PRINT, GC_CASE_NONE, nullptr, 0, nullptr},
    {FT_UINT16, GC_NUMBER, GC_CASE_NONE, "%d", 5, FieldCheckUInt16},
    {FT_INT, GC_NUMBER, GC_CASE_NONE, "%d", 11, FieldCheckInt},
    {FT_LONG, GC_NUMBER, GC_CASE_NONE, "%ld", 11, FieldCheckLong},
    {FT_FLOAT, GC_DECIMAL, GC_CASE_NONE, "%.2f", 15, FieldCheckFloat},
    {FT_MONEY, GC_DECIMAL, GC_CASE_NONE, "%.2f", 15, FieldCheckFloat},
    {FT_HEX, GC_HEX, GC_CASE_NONE, "%X", 10, nullptr},
    {FT_OCTAL, GC_OCTAL, GC_CASE_NONE, "%o", 12, nullptr},
    {FT_UPPER, GC_PRINT, GC_CASE_UPPER, nullptr, 0, nullptr},
    {FT_LOWER, GC_PRINT, GC_CASE_LOWER, nullptr, 0, nullptr},
    {FT_CAPITAL, GC_PRINT, GC_CASE_FIRST, nullptr, 0, nullptr},
    {FT_UINT8, GC_NUMBER, GC_CASE_NONE, "%u", 5, FieldCheckUInt8},
};

}  // namespace

std::string GetcharsClassMessage(const GETCHARS& g) {
  switch (g.char_class) {
    case GC_ALPHA:
      return "You must enter an alphabetic character";
    case GC_ALNUM:
      return "You must enter an alphabetic or numeric character";
    case GC_HEX:
      return "You must enter a hex digit 0-9,A-F";
    case GC_OCTAL:
      return "You must enter an octal digit 0-7";
    case GC_NUMBER:
      return "You must enter a number";
    case GC_PRINT:
      return "You must enter an printable character";
    case GC_ASCII:
      return "You must enter an ascii character";
    case GC_ALLOWED:
      return "Character must be in the set \"" + SetText(g.allow, g.allow_len) + "\"";
    case GC_EXCLUDED:
      return "Character must not be in the set \"" + SetText(g.exclude, g.exclude_len) + "\"";
    case GC_DECIMAL:
      return "You must enter a decimal number";
    default:
      FatalError("Bad GETCHARS type passed");
  }
}

GetcharsVerdict GetcharsAdmit(const GETCHARS& g, int ch, int position, bool blank_in_numbers) {
  GetcharsVerdict v;
  bool admitted = ClassAdmits(g, ch, blank_in_numbers);
  // The allow set adds to the class: with GC_OCTAL and '-' in the set, '-' fails the class test
  // but is admitted here.
  if (!admitted && (g.flags & GCF_ALLOW) && InSet(g.allow, g.allow_len, ch)) admitted = true;
  // Reached only by characters still refused: one in the exclude set gets its own message, and the
  // rest are admitted.
  if (!admitted && (g.flags & GCF_EXCLUDE)) {
    if (InSet(g.exclude, g.exclude_len, ch)) {
      v.message = "Character cannot be one of \"" + SetText(g.exclude, g.exclude_len) + "\"";
      v.set_message = true;
      return v;
    }
    admitted = true;
  }
  if (!admitted) {
    v.message = GetcharsClassMessage(g);
    // Tells the caller that the message quotes a set, as the exclude refusal above does.
    v.set_message = g.char_class == GC_ALLOWED || g.char_class == GC_EXCLUDED;
    return v;
  }
  // Case is changed after the tests, so the sets are matched against the character as typed: under
  // GC_CASE_UPPER an allow set must hold 'a' itself for it to admit 'a', which then comes back as
  // 'A'.
  v.ch = ApplyCase(g, ch, position);
  return v;
}

void GetcharsSetBuffer(GETCHARS* g, int max_len) {
  if (max_len <= GC_INLINE_MAX) {
    g->heap.reset();
    // The text pointer now points into the record itself, so a plain copy of its bytes would still
    // refer to the old record's buffer.
    g->text = g->inline_text;
  } else {
    // (maximum length + 4) rounded down to whole words: room for the text
    // and its terminator.
    size_t size = static_cast<size_t>(max_len + 4) & ~size_t{3};
    // A length of 103 gives 107, rounded down to 104: exactly the text and its terminator. The
    // assignment frees an earlier heap buffer, so pointers to the old text must not be kept.
    g->heap = std::make_unique<char[]>(size);
    g->text = g->heap.get();
  }
  // Setting the buffer always empties the text; a starting value has to be put in afterwards.
  g->text[0] = '\0';
  g->max_len = static_cast<int16_t>(max_len);
}

// The result points into the constant table, so the caller must not free it, and must expect null
// for a type that has no row.
const GetcharsTypeSetup* GetcharsSetupFor(int type) {
  for (const GetcharsTypeSetup& s : kSetups)
    if (s.type == type) return &s;
  return nullptr;
}
