// The replaceable error-message printer.
#include "runtime/errmsg.h"

#include <cstdio>
#include <cstring>

// Formats a message into a stack buffer, then passes it to the installed procedure or to standard
// error, as the two globals say at the time of each call.
ErrMsgProc g_errmsg_proc = nullptr;
int g_shell_mode = 0;

namespace {

// The work area of ErrMsgPrintf; longer texts are cut to 1023 characters.
constexpr size_t kErrMsgArea = 1024;

}  // namespace

int ErrMsgPrintf(const char* format, ...) {
  char text[kErrMsgArea];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // After a formatting error the buffer's content is not reliable, so an empty message is sent.
    if (n < 0) text[0] = '\0';
  }
  // Shell mode wins over an installed procedure.
  if (g_errmsg_proc == nullptr || g_shell_mode != 0) {
    size_t len = strlen(text);
    size_t written = fwrite(text, 1, len, stderr);
    return static_cast<int>(written);
  }
  return g_errmsg_proc(text);
}

int StdErrPrintf(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int n = vfprintf(stderr, format, args);
  va_end(args);
  return n;
}
