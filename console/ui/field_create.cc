// Form fields: the record check, creation, the input area, lookups and
// ranges, freeing, and the accessors of fields and of the defaults.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/ui/field_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/strings.h"

namespace field_internal {

// Keeps the record of a form field from creation to freeing, along with the shared defaults that
// new fields start from. FieldCreate copies those defaults into a fresh record; FieldSetInput,
// FieldSetLookup and FieldSetRange then complete it before the editor or the drawing code uses it.
// The functions that take a field run it through FIELD_CHECK, apart from the null pointers that
// FieldFree ignores and most accessors read as "the defaults". Defs holds one static record built
// on first use, so a changed default reaches fields made later, not the copies in existing ones.
Defaults& Defs() {
  static Defaults d = [] {
    Defaults init;
    init.flags = FF_SHOWN | FF_FOCUS | FF_ECHO | FF_EDIT | FF_CLEAR_FIRST | FF_ADVANCE | FF_VALIDATE_CHANGED |
                 FF_LEADER;
    return init;
  }();
  return d;
}

}  // namespace field_internal

using field_internal::Defs;

void FieldDeleter::operator()(FIELD* field) const { FieldFree(field); }

FIELD* FieldCheck(FIELD* field, const char* file, int line) {
  // The magic number is tested only after the null test, so a null pointer is reported and not
  // read. FieldFree zeroes the number, which makes a freed record fail this test as well.
  if (field == nullptr || field->magic != FIELD_MAGIC) UiInvalidRecord("FIELD", file, line);
  return field;
}

FieldPtr FieldCreate(int label_row, int label_col, const char* label, int type_and_flags) {
  auto& d = Defs();
  FieldPtr f(new FIELD);
  f->magic = FIELD_MAGIC;
  // The low byte is the type and the second byte holds extra flags, which are added to the default
  // flags and cannot remove any. For example, 0x0305 gives type 5 and adds 0x0300; bits above
  // 0xffff are dropped.
  f->type = type_and_flags & 0xff;
  f->flags = d.flags | (static_cast<uint32_t>(type_and_flags) & 0xff00u);
  f->justify = d.justify;
  f->user_word = d.user_word;
  f->exit_proc = d.exit_proc;
  f->enter_proc = d.enter_proc;
  f->fill = d.fill;
  StrNCopy(f->label, label != nullptr ? label : "", sizeof f->label - 1);
  // Measured on the copy, not the argument, so a label that was cut to fit has the length that is
  // really stored. Drawing and the leader both count from this length.
  f->label_len = static_cast<int16_t>(strlen(f->label));
  f->label_row = static_cast<int16_t>(label_row);
  f->label_col = static_cast<int16_t>(label_col);
  f->label_attr = 0;
  f->focus_label_attr = A_BOLD;
  // Zero stands for "not set yet". The screen's attribute is looked up when the first field is
  // made and stored in the defaults, so later fields reuse it.
  if (d.focus_attr == 0) d.focus_attr = ScreenAttr(ROLE_FIELD);
  if (d.input_attr == 0) d.input_attr = ScreenAttr(ROLE_MARK);
  f->focus_attr = d.focus_attr;
  f->input_attr = d.input_attr;
  return f;
}

void FieldSetInput(FIELD* field, int row, int col, int width, void* data, int max_len) {
  FIELD* f = FIELD_CHECK(field);
  auto& d = Defs();
  f->input_row = static_cast<int16_t>(row);
  f->input_col = static_cast<int16_t>(col);
  f->data = data;
  f->max_len = static_cast<int16_t>(std::clamp(max_len, 0, static_cast<int>(INT16_MAX)));
  // With a width of 20, a max_len of 21 does not scroll but 22 does: for text types one place of
  // max_len belongs to the terminator. The test uses the caller's width, before the picker cells
  // are added below.
  if (width + 1 < max_len) f->flags |= FF_SCROLL;
  // The attributes and the fill are taken from the defaults again here, so values set on this one
  // field have to be set after this call to last.
  f->focus_attr = d.focus_attr;
  f->input_attr = d.input_attr;
  // The widening must match PickExtra, which takes the same 2 or 3 cells off again to get the text
  // width: a pick-one field of width 10 occupies 12 cells. The picker flags therefore have to be
  // on the field before this call.
  if (f->flags & FF_PICK_ONE) {
    width += 2;
    f->fill = '*';
  } else if (f->flags & FF_PICK_MANY) {
    width += 3;
    f->fill = '.';
  } else {
    f->fill = d.fill;
  }
  f->display_width = static_cast<int16_t>(std::clamp(width, 0, static_cast<int>(INT16_MAX)));
}

