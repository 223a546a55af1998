// The ini value editor: the console user picks a section of an ini file,
// then one of its key lines, edits the value in a prompt box and sees the
// value read back.
//
//   if (EditIniValue("/mount/usr/zq/zqinit/ccb.ini") == 0) ...  // written
//
// Single-threaded; the file is read while the user picks and written only
// after the prompt was accepted.
#pragma once

#include <string>

// The editor: 0 after a write (its outcome in a message box), -1 when
// nothing was written (unreadable file, no choice, a header line, a
// cancelled prompt).
int EditIniValue(const char* path);
// Cleans a key or value in place: leading blanks and tabs skipped; a value
// that starts with a double quote becomes the text up to the next double
// quote; otherwise the text is cut at the first ';' and at the first '#' and
// trailing blanks and tabs are removed. Returns the new length.
int IniValueClean(char* text);
// A text of n - 1 blanks ("" for n <= 1).
std::string BlankString(int n);
