// Messages: sending, the default handling every message of the manager
// passes through, and the state bits kept from them.
#include <string>

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/obion_internal.h"
#include "runtime/logger.h"

using namespace obion_internal;

namespace {

// The state bits a message leaves behind.
void UpdateState(OBION* ob, int msg) {
  // Messages without a case here, M_DESTROY and M_VALIDATE among them, leave the state bits as
  // they were.
  switch (msg) {
    case M_INIT:
      ob->state |= OBS_INIT;
      break;
    case M_ERASE:
      ob->state |= OBS_ERASED;
      break;
    case M_DISPLAY:
      ob->state &= ~OBS_ERASED;
      break;
    case M_IN_FOCUS:
      ob->state |= OBS_FOCUS;
      break;
    case M_OUT_FOCUS:
      ob->state &= ~OBS_FOCUS;
      break;
    case M_CANCEL:
    case M_EXIT:
      ob->state |= OBS_ENDED;
      break;
    default:
      break;
  }
}

// The class step of the default handling: the object's own handler, unless
// that is the default handling itself.
int ClassStep(OBION* ob, int msg, intptr_t arg, void* ptr) {
  // Without this test an object whose handler is ObionMsgHandler would call itself without end.
  // MSG_UNRECOGNIZED tells the caller that no class code ran.
  if (ob->MsgHandler == nullptr || ob->MsgHandler == ObionMsgHandler) return MSG_UNRECOGNIZED;
  return ob->MsgHandler(ob, ob->data, msg, arg, ptr);
}

}  // namespace

// The object's own handler goes first, and its root's handler gets what that one left as
// MSG_UNRECOGNIZED or MSG_PASSTHRU. The result is that of the last handler that ran.
int SendMsg(OBION* ob, int msg, intptr_t arg, void* ptr) {
  OBION_CHECK(ob);
  ob->last_msg = msg;
  // Copied up front because a handler may free the object, while the closing trace still prints
  // these names.
  const std::string name = ob->name, class_name = ob->class_name, message = ValueName(msg);
  Trace(3, "SndMsg: %s to ====> %s (%s)\n", message.c_str(), name.c_str(), class_name.c_str());
  int result;
  // Once an object has a fatal text its handlers get nothing but M_DESTROY, so it can still be
  // taken down.
  if (!ob->fatal_text.empty() && msg != M_DESTROY) {
    result = MSG_FAILED;
  } else if (ob->MsgHandler == nullptr) {
    MessageBox("Message Handler for obion \"%s\" has not been initialized.\nMake sure you Register Obion Classes "
               "for class \"%s\"",
               name.c_str(), class_name.c_str());
    result = MSG_FAILED;
  } else {
    ObRef ref = RefOf(ob);
    void* data = ob->data;
    result = ob->MsgHandler(ob, data, msg, arg, ptr);
    ob = Deref(ref);
    // The root's handler is called with this object, not with the root, so it acts on the one the
    // message was sent to.
    if (ob != nullptr && (result == MSG_UNRECOGNIZED || result == MSG_PASSTHRU) && ob->root != nullptr &&
        ob->root->MsgHandler != nullptr) {
      result = ob->root->MsgHandler(ob, data, msg, arg, ptr);
      ob = Deref(ref);
    }
    if (ob != nullptr && !(result & MSG_FAILED)) UpdateState(ob, msg);
  }
  Trace(3, "SndMsg: %s to ====> %s (%s) [result: %s]\n", message.c_str(), name.c_str(), class_name.c_str(),
        ValueName(result).c_str());
  return result;
}

int SendMsg0(OBION* ob, int msg) { return SendMsg(ob, msg, 0, nullptr); }

int ObionTraceAnswer(const char* handler, const OBION* ob, int msg, int result) {
  Trace(3, "%s: %s for %s [result: %s]\n", handler, ValueName(msg).c_str(), ob != nullptr ? ob->name : "",
        ValueName(result).c_str());
  return result;
}

// The data argument is ignored; ClassStep passes ob->data. Class code may free the object, so each
// use of it after such a call goes through Deref first.
int ObionMsgHandler(OBION* ob, void* /*data*/, int msg, intptr_t arg, void* ptr) {
  OBION_CHECK(ob);
  Trace(3, "\nObionMsgHandler: %s to ====> %s (%s)", ValueName(msg).c_str(), ob->name, ob->class_name);
  ObRef ref = RefOf(ob);
  int result;
  switch (msg) {
    case M_INIT:
      // A repeated M_INIT is answered without running ClassLoad a second time.
      if (ob->initialised) {
        result = MSG_RECEIVED;
        break;
      }
      // M_INIT carries the pointer to the user data in its integer argument.
      ob->user_table = reinterpret_cast<void*>(arg);
      if (ob->ClassLoad != nullptr) {
        result = ob->ClassLoad(ob, ob->user_table);
      } else {
        log_printf(2, "\nDEBUG WARNING: OBION %s - has no class initializer ", ob->name);
        result = MSG_RECEIVED;
      }
      if ((ob = Deref(ref)) != nullptr) ob->initialised = 1;
      break;
    case M_DESTROY:
      // A child is not freed here: it is marked and the request goes up to its parent. The object
      // without a parent is the one that reaches ObionFree below.
      if (ob->parent != nullptr) {
        ob->options |= OB_FREE_ON_LEAVE;
        SendMsg0(ob->parent, M_DESTROY);
        result = MSG_RECEIVED;
        break;
      }
      // The class step comes before ObionFree, while the object and its data still exist.
      result = ClassStep(ob, msg, arg, ptr);
      if ((ob = Deref(ref)) != nullptr) ObionFree(ob);
      break;
    case M_CANCEL:
    case M_EXIT:
      erase_key_labels(ob->keys.get(), ob->window);
      result = ClassStep(ob, msg, arg, ptr);
      // OB_FREE_ON_END takes effect only now, at the end: it becomes OB_FREE_ON_LEAVE, which
      // PreviousLeaves acts on when another object comes to read keys.
      if ((ob = Deref(ref)) != nullptr && (ob->options & OB_FREE_ON_END)) ob->options |= OB_FREE_ON_LEAVE;
      break;
    case M_IN_FOCUS:
      // ObionEventHandler looks up key bindings only while has_focus is set.
      ob->has_focus = 1;
      draw_key_labels(ob->keys.get(), ob->window);
      result = ClassStep(ob, msg, arg, ptr);
      break;
    case M_OUT_FOCUS:
      ob->has_focus = 0;
      erase_key_labels(ob->keys.get(), ob->window);
      result = ClassStep(ob, msg, arg, ptr);
      break;
    case M_VALIDATE:
      result = ObionValid(ob) == 0 ? MSG_VALID + MSG_RECEIVED : MSG_FAILED + MSG_RECEIVED;
      break;
    default:
      result = ClassStep(ob, msg, arg, ptr);
      break;
  }
  Trace(3, " [result: %s]\n", ValueName(result).c_str());
  // Unlike SendMsg, this updates the state bits even when the result holds MSG_FAILED.
  if ((ob = Deref(ref)) != nullptr) UpdateState(ob, msg);
  return result;
}
