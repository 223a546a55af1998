// The procedure-name trace: a stack of the names of the long operations in
// progress, printed by the crash and error paths.
#include <cstring>

#include "runtime/logger.h"

namespace {

constexpr int kMaxNames = 50;
constexpr size_t kNameSlot = 64;          // a name of at most 63 characters
constexpr int kTraceLevel = 4;            // entering and leaving
constexpr int kWarnLevel = 1;             // warnings and dumps
constexpr const char* kNotSet = "Not set:";

char name_array[kMaxNames][kNameSlot];
int name_top = -1;
char name_result[kNameSlot];

}  // namespace

int push_name(const char* name) {
  if (log_level >= kTraceLevel) {
    if (name != nullptr) {
      log_printf(kTraceLevel, "Entering function: %s\n", name);
    } else {
      log_printf(kTraceLevel, "Entering function: (null function name)\n");
    }
  }
  if (name_top >= kMaxNames - 1) {
    log_printf(kWarnLevel, "WARNING: push_name() limit of %d reached\n", kMaxNames);
    for (int i = 0; i < kMaxNames; ++i) {
      log_printf(kWarnLevel, "name_array[%d] is \"%s\"\n", i, name_array[i]);
      memset(name_array[i], 0, kNameSlot);
    }
    name_top = -1;
    return -1;
  }
  ++name_top;
  char* slot = name_array[name_top];
  memset(slot, 0, kNameSlot);
  strncpy(slot, name != nullptr ? name : kNotSet, kNameSlot - 1);
  return 0;
}

int pop_name(void) {
  if (name_top < 0) {
    log_printf(kWarnLevel, "WARNING: pop_name() - cannot pop stack further\n");
    return -1;
  }
  if (log_level >= kTraceLevel) {
    log_printf(kTraceLevel, "Leaving function: %s\n", name_array[name_top]);
  }
  memset(name_array[name_top], 0, kNameSlot);
  --name_top;
  return 0;
}

const char* dbproc_name(void) {
  const char* top = name_top >= 0 ? name_array[name_top] : nullptr;
  // A name holding "%%s" is not handed out: callers have used it in formats.
  if (top == nullptr || top[0] == '\0' || strstr(top, "%%s") != nullptr) top = kNotSet;
  memset(name_result, 0, sizeof name_result);
  strncpy(name_result, top, sizeof name_result - 1);
  return name_result;
}

void dump_names(void) {
  log_printf(kWarnLevel, "Stack Procedure Trace Dump:\n");
  for (int i = 0; i <= name_top; ++i) log_printf(kWarnLevel, "%s\n", name_array[i]);
}

int InRange(long value, long low, long high) {
  return (value < low || value > high) ? -1 : 0;
}
