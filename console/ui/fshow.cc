// The file and help viewer: registration, the class initialiser, the init
// procedures, the message handler and freeing.
//
// Messages (each logged at level 3 with the object's name and the result;
// an object whose file did not open answers MSG_RECEIVED to all):
//   M_INIT       the class initialiser, when no display exists yet
//   M_DESTROY    the display freed                     MSG_RECEIVED
//   M_DISPLAY    status line cleared, page drawn       MSG_RECEIVED (+ MSG_FAILED)
//   M_ERASE      window erased                         MSG_RECEIVED
//   M_HELP       nothing                               MSG_RECEIVED
//   M_PRINT      printed with the default command      MSG_RECEIVED
//   M_REFRESH    window refreshed                      MSG_RECEIVED
//   M_CANCEL     border blanked, the window class's    MSG_RECEIVED
//                M_CANCEL, everything redrawn
//   M_EXIT       freed when left, window hidden,       MSG_RECEIVED
//                everything redrawn
//   M_IN_FOCUS, M_OUT_FOCUS  cursor hidden (shown),    MSG_RECEIVED
//                the window class's, refresh
//   M_VALIDATE   magic test                            MSG_VALID + MSG_RECEIVED
//   M_EXECUTE, 671                                     MSG_FAILED + MSG_UNRECOGNIZED
//   others                                             MSG_UNRECOGNIZED
#include "console/ui/fshow.h"

#include <sys/types.h>

#include <cstring>
#include <string>

#include "console/ui/keyboard.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

std::string g_help_file;

namespace {

constexpr int M_EXECUTE_OTHER = 671;  // answered like M_EXECUTE
constexpr int kPrintWidth = 79;

// The window when the request gives no geometry and the object has none.
constexpr int kDefaultRow = 9, kDefaultCol = 0, kDefaultLines = 14;

int Answer(const OBION* ob, int msg, int result) {
  return ObionTraceAnswer("FshowMsgHandler", ob, msg, result);
}

void CopyTitle(char* out, const std::string& text) { StrNCopy(out, text.c_str(), FDISP_TITLE_MAX); }

// The keys of every display, and of help displays.
void BindKeys(OBION* ob, bool help) {
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  KA_LIST* list = ob->keys.get();
  KEYMAP* map = ob->keymap.get();
  KA_add_fkey(list, KEY_F(8), "F8", "P-Print", 8, FshowPrintKey);
  km_setkey(map, 'p', KEY_F(8));
  km_setkey(map, 'P', KEY_F(8));
  if (help) {
    KA_add_fkey(list, KEY_F(1), "F1", "End-Help", 1, nullptr);
    km_setkey(map, KEY_F(1), KEY_CANCEL);
    KA_add_fkey(list, KEY_F(5), "F5", "F5-Topics", 5, HelpTopicsKey);
    KA_add_fkey(list, KEY_F(6), "F6", "F6-Edit", 6, HelpEditKey);
    KA_add_proc(list, 'e', "e", "QuickEdit", 22, 71, HelpEditKey);
  } else {
    km_setkey(map, 13, KEY_CANCEL);
    km_setkey(map, KEY_ENTER, KEY_CANCEL);
  }
  KA_add_fkey(list, KEY_F(3), "F3", "F3-PageDn", 3, nullptr);
  KA_add_fkey(list, KEY_F(4), "F4", "F4-PageUp", 4, nullptr);
  KA_add_fkey(list, KEY_F(7), "F7", "F7-Quit", 7, nullptr);
  km_setkey(map, KEY_RIGHT, KEY_NPAGE);
  km_setkey(map, ' ', KEY_NPAGE);
  km_setkey(map, 4, KEY_NPAGE);  // Ctrl-D
  km_setkey(map, KEY_LEFT, KEY_PPAGE);
  km_setkey(map, KEY_UP, KEY_PPAGE);
  km_setkey(map, 27, KEY_CANCEL);
}

// Opens the display's file when it has no stream. False (with the
// object's failure text) when it does not open.
bool OpenFile(OBION* ob, FDISP* d, bool help) {
  if (d->stream != nullptr) return true;
  if (!d->file_name.empty()) d->stream.reset(fopen(d->file_name.c_str(), "r"));
  if (d->stream != nullptr) return true;
  ob->fatal_text =
      std::string(help ? "Cannot open help file \"" : "Cannot open file \"") + d->file_name + "\"";
  log_printf(2, "FshowClassLoad: %s\n", ob->fatal_text.c_str());
  return false;
}

// The stretch to show: after the topic line (when there is a topic), up
// to the end marker or the requested end.
void FindStretch(FDISP* d) {
  FILE* in = d->stream.get();
  if (d->start_offset > 0) fseeko(in, static_cast<off_t>(d->start_offset), SEEK_SET);
  FshowStretch s = FshowFindStretch(in, d->topic, d->end_marker);
  d->start_offset = s.start;
  if (!d->end_marker.empty()) d->end_offset = s.end > 0 ? s.end : 0;
  if (d->end_offset > 0 && d->end_offset < d->start_offset) d->end_offset = d->start_offset;
}

// Geometry: the request's own when it gives lines; else the object's when
// its row is set; else the default (width from the text).
void Place(const OBION* ob, FDISP* d) {
  if (d->lines > 0) return;
  if (ob->geometry[OB_GEOM_ROW] >= 0) {
    d->row = static_cast<int16_t>(ob->geometry[OB_GEOM_ROW]);
    d->col = static_cast<int16_t>(ob->geometry[OB_GEOM_COL] >= 0 ? ob->geometry[OB_GEOM_COL] : 0);
    d->lines =
        static_cast<int16_t>(ob->geometry[OB_GEOM_LINES] > 0 ? ob->geometry[OB_GEOM_LINES] : kDefaultLines);
    d->cols = static_cast<int16_t>(ob->geometry[OB_GEOM_COLS] > 0 ? ob->geometry[OB_GEOM_COLS] : 0);
    return;
  }
  d->row = kDefaultRow;
  d->col = kDefaultCol;
  d->lines = kDefaultLines;
  d->cols = 0;
}

// A request for the reference (the file and topic it names).
int LoadReference(OBION* ob, void* reference) {
  const char* text = static_cast<const char*>(reference);
  if (text == nullptr || *text == '\0') {
    MessageBox("Sorry, No help is available on this item");
    return -1;
  }
  HelpRef ref = HelpRefParse(text, g_help_file.c_str());
  FDISP request;
  request.file_name = ref.file;
  request.topic = ref.topic;
  return FshowClassLoad(ob, &request);
}

}  // namespace

