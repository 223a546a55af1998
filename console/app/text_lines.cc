// Bounded line reads (see text_lines.h).
#include "console/app/text_lines.h"

#include <cstring>
#include <vector>

// Takes one line with fgets and, when no newline came with it, reads on with getc to the newline
// or end of file, so the next call starts on a fresh line.
bool ReadBoundedLine(FILE* in, size_t max, std::string* line) {
  std::vector<char> buffer(max + 2);
  if (fgets(buffer.data(), static_cast<int>(buffer.size()), in) == nullptr) return false;
  size_t n = strlen(buffer.data());
  bool whole = n > 0 && buffer[n - 1] == '\n';
  if (whole) buffer[--n] = '\0';
  line->assign(buffer.data(), n);
  while (!whole) {
    int c = getc(in);
    if (c == EOF || c == '\n') break;
  }
  return true;
}
