// The function-name trace of the logger, held for a scope.
//
//   NameGuard guard("SendDirs");
//
// pushes the name onto the logger's name stack and pops it when the scope
// ends, on every path. HERE gives the file and line for the fatal-error and
// trace calls that take them.
#pragma once

#include "runtime/logger.h"

#define HERE __FILE_NAME__, __LINE__

class NameGuard {
 public:
  explicit NameGuard(const char* name) { push_name(name); }
  ~NameGuard() { pop_name(); }
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;
};
