// The console's forms as they are built: a FORM of the console's screens
// (window, title, footer) filled field by field, each label at column 2
// with its status-line prompt, then run on its screen. Single-threaded.
#pragma once

#include "console/ui/form.h"
#include "console/ui/formfield.h"

// What a field may do beside showing its value.
enum FieldUse {
  FIELD_EDITABLE,
  FIELD_FOCUS_ONLY,    // takes the focus, no typing
  FIELD_DISPLAY_ONLY,  // neither focus nor typing
};

class FormBuilder {
 public:
  // A form of at most max_fields fields; its window at (row, col), lines by
  // cols, with a line border.
  FormBuilder(int max_fields, int row, int col, int lines, int cols, const char* title, const char* footer);

  // A field labelled at column 2 with its input at (row, input_col), width
  // cells, bound to data (max_len: the buffer's size for texts), and its
  // status-line prompt (NULL: the type's). The field (owned by the form),
  // or NULL when the form is full.
  FIELD* Add(int row, const char* label, int type, int input_col, int width, void* data, int max_len,
             FieldUse use, const char* prompt);
  // The form while it is built (owned here until Run).
  FORM* form() const { return form_.get(); }
  // Runs the form on the screen, which then owns it; whether it was
  // accepted.
  bool Run(const char* screen);

 private:
  FormPtr form_;
  int max_fields_;
  int count_ = 0;
};
