// Events: key handling, dispatch to objects and their parents, the event
// queue, the event loop with its context switch after a failure, and
// running objects by name.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/obion_internal.h"
#include "console/ui/screen.h"
#include "runtime/logger.h"

using namespace obion_internal;

namespace {

// A failed object's way back to an event loop: thrown by SwitchContext,
// caught by the loop it names (the innermost loop still running for another
// object that has started reading keys), never by a loop that has returned.
struct ContextSwitch {
  LoopFrame* target;
};

// Key reads that give no key, in a row, before the program gives up: the
// terminal has gone away.
constexpr int kMaxFailedReads = 20;

// Puts a loop frame on the stack of running loops for its lifetime.
class LoopGuard {
 public:
  explicit LoopGuard(LoopFrame* frame) : frame_(frame) { Mgr().loops.push_back(frame); }
  ~LoopGuard() {
    auto& loops = Mgr().loops;
    for (auto it = loops.end(); it != loops.begin();) {
      --it;
      if (*it == frame_) {
        loops.erase(it);
        break;
      }
    }
  }
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;

 private:
  LoopFrame* frame_;
};

// The innermost loop that a failure of the named object may return to.
LoopFrame* ReturnTarget(const char* failed) {
  auto& loops = Mgr().loops;
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    LoopFrame* f = *it;
    if (f->armed && f->ob != nullptr && strncmp(f->ob->name, failed, OB_NAME_MAX) != 0) return f;
  }
  return nullptr;
}

// A failed object: its text in a box, focus out, destroyed; then back to
// the last loop armed for another object.
[[noreturn]] void Abandon(OBION* ob) {
  const std::string text = ob->fatal_text, name = ob->name;
  if (ReturnTarget(name.c_str()) == nullptr) FatalError("%s", text.c_str());
  MessageBox("%s", text.c_str());
  ObRef ref = RefOf(ob);
  ObionMsgHandler(ob, ob->data, M_OUT_FOCUS, 0, nullptr);
  if ((ob = Deref(ref)) != nullptr) ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
  SwitchContext(name.c_str());
}

// The object that read the last key leaves: focus out, then destroyed or
// erased as its options say. An object whose loop still runs is not
// destroyed under it.
void PreviousLeaves(OBION* prev) {
  if (prev == nullptr || ObionValid(prev) != 0) return;
  ObRef ref = RefOf(prev);
  if (prev->has_focus) ObionMsgHandler(prev, prev->data, M_OUT_FOCUS, 0, nullptr);
  if ((prev = Deref(ref)) == nullptr) return;
  if ((prev->options & OB_FREE_ON_LEAVE) && !LoopRunning(prev))
    ObionMsgHandler(prev, prev->data, M_DESTROY, 0, nullptr);
  else if ((prev->state & OBS_ENDED) && (prev->options & OB_ERASE_ON_LEAVE))
    ObionMsgHandler(prev, prev->data, M_ERASE, 0, nullptr);
}

// The object comes to read keys after another did: shown in full when it
// asks for it, else given the focus (and shown when that asked for it).
void ShowOnEntry(OBION* ob) {
  if (ob->options & OB_SHOW) {
    ObionShow(ob);
    return;
  }
  ObRef ref = RefOf(ob);
  ObionMsgHandler(ob, ob->data, M_IN_FOCUS, 0, nullptr);
  if ((ob = Deref(ref)) != nullptr && (ob->options & OB_SHOW)) ObionShow(ob);
}

// The next key for the object: the oldest queued one, else one from its
// window (with its time-out); type-ahead is dropped after a keyboard read
// unless the window keeps it.
int ReadKey(OBION* ob) {
  Manager& g = Mgr();
  if (g.q_count > 0) {
    int key = g.queue[g.q_read];
    g.q_read = (g.q_read + 1) % OB_QUEUE_SIZE;
    --g.q_count;
    return key;
  }
  WINFO* win = ob->window != nullptr ? ob->window : WinBase();
  if (win == nullptr) return ScreenGetKey(nullptr);
  int key = ob->key_timeout != 0 ? WinGetchTimeout(win, ob->key_timeout) : WinGetch(win);
  if (ScreenStarted() && !(win->flags & WF_KEEP_TYPEAHEAD)) flushinp();
  return key;
}

