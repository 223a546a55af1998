// What the object manager's files share; not for other layers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/ui/obion.h"

namespace obion_internal {

// One running event loop. `ob` is cleared when its object is freed; `armed`
// once the loop has started reading keys for its object after another
// object did (a failed object's context switch comes back to it).
struct LoopFrame {
  OBION* ob = nullptr;
  bool armed = false;
};

struct Manager {
  std::array<std::unique_ptr<OBION>, OB_TABLE_SIZE> table;
  int count = 0;  // slots in use: the high-water mark
  OBION* root = nullptr;
  bool starting = false;  // the root is being made
  bool cleanup_registered = false;
  OBION* current = nullptr;
  OBION* last_running = nullptr;  // the object that read the last key
  unsigned default_options = OB_SHOW;
  int preset[4] = {-1, -1, -1, -1};  // geometry presets of the next object
  uint64_t next_serial = 1;
  std::vector<LoopFrame*> loops;  // running event loops, innermost last
  int queue[OB_QUEUE_SIZE] = {};
  int q_read = 0, q_write = 0, q_count = 0;
  bool hide_keys = false;
};

Manager& Mgr();

// A reference to an object that tells whether it still lives.
struct ObRef {
  int slot = -1;
  uint64_t serial = 0;
};
ObRef RefOf(const OBION* ob);
// The object referred to, or NULL when it was freed since.
OBION* Deref(ObRef ref);
// True when the object is in the table.
bool Alive(const OBION* ob);
// True when an event loop for the object is running.
bool LoopRunning(const OBION* ob);

// A copy of the value's name from the toolkit's table.
std::string ValueName(int value);
// The text a trace shows for a key ("<hidden>" while keys are hidden).
std::string KeyText(int key);

// Frees the object without messages (the exit cleanup and the reset).
void FreeQuietly(OBION* ob);
// Puts the class table and the toolkit's init-handler rows back as at start.
void ResetClassTables();
// The row of the name in the init-handler tables (the application's first):
// the first row of that name, or with a class the first row of that name
// and class. NULL when none.
const INIT_HANDLER* FindInitRow(const char* name, const char* class_name);

// Traces of messages and events, written while g_ob_trace is on.
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace obion_internal
