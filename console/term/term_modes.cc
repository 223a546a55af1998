// The terminal modes that a signal ending the program puts back.
#include "console/term/term_modes.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

// The slot. `fd` is set last when modes are registered and first when they
// are forgotten, so that a signal handler that runs in between sees either
// no modes or the whole copy.
volatile sig_atomic_t g_fd = -1;
struct termios g_modes;

}  // namespace

bool TermModesRegister(int fd, const struct termios* modes) {
  if (fd < 0 || modes == nullptr || g_fd >= 0) return false;
  g_modes = *modes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_fd = fd;
  return true;
}

void TermModesRelease(void) { g_fd = -1; }

bool TermModesRegistered(void) { return g_fd >= 0; }

int TermModesPutBack(void) {
  const int fd = g_fd;
  if (fd < 0) return -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int saved = errno;
  const int result = tcsetattr(fd, TCSANOW, &g_modes);
  g_fd = -1;
  errno = saved;
  return result == 0 ? 0 : -1;
}
