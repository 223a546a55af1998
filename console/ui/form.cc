// Forms: the record, the class initialiser, the message handler, messages
// to the fields, refreshing and freeing.
//
// Messages (each logged at level 3):
//   M_INIT       M_INIT to every field, the init procedure
//   M_DESTROY    the form freed with its fields
//   M_DISPLAY    displayed bit, window shown, M_DISPLAY to every field
//   M_ERASE      (option 1) M_ERASE to every field; window erased
//   M_HELP       M_HELP to the current field
//   M_REFRESH    FormRefresh
//   M_CANCEL     the current field out of focus and cancelled, every field
//                cancelled, the exit procedure, the window class's
//   M_EXIT       M_EXIT to every field (option 2) or the current one, the
//                exit procedure, the window class's
//   M_IN_FOCUS   the interrupt character moved off DEL, the current field in focus
//   M_OUT_FOCUS  the current field out of focus, the interrupt character back
//   M_EXECUTE, M_VALIDATE  MSG_UNRECOGNIZED; 671 MSG_FAILED + MSG_UNRECOGNIZED
//   others       to every field, then refresh
#include "console/ui/form.h"

#include <termios.h>

#include <cstring>

#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

namespace {

constexpr int M_EXECUTE_OTHER = 671;
constexpr cc_t kDel = 0x7f;
constexpr cc_t kCtrlC = 0x03;

int Count(const FORM* form) { return form->fields != nullptr ? CountAPItems(form->fields) : 0; }

FIELD* FieldAt(FORM* form, int index) {
  if (form->fields == nullptr || index < 0 || index >= form->field_count) return nullptr;
  return static_cast<FIELD*>(form->fields[index]);
}

FIELD* Current(FORM* form) { return FieldAt(form, form->current); }

// The window class's handling of a message, for the form's window.
void WindowMsg(OBION* ob, FORM* form, int msg) {
  if (form->window != nullptr) WinMsgHandler(ob, form->window, msg, 0, nullptr);
}

// While the form has the focus DEL is a key for the fields, not the
// interrupt character: Ctrl-C interrupts instead.
void MoveInterrupt(FORM* form) {
  termios t{};
  int fd = ScreenInputFd();
  if (fd < 0 || tcgetattr(fd, &t) != 0) return;
  form->saved_intr = t.c_cc[VINTR];
  form->intr_moved = false;
  if (t.c_cc[VINTR] != kDel) return;
  t.c_cc[VINTR] = kCtrlC;
  if (tcsetattr(fd, TCSANOW, &t) == 0) form->intr_moved = true;
}

void RestoreInterrupt(FORM* form) {
  if (!form->intr_moved) return;
  form->intr_moved = false;
  termios t{};
  int fd = ScreenInputFd();
  if (fd < 0 || tcgetattr(fd, &t) != 0) return;
  t.c_cc[VINTR] = form->saved_intr;
  tcsetattr(fd, TCSANOW, &t);
}

void Destroy(FORM* form, bool with_fields) {
  if (form->intr_moved) RestoreInterrupt(form);
  if (with_fields && form->fields != nullptr) {
    for (int i = 0; form->fields[i] != nullptr; ++i) {
      FIELD* f = static_cast<FIELD*>(form->fields[i]);
      if (f->type == FT_OBJECT && f->sub_object != nullptr && ObionValid(f->sub_object) == 0)
        ObionMsgHandler(f->sub_object, f->sub_object->data, M_DESTROY, 0, nullptr);
      f_msg_handler(f, M_DESTROY);
      form->fields[i] = nullptr;
    }
  }
  DestroyAP(form->fields);
  form->fields = nullptr;
  if (form->window != nullptr) WinFree(form->window);
  form->window = nullptr;
  form->magic = 0;
  std::unique_ptr<FORM> owned(form);
}

}  // namespace

const KM_PAIR form_keymap_pairs[] = {
    {27, KEY_CANCEL}, {1, KEY_F(1)},   {2, KEY_F(2)},   {3, KEY_F(3)}, {4, KEY_F(4)},   {5, KEY_F(5)},
    {6, KEY_F(6)},    {7, KEY_F(7)},   {10, KEY_DOWN},  {11, KEY_UP},  {12, KEY_RIGHT}, {14, KEY_NPAGE},
    {15, KEY_HOME},   {16, KEY_PPAGE}, {21, KEY_PPAGE}, {0, 0},
};

