// Reading the lines of text files the console takes from the machine (the
// kernel's listings, conf.modules): one bounded line at a time.
#pragma once

#include <cstdio>
#include <string>

// Reads the next line without its newline into *line, keeping at most max
// characters of it (the rest of a longer line is read and passed over).
// false at the end of the stream.
bool ReadBoundedLine(FILE* in, size_t max, std::string* line);
