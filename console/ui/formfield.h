// Form fields: one labelled, typed input of a form (form.h), edited in
// place. The record (FIELD) and its input record (GETCHARS) are in field.h;
// this is what a field does: creation, preparation by type, drawing, the
// in-place editor, storing and validating its value, choice pickers, and the
// accessors of a field and of the defaults that later fields start with.
//
//   FieldPtr f = FieldCreate(2, 2, "Server", FT_STRING);
//   FieldSetInput(f.get(), 2, 30, 31, server, sizeof server);
//   FormFields(form)[0] = f.release();        // the form owns it from now on
//
// Ownership: FieldCreate hands the field to the caller; put into a form, it
// is freed with the form (M_DESTROY). The bound variable and the window stay
// the caller's. Process-wide state (the defaults), single-threaded.
#pragma once

#include <cstdint>
#include <memory>

#include "console/ui/field.h"
#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

// FIELD flags (constants, so that they combine with a field type:
// FieldCreate(row, col, label, FT_STRING | FF_PICK_ONE)).
constexpr uint32_t FF_SHOWN = 0x1;               // the value is shown
constexpr uint32_t FF_FOCUS = 0x2;               // the field takes the focus
constexpr uint32_t FF_ECHO = 0x4;                // typed characters are shown (else '*')
constexpr uint32_t FF_EDIT = 0x8;                // editable
constexpr uint32_t FF_SCROLL = 0x10;             // the value scrolls inside the input area
constexpr uint32_t FF_CLEAR_FIRST = 0x20;        // the first typed character clears the area
constexpr uint32_t FF_ADVANCE = 0x40;            // full value, Enter or KEY_RIGHT at the end: next field
constexpr uint32_t FF_VALIDATE_CHANGED = 0x100;  // validate only after the user changed the value
constexpr uint32_t FF_LEADER = 0x400;            // a dotted leader joins label and input
constexpr uint32_t FF_PICK_ONE = 0x800;          // pick one value of the choice list
constexpr uint32_t FF_PICK_MANY = 0x1000;        // pick several values of the choice list
constexpr uint32_t FF_LOOKUP = 0x8000;           // the stored value is the chosen entry's code

// FIELD state bits.
constexpr uint32_t FS_VISITED = 0x1;  // left through M_EXIT
constexpr uint32_t FS_EDITING = 0x4;  // being edited
constexpr uint32_t FS_FAILED = 0x10;  // the last validation failed
constexpr uint32_t FS_STORED = 0x20;  // the value was stored
constexpr uint32_t FS_VALIDATED = 0x80;
constexpr uint32_t FS_CHANGED = 0x100;  // changed by the user (typing or a pick)
constexpr uint32_t FS_FOCUS = 0x200;

// FIELD extra flags.
constexpr uint32_t FX_MARK = 0x1;               // the application's mark
constexpr uint32_t FX_CHOICES_NOT_OWNED = 0x4;  // the choice list is the caller's
constexpr uint32_t FX_PICK_MANY = 0x8;          // the picker takes several values

// FIELD justification.
enum : int16_t {
  FJ_LEFT = 0,
  FJ_CENTRE = 2,
  FJ_RIGHT = 3,
};

constexpr int FIELD_LOOKUP_MAX = 128;  // entries of a lookup list
constexpr int FIELD_FAILURES_MAX = 3;  // failed validations before the default is used

// One entry of a lookup table: the stored code and the text offered. A
// table ends at a negative code or an empty text.
struct FIELD_LOOKUP {
  int code;
  const char* text;
};

struct FieldDeleter {
  void operator()(FIELD* field) const;
};
using FieldPtr = std::unique_ptr<FIELD, FieldDeleter>;

// The record check: "Fatal: FIELD * structure passed was invalid" with the
// file and line.
FIELD* FieldCheck(FIELD* field, const char* file, int line);
#define FIELD_CHECK(f) FieldCheck((f), __FILE_NAME__, __LINE__)

// ---- Creation and preparation --------------------------------------------------------

// A new field: the type in the low byte of `type_and_flags`, flags 0x100 to
// 0x8000 in the second byte added to the default flags; the defaults'
// justification, application word, attributes and focus procedures; the
// label (at most 127 characters, attributes 0 and bold).
FieldPtr FieldCreate(int label_row, int label_col, const char* label, int type_and_flags);
// The input area, the bound variable and the longest value (text types: the
// size of the bound buffer). Sets FF_SCROLL when width + 1 < max_len; a
// pick-one field gets 2 more cells and '*' fill, a pick-several field 3 more
// and '.' fill.
void FieldSetInput(FIELD* field, int row, int col, int width, void* data, int max_len);
// Prepares the input record once (class, default text, widths, validator by
// type). 0. Types 15, 16, 22, 23, 27 are the fatal error "This field type
// not initialized yet"; 0, 10, 14, 29 and above 33
// "f_mk_getchar(): field has invalid field type N."; a type 5 field without
// a pattern "Regular expression Field has not been initialized!!".
int f_mk_getchar(FIELD* field);

