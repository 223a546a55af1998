// Form fields: the in-place editor. Every key of the form's current field
// comes here; the text is overwritten at the cursor (there is no insert
// mode) and scrolls inside the input area when it is longer.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/lineedit.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

using namespace field_internal;

namespace {

// Turns one key at a time into a change of the field's GETCHARS record and then redraws the field.
// f_key_input offers the key to the field's own key_proc first, makes the record if needed, and
// sends the key to a helper for moving, deleting or typing. The cursor is an index into the text
// and scroll is the first character shown, so the helpers move both together to keep the cursor
// inside the area. Leaving the field is not done here: a Tab is queued for the form.
constexpr int kTab = '\t';

bool IsChoiceField(const FIELD* f) { return (f->flags & (FF_PICK_ONE | FF_PICK_MANY)) != 0; }

// An untouched value becomes the text (KEY_RIGHT and KEY_END walk it).
void TakeDefault(FIELD* f, GETCHARS* g) {
  // Does nothing once text exists. The copy is cut to Limit, so it fits the buffer, and the cursor
  // stays where it was.
  if (g->text_len > 0) return;
  std::string def = g->default_full.substr(0, static_cast<size_t>(std::max(Limit(f), 0)));
  memcpy(g->text, def.data(), def.size());
  g->text[def.size()] = '\0';
  g->text_len = static_cast<int32_t>(def.size());
}

// Removes the character at `at`.
void DeleteAt(GETCHARS* g, int at) {
  if (at < 0 || at >= g->text_len) return;
  // The count includes the terminator: deleting at 1 in "abc" moves two bytes, the 'c' and the
  // zero.
  memmove(g->text + at, g->text + at + 1, static_cast<size_t>(g->text_len - at));
  --g->text_len;
}

void DeleteUnder(GETCHARS* g) {
  DeleteAt(g, g->cursor);
  if (g->cursor < g->scroll && g->scroll > 0) --g->scroll;
}

void Backspace(GETCHARS* g) {
  if (g->cursor <= 0) {
    beep();
    StatusMsg("%s", GetcharsClassMessage(*g).c_str());
    return;
  }
  // The cursor steps back first, so the character deleted is the one that was to its left. If that
  // leaves the cursor before the visible part, the scroll follows it.
  --g->cursor;
  DeleteAt(g, g->cursor);
  if (g->cursor < g->scroll) g->scroll = static_cast<int16_t>(g->cursor);
}

void Left(FIELD* f, GETCHARS* g) {
  // Inside the area only the cursor moves; at the left edge the text scrolls with it, so the
  // cursor stays in the first cell.
  if (g->cursor > g->scroll) {
    --g->cursor;
  } else if ((f->flags & FF_SCROLL) && g->scroll > 0) {
    --g->scroll;
    --g->cursor;
  }
}

void Right(FIELD* f, GETCHARS* g) {
  TakeDefault(f, g);
  // At the end of the text there is nothing to walk over: the field is left by a queued Tab, or
  // the terminal beeps. An empty default comes here at once.
  if (g->cursor >= g->text_len) {
    if (f->flags & FF_ADVANCE)
      QueueEvent(kTab);
    else
      beep();
  } else if (g->cursor - g->scroll < g->width - 1) {
    ++g->cursor;
  } else if ((f->flags & FF_SCROLL) && g->cursor < Limit(f)) {
    ++g->cursor;
    ++g->scroll;
  }
}

void End(FIELD* f, GETCHARS* g) {
  TakeDefault(f, g);
  const int len = g->text_len, width = g->width;
  if (len > width) {
    // Leaves up to a third of the area free for more typing. With 30 characters, a width of 12 and
    // a limit of 40, room is 4 and scroll 22, so the cursor lands in column 8.
    int room = std::min(width / 3, Limit(f) - len);
    g->scroll = static_cast<int16_t>(std::max(len - width + std::max(room, 0), 0));
  }
  g->cursor = len;
  // With no room left the cursor would stand just past the area, so it goes onto the last
  // character instead.
  if (g->cursor - g->scroll >= width) g->cursor = std::max(len - 1, 0);
}

void Character(FIELD* f, GETCHARS* g, int key, int erase) {
  if (f->flags & FF_PICK_ONE) {
    FieldPickOne(f, key);
    return;
  }
  if (!(f->flags & FF_EDIT)) {
    beep();
    StatusMsg("This field cannot be changed!!");
    return;
  }
  // Has to be read before the flag is set on the next line, or no value would count as untouched.
  const bool untouched = !(f->state & FS_CHANGED);
  f->state |= FS_CHANGED;
  flushinp();
  const int limit = Limit(f);
  // The first character of an untouched value replaces it.
  const bool replace = (f->flags & FF_CLEAR_FIRST) && untouched && key != erase;
  // A replacing character counts from an empty text, so a full default can still be typed over.
  // Otherwise a full text refuses characters even when the cursor is in the middle.
  if ((replace ? 0 : g->text_len) >= limit) {
    if (key == erase) {
      Backspace(g);
    } else {
      beep();
      StatusMsg("Too many characters entered! Use backspace key");
    }
    return;
  }
  GetcharsVerdict v = GetcharsAdmit(*g, key, replace ? 0 : g->cursor, /*blank_in_numbers=*/true);
  if (v.ch < 0) {
    if (key == erase) {
      Backspace(g);
      return;
    }
    beep();
    if (v.set_message)
      MessageBox("%s", v.message.c_str());
    else
      StatusMsg("%s", v.message.c_str());
    return;
  }
  // The old value is cleared only now that the character has been admitted; a refused key leaves
  // it alone.
  if (replace) {
    g->text_len = 0;
    g->cursor = g->scroll = 0;
  }
  g->text[g->cursor] = static_cast<char>(v.ch);
  ++g->cursor;
  // Overwriting keeps the length: 'X' at 1 in "abcd" gives "aXcd" with the length still 4. It
  // grows only when the cursor passes the end.
  g->text_len = std::max(g->text_len, g->cursor);
  g->text[g->text_len] = '\0';
  if ((f->flags & FF_ADVANCE) && g->cursor >= limit) QueueEvent(kTab);
  if (g->cursor - g->scroll >= g->width) {
    if ((f->flags & FF_SCROLL) && g->width > 1 && g->cursor < limit)
      ++g->scroll;
    else
      g->cursor = std::max(g->cursor - 1, 0);  // the next character replaces the last one
  }
  ClearStatusLine();
}

}  // namespace

