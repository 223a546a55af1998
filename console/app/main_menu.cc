// The main menu's init procedure and its key and row procedures.
#include "console/app/console.h"
#include "console/app/menu_tables.h"
#include "console/ui/keyboard.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

// Sets up the main menu and holds the procedures behind its keys and rows. MainMenuInit binds the
// function keys, then loads the menu table; if that fails, its error is returned and the digit,
// Escape and Return bindings are not made.
int MainMenuInit(OBION* ob, void* /*user*/) {
  set_fkey(KEY_F(2), "F2", "F2-Keys", 2, ShowKeyTranslations);
  set_fkey(KEY_F(3), "F3", "F3-Tasks", 3, ShowTaskMonitor);
  set_fkey(KEY_F(7), "F7", "F7-Quit", 7, QuitAndReboot);
  set_key_global(KEY_F(2), 1);
  set_key_global(KEY_F(3), 1);
  ObionSetPos(ob, 4, 4);
  int result = ObionClassLoad(ob, const_cast<MENUACTION*>(kMainMenu));
  if (result != 0) return result;
  set_key_alt(KEY_F(1), '1');
  set_key_trans('2', KEY_F(2));
  set_key_trans('3', KEY_F(3));
  set_key_trans('7', KEY_F(7));
  // 27 is Escape, which thus asks the same question as F7.
  set_key_trans(27, KEY_F(7));
  set_key_proc(13, "", "", 0, 0, MenuReturnKey);
  return 0;
}

int ShowKeyTranslations(OBION* ob, void* /*data*/, int /*key*/) {
  // A window without a key map shows nothing, but the key still counts as handled.
  if (ob != nullptr && ob->keymap) km_display(ob->keymap.get());
  return EVENT_HANDLED;
}

int ShowTaskMonitor(OBION* /*ob*/, void* /*data*/, int /*key*/) {
  RunObion("Dorvix");
  return EVENT_HANDLED;
}

int QuitAndReboot(OBION* /*ob*/, void* /*data*/, int /*key*/) {
  int answer = 0;
  QuestionBox(&answer,
              "This will exit the menu system and reboot the machine.\n\n Are you sure you wish to exit?");
  // Nothing is rebooted here: a yes only queues KEY_CANCEL, whereas ExitMenuSystem calls
  // ExitConsole directly.
  if (answer == 1) QueueEvent(KEY_CANCEL);
  return EVENT_HANDLED;
}

int ExitMenuSystem(OBION* /*ob*/, void* /*data*/, int /*key*/) {
  int answer = 0;
  QuestionBox(&answer, "Are you sure you wish to exit?");
  if (answer == 1) ExitConsole(0);
  return EVENT_HANDLED;
}

int AboutProduct(OBION* /*ob*/, void* /*data*/, int /*key*/) {
  MessageBox("Kaldero v%s (Network Edition)", ZQ_VERSION);
  return 0;
}
