// Small helpers shared by the channel layer's sources.
#pragma once

#include "runtime/logger.h"

// The source file name for the "%s:%d: " prefix of log lines.
#define ZQ_SRC __FILE_NAME__

// Pushes a procedure name on the trace for the life of the object.
class NameScope {
 public:
  explicit NameScope(const char* name) { push_name(name); }
  ~NameScope() { pop_name(); }
  NameScope(const NameScope&) = delete;
  NameScope& operator=(const NameScope&) = delete;
};

// Copies a connection error text into State.Error_text (255 characters).
void SetErrorText(const char* text);
