// The line editor: one typed value edited at a place in a window.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/ui/lineedit.h"
#include "console/ui/screen.h"

namespace {

// WinGetField makes the field's input record on first use, runs Editor over it until an entry
// passes the validator or is cancelled, then draws the final text justified. Keystrokes change
// only the record's text; the bound variable is written after each run, from that text or, when
// the default was kept, from the Snapshot taken before the first run. Editor keeps the cursor in
// pos_, the end of the text in mark_, and in typed_ whether the default still stands. g_win_cancel
// tells the caller about Esc.
constexpr int kDefaultMaxLen = 127;

// The input record by the set-up table (the field has none).
void MakeRecord(WINFO* win, FIELD* f) {
  const GetcharsTypeSetup* s = GetcharsSetupFor(f->type);
  if (s == nullptr) {
    int t = f->type;
    if ((t >= 15 && t <= 19) || t == 22 || t == 23 || t == 27)
      FatalError("This field type not initalized yet");
    FatalError("WinGetField(): passed an invalid field pointer");
  }
  auto g = std::make_unique<GETCHARS>();
  g->char_class = s->char_class;
  g->case_mode = s->case_mode;
  GetcharsSetBuffer(g.get(), f->max_len);

  std::string def = s->format != nullptr ? FieldNumberText(f) : FieldBoundText(f, GC_DEFAULT_MAX);
  if (def.size() > GC_DEFAULT_MAX) def.resize(GC_DEFAULT_MAX);
  memcpy(g->def_text, def.c_str(), def.size() + 1);
  g->def_len = static_cast<int16_t>(def.size());

  int room = getmaxx(win->win) - f->input_col - 2;
  int width = s->width;
  // A set-up width of 0 or less takes the room in the window: 40 columns with the input at column
  // 10 leave 28. A text field with max_len 21 then gets min(28, 20) = 20 cells.
  if (width <= 0) {
    width = room;
    if (width == 0) width = f->display_width;
  } else {
    width = std::min(width, std::max(room, 1));
  }
  // Text is stored with its terminator in max_len bytes: one cell fewer.
  int limit = FieldIsTextType(f->type) ? f->max_len - 1 : f->max_len;
  width = std::min(width, limit);
  g->width = static_cast<int16_t>(std::max(width, 1));
  f->getchars = std::move(g);
}

// What the bound variable held when the edit began; "storing the default"
// puts it back, so that an accepted or cancelled edit changes nothing.
struct Snapshot {
  std::string text;
  // Raw copy of a value that is not text; FieldDataSize must not exceed these 8 bytes.
  unsigned char bytes[8] = {};
};

Snapshot Take(const FIELD* f) {
  Snapshot s;
  if (f->data == nullptr) return s;
  if (FieldIsTextType(f->type))
    s.text = FieldBoundText(f, f->max_len - 1);
  else
    memcpy(s.bytes, f->data, FieldDataSize(f->type));
  return s;
}

void Restore(FIELD* f, const Snapshot& s) {
  if (f->data == nullptr) return;
  if (FieldIsTextType(f->type)) {
    char* out = static_cast<char*>(f->data);
    memcpy(out, s.text.c_str(), s.text.size() + 1);
  } else {
    memcpy(f->data, s.bytes, FieldDataSize(f->type));
  }
}

// One run of the editor over an input record.
class Editor {
 public:
  Editor(WINFO* win, FIELD* f) : win_(win), w_(win->win), g_(f->getchars.get()) {}

  // Keys until Return, Esc or a failed read. Returns the result (cursor
  // position, or -1); the text is in the record.
  int Run() {
    Start();
    for (;;) {
      int key = WinGetch(win_);
      if (key == '\n' || key == '\r' || key == ERR) break;
      if (key == 27 || key == KEY_CANCEL) {
        g_win_cancel = 1;
        break;
      }
      // These keys drop what was typed and start again with the default showing.
      if (key == KEY_HOME || key == KEY_DC || key == KEY_IC) {
        Start();
      } else if (key == KEY_LEFT) {
        Left();
      } else if (key == KEY_RIGHT) {
        Right();
      } else if (key == KEY_BACKSPACE || key == erase_) {
        Backspace();
      } else if (key >= 0 && key <= 255) {
        flushinp();
        Character(key);
      }
    }
    // The text has no terminator while it is edited. Taking the larger of the two keeps what lies
    // right of the cursor: "abc", Left twice and Return stores all of "abc" and returns 1.
    int end = std::max(pos_, mark_);
    g_->text[end] = '\0';
    bool cancelled = g_win_cancel != 0;
    int result = cancelled ? -1 : (typed_ ? pos_ : 0);
    if (!typed_ || cancelled) {
      memcpy(g_->text, g_->def_text, static_cast<size_t>(g_->def_len));
      g_->text[g_->def_len] = '\0';
    }
    taken_default_ = !typed_ || cancelled;
    flushinp();
    return result;
  }

  bool taken_default() const { return taken_default_; }

  // Blanks the input area.
  void Blank() {
    for (int i = 0; i < g_->width; ++i) mvwaddch(w_, g_->row, g_->col + i, ' ');
  }

 private:
  void Start() {
    erase_ = GetcharsEraseChar();
    g_win_cancel = 0;
    g_->text[0] = '\0';
    pos_ = mark_ = 0;
    typed_ = false;
    Underscores();
    wattron(w_, A_BOLD);
    // The default is only drawn, not copied to text, so typed_ stays false until a character is
    // admitted or Right is pressed.
    mvwaddnstr(w_, g_->row, g_->col, g_->def_text, std::min<int>(g_->def_len, g_->width));
    wattroff(w_, A_BOLD);
    Place();
  }

