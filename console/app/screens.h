// The console's screens: the screen table the object manager looks names up
// in, the init procedure of the form screens, and the classes the console
// registers at start-up.
#pragma once

#include "console/ui/obion.h"

// The console's screen table (23 rows and the end row); start-up points the
// object manager's ob_user_tbl at it.
extern const INIT_HANDLER console_screens[];

// Init procedure of the form screens (the user data is the FORM): the form
// class's initialiser, F1 "F1-Help" and F6 "F6-Run", Ctrl-F translated to
// F6. The class initialiser's result.
int FormScreenInit(OBION* ob, void* form);

// Registers the console's object classes and the pick list's object.
void RegisterConsoleClasses(void);