void FdispDeleter::operator()(FDISP* display) const { FshowFree(display); }

FDISP* FshowCheck(FDISP* display, const char* file, int line) {
  if (display == nullptr || display->magic != FDISP_MAGIC)
    FatalError("Invalid FDISP pointer %lX File: %s  Line: %d",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(display)), file, line);
  return display;
}

void FshowRegister(void) {
  Obion("class_fshow", "type_fshow", FshowMsgHandler, FshowDriver, FshowClassLoad);
  DefineObion("show_fdisp", "class_fshow", "type_fshow", nullptr, nullptr);
  DefineObion("show_fp", "class_fshow", "type_fshow", FshowFileInit, nullptr);
  DefineObion("show_file", "class_fshow", "type_fshow", ShowFileInit, nullptr);
  DefineObion("menu_help", "class_fshow", "type_help", MenuHelpInit, nullptr);
  g_menu_help_init = MenuHelpInit;
}

int FshowClassLoad(OBION* ob, void* request) {
  OBION_CHECK(ob);
  if (ob->data != nullptr) {
    MessageBox("Trying to reinit help obion");
    return 0;
  }
  if (request == nullptr) return -1;
  FDISP* req = static_cast<FDISP*>(request);
  const bool help = strcmp(ob->subclass, "type_help") == 0;
  ob->options |= OB_FREE_ON_END;

  FdispPtr d(new FDISP);
  d->magic = FDISP_MAGIC;
  d->state = FDISP_LOADED;
  d->topic = req->topic;
  d->end_marker = req->end_marker;
  d->file_name = req->file_name;
  d->stream = std::move(req->stream);
  d->start_offset = req->start_offset;
  d->end_offset = req->end_offset;
  memcpy(d->title, req->title, sizeof d->title);
  memcpy(d->title2, req->title2, sizeof d->title2);
  d->title[FDISP_TITLE_MAX] = d->title2[FDISP_TITLE_MAX] = '\0';
  d->row = req->row;
  d->col = req->col;
  d->lines = req->lines;
  d->cols = req->cols;
  BindKeys(ob, help);

  if (help) {
    CopyTitle(d->title, " Help Box ");
    d->end_marker.assign(1, '@');
    if (d->stream == nullptr) d->file_name = HelpFilePath(d->file_name);
  } else if (d->title[0] == '\0' && !d->file_name.empty()) {
    CopyTitle(d->title, "\"" + d->file_name + "\"");
  }
  if (!OpenFile(ob, d.get(), help)) return 0;
  FindStretch(d.get());
  Place(ob, d.get());

  ob->data = d.release();
  ob->initialised = 1;
  return 0;
}

