// Form fields: accepting, storing, validating and restoring the value, and
// setting it (or the default) from the program.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/lineedit.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

using namespace field_internal;

namespace {

// The text of a program's call: `length` characters (below 0: the whole
// text), cut at a NUL.
std::string Given(const char* text, int length) {
  if (text == nullptr) return "";
  // The read stops at a NUL or at `length`, whichever comes first, so a text given with its length
  // needs no terminator. Given("abc", 2) yields "ab" and Given("abc", 10) yields "abc".
  size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
  return std::string(text, n);
}

// Prepares the field for a program's call; false (after the error box)
// when it cannot be prepared.
bool Prepared(FIELD* f, const char* caller) {
  // A field that already has its input record is ready even without a window; the window matters
  // just when the record must be built here.
  if (f->getchars != nullptr) return true;
  if (f->window == nullptr) {
    ErrorBox("%s: Field was not initialized", caller);
    return false;
  }
  f_mk_getchar(f);
  return true;
}

// The copy has no bound of its own: callers cut the text to the field's limit first. Terminator
// and text_len are set together so that both describe the same length.
void SetText(GETCHARS* g, const std::string& text) {
  memcpy(g->text, text.data(), text.size());
  g->text[text.size()] = '\0';
  g->text_len = static_cast<int32_t>(text.size());
}

// A lookup field's entry of the text (its current entry when none has it).
void SelectEntry(FIELD* f, const std::string& text) {
  // The loop runs on after a match, so of two equal entries the later one is selected.
  for (int i = 0; f->choices != nullptr && f->choices[i] != nullptr && i < FIELD_LOOKUP_MAX; ++i)
    if (text == static_cast<const char*>(f->choices[i])) f->choice_index = i;
}

}  // namespace

// Writes the current value into the program's variable and marks it stored but not yet judged.
// Without bound data it returns before touching the state bits.
int FieldStore(FIELD* field) {
  FIELD* f = FIELD_CHECK(field);
  if (f->data == nullptr) return 0;
  if (f->flags & FF_LOOKUP) {
    // A negative index counts as the first entry.
    int index = std::max(f->choice_index, 0);
    if (index >= FIELD_LOOKUP_MAX) FatalError("Number of supported choices exceeded [%d]", index);
    // The code is narrowed to 8 bits here, so even a 32-bit variable receives a value from 0 to
    // 255.
    uint8_t code = static_cast<uint8_t>(f->lookup_codes[index]);
    switch (f->type) {
      case FT_UINT16:
        *static_cast<uint16_t*>(f->data) = code;
        break;
      case FT_INT32:
      case FT_INT:
      case FT_LONG:
        *static_cast<int32_t*>(f->data) = code;
        break;
      case FT_CHAR:
      case FT_UINT8:
        *static_cast<uint8_t*>(f->data) = code;
        break;
      default:
        FatalError("Lookups do not apply to this field type [%d]", f->type);
    }
  } else {
    FieldStoreText(f, ShownValue(f).c_str());
  }
  f->modified = 1;
  f->state |= FS_STORED;
  // A verdict belongs to the value it was given for; a newly stored one has to pass FieldValidate
  // again.
  f->state &= ~(FS_VALIDATED | FS_FAILED);
  return 0;
}

int FieldRestoreDefault(FIELD* field) {
  FIELD* f = FIELD_CHECK(field);
  GETCHARS* g = f->getchars.get();
  if (g == nullptr) return 0;
  // Every state bit except FS_CHANGED is dropped, so a caller that needs others must save them
  // first, as FieldValidate does for focus and editing.
  f->state &= FS_CHANGED;
  g->cursor = g->scroll = 0;
  SetText(g, "");
  if (f->flags & FF_LOOKUP) SelectEntry(f, g->default_full);
  FieldStore(f);
  // FieldStore has just set this bit; it is taken back so that a restored default does not count
  // as a stored entry.
  f->state &= ~FS_STORED;
  return 0;
}

