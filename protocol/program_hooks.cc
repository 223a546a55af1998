// The shared defaults of the command-line hooks: no program of the system
// maps start directories or refuses restore target directories.
#include "protocol/program_hooks.h"

__attribute__((weak)) int MapClientStartDir(const char* /*client_name*/, char* /*where*/, size_t /*size*/) {
  return -1;
}

__attribute__((weak)) int AllowRestoreTargetDir(const char* /*client_name*/) { return 1; }
