// Text from outside shown with its control characters visible.
#include "runtime/visible_text.h"

// Builds the copy in one pass; a backslash already in the text passes through unescaped, so the
// result cannot be decoded unambiguously.
std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t') {
      out += ch;
      continue;
    }
    // 0xff gives the digits 3, 7, 7.
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  }
  return out;
}