int FieldSetLookup(FIELD* field, const FIELD_LOOKUP* table, int current, int owned) {
  FIELD* f = FIELD_CHECK(field);
  // The ownership flag still describes the old list at this point. It is rewritten only after the
  // new list is built, so this test has to stay ahead of that.
  if (f->choices != nullptr && !(f->extra_flags & FX_CHOICES_NOT_OWNED)) DestroyAP(f->choices);
  f->choices = CreateAP(FIELD_LOOKUP_MAX, owned ? free : nullptr);
  f->choice_index = 0;
  memset(f->lookup_codes, 0, sizeof f->lookup_codes);
  int n = 0;
  // A null table gives no entries. Otherwise the list ends at a negative code, a null or empty
  // text, or after FIELD_LOOKUP_MAX entries, which also keeps n inside lookup_codes.
  for (; table != nullptr && n < FIELD_LOOKUP_MAX && table[n].code >= 0 && table[n].text != nullptr &&
         table[n].text[0] != '\0';
       ++n) {
    // Owned entries are duplicated and released with free, so the caller may discard its table.
    // Entries that are not owned are the caller's own strings and must outlive the field.
    void* text = owned ? static_cast<void*>(strdup(table[n].text)) : const_cast<char*>(table[n].text);
    AppendAP(&f->choices, text);
    f->lookup_codes[n] = static_cast<char>(table[n].code & 0xff);
    // Codes are compared by their low byte, so 0x141 matches a current value of 0x41. With
    // duplicates the last match wins, and with no match the first entry stays chosen.
    if ((table[n].code & 0xff) == current) f->choice_index = n;
  }
  if (owned)
    f->extra_flags &= ~FX_CHOICES_NOT_OWNED;
  else
    f->extra_flags |= FX_CHOICES_NOT_OWNED;
  f->flags |= FF_LOOKUP;
  return n;
}

void FieldSetRange(FIELD* field, int low, int high) {
  FIELD* f = FIELD_CHECK(field);
  // Leaving both bounds at 0 means "no range" to TypePrompt, which then asks for a number without
  // naming limits.
  f->int_min = low;
  f->int_max = high;
}

void FieldFree(FIELD* field) {
  if (field == nullptr) return;
  FIELD* f = FIELD_CHECK(field);
  if (GETCHARS* g = f->getchars.get()) {
    // A hidden value (a password) leaves nothing behind.
    size_t size =
        g->heap != nullptr ? (static_cast<size_t>(g->max_len) + 4) & ~size_t{3} : sizeof g->inline_text;
    explicit_bzero(g->text, size);
    explicit_bzero(g->def_text, sizeof g->def_text);
    // Assigning the same length overwrites the characters in place instead of only shortening the
    // string.
    g->default_full.assign(g->default_full.size(), '\0');
  }
  f->getchars.reset();
  if (f->choices != nullptr && !(f->extra_flags & FX_CHOICES_NOT_OWNED)) DestroyAP(f->choices);
  f->choices = nullptr;
  f->magic = 0;
  // A plain unique_ptr deletes the record. FieldDeleter would call FieldFree again.
  std::unique_ptr<FIELD> owned(f);
}

// ---- Defaults and accessors --------------------------------------------------------

void FieldDefaultsReset(void) {
  auto& d = Defs();
  d.focus_attr = ScreenAttr(ROLE_FIELD);
  d.input_attr = ScreenAttr(ROLE_MARK);
  d.fill = '_';
  d.justify = FJ_LEFT;
  d.user_word = 0;
  d.flags = FF_SHOWN | FF_FOCUS | FF_ECHO | FF_EDIT | FF_CLEAR_FIRST | FF_ADVANCE | FF_VALIDATE_CHANGED;
  d.exit_proc = nullptr;
  d.enter_proc = nullptr;
}

