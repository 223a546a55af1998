// Size texts and exit status texts of the image tool.
#include "tools/drumix/size_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/term/texthelp.h"

namespace {

const char* const kUnits[3][6] = {
    {" bytes", "K", "Mb", "Gb", "Tb", "Pb"},
    {" bytes", " Kilobytes", " Megabytes", " Gibabytes", " Terabytes", " Petabytes"},
    {" bytes", "K (Kilobytes)", "Mb (Megabytes)", "Gb (Gigabytes)", "Tb (Terabytes)",
     "Pb (Petabytes)"},
};

char g_size_text[40];

}  // namespace

const char* format_size(double value, int style) {
  if (!(value > 0)) value = 0;  // negative and NaN
  if (style < 0 || style > 2) style = 0;
  g_size_text[0] = '\0';
  if (value >= std::ldexp(1.0, 60)) return g_size_text;
  int power = 0;
  double scale = 1;
  while (power < 5 && value >= scale * 1024) {
    scale *= 1024;
    power++;
  }
  int decimals = power < 3 ? power : 3;
  snprintf(g_size_text, sizeof g_size_text, "%.*f%s", decimals, value / scale,
           kUnits[style][power]);
  return g_size_text;
}

double parse_size(const char* text, double unit) {
  if (text == nullptr || *text == '\0') return 0;
  double number = strtod(text, nullptr);
  size_t len = strlen(text);
  size_t last = len - 1;
  double factor = 0;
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
    case 11: return "Interrupted by User";
    case 14: return "Bit Level Verification error";
    case 15: return "Incomplete";
    case 21: return "Bad check-sum in data";
    default: return "ERROR!";
  }
}

const char* plural_s(int count) { return PluralSuffix(count); }

const char* plural_was(int count) { return PluralWasWere(count); }
