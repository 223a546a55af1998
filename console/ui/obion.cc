// The object manager: the object table, making, preparing, finding and
// freeing objects, their options and geometry, and the exit cleanup.
#include "console/ui/obion.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console/ui/obion_internal.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

using obion_internal::Manager;
using obion_internal::Mgr;

// Keeps the program's objects in one fixed table that owns them, with the manager's shared state
// behind Mgr(). CreateObion fills a slot from the class tables and init rows, and PrepObion then
// runs the class initialiser once and rebuilds the object when new user data calls for it.
// Handlers may free the object they are called for, so code that goes on afterwards takes a slot
// and serial reference first and resolves it again. Freeing goes through FreeQuietly, which also
// clears the non-owning pointers held by the manager, the loop frames and other objects.
int g_ob_trace = 1;

namespace obion_internal {

Manager& Mgr() {
  static Manager manager;
  return manager;
}

ObRef RefOf(const OBION* ob) { return ob != nullptr ? ObRef{ob->slot, ob->serial} : ObRef{}; }

// The serial catches a slot that was filled again: a reference to slot 3, serial 7 gives null once
// slot 3 holds serial 12.
OBION* Deref(ObRef ref) {
  Manager& g = Mgr();
  if (ref.slot < 0 || ref.slot >= OB_TABLE_SIZE) return nullptr;
  OBION* ob = g.table[ref.slot].get();
  return ob != nullptr && ob->serial == ref.serial ? ob : nullptr;
}

// Compares addresses without reading through ob, so it can be asked about a pointer whose object
// is gone. A later object at the same address also answers true; where that matters, use RefOf and
// Deref.
bool Alive(const OBION* ob) {
  Manager& g = Mgr();
  if (ob == nullptr) return false;
  for (int i = 0; i < g.count; ++i)
    if (g.table[i].get() == ob) return true;
  return false;
}

bool LoopRunning(const OBION* ob) {
  for (const LoopFrame* f : Mgr().loops)
    if (f->ob == ob) return true;
  return false;
}

std::string ValueName(int value) {
  const char* name = ob_value_name(value);
  return name != nullptr ? name : "";
}

std::string KeyText(int key) { return Mgr().hide_keys ? "<hidden>" : ValueName(key); }

void Trace(int level, const char* format, ...) {
  if (!g_ob_trace) return;
  va_list ap;
  va_start(ap, format);
  log_vprintf(level, format, ap);
  va_end(ap);
}

// Sends no messages. Loop frames stay in the list with a null object, and children and objects
// using this one as root lose those links. The count is not lowered; the hole is filled by a later
// FreeSlot.
void FreeQuietly(OBION* ob) {
  Manager& g = Mgr();
  for (LoopFrame* f : g.loops)
    if (f->ob == ob) f->ob = nullptr;
  if (g.current == ob) g.current = nullptr;
  if (g.last_running == ob) g.last_running = nullptr;
  if (g.root == ob) g.root = nullptr;
  // Holds the object until the scan is over, so it is destroyed only on return, when no table
  // entry points to it any more.
  std::unique_ptr<OBION> owned;
  for (int i = 0; i < OB_TABLE_SIZE; ++i) {
    OBION* o = g.table[i].get();
    if (o == nullptr) continue;
    if (o == ob) {
      owned = std::move(g.table[i]);
      continue;
    }
    if (o->parent == ob) o->parent = nullptr;
    if (o->root == ob) o->root = nullptr;
  }
  if (owned != nullptr) owned->magic = 0;
}

}  // namespace obion_internal

using namespace obion_internal;

namespace {

void ResetPresets() {
  for (int& p : Mgr().preset) p = -1;
}

// The first empty slot below the count, else the slot at the count.
int FreeSlot() {
  Manager& g = Mgr();
  for (int i = 0; i < g.count; ++i)
    if (g.table[i] == nullptr) return i;
  // Reached only when no slot below the count is empty. With slots 0 and 2 in use and a count of 3
  // the loop returns 1; with all three in use the result is 3, and CreateObion raises the count to
  // 4.
  if (g.count >= OB_TABLE_SIZE) FatalError("CreateObion: the object table is full (%d objects)", OB_TABLE_SIZE);
  return g.count;
}

void CleanupAtExit() { ObionCleanup(); }

}  // namespace

