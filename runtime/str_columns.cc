// The fixed-column text line used for aligned listing lines.
#include <cstring>

#include "runtime/strings.h"

// Lays out text at 1-based columns in a line buffer that the caller owns. Str_init must run first:
// it blanks the buffer, keeps its address and width in file-level state and resets the default
// padding and justification. Str_put and Str_put_just add those defaults and pass on to
// Str_put_fill, which does the placement and clipping.
char g_Str_pad = ' ';
char g_Str_just = 'L';

namespace {
char* g_line = nullptr;  // the caller's line buffer (not owned)
int g_width = 0;         // characters before its terminator
}  // namespace

void Str_init(char* line, int n) {
  g_line = nullptr;
  g_width = 0;
  if (line == nullptr || n < 1) return;
  memset(line, ' ', static_cast<size_t>(n) - 1);
  line[n - 1] = '\0';
  g_line = line;
  g_width = n - 1;
  g_Str_pad = ' ';
  g_Str_just = 'L';
}

int Str_put_fill(const char* text, int column, int width, char just, char fill) {
  if (text == nullptr || g_line == nullptr) return -1;
  if (width < 0) width = 0;
  int len = StrNLen(text, width);
  long start;  // 1-based column of the text's first character
  // For "abc" at column 5, width 6, 'R' starts at 5 + 6 - 3 = 8 and 'C' at 5 + 3 - 1 = 7.
  switch (just) {
    case 'L': start = column; break;
    case 'R': start = static_cast<long>(column) + width - len; break;
    case 'C': start = static_cast<long>(column) + width / 2 - len / 2; break;
    default: return 0;
  }
  auto put = [](long col, char c) {
    if (col >= 1 && col <= g_width) g_line[col - 1] = c;
  };
  // The padding goes down before the text because both write the same cells.
  if (fill != '\0')
    for (long col = column; col < static_cast<long>(column) + width; ++col) put(col, fill);
  for (int k = 0; k < len; ++k) put(start + k, text[k]);
  return 0;
}

int Str_put_just(const char* text, int column, int width, char just) {
  return Str_put_fill(text, column, width, just, g_Str_pad);
}

int Str_put(const char* text, int column, int width) {
  return Str_put_fill(text, column, width, g_Str_just, g_Str_pad);
}