// The passes of one event loop until its object ends. `resumed`: the loop
// comes back from a failed object's context switch.
int RunLoop(LoopFrame& frame, bool resumed) {
  Manager& g = Mgr();
  int failed_reads = 0;
  for (;;) {
    OBION* ob = frame.ob;
    if (ob == nullptr) return EVENT_HANDLED;  // freed under its loop: it has ended
    if (resumed) {
      resumed = false;
      log_printf(1, "Context switch to %s success\n", g.last_running != nullptr ? g.last_running->name : "(none)");
      log_printf(1, "Current obion is %s\n", ob->name);
      // The object that read keys last (a loop that returned before the
      // failure) leaves as it would have at this loop's next pass.
      if (g.last_running != ob) PreviousLeaves(g.last_running);
      if ((ob = frame.ob) == nullptr) return EVENT_HANDLED;
      ShowOnEntry(ob);
    } else {
      if (!ob->fatal_text.empty()) Abandon(ob);
      if (g.last_running != ob) {
        PreviousLeaves(g.last_running);
        if ((ob = frame.ob) == nullptr) return EVENT_HANDLED;
        frame.armed = true;
        ShowOnEntry(ob);
      } else if (ob->options & OB_SHOW) {
        ObionShow(ob);
      }
    }
    if ((ob = frame.ob) == nullptr) return EVENT_HANDLED;
    g.last_running = ob;

    int key = ReadKey(ob);
    if (key == ERR) {
      if (++failed_reads >= kMaxFailedReads)
        FatalError("No key could be read from the terminal (%d attempts); the console ends", failed_reads);
      continue;
    }
    failed_reads = 0;
    if (DispatchEvent(ob, key) == EVENT_OB_TERMINATE) return EVENT_HANDLED;
  }
}

}  // namespace

int ObionHideKeyTrace(int hide) {
  Manager& g = Mgr();
  int previous = g.hide_keys ? 1 : 0;
  g.hide_keys = hide != 0;
  return previous;
}

int ObionEventHandler(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  if (ob->keymap != nullptr) key = km_translate(ob->keymap.get(), key);
  int result = EVENT_NOT_HANDLED;
  if (ob->has_focus && ob->keys != nullptr) {
    KEY* binding = KA_findkey(ob->keys.get(), key);
    if (binding != nullptr && binding->proc != nullptr) {
      Trace(5, "ObionEventHandler_KA: Event %s (hex: %X) for %s\n", KeyText(key).c_str(),
            Mgr().hide_keys ? 0u : static_cast<unsigned>(key), ob->name);
      ObRef ref = RefOf(ob);
      result = binding->proc(ob, data, key);
      if (result == -1 || !(result & EVENT_CONTINUE)) return result;
      if ((ob = Deref(ref)) == nullptr) return result & ~EVENT_CONTINUE;
    }
  }
  if (ob->EventHandler == nullptr) FatalError("Obion %s event handler was not initialized!!", ob->name);
  if (ob->EventHandler == ObionEventHandler) {
    Trace(5, "ob->EventHandler == ObionEventHandler [name: %s]\n", ob->name);
    return result;
  }
  Trace(5, "ObionEventHandler_P: Event %s (octal: %o) for %s ", KeyText(key).c_str(),
        Mgr().hide_keys ? 0u : static_cast<unsigned>(key), ob->name);
  result = ob->EventHandler(ob, data, key);
  Trace(5, " [result: %s]\n", ValueName(result).c_str());
  return result;
}

