// Building and running the console's forms.
#include "console/app/form_builder.h"

#include "console/ui/obion.h"
#include "runtime/strings.h"

namespace {
// Fills a form field by field up to a fixed capacity, then hands it to the screen that runs it.
// Add and form() are for the time before Run, which gives up ownership and leaves the builder
// without a form.
constexpr int kLabelCol = 2;
}  // namespace

FormBuilder::FormBuilder(int max_fields, int row, int col, int lines, int cols, const char* title,
                         const char* footer)
    : form_(FormCreate(max_fields)), max_fields_(max_fields) {
  form_->row = static_cast<int16_t>(row);
  form_->col = static_cast<int16_t>(col);
  form_->lines = static_cast<int16_t>(lines);
  form_->cols = static_cast<int16_t>(cols);
  form_->border = WB_LINE;
  FormSetTitle(form_.get(), title);
  FormSetFooter(form_.get(), footer);
}

FIELD* FormBuilder::Add(int row, const char* label, int type, int input_col, int width, void* data,
                        int max_len, FieldUse use, const char* prompt) {
  // Checked before the field is created, so a refused call leaves nothing to free. With max_fields
  // 2, slots 0 and 1 are filled and the third call returns null.
  if (count_ >= max_fields_) return nullptr;
  FieldPtr f = FieldCreate(row, kLabelCol, label, type);
  FieldSetInput(f.get(), row, input_col, width, data, max_len);
  if (use == FIELD_DISPLAY_ONLY) FieldClearFlags(f.get(), FF_FOCUS | FF_EDIT);
  if (use == FIELD_FOCUS_ONLY) FieldClearFlags(f.get(), FF_EDIT);
  if (prompt != nullptr) StrNCopy(f->status_prompt, prompt, sizeof f->status_prompt - 1);
  // Ownership passes from the smart pointer to the form's field array.
  FIELD* made = f.release();
  FormFields(form_.get())[count_++] = made;
  return made;
}

bool FormBuilder::Run(const char* screen) {
  FORM* form = form_.release();  // the object owns it from now on
  RunObionOpts(screen, form, OB_FREE_ON_END);
  return (form->result & FORM_ACCEPTED) != 0;
}
