// Texts for byte and kilobyte sizes, the reverse parser, and 64-bit counts
// split into two 32-bit halves.
//
// The size texts are kept in two process-wide 40-byte buffers (one for the
// byte-size texts, one for the kilobyte texts) that the next call of the same
// kind overwrites. Not thread-safe.
//
// The one byte-size text of the console and the image tool: drumix's
// format_size is FormatByteCount within a smaller range. The runtime's
// SizeText (runtime/dates.h) and FormatSize (runtime/runtexts.h) print
// other texts (other words, divisors and line ends) and stay apart.
#pragma once

#include <cstdint>

// Byte-size text: size = bytes when above 0, else blocks * per_block * 512.
// The number is the size divided by the largest power of 1024 not above it
// (0 to 7), with 0 decimals for bytes, 1 for K, 2 for M and 3 from G on,
// followed by the size word of the style (taken modulo 4):
//   0: " bytes" "K" "Mb" "Gb" ...   1: " bytes" " Kilobytes" " Megabytes" ...
//   2: " bytes" "K (Kilobytes)" ... 3: " Bytes" "K" "MB" "GB" ...
// A size of 0 is "0 bytes"; a size of 1024^8 or more, or not a number, gives
// "". Below 1 (negative) the size is printed in bytes. Returns the static
// byte-size buffer.
char* FormatSizeText(double blocks, int per_block, int style, double bytes);
// FormatSizeText of a byte count.
char* FormatByteCount(double bytes, int style);
// FormatSizeText of a byte count (the same text as FormatByteCount).
char* FormatByteCountAlt(double bytes, int style);
// FormatSizeText of count * factor * 512 bytes.
char* FormatBlockCount(double count, int factor, int style);

// Kilobyte text: "%.0fK" below 1024, else "%.2fMB", "GB", "TB", "PB", "HB" or
// "ZB" of the kilobytes divided by 1024, 2^20, ... 2^60; with long_name set a
// blank and "(Megabytes)" and the like follow. At most 39 characters, in the
// static kilobyte buffer, which is returned.
char* FormatKbSize(double kb, int long_name);
// FormatKbSize of a 32-bit kilobyte count.
char* FormatKbSize32(uint32_t kb, int long_name);
// FormatKbSize of the kilobyte count high * 2^32 + low.
char* FormatKbSizeHiLo(uint32_t low, uint32_t high, int long_name);
// Kilobytes of a size text such as "10", "2G", "2GB" or "1.5T": the number at
// the start (strtod) times the factor of the last letter (a final 'b' or 'B'
// skipped when the text is longer than two characters): M 1024, G 2^20,
// T 2^30, P 2^40, H 2^50, Z 2^60 in either case, anything else 1.
// 0 for NULL or "".
double ParseSizeText(const char* text);

// high * 2^32 + low.
double HiLoToDouble(uint32_t low, uint32_t high);
// Splits the integer part of count into halves stored in *low and *high
// (either may be NULL) and returns the low half. Counts below 0 (and NaN)
// give 0 and 0; counts of 2^64 or more give 0xFFFFFFFF and 0xFFFFFFFF.
uint32_t DoubleToHiLo(double count, uint32_t* low, uint32_t* high);