int ObionValid(const OBION* ob) { return ob != nullptr && ob->magic == OBION_MAGIC ? 0 : -1; }

OBION* ObionCheck(OBION* ob, const char* file, int line) {
  if (ObionValid(ob) != 0) UiInvalidRecord("OBION", file, line);
  return ob;
}

void ObionManagerInit(void) {
  Manager& g = Mgr();
  if (g.root != nullptr || g.starting) return;
  // CreateObion calls back into this function while there is no root; the flag stops that
  // recursion and also keeps the root from using up waiting presets.
  g.starting = true;
  OBION* root = CreateObion("root", "class_obion", "subclass_none");
  g.starting = false;
  // Marked as initialised by hand, so PrepObion never runs a class initialiser on the root.
  root->initialised = 1;
  root->root = nullptr;
  g.root = root;
  g.current = root;
  if (ScreenStarted()) root->window = WinBase();
  // ObionManagerReset leaves this flag set, so starting the manager again does not register the
  // exit cleanup twice.
  if (!g.cleanup_registered) {
    g.cleanup_registered = true;
    atexit(CleanupAtExit);
  }
}

OBION* CreateObion(const char* name, const char* class_name, const char* subclass) {
  Manager& g = Mgr();
  if (g.root == nullptr && !g.starting) ObionManagerInit();
  if (name == nullptr) name = "";
  // An existing object comes back untouched: the class arguments are ignored, it is not made
  // current and the presets stay waiting.
  if (OBION* found = ObionFind(name)) return found;

  int slot = FreeSlot();
  auto ob = std::make_unique<OBION>();
  ob->magic = OBION_MAGIC;
  ob->slot = slot;
  ob->serial = g.next_serial++;
  StrNCopy(ob->name, name, OB_NAME_MAX);
  StrNCopy(ob->class_name, class_name != nullptr ? class_name : "", OB_NAME_MAX);
  StrNCopy(ob->subclass, subclass != nullptr ? subclass : "", OB_NAME_MAX);
  ob_class_handlers(ob->class_name, ob->subclass, &ob->MsgHandler, &ob->EventHandler, &ob->ClassLoad);

  // Looked up by name and class together, so a row for the same name under another class does not
  // replace the initialiser just taken from the class table.
  if (const INIT_HANDLER* row = FindInitRow(ob->name, ob->class_name)) {
    if (row->init != nullptr) ob->ClassLoad = row->init;
    if (row->user_table != nullptr && *static_cast<const char*>(row->user_table) != '\0')
      ob->user_table = row->user_table;
  }

  ob->root = g.root;
  ob->keymap = strcmp(ob->class_name, "class_menu") == 0 ? km_new_menu() : km_new_default();
  ob->keys = KA_new_default();
  ob->state = OBS_ERASED;
  ob->options = g.default_options;
  if (!g.starting) {  // the root leaves the presets to the object they are for
    // Zero is a valid position and negative means unset. After ObionPresetPos(5, 10) with nothing
    // else preset, the geometry becomes -1, -1, 5, 10.
    for (int i = 0; i < 4; ++i)
      if (g.preset[i] >= 0) ob->geometry[i] = g.preset[i];
    ResetPresets();
  }

  OBION* raw = ob.get();
  g.table[slot] = std::move(ob);
  if (slot == g.count) ++g.count;
  g.current = raw;
  return raw;
}

