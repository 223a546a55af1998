// Size texts, the size parser and the two-half count conversion.
#include "console/term/sizetext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/strings.h"

namespace {

// Turns byte and kilobyte counts into short texts, reads size texts back as kilobytes, and splits
// or joins counts as 32-bit halves. The byte-size wrappers end in FormatSizeText and the kilobyte
// ones in FormatKbSize; each of the two fills its own static buffer, so a caller copies a text it
// wants to keep. ParseSizeText returns kilobytes, the unit FormatKbSize takes, not bytes.
char g_size_text[40];
char g_kb_text[40];

// Size words by style, for 1024^0 .. 1024^7.
const char* const kSizeWords[4][8] = {
    {" bytes", "K", "Mb", "Gb", "Tb", "Pb", "Hb", "Zb"},
    {" bytes", " Kilobytes", " Megabytes", " Gibabytes", " Terabytes", " Petabytes", "Hexabytes", "Zettabytes"},
    {" bytes", "K (Kilobytes)", "Mb (Megabytes)", "Gb (Gigabytes)", "Tb (Terabytes)", "Pb (Petabytes)",
     "Hb (Hexabytes", "Zb (Zettabytes)"},
    {" Bytes", "K", "MB", "GB", "TB", "PB", "HB", "ZB"},
};

// Decimals shown for each power of 1024.
const int kSizeDecimals[8] = {0, 1, 2, 3, 3, 3, 3, 3};

struct KbRow {
  int shift;  // the row applies from 2^shift kilobytes on
  const char* format;
  const char* long_name;
};

// Rows run from the largest shift down because FormatKbSize stops at the first limit that kb
// reaches. In rising order every size from 1024 up would match the MB row.
const KbRow kKbRows[] = {
    {60, "%.2fZB %s", "(Zettabytes)"}, {50, "%.2fHB %s", "(Hexabytes)"}, {40, "%.2fPB %s", "(Petabytes)"},
    {30, "%.2fTB %s", "(Terabytes)"},  {20, "%.2fGB %s", "(Gigabytes)"}, {10, "%.2fMB %s", "(Megabytes)"},
};

constexpr double kTwo32 = 4294967296.0;

}  // namespace

char* FormatSizeText(double blocks, int per_block, int style, double bytes) {
  // The product is computed in double, so large block counts don't overflow an int. A byte count
  // of 0 or less falls through to the blocks, which the byte wrappers pass as 0, so they give "0
  // bytes".
  double size = bytes > 0 ? bytes : blocks * per_block * 512.0;
  g_size_text[0] = '\0';
  if (size == 0) {
    snprintf(g_size_text, sizeof g_size_text, "0 bytes");
    return g_size_text;
  }
  if (std::isnan(size) || size >= std::ldexp(1.0, 80)) return g_size_text;
  int scale = 0;
  while (scale < 7 && size >= std::ldexp(1.0, 10 * (scale + 1))) ++scale;
  // The remainder of a negative style is negative in C++, so 4 is added before the second modulo:
  // style -1 picks row 3.
  int words = ((style % 4) + 4) % 4;
  // The scale is chosen before rounding. 1536 bytes in style 0 gives "1.5K", while 1048575 bytes
  // stays at K and prints as "1024.0K".
  snprintf(g_size_text, sizeof g_size_text, "%.*f%s", kSizeDecimals[scale], size / std::ldexp(1.0, 10 * scale),
           kSizeWords[words][scale]);
  return g_size_text;
}

char* FormatByteCount(double bytes, int style) { return FormatSizeText(0, 0, style, bytes); }

char* FormatByteCountAlt(double bytes, int style) { return FormatSizeText(0, 0, style, bytes); }

char* FormatBlockCount(double count, int factor, int style) { return FormatSizeText(count, factor, style, 0); }

char* FormatKbSize(double kb, int long_name) {
  // These values hold when no table row matches, that is below 1024 kilobytes. A kb of 1536
  // matches the last row and gives "1.50MB".
  const char* format = "%.0fK %s";
  const char* name = "(Kilobytes)";
  double divisor = 1;
  for (const KbRow& row : kKbRows) {
    double limit = std::ldexp(1.0, row.shift);
    if (kb >= limit) {
      format = row.format;
      name = row.long_name;
      divisor = limit;
      break;
    }
  }
  // The formats are fixed rows of the table above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(g_kb_text, sizeof g_kb_text, format, kb / divisor, long_name ? name : "");
#pragma GCC diagnostic pop
  StrTrim(g_kb_text);
  return g_kb_text;
}

char* FormatKbSize32(uint32_t kb, int long_name) { return FormatKbSize(static_cast<double>(kb), long_name); }

char* FormatKbSizeHiLo(uint32_t low, uint32_t high, int long_name) {
  return FormatKbSize(HiLoToDouble(low, high), long_name);
}

double ParseSizeText(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  double value = strtod(text, nullptr);
  size_t len = strlen(text);
  char last = text[len - 1];
  // "2GB" is judged by its 'G' and gives 2 * 2^20 = 2097152. Only this one letter sets the factor,
  // whatever stands between it and the number.
  if (len > 2 && (last == 'b' || last == 'B')) last = text[len - 2];
  int shift = 0;
  switch (last) {
    case 'M': case 'm': shift = 10; break;
    case 'G': case 'g': shift = 20; break;
    case 'T': case 't': shift = 30; break;
    case 'P': case 'p': shift = 40; break;
    case 'H': case 'h': shift = 50; break;
    case 'Z': case 'z': shift = 60; break;
    default: break;
  }
  return value * std::ldexp(1.0, shift);
}

// The sum is a double, so counts above 2^53 may be rounded.
double HiLoToDouble(uint32_t low, uint32_t high) { return high * kTwo32 + low; }

uint32_t DoubleToHiLo(double count, uint32_t* low, uint32_t* high) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // The range is checked before the casts below, because converting a double that doesn't fit into
  // uint32_t is undefined.
  if (count >= std::ldexp(1.0, 64)) {
    lo = hi = 0xFFFFFFFFu;
  } else if (count >= 1) {  // also false for NaN
    double whole = std::floor(count);
    double h = std::floor(whole / kTwo32);
    hi = static_cast<uint32_t>(h);
    // Subtracting the high part leaves a remainder below 2^32. For 4294967301.7, whole is
    // 4294967301, h is 1 and lo is 5.
    lo = static_cast<uint32_t>(whole - h * kTwo32);
  }
  if (low) *low = lo;
  if (high) *high = hi;
  return lo;
}
