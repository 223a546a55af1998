// Test programs that do not run in private namespaces share the machine's
// /tmp. A log line written before a test opened or captured a log of its own
// (a warning given once per process, a retry notice) would go to the logger's
// default file there and stay after the run. From the start of the process
// the log is an unnamed temporary file instead: the lines are kept for the
// process's life and nothing is left behind. A test that opens a log of its
// own, or captures it, replaces this stream as before.
#include <cstdio>

#include "runtime/logger.h"

namespace {

struct PrivateDefaultLog {
  PrivateDefaultLog() {
    if (FILE* stream = tmpfile()) SetLogStream(stream);
  }
};

const PrivateDefaultLog g_private_default_log;

}  // namespace
