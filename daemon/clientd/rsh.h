// Request 26 "Perform": a program of the installation's bin directory run
// with the arguments the server gives.
#pragma once

#include <string>
#include <vector>

// Checks the request text. Empty when it may run; otherwise the reason, sent
// to the server as the negative acknowledgement. Refused: an empty text, a
// line break, any of ; & | ` $ < >, and a first word holding "/" or naming
// "." or "..".
std::string CheckPerformText(const char* text);

// The words of the text, split at runs of blanks (no quoting: each word
// reaches the program as it stands).
std::vector<std::string> PerformWords(const char* text);