  void Underscores() {
    wattron(w_, A_BOLD);
    for (int i = 0; i < g_->width; ++i) mvwaddch(w_, g_->row, g_->col + i, '_');
    wattroff(w_, A_BOLD);
  }

  void Place() { wmove(w_, g_->row, g_->col + pos_); }

  void Left() {
    if (pos_ <= 0) return;
    // Saves the end of the text before the cursor leaves it.
    mark_ = std::max(mark_, pos_);
    --pos_;
    Place();
  }

  // Right steps by entering the character under the cursor again. On an untouched default it first
  // makes the default the typed text: with "abc", mark_ becomes 3 and the cursor moves past the
  // "a". Setting typed_ here keeps Character from wiping the default.
  void Right() {
    if (!typed_) {
      memcpy(g_->text, g_->def_text, static_cast<size_t>(g_->def_len) + 1);
      mark_ = g_->def_len;
      typed_ = true;
    }
    if (pos_ >= std::max(pos_, mark_)) return;  // at the end of the text
    Character(static_cast<unsigned char>(g_->text[pos_]));
  }

  void Backspace() {
    if (pos_ <= 0) {
      beep();
      StatusMsg("%s", GetcharsClassMessage(*g_).c_str());
      return;
    }
    wattron(w_, A_BOLD);
    mvwaddch(w_, g_->row, g_->col + pos_ - 1, '_');
    wattroff(w_, A_BOLD);
    // At the end the text gets shorter; inside it a blank replaces the character and nothing
    // shifts. With "abc" and the cursor at 2, the text becomes "a c", mark_ stays 3 and the cursor
    // goes to 1.
    if (pos_ >= mark_) {
      mark_ = pos_ - 1;  // the last character goes
    } else {
      g_->text[pos_ - 1] = ' ';
    }
    --pos_;
    // Nothing is left, so the default comes back.
    if (pos_ == 0 && mark_ == 0) {
      Start();
      return;
    }
    Place();
  }

  void Character(int key) {
    if (pos_ >= g_->width) {
      if (key == erase_) {
        Backspace();
      } else {
        beep();
        StatusMsg("Too many characters entered! Use backspace key");
      }
      return;
    }
    GetcharsVerdict v = GetcharsAdmit(*g_, key, pos_);
    if (v.ch < 0) {
      if (key == erase_) {
        Backspace();
        return;
      }
      beep();
      if (v.set_message)
        StatusPrintf("%s", v.message.c_str());
      else
        StatusMsg("%s", v.message.c_str());
      return;
    }
    if (!typed_) {
      // Reached only after the character was admitted, so a refused first key leaves the default
      // in place.
      Underscores();  // the default goes at the first character
      typed_ = true;
    }
    wattron(w_, A_BOLD);
    mvwaddch(w_, g_->row, g_->col + pos_, static_cast<chtype>(static_cast<unsigned char>(v.ch)));
    wattroff(w_, A_BOLD);
    // Stores v.ch rather than key, so that the text matches what GetcharsAdmit returned.
    g_->text[pos_++] = static_cast<char>(v.ch);
    mark_ = std::max(mark_, pos_);
    ClearStatusLine();
    Place();
  }

  WINFO* win_;
  WINDOW* w_;
  GETCHARS* g_;
  int pos_ = 0, mark_ = 0;
  bool typed_ = false;
  bool taken_default_ = false;
  int erase_ = 127;
};

}  // namespace

int WinGetField(WINFO* win, FIELD* field) {
  WINFO_CHECK(win);
  // Must come before MakeRecord, which sizes the buffer and the width from max_len.
  if (field->max_len <= 0) field->max_len = kDefaultMaxLen;
  if (field->getchars == nullptr) MakeRecord(win, field);
  if (field->validator == nullptr)
    if (const GetcharsTypeSetup* s = GetcharsSetupFor(field->type)) field->validator = s->validator;
  GETCHARS* g = field->getchars.get();
  g->row = field->input_row;
  g->col = field->input_col;
  // Taken once, outside the loop: after a rejected entry has been stored, Esc or a bare Return
  // still brings back the first value.
  const Snapshot before = Take(field);

  Editor editor(win, field);
  int result;
  for (;;) {
    result = editor.Run();
    // The default text may be a cut or formatted form of the value, so the saved value is put back
    // instead of storing that text.
    if (editor.taken_default())
      Restore(field, before);
    else
      FieldStoreText(field, g->text);
    // The validator gets only the field, so the value is stored before it runs; 0 accepts. A kept
    // default is checked too, a cancelled edit is not.
    if (result < 0 || field->validator == nullptr || field->validator(field) == 0) break;
    beep();
    if (field->message[0] != '\0') StatusMsg("%s", field->message);
    field->message[0] = '\0';
    editor.Blank();
  }
  g->entered_len = static_cast<int16_t>(strlen(g->text));

  editor.Blank();
  int len = std::min<int>(g->entered_len, g->width);
  // With width 10 and 4 characters, justify 2 starts 3 cells in and justify 3 starts 6 cells in.
  int start = g->col;
  if (field->justify == 2)
    start += std::max(0, (g->width - len) / 2);
  else if (field->justify == 3)
    start += g->width - len;
  wattron(win->win, A_BOLD);
  mvwaddnstr(win->win, g->row, start, g->text, len);
  wattroff(win->win, A_BOLD);
  WinRefresh(win);
  return result;
}