void FormDeleter::operator()(FORM* form) const {
  if (form != nullptr) Destroy(FORM_CHECK(form), true);
}

FORM* FormCheck(FORM* form, const char* file, int line) {
  if (form == nullptr || form->magic != FORM_MAGIC) UiInvalidRecord("FORM", file, line);
  return form;
}

FormPtr FormCreate(int n) {
  FormPtr form(new FORM);
  form->magic = FORM_MAGIC;
  if (n > 0) form->fields = CreateAP(n, nullptr);
  return form;
}

FormPtr FormNew(void) { return FormCreate(0); }

FIELD** FormFields(FORM* form) {
  FORM_CHECK(form);
  return reinterpret_cast<FIELD**>(form->fields);
}

void FormSetTitle(FORM* form, const char* text) {
  StrNCopy(FORM_CHECK(form)->title, text != nullptr ? text : "", FORM_TEXT_MAX);
}

void FormSetFooter(FORM* form, const char* text) {
  StrNCopy(FORM_CHECK(form)->footer, text != nullptr ? text : "", FORM_TEXT_MAX);
}

const char* FormGetTitle(FORM* form) { return FORM_CHECK(form)->title[0] != '\0' ? form->title : nullptr; }

const char* FormGetFooter(FORM* form) { return FORM_CHECK(form)->footer[0] != '\0' ? form->footer : nullptr; }

void FormFree(FORM* form, int with_fields) {
  if (form == nullptr || !FORM_CHECK(form)->loaded) return;
  Destroy(form, with_fields != 0);
}

void FormRegister(void) { Obion("bulletinB", "bb_form", FormMsg, FormDriver, FormClassLoad); }

int FormClassLoad(OBION* ob, void* data) {
  OBION_CHECK(ob);
  km_attach(ob, km_new_pairs(form_keymap_pairs));
  FORM* form = static_cast<FORM*>(data);
  if (form == nullptr) form = FormCreate(FORM_DEFAULT_FIELDS).release();
  FORM_CHECK(form);
  form->object = ob;
  form->subclass = ob->subclass;
  if (form->cols == 0) {
    form->row = 0;
    form->col = 0;
    form->cols = 20;
    form->lines = 10;
  }
  if (form->window == nullptr) {
    form->window = WinNew(form->row, form->col, form->lines, form->cols);
    if (form->window == nullptr) log_printf(1, "FormClassLoad: no window for the form of %s\n", ob->name);
  }
  if (WINFO* w = form->window) {
    w->border = static_cast<int16_t>(form->border);
    if (form->title[0] != '\0') WinSetTitle(w, form->title, ScreenAttr(ROLE_MESG));
    if (form->footer[0] != '\0') WinSetFooter(w, form->footer, A_BOLD);
  }
  form->field_count = static_cast<int16_t>(Count(form));
  const bool bb_form = strcmp(ob->subclass, "bb_form") == 0;
  for (int i = 0; i < form->field_count; ++i) {
    FIELD* f = FIELD_CHECK(FieldAt(form, i));
    f->index = i;
    f->form = form;
    if (bb_form && f->window == nullptr) f->window = form->window;
  }
  if (form->current < 0 || form->current >= form->field_count) form->current = 0;
  ob->window = form->window;
  ob->data = form;
  ob->initialised = 1;
  form->loaded = 1;
  return 0;
}

int FormFieldMsg(FIELD* field, int msg) {
  FIELD* f = FIELD_CHECK(field);
  if (f->type == FT_OBJECT && msg != M_DESTROY) {
    if (f->sub_object == nullptr) return MSG_UNRECOGNIZED;
    return SendMsg(f->sub_object, msg, 0, nullptr);
  }
  return f_msg_handler(f, msg);
}

int FormBroadcast(FORM* form, int msg) {
  FORM_CHECK(form);
  int result = MSG_UNRECOGNIZED;
  for (int i = 0; i < form->field_count; ++i)
    if (FIELD* f = FieldAt(form, i)) result = FormFieldMsg(f, msg);
  return result;
}