// Returns -1 while the user is to try again, and 0 when the value passed, needed no check or was
// replaced by the default.
int FieldValidate(FIELD* field) {
  FIELD* f = FIELD_CHECK(field);
  // With FF_VALIDATE_CHANGED an untouched value skips the validator and is marked validated below.
  bool check = f->validator != nullptr && (!(f->flags & FF_VALIDATE_CHANGED) || (f->state & FS_CHANGED));
  if (check && f->validator(f) != 0) {
    f->state |= FS_FAILED;
    beep();
    if (f->message[0] != '\0') MessageBox("%s", f->message);
    // Emptied once shown, so that a later refusal that sets no message does not repeat this one.
    f->message[0] = '\0';
    // The first FIELD_FAILURES_MAX refusals in a row return here; the next one goes on to the
    // default, so the user is not held in the field for good.
    if (++f->failures <= FIELD_FAILURES_MAX) return -1;
    MessageBox(
        "There have been too many failed attempts\n to validate this field!!\nThe default value will be "
        "used.\nYou can re-edit if you wish.");
    f->failures = 0;
    const uint32_t keep = f->state & (FS_FOCUS | FS_EDITING);
    FieldRestoreDefault(f);
    f->state |= keep;
  }
  f->failures = 0;
  f->state &= ~FS_FAILED;
  f->state |= FS_VALIDATED;
  return 0;
}

// The order is fixed: tidy the typed text, store it, then validate, because the validators read
// the bound variable first. Fields without FF_EDIT are just marked visited.
int FieldAccept(FIELD* field) {
  FIELD* f = FIELD_CHECK(field);
  if (!(f->flags & FF_EDIT)) {
    f->state |= FS_VISITED;
    return 0;
  }
  f_mk_getchar(f);
  GETCHARS* g = f->getchars.get();
  if (f->state & FS_EDITING) {
    // Text up to the cursor counts even if text_len is smaller: cursor 5, text_len 3 and limit 10
    // take 5 characters.
    int len = std::min(std::max(g->cursor, g->text_len), Limit(f));
    std::string text(g->text, static_cast<size_t>(std::max(len, 0)));
    // Tested before trimming, so an empty entry takes the default while an entry of blanks alone
    // becomes empty.
    if (text.empty()) text = g->default_full.substr(0, static_cast<size_t>(Limit(f)));
    // For "ab  " the last kept index is 1 and erasing starts at 2. For blanks alone the search
    // gives npos, and npos + 1 wraps to 0, erasing everything.
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    SetText(g, text);
    // Drops keys typed ahead, so they do not reach whatever reads input next.
    flushinp();
    f->state &= ~(FS_EDITING | FS_FAILED);
    g->cursor = g->scroll = 0;
  }
  FieldStore(f);
  if (FieldValidate(f) != 0) {
    // The field stays being edited, so that the next exit checks it again.
    f->state |= FS_EDITING;
    f->state &= ~FS_VISITED;
    Redraw(f);
    return -1;
  }
  FieldDrawInput(f, f->input_attr);
  if (f->window != nullptr) WinRefresh(f->window);
  f->state |= FS_VISITED;
  return 0;
}

// Replaces the typed text and stores it at once; the validator is not run here.
void FieldResetInputData(FIELD* field, const char* text, int length) {
  FIELD* f = FIELD_CHECK(field);
  if (!Prepared(f, "FieldResetInputData")) return;
  GETCHARS* g = f->getchars.get();
  // A negative limit is raised to 0, since as a size_t it would become huge and cut nothing.
  std::string value = Given(text, length).substr(0, static_cast<size_t>(std::max(Limit(f), 0)));
  SetText(g, value);
  g->cursor = g->scroll = 0;
  FieldStore(f);
  Redraw(f);
}

// Changes just the default: the typed text and the bound variable stay as they are until
// FieldAccept or FieldRestoreDefault uses default_full.
void FieldResetDefData(FIELD* field, const char* text, int length) {
  FIELD* f = FIELD_CHECK(field);
  if (!Prepared(f, "FieldResetDefData")) return;
  GETCHARS* g = f->getchars.get();
  g->default_full = Given(text, length).substr(0, static_cast<size_t>(std::max(Limit(f), 0)));
  std::string def = g->default_full.substr(0, GC_DEFAULT_MAX);
  // The extra byte is the terminator, so def_text needs room for GC_DEFAULT_MAX + 1 bytes.
  memcpy(g->def_text, def.c_str(), def.size() + 1);
  g->def_len = static_cast<int16_t>(def.size());
  Redraw(f);
}
