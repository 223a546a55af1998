// Forms: a window of labelled fields (formfield.h) that the user walks
// through with Tab and the arrow keys, edits in place, and accepts or
// cancels as a whole. The class is bulletinB (subclass bb_form); its class
// data is the FORM.
//
//   FormPtr form = FormCreate(20);
//   form->row = 7; form->col = 4; form->lines = 12; form->cols = 70;
//   FormSetTitle(form.get(), " Restore MBR ");
//   FormFields(form.get())[0] = FieldCreate(2, 2, "Client", FT_STRING).release();
//   ...
//   FORM* f = form.release();                 // the object owns it from now on
//   RunObionOpts("restorembr_form", f, OB_FREE_ON_END);
//   if (f->result & FORM_ACCEPTED) ...        // at once: the form goes with
//                                             // the next event loop
//
// The screen's init procedure binds F1 to FormHelpKey and F6 to
// FormAcceptKey. Ownership: FormCreate hands the form to the caller; once
// its object is loaded, the object owns the form and its fields and frees
// them on M_DESTROY. Single-threaded.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

#include "console/ui/formfield.h"
#include "console/ui/keyboard.h"
#include "console/ui/uidefs.h"
#include "console/ui/winlib3.h"
#include "runtime/aplist.h"

// FORM result bits.
enum : uint32_t {
  FORM_ACCEPTED = 0x1,
  FORM_DISPLAYED = 0x4,
};

// FORM options (3 at creation).
enum : uint32_t {
  FORM_ERASE_ALL = 0x1,   // M_ERASE erases every field
  FORM_EXIT_ALL = 0x2,    // M_EXIT goes to every field (else the current one)
  FORM_NO_WRAP = 0x4,     // navigation stops at the first and the last field
  FORM_ASK_ACCEPT = 0x8,  // moving forward past the last field asks to accept
};

// Object option of a form: its keys go straight to the current field.
constexpr unsigned OB_FORM_FIELD_KEYS = 0x80;
constexpr int FORM_DEFAULT_FIELDS = 30;
constexpr int FORM_TEXT_MAX = 80;

typedef void (*FormProc)(FORM* form);

struct FORM {
  OBION* object = nullptr;                        // set when loaded
  WINFO* window = nullptr;                        // made when loaded; freed with the form
  int16_t row = 0, col = 0, cols = 0, lines = 0;  // cols 0: 0, 0, 20 columns, 10 lines
  int32_t border = WB_LINE;
  APLIST fields = nullptr;         // FIELD*, in navigation order; the list does not own them
  int16_t field_count = 0;         // taken when loaded
  int32_t current = 0;             // the field with the focus
  uint32_t result = 0;             // FORM_ACCEPTED, FORM_DISPLAYED
  const char* subclass = nullptr;  // the object's subclass name
  uint32_t magic = 0;
  char title[FORM_TEXT_MAX + 1] = {};
  char footer[FORM_TEXT_MAX + 1] = {};
  int32_t loaded = 0;
  uint32_t options = FORM_ERASE_ALL | FORM_EXIT_ALL;
  FormProc init_proc = nullptr;  // on M_INIT
  FormProc exit_proc = nullptr;  // on M_CANCEL and M_EXIT
  // Beyond the record: the direction of the last move (1 forward, -1
  // back), and the interrupt character while the form has the focus.
  int direction = 1;
  bool intr_moved = false;
  cc_t saved_intr = 0;
};

struct FormDeleter {
  void operator()(FORM* form) const;
};
using FormPtr = std::unique_ptr<FORM, FormDeleter>;

// The form's key map: Esc cancels, Ctrl-A to Ctrl-G are F1 to F7, Ctrl-J
// down, Ctrl-K up, Ctrl-L right, Ctrl-N page down, Ctrl-O home, Ctrl-P and
// Ctrl-U page up.
extern const KM_PAIR form_keymap_pairs[];

// The record check: "Fatal: FORM * structure passed was invalid".
FORM* FormCheck(FORM* form, const char* file, int line);
#define FORM_CHECK(f) FormCheck((f), __FILE_NAME__, __LINE__)

// ---- The record -----------------------------------------------------------------------

// A form with room for n fields (none for n <= 0), options 3.
FormPtr FormCreate(int n);
// FormCreate without a field list.
FormPtr FormNew(void);
// The field array to fill, in order, leaving the rest NULL.
FIELD** FormFields(FORM* form);
// Title and footer: at most 80 characters; NULL empties them.
void FormSetTitle(FORM* form, const char* text);
void FormSetFooter(FORM* form, const char* text);
// NULL when empty.
const char* FormGetTitle(FORM* form);
const char* FormGetFooter(FORM* form);
// Frees a loaded form: with_fields, M_DESTROY to every field (and to a
// type-30 field's object), then its window and the record. A form that was
// never loaded is left alone (its owner frees it).
void FormFree(FORM* form, int with_fields);

// ---- The class -------------------------------------------------------------------------

// Registers bulletinB / bb_form.
void FormRegister(void);
// Class initialiser: key map, window, field indices; a form of 30 fields
// when none is given. 0.
int FormClassLoad(OBION* ob, void* form);
int FormMsg(OBION* ob, void* form, int msg, intptr_t arg, void* ptr);
// Navigation with Tab, Down, Up and BackTab; Esc cancels; other keys edit
// the current field.
int FormDriver(OBION* ob, void* form, int key);

// ---- Keys and navigation ---------------------------------------------------------------

// M_HELP to the form. EVENT_HANDLED.
int FormHelpKey(OBION* ob, void* form, int key);
// Accepts the form (key 0: after the question "All Fields have been
// visited. Are you ready to accept the form?"). A current field that fails
// validation keeps the form running on it (EVENT_HANDLED); otherwise the
// accepted bit and EVENT_OB_TERMINATE.
int FormAcceptKey(OBION* ob, void* form, int key);
// The picker of the current field.
int FormPickKey(OBION* ob, void* form, int key);
// The cursor to the current field's input. 0.
int FormCursorToField(FORM* form);
// The index of the next (previous) field that takes the focus, wrapping
// unless FORM_NO_WRAP; the current index when there is none. The form's
// current index becomes it.
int FormNextField(OBION* ob, FORM* form);
int FormPrevField(OBION* ob, FORM* form);
// A message to every field (the last result), or to one; a type-30 field's
// object gets it through SendMsg.
int FormBroadcast(FORM* form, int msg);
int FormFieldMsg(FIELD* field, int msg);
// Field windows other than the form's refreshed and laid over it, then the
// form's window refreshed.
void FormRefresh(FORM* form);
