// Size texts, the size parser, exit status texts and plural words of the
// image tool.
#pragma once

// Text of a byte count: the console helpers' byte-size text (FormatByteCount,
// console/term/sizetext.h) within this tool's range. The largest power of
// 1024 not above the value (at most 1024^5), printed with 0 (bytes), 1 (K),
// 2 (M) or 3 (G and up) decimals and the unit word of the style (0 short, 1
// long, 2 both; other styles count as 0, where the console's helper has a
// fourth). A negative value counts as 0; 1024^6 or more gives an empty text
// (the console's helper goes on to Hb and Zb). The text is in that helper's
// static 40-byte buffer, which its next call overwrites.
const char* format_size(double value, int style);

// The number at the start of text (as strtod reads it) times the factor of its
// last character, divided by unit: a final "b" or "B" (in a text of at least
// two characters) means 512 and moves the test to the character before it;
// K, M, G and T (either case) mean 2^10, 2^20, 2^30 and 2^40; without any of
// these the factor is 512 after a "b", else the unit itself. NULL or empty
// text gives 0.
double parse_size(const char* text, double unit);

// The text of an exit status ("ERROR!" for any status without a text of its
// own); a static text.
const char* exit_status_text(int status);

// "" for 1, "s" otherwise; " was" for 1, "s were" otherwise (static texts).
const char* plural_s(int count);
const char* plural_was(int count);
