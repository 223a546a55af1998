// Size texts and exit status texts of the image tool.
#include "tools/drumix/size_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/term/sizetext.h"
#include "console/term/texthelp.h"

const char* format_size(double value, int style) {
  // The test is negated because a comparison with NaN is false: value <= 0 would let NaN through,
  // and the range check below would not stop it either.
  if (!(value > 0)) value = 0;  // negative and NaN
  if (style < 0 || style > 2) style = 0;
  if (value >= std::ldexp(1.0, 60)) return "";
  return FormatByteCount(value, style);
}

double parse_size(const char* text, double unit) {
  if (text == nullptr || *text == '\0') return 0;
  double number = strtod(text, nullptr);
  size_t len = strlen(text);
  size_t last = len - 1;
  double factor = 0;
  // The length test keeps a lone "b" from moving last below 0, where size_t would wrap. The 512
  // set here is provisional: with "2kb" the k before the b replaces it with 1024, while "4b" keeps
  // 512 because a digit matches no case.
  if (len >= 2 && (text[last] == 'b' || text[last] == 'B')) {
    factor = 512;
    last--;
  }
  switch (text[last]) {
    case 'K': case 'k': factor = 1024.0; break;
    case 'M': case 'm': factor = 1048576.0; break;
    case 'G': case 'g': factor = 1073741824.0; break;
    case 'T': case 't': factor = 1099511627776.0; break;
    default: break;
  }
  // A factor of 0 means no suffix was found, so the number already counts units and is not
  // divided. With unit 1024, "10" gives 10, "4b" gives 4 * 512 / 1024 = 2 and "1M" gives 1024.
  if (factor == 0) return number;
  return number * factor / unit;
}

const char* exit_status_text(int status) {
  switch (status) {
    case 0: return "Success";
    case 2: return "Miscellaneous Error";
    case 3: return "Error reading tape or network device";
    case 4: return "Error writing tape or network device";
    case 6: return "Error reading hard disk";
    case 7: return "Error writing hard disk";
    case 8: return "Out of Memory";
    // The same number that on_interrupt stores in g_drumix_interrupt.
    case 11: return "Interrupted by User";
    case 14: return "Bit Level Verification error";
    case 15: return "Incomplete";
    case 21: return "Bad check-sum in data";
    default: return "ERROR!";
  }
}

const char* plural_s(int count) { return PluralSuffix(count); }

const char* plural_was(int count) { return PluralWasWere(count); }
