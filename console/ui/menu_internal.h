// What the menu files share; not for other layers.
#pragma once

#include "console/ui/menu.h"

namespace menu_internal {

// Puts a menu that got its window on the menu stack (full: a fatal error).
void StackPush(MENU* menu);
bool OnStack(const MENU* menu);
// The last menu of the stack that is posted, or NULL.
MENU* LastPostedOnStack();
// Unposts the menu, frees its window and sub-window and takes it off the
// stack; it may get a window again (MenuDisplay).
void DropWindows(MENU* menu);
// Makes the menu the current menu; returns the one before.
MENU* SetCurrent(MENU* menu);

}  // namespace menu_internal
