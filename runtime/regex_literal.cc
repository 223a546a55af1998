// Texts turned into expressions that match them literally.
#include <cstring>
#include <string>

#include "runtime/regex.h"

// Copies the text byte by byte, putting a backslash before each special character, so a.b* becomes
// a\.b\*; a null text gives an empty string.
std::string RegexLiteral(const char* text, const char* also) {
  static const char kSpecial[] = "\\.*[]^$";
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\n') continue;
    if (strchr(kSpecial, *p) != nullptr || (also != nullptr && strchr(also, *p) != nullptr))
      out.push_back('\\');
    out.push_back(*p);
  }
  return out;
}
