// The helper's signal masker: HUP, INT, QUIT, TERM, CHLD, ALRM, USR1 and USR2
// are blocked while libpq runs, so that no handler interrupts a libpq call.
// Nested entries block once and restore the caller's mask once.
#include <signal.h>

#include <cerrno>

#include "console/services/pghelper_internal.h"

namespace {

constexpr int kMaskedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

struct MaskerState {
  sigset_t blocked;       // the eight signals
  sigset_t saved;         // the mask of the outermost entry's caller
  int depth = 0;          // nesting counter
  bool initialised = false;
  bool quiet = false;     // building the set failed and was reported once
  bool masked = false;    // the outermost entry blocked the set
  int last_errno = 0;     // errno of the last failed mask call
};
MaskerState g_masker;

bool BuildSet() {
  if (sigemptyset(&g_masker.blocked) != 0) return false;
  for (int sig : kMaskedSignals)
    if (sigaddset(&g_masker.blocked, sig) != 0) return false;
  return true;
}

}  // namespace

void pgMaskSignals(void) {
  if (g_masker.depth++ > 0) return;
  g_masker.masked = false;
  if (!g_masker.initialised) {
    if (!BuildSet()) {
      g_masker.last_errno = errno;
      if (!g_masker.quiet) {
        log_printf(0, "%s:%d: Failed to initialize pghelper signal masker, errno %d\n", HERE,
                   g_masker.last_errno);
        g_masker.quiet = true;
      }
      return;
    }
    g_masker.initialised = true;
    log_printf(2, "%s:%d: Successfully initialized pghelper signal masker\n", HERE);
  }
  if (sigprocmask(SIG_BLOCK, &g_masker.blocked, &g_masker.saved) != 0) {
    g_masker.last_errno = errno;
    log_printf(0, "%s:%d: Failed to mask signals, errno %d\n", HERE, g_masker.last_errno);
    return;
  }
  g_masker.masked = true;
}

void pgUnmaskSignals(void) {
  if (g_masker.depth == 0) return;  // an unmatched leave changes nothing
  if (--g_masker.depth > 0) return;
  if (!g_masker.initialised || !g_masker.masked) return;
  g_masker.masked = false;
  int saved_errno = errno;
  if (sigprocmask(SIG_SETMASK, &g_masker.saved, nullptr) != 0) {
    g_masker.last_errno = errno;
    log_printf(0, "%s:%d: Failed to unmask signals, errno %d\n", HERE, g_masker.last_errno);
  }
  errno = saved_errno;
}
