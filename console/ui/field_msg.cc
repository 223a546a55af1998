// Form fields: the message handler (focus, drawing, accepting, cancelling,
// help, validation and destruction).
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

using namespace field_internal;

namespace {

// Answers the messages a form sends to a field and keeps its focus and editing state. M_IN_FOCUS
// prepares the record, prompt and drawing; M_EXIT has the value accepted and ends editing;
// M_OUT_FOCUS restores the plain look. FS_FOCUS and FS_EDITING are separate, since a display-only
// field can have focus without being edited.
constexpr int M_EXECUTE_OTHER = 671;

void FocusIn(FIELD* f) {
  // The state is left alone here, so a later FocusOut finds no focus to undo and runs no
  // exit_proc.
  if (!(f->flags & FF_FOCUS)) {
    QueueEvent('\t');  // passed
    return;
  }
  f->state |= FS_FOCUS;
  if (f->flags & FF_EDIT) f->state |= FS_EDITING;
  f->state &= ~FS_VISITED;
  f_mk_getchar(f);
  // Must be paired with the call that passes 0, in FocusOut or on M_DESTROY, or key tracing would
  // stay hidden for other fields.
  if (!(f->flags & FF_ECHO)) ObionHideKeyTrace(1);
  std::string prompt = f->status_prompt;
  // The prompt by type is kept in the field and reused at the next focus. The display-only text is
  // not kept, so a field made editable later gets its proper prompt.
  if (prompt.empty() && !(f->flags & FF_EDIT)) {
    prompt = "This field is for display only";
  } else if (prompt.empty()) {
    prompt = TypePrompt(f);
    StrNCopy(f->status_prompt, prompt.c_str(), sizeof f->status_prompt - 1);
  }
  StatusMsg("%s", prompt.c_str());
  WinCursorOn();
  FieldDrawLabel(f, f->focus_label_attr);
  FieldDrawInput(f, f->focus_attr);
  if (f->enter_proc != nullptr) {
    f->enter_proc(f);
    // Drawn again because enter_proc may have changed the value.
    FieldDrawInput(f, f->focus_attr);
  }
  if (f->window != nullptr) WinRefresh(f->window);
}

void FocusOut(FIELD* f) {
  ClearStatusLine();
  if (f->state & FS_FOCUS) {
    FieldDrawLabel(f, f->label_attr);
    FieldDrawInput(f, f->input_attr);
    f->state &= ~FS_FOCUS;
    if (!(f->flags & FF_ECHO)) ObionHideKeyTrace(0);
    // Runs after FS_FOCUS is cleared, so a Redraw from inside it uses the unfocused attribute.
    if (f->exit_proc != nullptr) f->exit_proc(f);
    if (f->window != nullptr) WinRefresh(f->window);
  }
  WinCursorOff();
}

}  // namespace

int f_msg_handler(FIELD* field, int msg) {
  FIELD* f = FIELD_CHECK(field);
  if (g_ob_trace) {
    const char* name = ob_value_name(msg);
    log_printf(5, "f_msg_handler: %s \n", name != nullptr ? name : "");
  }
  switch (msg) {
    case M_DESTROY:
      // Has to come before FieldFree, which releases the record these flags are read from. The
      // caller must not use the field after this message.
      if ((f->state & FS_FOCUS) && !(f->flags & FF_ECHO)) ObionHideKeyTrace(0);
      FieldFree(f);
      return MSG_RECEIVED;
    case M_DISPLAY:
    case M_REFRESH:
      FieldDrawLabel(f, f->label_attr);
      FieldDrawInput(f, f->input_attr);
      if (msg == M_REFRESH && f->window != nullptr) WinRefresh(f->window);
      return MSG_RECEIVED;
    case M_ERASE:
      Erase(f);
      return MSG_RECEIVED;
    case M_HELP:
      if (f->help_ref.empty())
        MessageBox("Sorry, No help is available on this item");
      else
        RunObionWith("menu_help", const_cast<char*>(f->help_ref.c_str()));
      return MSG_RECEIVED;
    case M_CANCEL:
      FieldRestoreDefault(f);
      // With editing ended, a following M_EXIT skips FieldAccept and the restored value is not
      // checked again.
      f->state &= ~FS_EDITING;
      return MSG_RECEIVED;
    case M_EXIT:
      if ((f->state & FS_EDITING) && !(f->state & FS_VISITED) && (f->flags & FF_FOCUS)) {
        // The return value is the same as on success; only FS_EDITING, still set, shows that the
        // value was refused.
        if (FieldAccept(f) != 0) return MSG_RECEIVED;  // still being edited
      }
      f->state &= ~FS_EDITING;
      return MSG_RECEIVED;
    case M_EXECUTE:
      return MSG_RECEIVED;
    case M_IN_FOCUS:
      FocusIn(f);
      return MSG_RECEIVED;
    case M_OUT_FOCUS:
      FocusOut(f);
      return MSG_RECEIVED;
    case M_VALIDATE:
      return FieldValidate(f) == 0 ? MSG_VALID | MSG_RECEIVED : MSG_FAILED | MSG_RECEIVED;
    case M_EXECUTE_OTHER:
      return MSG_UNRECOGNIZED;
    default:
      return MSG_FAILED | MSG_UNRECOGNIZED;
  }
}