int DispatchEvent(OBION* ob, int key) {
  for (OBION* o = ob; o != nullptr;) {
    OBION_CHECK(o);
    Trace(5, "DispatchEvent    : Event %s (octal: %o) for %s \n", KeyText(key).c_str(),
          Mgr().hide_keys ? 0u : static_cast<unsigned>(key), o->name);
    ObRef ref = RefOf(o);
    const std::string name = o->name;
    int result = ObionEventHandler(o, o->data, key);
    OBION* alive = Deref(ref);
    switch (result) {
      case EVENT_HANDLED:
      case 0:
        return EVENT_HANDLED;
      case EVENT_NOT_HANDLED:
      case -1:
        if (alive == nullptr) return EVENT_NOT_HANDLED;
        o = alive->parent;
        continue;
      case EVENT_OB_TERMINATE:
      case EVENT_CANCELED:
        if (alive != nullptr) {
          ObionMsgHandler(alive, alive->data, result == EVENT_CANCELED ? M_CANCEL : M_EXIT, 0, nullptr);
          if ((alive = Deref(ref)) != nullptr) alive->state |= OBS_ENDED;
        }
        return EVENT_OB_TERMINATE;
      case EVENT_OB_QUIET_END:
        if (alive != nullptr) alive->state |= OBS_ENDED;
        return EVENT_OB_TERMINATE;
      case EVENT_APP_TERMINATE:
        StatusMsgWait("Received terminate signal");
        ScreenRestore();
        exit(0);
      default:
        FatalError("The event driver for %s does not return a valid status [%d]", name.c_str(), result);
    }
  }
  return EVENT_NOT_HANDLED;
}

int QueueEvent(int key) {
  Manager& g = Mgr();
  if (g.q_count >= OB_QUEUE_SIZE) {
    StatusMsgWait("WARNING: Event que is full!! [%d events]!! ", g.q_count);
    return -1;
  }
  g.queue[g.q_write] = key;
  g.q_write = (g.q_write + 1) % OB_QUEUE_SIZE;
  ++g.q_count;
  return 0;
}

void ObionShow(OBION* ob) {
  OBION_CHECK(ob);
  ObRef ref = RefOf(ob);
  ObionMsgHandler(ob, ob->data, M_DISPLAY, 0, nullptr);
  if ((ob = Deref(ref)) == nullptr) return;
  ob->options &= ~OB_SHOW;
  ob->state &= ~OBS_ERASED;
  ObionMsgHandler(ob, ob->data, M_IN_FOCUS, 0, nullptr);
}

void SwitchContext(const char* name) {
  if (name == nullptr) name = "";
  log_printf(3, "\nSwitching context from %s\n", name);
  LoopFrame* target = ReturnTarget(name);
  if (target == nullptr) FatalError("Switching context from %s: no event loop to return to", name);
  throw ContextSwitch{target};
}

int NextEvent(OBION* ob) {
  if (ob == nullptr) {
    StatusMsgWait("WARNING: NULL obion passed to NextEvent()");
    ObionManagerInit();
    if ((ob = Mgr().root) == nullptr) return EVENT_HANDLED;
  }
  OBION_CHECK(ob);
  LoopFrame frame;
  frame.ob = ob;
  LoopGuard guard(&frame);
  bool resumed = false;
  for (;;) {
    try {
      return RunLoop(frame, resumed);
    } catch (const ContextSwitch& back) {
      if (back.target != &frame) throw;
      resumed = true;
    }
  }
}

// ---- Running by name ------------------------------------------------------------------

namespace {

// Prepares the named object (made anew when user data comes for one that
// exists) and runs its loop; with `args`, the two values are stored and
// options that are not 0 replace the object's.
int RunNamed(const char* name, void* user, bool args, unsigned options, int arg1, int arg2) {
  if (user != nullptr) {
    if (OBION* existing = ObionFind(name)) ObionOptionsOn(existing, OB_REINIT);
  }
  OBION* ob = PrepObion(name, user);
  if (ob == nullptr) return EVENT_OB_TERMINATE;
  if (args) {
    ob->run_arg1 = arg1;
    ob->run_arg2 = arg2;
    if (options != 0) ob->options = options;
  }
  ob->options |= OB_SHOW;
  return NextEvent(ob);
}

}  // namespace

int RunObion(const char* name) { return RunNamed(name, nullptr, false, 0, 0, 0); }

int RunObionWith(const char* name, void* user) { return RunNamed(name, user, false, 0, 0, 0); }

int RunObionOpts(const char* name, void* user, unsigned options) { return RunNamed(name, user, true, options, 0, 0); }

int RunObionArgs(const char* name, void* user, unsigned options, int arg1, int arg2) {
  return RunNamed(name, user, true, options, arg1, arg2);
}

int RunObionPtr(OBION* ob, int reinit, unsigned options) {
  OBION_CHECK(ob);
  if (options != 0) ob->options |= options;
  if (reinit) ob->options |= OB_REINIT;
  ob->options |= OB_SHOW;
  return NextEvent(ob);
}
