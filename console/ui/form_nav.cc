// Forms: navigation between fields, embedded objects, and the key
// procedures of a form's screen (help, accept, pick).
#include <algorithm>

#include "console/ui/form.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

constexpr int kTab = '\t';

FIELD* FieldAt(FORM* form, int index) {
  if (form->fields == nullptr || index < 0 || index >= form->field_count) return nullptr;
  return static_cast<FIELD*>(form->fields[index]);
}

bool TakesFocus(FORM* form, int index) {
  FIELD* f = FieldAt(form, index);
  return f != nullptr && (f->flags & FF_FOCUS) != 0;
}

// The next field in the direction that takes the focus; the current index
// when there is none (or, without wrapping, none before the end).
int Step(FORM* form, int direction) {
  const int n = form->field_count;
  if (n <= 0) return form->current;
  const bool wrap = !(form->options & FORM_NO_WRAP);
  int i = form->current;
  for (int tried = 0; tried < n; ++tried) {
    i += direction;
    if (i >= n || i < 0) {
      if (!wrap) return form->current;
      i = i >= n ? 0 : n - 1;
    }
    if (TakesFocus(form, i)) return i;
  }
  return form->current;
}

// An embedded object runs in a loop of its own; when it ends, navigation
// goes on past it in the same direction.
int RunEmbedded(FORM* form, FIELD* f) {
  OBION* sub = f->sub_object;
  if (sub == nullptr || ObionValid(sub) != 0) {
    QueueEvent(form->direction > 0 ? kTab : KEY_BTAB);
    return EVENT_NOT_HANDLED;
  }
  // The form owns the object: it must outlive each of its runs.
  sub->options &= ~(OB_FREE_ON_END | OB_FREE_ON_LEAVE);
  if (!(sub->state & OBS_ERASED)) SendMsg(sub, M_DISPLAY, 0, nullptr);
  RunObionPtr(sub, 0, OB_ERASE_ON_LEAVE);
  QueueEvent(form->direction > 0 ? kTab : KEY_BTAB);
  return EVENT_NOT_HANDLED;
}

int Move(OBION* ob, FORM* form, int direction) {
  form->direction = direction;
  FIELD* f = FieldAt(form, form->current);
  if (f != nullptr && f->type == FT_OBJECT) {
    if (f->sub_object != nullptr && ObionValid(f->sub_object) == 0)
      SendMsg(f->sub_object, M_OUT_FOCUS, 0, nullptr);
  } else if (f != nullptr) {
    FormFieldMsg(f, M_EXIT);
    if (f->state & FS_FAILED) return EVENT_HANDLED;  // an invalid field keeps the focus
    FormFieldMsg(f, M_OUT_FOCUS);
  }
  const int before = form->current;
  const int now = direction > 0 ? FormNextField(ob, form) : FormPrevField(ob, form);
  FIELD* next = FieldAt(form, now);
  if (next == nullptr) return EVENT_HANDLED;
  if (next->type == FT_OBJECT) return RunEmbedded(form, next);
  if (direction > 0 && now == 0 && before != 0 && (form->options & FORM_ASK_ACCEPT)) {
    int result = FormAcceptKey(ob, form, 0);
    if (result == EVENT_OB_TERMINATE) return result;
  }
  FormFieldMsg(next, M_IN_FOCUS);
  return EVENT_HANDLED;
}

}  // namespace

int FormNextField(OBION* /*ob*/, FORM* form) {
  FORM_CHECK(form);
  form->current = Step(form, 1);
  return form->current;
}

int FormPrevField(OBION* /*ob*/, FORM* form) {
  FORM_CHECK(form);
  form->current = Step(form, -1);
  return form->current;
}

int FormDriver(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  FORM* form = FORM_CHECK(static_cast<FORM*>(data));
  if (!(ob->options & OB_FORM_FIELD_KEYS)) {
    switch (key) {
      case kTab:
      case KEY_DOWN:
        return Move(ob, form, 1);
      case KEY_UP:
      case KEY_BTAB:
        return Move(ob, form, -1);
      case KEY_CANCEL:
        return EVENT_CANCELED;
      default:
        break;
    }
  }
  FIELD* f = FieldAt(form, form->current);
  if (f == nullptr) return EVENT_NOT_HANDLED;
  if (f->type == FT_OBJECT) {
    if (f->sub_object == nullptr || ObionValid(f->sub_object) != 0) return EVENT_NOT_HANDLED;
    int result = DispatchEvent(f->sub_object, key);
    if (result != EVENT_OB_TERMINATE) return result;
    ob->options &= ~OB_FORM_FIELD_KEYS;
    QueueEvent(form->direction > 0 ? kTab : KEY_BTAB);
    return EVENT_HANDLED;
  }
  return f_key_input(f, key);
}

int FormHelpKey(OBION* ob, void* /*form*/, int /*key*/) {
  SendMsg(OBION_CHECK(ob), M_HELP, 0, nullptr);
  return EVENT_HANDLED;
}

int FormAcceptKey(OBION* /*ob*/, void* data, int key) {
  FORM* form = FORM_CHECK(static_cast<FORM*>(data));
  if (key == 0) {
    int answer = 1;
    QuestionBox(&answer, "All Fields have been visited.\nAre you ready to accept the form?");
    if (!answer) return EVENT_HANDLED;
  }
  // The field being edited is accepted first: a value its validator
  // refuses keeps the form on it.
  FIELD* f = FieldAt(form, form->current);
  if (f != nullptr && f->type != FT_OBJECT) {
    FormFieldMsg(f, M_EXIT);
    if (f->state & FS_FAILED) {
      FormFieldMsg(f, M_IN_FOCUS);
      return EVENT_HANDLED;
    }
  }
  form->result |= FORM_ACCEPTED;
  return EVENT_OB_TERMINATE;
}

int FormPickKey(OBION* /*ob*/, void* data, int key) {
  FORM* form = FORM_CHECK(static_cast<FORM*>(data));
  FIELD* f = FieldAt(form, form->current);
  return f != nullptr ? FieldPickOne(f, key) : EVENT_HANDLED;
}

int FormCursorToField(FORM* form) {
  FORM_CHECK(form);
  FIELD* f = FieldAt(form, form->current);
  if (f == nullptr || f->window == nullptr) return 0;
  int cursor = f->getchars != nullptr ? f->getchars->cursor - f->getchars->scroll : 0;
  wmove(f->window->win, f->input_row, f->input_col + std::max(cursor, 0));
  WinRefresh(f->window);
  return 0;
}
