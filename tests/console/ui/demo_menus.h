// The demo driver's menu, pick-list and prompt scenarios (demo_menus.cc).
#pragma once

#include <string>

// Results of the driver ("name=value" lines).
void DemoResult(const char* name, int value);
void DemoResultText(const char* name, const std::string& text);

// "menus": a bar with pull-downs, a pop-up, a long plain list, a screen and
// a help stub, shaped like the console's menu tree.
int RunMenus();
// "pickone FILE", "pickmany FILE", "pickdir DIR": a pick list; the choice
// goes to the results.
int RunPick(const std::string& scenario, const char* arg);
// "prompts": a string prompt, then a number prompt of the range 1..10.
int RunPrompts();
