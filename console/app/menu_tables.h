// The console's menus as MENUACTION tables: the main menu and the trees
// below it, and the help menu that no row reaches.
#pragma once

#include "console/ui/menu.h"

// The main menu (screen "main_menu"): Tasks, Backup, Restore, Utilities, Exit.
extern const MENUACTION kMainMenu[];
// The help menu (screen "help_menu"): About.
extern const MENUACTION kHelpMenu[];
