// The line editor: one typed value edited at a place in a window
// (WinGetField), the character classes that decide what may be typed, the
// validators that check a value after it was stored, and the small "Dialog
// Prompt" boxes that ask for one string or one number.
//
//   char command[80] = "lp ";
//   PromptString(command, sizeof command, "Enter printer command: ");
//   if (!g_win_cancel) ...             // Esc leaves the buffer as it was
//
//   int width = 79;
//   PromptNumber(&width, "Line width for %s:", printer);
//
// The editor reads keys from the window until Return or Esc; refused
// characters and out-of-range values are reported on the status line.
// Process-wide state (g_win_cancel), single-threaded.
#pragma once

#include <string>

#include "console/ui/field.h"
#include "console/ui/winlib3.h"

// ---- Character classes -----------------------------------------------------------

// The answer of the class test for one typed character.
struct GetcharsVerdict {
  int ch = -1;               // the character to store (case mode applied), or -1
  std::string message;       // why it was refused
  bool set_message = false;  // the refusal names the allowed or excluded set
};

// Whether the record's class (and its allowed and excluded sets under flags
// 0x80 and 0x40) admits the character typed at `position` (0 is the first
// cell). With blank_in_numbers, classes 16 and 512 admit the blank too (the
// form editor). An invalid class is the fatal error "Bad GETCHARS type
// passed".
GetcharsVerdict GetcharsAdmit(const GETCHARS& g, int ch, int position, bool blank_in_numbers = false);
// The message of the record's class ("You must enter ...").
std::string GetcharsClassMessage(const GETCHARS& g);
// Gives the record its text buffer for a maximum length: the inline buffer
// up to 80 characters, else a heap buffer.
void GetcharsSetBuffer(GETCHARS* g, int max_len);

// The terminal's erase character (curses' when the terminal cannot say).
int GetcharsEraseChar(void);

// ---- The bound value ---------------------------------------------------------------

// True for the types whose bound variable is a text buffer of max_len bytes.
bool FieldIsTextType(int type);
// The bound text, at most n characters ("" without bound data).
std::string FieldBoundText(const FIELD* field, int n);
// The bound number printed in its type's built-in format ("" for types
// without one or without bound data).
std::string FieldNumberText(const FIELD* field);
// Bytes of the bound variable of a type that is not text.
size_t FieldDataSize(int type);
// Converts the text by the field's type into the bound variable: texts keep
// at most max_len - 1 characters; numbers are read in their base and
// clamped to their width (a text without digits changes nothing); yes/no
// stores 1 for 'y' or 'Y', else 0; a one-character field its character.
void FieldStoreText(FIELD* field, const char* text);

// How the editor prepares a field type.
struct GetcharsTypeSetup {
  int type;
  int16_t char_class;
  int16_t case_mode;
  const char* format;        // the default text of a number; NULL: the bound text
  int width;                 // 0: from the window
  FieldCheckProc validator;  // installed when the field has none
};
// The set-up of a type, or NULL for a type the editor cannot prepare.
const GetcharsTypeSetup* GetcharsSetupFor(int type);

// ---- The editor ------------------------------------------------------------------

// Edits the field's value at its input place in the window and stores it in
// the bound variable. The field needs no magic number. Returns the cursor
// position when Return ended the edit (0 when the default was taken), or -1
// when Esc or the cancel key ended it (g_win_cancel is then set). Accepting
// the untouched default, and cancelling, leave the bound variable as it was
// when the edit began. A type the editor cannot prepare is a fatal error.
int WinGetField(WINFO* win, FIELD* field);

// ---- Validators: 0 when the value is valid, else -1 with the reason in
// field->message -------------------------------------------------------------

// The field's text matches its regular expression (pattern) as a whole.
int FieldCheckRegex(FIELD* field);
// The field's file-type filter keeps its text (types 19, 20, 21).
int FieldCheckPath(FIELD* field);
int FieldCheckFile(FIELD* field);  // type 17
int FieldCheckDir(FIELD* field);   // type 18
// The bound float lies in the float range (equal bounds: no range).
int FieldCheckFloat(FIELD* field);
// The bound integer, read by its width tag (1 signed 16-bit, 8 unsigned
// 8-bit, 16 unsigned 16-bit, 64 a fatal error, any other signed 32-bit),
// lies in the integer range (equal bounds: no range).
int FieldManager(FIELD* field, int width_tag);
int FieldCheckInt32(FIELD* field);   // width tag 32
int FieldCheckUInt16(FIELD* field);  // 16
int FieldCheckUInt8(FIELD* field);   // 8
int FieldCheckLong(FIELD* field);    // 3 (signed 32-bit)
int FieldCheckInt(FIELD* field);     // 2 (signed 32-bit)
int FieldCheckInt16(FIELD* field);   // 1
// Clears the filter pipeline, parses the field's filter text and runs the
// field's text through it: 0 when the text is kept, else -1. The pipeline
// is left empty.
int FieldApplyFilter(FIELD* field);

// ---- Prompts ------------------------------------------------------------------------

// A text field at the window's cursor editing buf (max_len bytes). Returns buf.
char* WinEditString(WINFO* win, char* buf, int max_len);
// Writes the text at the cursor, shows the window, then WinEditString.
char* WinPutEditString(WINFO* win, const char* text, char* buf, int max_len);
// A number at the window's cursor (range low..high; equal: none); the value
// stored in *value is returned.
int WinGetLong(WINFO* win, int* value, int low, int high);
int WinGetInt(WINFO* win, int* value, int low, int high);
// As above with the preset ranges (WinSetLongRange, WinSetIntRange).
int WinGetLongPreset(WINFO* win, int* value);
int WinGetIntPreset(WINFO* win, int* value);
// A "Dialog Prompt" box that edits buf (max_len bytes) in place. Returns buf.
char* PromptString(char* buf, int max_len, const char* prompt);
// A "Dialog Prompt" box with the formatted text (its last line the prompt)
// asking for a number in low..high. Returns the value stored in *value.
int PromptNumberBox(int* value, int low, int high, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// PromptNumberBox without a range.
int PromptNumber(int* value, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Geometry (pure, for the prompts) -----------------------------------------------

struct PromptBox {
  int lines, cols;           // size of the box
  int input_row, input_col;  // where the input starts
};
// The string dialog's box for a prompt and the current text on a screen of
// `screen_cols` columns: 5 lines with the input after the prompt, or 6
// lines with the input on the row below when the wide box would not fit.
PromptBox PromptStringBox(int prompt_len, int text_len, int max_len, int screen_cols);