OBION* PrepObion(const char* name, void* user) {
  Manager& g = Mgr();
  if (name == nullptr) name = "";
  // At most twice: an object made anew (OB_REINIT) is prepared once more.
  for (int pass = 0; pass < 2; ++pass) {
    OBION* ob = ObionFind(name);
    if (ob == nullptr) {
      // Only the name is known here, so the first row of that name decides the class and subclass.
      const INIT_HANDLER* row = FindInitRow(name, nullptr);
      if (row == nullptr) {
        StatusMsgWait("FATAL: Failed to get class and subclass for obion \"%s\"", name);
        FatalError("Check for \"%s\" entry in InitHandlerTbl and set ob_user_tbl", name);
      }
      ob = CreateObion(name, row->class_name, row->subclass);
    }
    g.current = ob;
    ob->has_focus = 1;

    if (!ob->initialised) {
      if (user != nullptr) ob->user_table = user;
      ob->state &= ~OBS_ENDED;
      if (ob->ClassLoad != nullptr) {
        // The initialiser may free its own object; the reference shows whether it is still there
        // before its state is touched or it is freed again.
        ObRef ref = RefOf(ob);
        int result = ob->ClassLoad(ob, ob->user_table);
        ob = Deref(ref);
        if (result == -1 || ob == nullptr) {
          log_printf(2, "WARNING from the Obion Manager\n\tObion \"%s\" initialization failed\n", name);
          if (ob != nullptr) ObionFree(ob);
          return nullptr;
        }
        ob->state |= OBS_INIT;
      } else {
        log_printf(2, "\nDEBUG WARNING: OBION %s - has no class initializer ", ob->name);
      }
      ob->initialised = 1;
      return ob;
    }

    if (user == nullptr || !(ob->options & OB_REINIT) || pass > 0) {
      // CreateObion made nothing that could take the presets, so they are dropped here; otherwise
      // they would land on the next unrelated object.
      ResetPresets();
      return ob;
    }

    // Made anew from the new user data.
    ObRef ref = RefOf(ob);
    // Erased only if it is on display. The handler may free the object, in which case the next
    // pass makes it from scratch with the same user data.
    if (!(ob->state & OBS_ERASED) && ob->MsgHandler != nullptr) ob->MsgHandler(ob, ob->data, M_ERASE, 0, nullptr);
    ob = Deref(ref);
    if (ob == nullptr) continue;
    log_printf(2, "\nPrepObion: %s - re-entrant initialization\n", ob->name);
    ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
    if ((ob = Deref(ref)) != nullptr) {
      // Not destroyed (it has a parent): it is used as it is.
      ob->options &= ~OB_REINIT;
      ResetPresets();
      return ob;
    }
  }
  return nullptr;
}

// Reads the class table instead of ob->ClassLoad, because that field may hold the init row's own
// procedure; an init procedure calling this would otherwise call itself without end.
int ObionClassLoad(OBION* ob, void* user) {
  OBION_CHECK(ob);
  UiMsgProc msg = nullptr;
  UiKeyProc event = nullptr;
  UiLoadProc load = nullptr;
  ob_class_handlers(ob->class_name, ob->subclass, &msg, &event, &load);
  if (load == nullptr) FatalError("No ClassLoad procedure registered for Obion %s", ob->name);
  return load(ob, user);
}

OBION* ObionFind(const char* name) {
  Manager& g = Mgr();
  if (name == nullptr) return nullptr;
  for (int i = 0; i < g.count; ++i) {
    OBION* ob = g.table[i].get();
    // Only the first 31 characters count, so two longer names that agree that far mean the same
    // object.
    if (ob != nullptr && strncmp(ob->name, name, OB_NAME_MAX) == 0) return ob;
  }
  return nullptr;
}

OBION* ObionCurrent(void) {
  Manager& g = Mgr();
  if (g.root == nullptr) ObionManagerInit();
  if (g.current != nullptr && g.current->has_focus) return g.current;
  // The current object is gone or has lost the focus: the lowest slot with focus takes its place
  // and is remembered.
  for (int i = 0; i < g.count; ++i) {
    OBION* ob = g.table[i].get();
    if (ob != nullptr && ob->has_focus) return g.current = ob;
  }
  if (g.root == nullptr) return nullptr;
  g.root->has_focus = 1;
  return g.current = g.root;
}

void ObionFree(OBION* ob) {
  OBION_CHECK(ob);
  FreeQuietly(ob);
}

