// The init procedure of a form's screen in the tests and the demo driver,
// as the console's form screens have it: the class's own load, F1 for help
// and F6 to accept.
#pragma once

#include "console/ui/form.h"
#include "console/ui/keyboard.h"
#include "console/ui/obion.h"

namespace uitest {

inline int FormScreenInit(OBION* ob, void* user) {
  if (ObionClassLoad(ob, user) != 0) return -1;
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, FormHelpKey);
  set_fkey(KEY_F(6), "F6", "F6-Run", 6, FormAcceptKey);
  return 0;
}

}  // namespace uitest