int f_key_input(FIELD* field, int key) {
  FIELD* f = FIELD_CHECK(field);
  // A failed read or a time-out no binding took is not typing.
  if (key < 0) return EVENT_HANDLED;
  if (f->key_proc != nullptr && f->key_proc(f, key) == EVENT_HANDLED) return EVENT_HANDLED;
  // Without a window or an existing record there is nothing to edit, so the key is swallowed.
  if (f->getchars == nullptr && f->window == nullptr) return EVENT_HANDLED;
  f_mk_getchar(f);
  GETCHARS* g = f->getchars.get();
  const int erase = GetcharsEraseChar();
  switch (key) {
    case '\r':
    case KEY_ENTER:
      if (g->cursor == 0 && IsChoiceField(f)) {
        // The field counts as unfocused while the list is up. The flag must come back afterwards,
        // because the redraw at the end chooses its attribute by it.
        f->state &= ~FS_FOCUS;
        FieldPickOne(f, key);
        f->state |= FS_FOCUS;
      }
      if (f->flags & FF_ADVANCE) QueueEvent(kTab);
      break;
    case 24:   // Ctrl-X
    case 127:  // DEL: the form makes Ctrl-C the interrupt character meanwhile
    case KEY_DC:
      // Deleting counts as a change, so the next character is added to what remains and does not
      // replace the whole value.
      f->state |= FS_CHANGED;
      DeleteUnder(g);
      break;
    case KEY_BACKSPACE:
      f->state |= FS_CHANGED;
      Backspace(g);
      break;
    case KEY_LEFT:
      Left(f, g);
      break;
    case KEY_RIGHT:
      Right(f, g);
      break;
    case KEY_HOME:
      g->cursor = g->scroll = 0;
      break;
    case KEY_END:
      End(f, g);
      break;
    case KEY_IC:
      StatusMsg("Insert mode is not supported");
      break;
    default:
      // Other function keys are ignored without a beep.
      if (key > 255) break;
      if (key == erase) {
        f->state |= FS_CHANGED;
        Backspace(g);
      } else {
        Character(f, g, key, erase);
      }
      break;
  }
  if (f->getchars != nullptr) FieldDrawInput(f, (f->state & FS_FOCUS) ? f->focus_attr : f->input_attr);
  if (f->window != nullptr) WinRefresh(f->window);
  return EVENT_HANDLED;
}
