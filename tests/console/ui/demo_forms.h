// The demo driver's viewer, ini editor, form and check-box scenarios
// (demo_forms.cc).
#pragma once

#include <string>

// "viewer FILE": the file in show_fdisp; "help REF": the help reference in
// menu_help. The result goes to the results.
int RunViewer(const std::string& scenario, const char* arg);
// "inieditor PATH": EditIniValue on the file.
int RunIniEditor(const char* path);
// "form": a form of eight fields of different types; the variables and
// whether it was accepted go to the results.
int RunForm();
// "radio": a radio list of three with the second selected; the variable
// goes to the results.
int RunRadio();
