// GiveUpProcessor, its callback and SleepGiveUp.
#include "runtime/idlehook.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/records.h"

namespace {
GiveUpCallback g_give_up_callback = nullptr;
}  // namespace

int GiveUpProcessor(void) {
  // net_errno is not cleared here, so later calls set the state again while it keeps this value;
  // the callback below runs after the change.
  if (net_errno == NET_ERR_DISCONNECT) {
    State.Session_state = CS_RESET_CONNECTION;
    errno = EFAULT;
  }
  return g_give_up_callback != nullptr ? g_give_up_callback() : 0;
}

GiveUpCallback SetGiveUpCallback(GiveUpCallback callback) {
  GiveUpCallback previous = g_give_up_callback;
  g_give_up_callback = callback;
  return previous;
}

int SleepGiveUp(int seconds) {
  time_t start = time(nullptr);
  // Time spent in the callback counts toward the wait, and its result is ignored; a call with 0
  // seconds normally returns without running the hook.
  while (time(nullptr) - start < seconds) {
    GiveUpProcessor();
    sleep(1);
  }
  return 0;
}