// ---- Messages, keys and drawing ----------------------------------------------------

// M_DESTROY, M_DISPLAY, M_ERASE, M_HELP, M_REFRESH, M_CANCEL, M_EXIT,
// M_EXECUTE, M_IN_FOCUS, M_OUT_FOCUS, M_VALIDATE (logged at level 5).
// After M_DESTROY the field is gone.
int f_msg_handler(FIELD* field, int msg);
// Edits the value with one key (negative keys are ignored). EVENT_HANDLED.
int f_key_input(FIELD* field, int key);
void FieldDrawLabel(FIELD* field, chtype attr);
void FieldDrawInput(FIELD* field, chtype attr);

// ---- The value -------------------------------------------------------------------

// M_EXIT of an edited field: the text finished, stored and validated; the
// field is visited when valid (a field that failed stays being edited).
int FieldAccept(FIELD* field);
// Converts the value into the bound variable by type (lookups: the chosen
// entry's code). A lookup on another type than 6-9, 32, 33 is the fatal
// error "Lookups do not apply to this field type [N]"; an entry index above
// 127 "Number of supported choices exceeded [N]". 0.
int FieldStore(FIELD* field);
// Runs the validator (with FF_VALIDATE_CHANGED only after a change): 0
// valid, -1 for the first three failures in a row; the fourth restores the
// default and counts as valid.
int FieldValidate(FIELD* field);
// The default text again, stored into the bound variable. 0.
int FieldRestoreDefault(FIELD* field);
// Frees the input record (its text cleared first), the help reference, the
// owned choice list and the record. NULL is ignored.
void FieldFree(FIELD* field);
// Sets the value (at most the longest value; length below 0: the whole
// text), stores it and redraws; the error box "FieldResetInputData: Field
// was not initialized" when the field cannot be prepared (no window).
void FieldResetInputData(FIELD* field, const char* text, int length);
// Sets the default text and redraws; the error box "FieldResetDefData:
// Field was not initialized" when the field cannot be prepared.
void FieldResetDefData(FIELD* field, const char* text, int length);

// ---- Choices --------------------------------------------------------------------

// Makes the choice list from the table's texts (at most 128; copies when
// `owned`, else the caller's texts, which must outlive the field), keeps
// each code as a byte, selects the entry whose code's low byte equals
// `current`, and sets FF_LOOKUP. The number of entries.
int FieldSetLookup(FIELD* field, const FIELD_LOOKUP* table, int current, int owned);
void FieldSetRange(FIELD* field, int low, int high);
// The pickers ('*', F2, Return at the start of a choice field):
// EVENT_HANDLED (with EVENT_CONTINUE for '*' on a field without choices).
int FieldPickOne(FIELD* field, int key);
int FieldPickMany(FIELD* field, int key);

// ---- Defaults and accessors -------------------------------------------------------
// A NULL field sets or reads the defaults that fields made later start with.

// Focused attribute Field, input attribute Mark, fill '_', justification 0,
// application word 0, the default flags without the leader, no focus
// procedures.
void FieldDefaultsReset(void);
void FieldSetFocusAttr(FIELD* field, chtype attr);
chtype FieldGetFocusAttr(FIELD* field);
void FieldSetAttr(FIELD* field, chtype attr);
chtype FieldGetAttr(FIELD* field);
void FieldSetFill(FIELD* field, int fill);
int FieldGetFill(FIELD* field);
void FieldSetJustify(FIELD* field, int justify);
int FieldGetJustify(FIELD* field);
void FieldSetUserWord(FIELD* field, int word);
int FieldGetUserWord(FIELD* field);
void FieldSetFlagsWord(FIELD* field, uint32_t flags);
uint32_t FieldGetFlags(FIELD* field);
void FieldSetFlags(FIELD* field, uint32_t bits);
void FieldClearFlags(FIELD* field, uint32_t bits);
void FieldSetExitProc(FIELD* field, FieldFocusProc proc);
FieldFocusProc FieldGetExitProc(FIELD* field);
void FieldSetEnterProc(FIELD* field, FieldFocusProc proc);
FieldFocusProc FieldGetEnterProc(FIELD* field);
// On a field only.
void FieldSetModified(FIELD* field, int modified);
int FieldGetModified(FIELD* field);
void FieldSetMark(FIELD* field, int on);
int FieldGetMark(FIELD* field);
int FieldIndex(FIELD* field);
