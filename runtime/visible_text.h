// Text from outside (a server's reply, a value of a file) made safe to print
// on a terminal.
#pragma once

#include <string>
#include <string_view>

// A copy of the text in which every byte that is not printable ASCII, a line
// end or a tab (control characters such as ESC, CR and BEL, DEL, and every
// byte from 0x80 on) is written as a backslash and three octal digits
// ("\033"), so that no byte reaches the terminal as a control sequence.
// Printable ASCII, "\n" and "\t" are kept as they are.
std::string VisibleText(std::string_view text);
