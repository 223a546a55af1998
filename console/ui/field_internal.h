// What the form-field files share; not for other layers.
#pragma once

#include <string>

#include "console/ui/formfield.h"

namespace field_internal {

// How a field type is prepared, drawn and prompted for.
struct TypeRow {
  int type;
  int16_t char_class;
  int16_t case_mode;
  const char* format;        // built-in format of numbers; NULL: text
  int width;                 // 0: from the input area
  FieldCheckProc validator;  // installed when the field has none
  const char* file_types;    // the type letters of the file validators
  const char* prompt;        // NULL: by kind (number, money, pattern, file)
};
// The row of a type; the fatal errors of f_mk_getchar for others.
const TypeRow& TypeFor(int type);

// The defaults fields made later start with.
struct Defaults {
  chtype focus_attr = 0;
  chtype input_attr = 0;
  int fill = '_';
  int16_t justify = FJ_LEFT;
  int user_word = 0;
  uint32_t flags = 0;
  FieldFocusProc exit_proc = nullptr;
  FieldFocusProc enter_proc = nullptr;
};
Defaults& Defs();

// The default text as the field's bound data gives it now (numbers in the
// display or built-in format, yes/no as "y" or "n", a lookup's entry).
std::string DefaultText(const FIELD* f);
// Characters the value may hold (text types: one fewer than the buffer).
int Limit(const FIELD* f);
// Cells a picker field's input area has beyond its text: 2 (pick one: the
// brackets), 3 (pick several: "[v]") or 0.
int PickExtra(const FIELD* f);
// Columns of the field's window (the screen's without one).
int WindowCols(const FIELD* f);
// The cells the text shows in, and where they begin.
int TextWidth(const FIELD* f);
int TextColumn(const FIELD* f);
// The value shown: the text typed or set, else the default text.
std::string ShownValue(const FIELD* f);
// True for a field whose value is still the default (nothing typed or set).
bool Untouched(const FIELD* f);
// The status prompt of the field's type (number and money prompts with the
// integer range; pickers' prompts).
std::string TypePrompt(const FIELD* f);
// Draws the input in the attribute the field's focus calls for, and
// refreshes the window.
void Redraw(FIELD* f);
// Blanks label, leader and input area.
void Erase(FIELD* f);

}  // namespace field_internal