void ObionCleanup(void) {
  Manager& g = Mgr();
  if (!ScreenStarted()) return;
  // Slot 0, the root, is left out so that it outlives the others. Each entry is read afresh, since
  // one object's M_DESTROY may free another.
  for (int i = g.count - 1; i >= 1; --i) {
    OBION* ob = g.table[i].get();
    if (ob == nullptr || !ob->initialised || !ob->fatal_text.empty()) continue;
    // The object that was current when a fatal error struck gets no M_DESTROY; like those with a
    // failure text, it is freed below without its handler being called.
    if (g_in_fatal_error && ob == g.current) continue;
    ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
  }
  if (g.root != nullptr) ObionFree(g.root);
  // What was left alone goes without messages.
  for (int i = 0; i < g.count; ++i)
    if (g.table[i] != nullptr) FreeQuietly(g.table[i].get());
  g.count = 0;
}

// ---- Options and geometry -------------------------------------------------------

void ObionPresetGeometry(int col, int row, int lines, int cols) {
  int* p = Mgr().preset;
  p[OB_GEOM_COL] = col;
  p[OB_GEOM_ROW] = row;
  p[OB_GEOM_LINES] = lines;
  p[OB_GEOM_COLS] = cols;
}

void ObionPresetPos(int lines_or_menu_row, int cols_or_menu_col) {
  // Column and row keep any preset already waiting.
  int* p = Mgr().preset;
  p[OB_GEOM_LINES] = lines_or_menu_row;
  p[OB_GEOM_COLS] = cols_or_menu_col;
}

void ObionSetPos(OBION* ob, int lines_or_menu_row, int cols_or_menu_col) {
  OBION_CHECK(ob);
  ob->geometry[OB_GEOM_LINES] = lines_or_menu_row;
  ob->geometry[OB_GEOM_COLS] = cols_or_menu_col;
}

void ObionSetFreeOnEnd(OBION* ob) { ObionOptionsOn(ob, OB_FREE_ON_END); }

void ObionOptionsOn(OBION* ob, unsigned bits) { OBION_CHECK(ob)->options |= bits; }

void ObionOptionsOff(OBION* ob, unsigned bits) { OBION_CHECK(ob)->options &= ~bits; }

void ObionSetOptions(OBION* ob, unsigned bits) {
  if (ob == nullptr) Mgr().default_options = bits;
  else OBION_CHECK(ob)->options = bits;
}

unsigned ObionGetOptions(const OBION* ob) {
  if (ob == nullptr) return Mgr().default_options;
  // ObionCheck takes a non-const pointer, so the check is spelled out here.
  if (ObionValid(ob) != 0) UiInvalidRecord("OBION", __FILE_NAME__, __LINE__);
  return ob->options;
}

KeyListPtr ObionKeysCopy(const char* name) {
  OBION* ob = ObionFind(name);
  if (ob == nullptr) ob = PrepObion(name, nullptr);
  return KA_copy(ob != nullptr ? ob->keys.get() : nullptr);
}

void ObionAddKeyProc(OBION* ob, int key, UiKeyProc proc) {
  OBION_CHECK(ob);
  if (ob->keys == nullptr) ob->keys = KA_new_default();
  KA_addkey(ob->keys.get(), key_new_proc(key, "", proc));
}

// ---- Test seams ------------------------------------------------------------------------

int ObionCount(void) { return Mgr().count; }

OBION* ObionAt(int slot) {
  Manager& g = Mgr();
  return slot >= 0 && slot < g.count ? g.table[slot].get() : nullptr;
}

OBION* ObionLastRunning(void) { return Mgr().last_running; }

int ObionQueued(void) { return Mgr().q_count; }

void ObionManagerReset(void) {
  Manager& g = Mgr();
  // Frees without M_DESTROY, so class data that a handler would release on that message is not
  // released here.
  for (int i = 0; i < OB_TABLE_SIZE; ++i)
    if (g.table[i] != nullptr) FreeQuietly(g.table[i].get());
  g.count = 0;
  g.root = nullptr;
  g.current = nullptr;
  g.last_running = nullptr;
  g.default_options = OB_SHOW;
  ResetPresets();
  g.q_read = g.q_write = g.q_count = 0;
  g.hide_keys = false;
  ob_user_tbl = nullptr;
  g_ob_trace = 1;
  ResetClassTables();
  KA_global_reset();
}