void FormRefresh(FORM* form) {
  FORM_CHECK(form);
  if (form->window == nullptr) return;
  for (int i = 0; i < form->field_count; ++i) {
    FIELD* f = FieldAt(form, i);
    if (f == nullptr || f->window == nullptr || f->window == form->window) continue;
    WinRefresh(f->window);
    overlay(f->window->win, form->window->win);
  }
  WinRefresh(form->window);
}

int FormMsg(OBION* ob, void* data, int msg, intptr_t /*arg*/, void* /*ptr*/) {
  OBION_CHECK(ob);
  if (g_ob_trace) {
    const char* name = ob_value_name(msg);
    log_printf(3, "FormMsg: %s \n", name != nullptr ? name : "");
  }
  if (data == nullptr) return msg == M_DESTROY ? MSG_RECEIVED : MSG_UNRECOGNIZED;
  FORM* form = FORM_CHECK(static_cast<FORM*>(data));
  FIELD* current = Current(form);
  switch (msg) {
    case M_INIT:
      FormBroadcast(form, M_INIT);
      if (form->init_proc != nullptr) form->init_proc(form);
      return MSG_RECEIVED;
    case M_DESTROY:
      if (ob->window == form->window) ob->window = nullptr;
      ob->data = nullptr;
      ob->initialised = 0;
      Destroy(form, true);
      return MSG_RECEIVED;
    case M_DISPLAY:
      form->result |= FORM_DISPLAYED;
      if (form->window != nullptr) WinDisplay(form->window);
      FormBroadcast(form, M_DISPLAY);
      FormRefresh(form);
      return MSG_RECEIVED;
    case M_ERASE:
      if (form->options & FORM_ERASE_ALL) FormBroadcast(form, M_ERASE);
      if (form->window != nullptr) WinErase(form->window);
      return MSG_RECEIVED;
    case M_HELP:
      if (current != nullptr) FormFieldMsg(current, M_HELP);
      return MSG_RECEIVED;
    case M_REFRESH:
      FormRefresh(form);
      return MSG_RECEIVED;
    case M_CANCEL:
      if (current != nullptr) {
        FormFieldMsg(current, M_OUT_FOCUS);
        FormFieldMsg(current, M_CANCEL);
      }
      FormBroadcast(form, M_CANCEL);
      if (form->exit_proc != nullptr) form->exit_proc(form);
      WindowMsg(ob, form, M_CANCEL);
      form->result &= ~FORM_DISPLAYED;
      WinRefreshAll();
      return MSG_RECEIVED;
    case M_EXIT: {
      if (form->options & FORM_EXIT_ALL)
        FormBroadcast(form, M_EXIT);
      else if (current != nullptr)
        FormFieldMsg(current, M_EXIT);
      // A value its validator refused is never handed on as accepted.
      for (int i = 0; i < form->field_count; ++i)
        if (FIELD* f = FieldAt(form, i); f != nullptr && (f->state & FS_FAILED))
          form->result &= ~FORM_ACCEPTED;
      if (form->exit_proc != nullptr) form->exit_proc(form);
      WindowMsg(ob, form, M_EXIT);
      form->result &= ~FORM_DISPLAYED;
      WinRefreshAll();
      return MSG_RECEIVED;
    }
    case M_EXECUTE:
    case M_VALIDATE:
      return MSG_UNRECOGNIZED;
    case M_IN_FOCUS:
      ClearStatusLine();
      MoveInterrupt(form);
      WindowMsg(ob, form, M_IN_FOCUS);
      // An embedded object gets the focus by running (navigation runs it
      // or moves past it), never while the form reads the keys.
      if (current != nullptr && current->type != FT_OBJECT) FormFieldMsg(current, M_IN_FOCUS);
      FormRefresh(form);
      return MSG_RECEIVED;
    case M_OUT_FOCUS:
      ClearStatusLine();
      if (current != nullptr && (form->result & FORM_DISPLAYED)) FormFieldMsg(current, M_OUT_FOCUS);
      WindowMsg(ob, form, M_OUT_FOCUS);
      RestoreInterrupt(form);
      return MSG_RECEIVED;
    case M_EXECUTE_OTHER:
      return MSG_FAILED | MSG_UNRECOGNIZED;
    default:
      FormBroadcast(form, msg);
      FormRefresh(form);
      return MSG_RECEIVED;
  }
}