void FieldSetFocusAttr(FIELD* f, chtype attr) {
  // A null field means the defaults, here and in the other accessors that test for it; the change
  // then shows in fields made afterwards.
  if (f == nullptr)
    Defs().focus_attr = attr;
  else
    FIELD_CHECK(f)->focus_attr = attr;
}
chtype FieldGetFocusAttr(FIELD* f) { return f == nullptr ? Defs().focus_attr : FIELD_CHECK(f)->focus_attr; }

void FieldSetAttr(FIELD* f, chtype attr) {
  if (f == nullptr)
    Defs().input_attr = attr;
  else
    FIELD_CHECK(f)->input_attr = attr;
}
chtype FieldGetAttr(FIELD* f) { return f == nullptr ? Defs().input_attr : FIELD_CHECK(f)->input_attr; }

void FieldSetFill(FIELD* f, int fill) {
  if (f == nullptr)
    Defs().fill = fill;
  else
    FIELD_CHECK(f)->fill = fill;
}
int FieldGetFill(FIELD* f) { return f == nullptr ? Defs().fill : FIELD_CHECK(f)->fill; }

void FieldSetJustify(FIELD* f, int justify) {
  if (f == nullptr)
    Defs().justify = static_cast<int16_t>(justify);
  else
    FIELD_CHECK(f)->justify = static_cast<int16_t>(justify);
}
int FieldGetJustify(FIELD* f) { return f == nullptr ? Defs().justify : FIELD_CHECK(f)->justify; }

void FieldSetUserWord(FIELD* f, int word) {
  if (f == nullptr)
    Defs().user_word = word;
  else
    FIELD_CHECK(f)->user_word = word;
}
int FieldGetUserWord(FIELD* f) { return f == nullptr ? Defs().user_word : FIELD_CHECK(f)->user_word; }

void FieldSetFlagsWord(FIELD* f, uint32_t flags) {
  // Replaces the whole word. FieldSetFlags and FieldClearFlags read the word first and so keep the
  // other bits, also when they work on the defaults.
  if (f == nullptr)
    Defs().flags = flags;
  else
    FIELD_CHECK(f)->flags = flags;
}
uint32_t FieldGetFlags(FIELD* f) { return f == nullptr ? Defs().flags : FIELD_CHECK(f)->flags; }
void FieldSetFlags(FIELD* f, uint32_t bits) { FieldSetFlagsWord(f, FieldGetFlags(f) | bits); }
void FieldClearFlags(FIELD* f, uint32_t bits) { FieldSetFlagsWord(f, FieldGetFlags(f) & ~bits); }

void FieldSetExitProc(FIELD* f, FieldFocusProc proc) {
  if (f == nullptr)
    Defs().exit_proc = proc;
  else
    FIELD_CHECK(f)->exit_proc = proc;
}
FieldFocusProc FieldGetExitProc(FIELD* f) {
  return f == nullptr ? Defs().exit_proc : FIELD_CHECK(f)->exit_proc;
}

void FieldSetEnterProc(FIELD* f, FieldFocusProc proc) {
  if (f == nullptr)
    Defs().enter_proc = proc;
  else
    FIELD_CHECK(f)->enter_proc = proc;
}
FieldFocusProc FieldGetEnterProc(FIELD* f) {
  return f == nullptr ? Defs().enter_proc : FIELD_CHECK(f)->enter_proc;
}

// There is no default for this value, so a null field is an invalid record here. Typing in the
// editor is tracked separately, by FS_CHANGED in the state.
void FieldSetModified(FIELD* f, int modified) { FIELD_CHECK(f)->modified = modified; }
int FieldGetModified(FIELD* f) { return FIELD_CHECK(f)->modified; }

void FieldSetMark(FIELD* f, int on) {
  if (on)
    FIELD_CHECK(f)->extra_flags |= FX_MARK;
  else
    FIELD_CHECK(f)->extra_flags &= ~FX_MARK;
}
int FieldGetMark(FIELD* f) { return (FIELD_CHECK(f)->extra_flags & FX_MARK) ? 1 : 0; }

int FieldIndex(FIELD* f) { return FIELD_CHECK(f)->index; }