int MenuHelpInit(OBION* ob, void* reference) { return LoadReference(ob, reference); }

int ShowFileInit(OBION* ob, void* reference) { return LoadReference(ob, reference); }

int FshowFileInit(OBION* ob, void* file) {
  if (file == nullptr) return -1;
  FDISP request;
  request.stream.reset(static_cast<FILE*>(file));
  off_t here = ftello(request.stream.get());
  request.start_offset = here > 0 ? here : 0;
  return FshowClassLoad(ob, &request);
}

void FshowFree(FDISP* display) {
  if (display == nullptr) return;
  FDISP_CHECK(display);
  if (display->window != nullptr) WinFree(display->window);  // its text window with it
  display->window = display->text_window = nullptr;
  display->magic = 0;
  std::unique_ptr<FDISP> owned(display);  // texts, page table and stream go with it
}

int FshowMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  OBION_CHECK(ob);
  if (msg == M_INIT) {
    if (data != nullptr) return Answer(ob, msg, MSG_FAILED | MSG_RECEIVED);
    UiLoadProc load = ob->ClassLoad != nullptr ? ob->ClassLoad : FshowClassLoad;
    load(ob, ob->user_table);
    if (ob->data == nullptr) return Answer(ob, msg, MSG_RECEIVED);
    if (ptr != nullptr) *static_cast<FDISP**>(ptr) = static_cast<FDISP*>(ob->data);
    return Answer(ob, msg, MSG_VALID | MSG_RECEIVED);
  }
  if (msg == M_VALIDATE) {
    auto* d = static_cast<FDISP*>(data);
    bool valid = d != nullptr && d->magic == FDISP_MAGIC;
    return Answer(ob, msg, valid ? MSG_VALID | MSG_RECEIVED : MSG_FAILED | MSG_RECEIVED);
  }
  if (!ob->fatal_text.empty() || data == nullptr) return Answer(ob, msg, MSG_RECEIVED);
  FDISP* d = FDISP_CHECK(static_cast<FDISP*>(data));
  WINFO* win = d->window;
  switch (msg) {
    case M_DESTROY:
      ob->data = nullptr;
      FshowFree(d);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_DISPLAY:
      ClearStatusLine();
      return Answer(ob, msg, FshowPage(d) == 0 ? MSG_RECEIVED : MSG_FAILED | MSG_RECEIVED);
    case M_ERASE:
      if (win != nullptr) WinErase(win);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_HELP:
      return Answer(ob, msg, MSG_RECEIVED);
    case M_PRINT:
      FshowPrint(d, nullptr, kPrintWidth);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_REFRESH:
      if (win != nullptr) WinRefresh(win);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_CANCEL:
      WinTakeDown(ob, win, M_CANCEL);
      return Answer(ob, msg, MSG_RECEIVED);
    case M_EXIT:
      ob->options |= OB_FREE_ON_LEAVE;
      if (win != nullptr) win->visible = 0;
      WinRefreshAll();
      return Answer(ob, msg, MSG_RECEIVED);
    case M_IN_FOCUS:
    case M_OUT_FOCUS:
      if (msg == M_IN_FOCUS)
        WinCursorOff();
      else
        WinCursorOn();
      if (win != nullptr) {
        WinMsgHandler(ob, win, msg, arg, ptr);
        WinRefresh(win);
      }
      return Answer(ob, msg, MSG_RECEIVED);
    case M_EXECUTE:
    case M_EXECUTE_OTHER:
      return Answer(ob, msg, MSG_FAILED | MSG_UNRECOGNIZED);
    default:
      return Answer(ob, msg, MSG_UNRECOGNIZED);
  }
}
