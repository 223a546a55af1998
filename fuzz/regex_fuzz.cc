// zq-fuzz-libs: zqruntime
// The expression compiler and matcher over arbitrary bytes. The input is
// split at the first NUL into an expression and a text; the expression is
// compiled into a private area, a StrExpr buffer and the shared buffer, then
// matched and used for replacements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errmsg.h"
#include "runtime/regex.h"

namespace {
int Quiet(const char*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_errmsg_proc = Quiet;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string expr = input.substr(0, nul);
  std::string text = nul == std::string::npos ? std::string("abcabc") : input.substr(nul + 1);
  text = text.substr(0, text.find('\0'));

  // A small area, so that the program's end is reached often.
  char area[48];
  area[0] = 0;
  if (compile(expr.c_str(), area, area + sizeof area, 0, nullptr) == 0) {
    (void)step(text.c_str(), area);
    (void)advance(text.c_str(), area);
  }

  char buffer[1025];
  if (StrExprCompile(buffer, expr.c_str()) == 0) {
    int len = 0;
    int pos = StrExprMatch(text.c_str(), buffer, &len);
    if (pos > 0 && (static_cast<size_t>(pos - 1 + len) > text.size() || len < 0)) abort();
  }

  int len = 0;
  (void)StrExprFind(text.c_str(), expr.c_str(), &len);
  free(StrExprReplace(text.c_str(), expr.c_str(), "<&>"));
  free(StrExprGReplace(text.c_str(), expr.c_str(), "x"));
  std::string cut = text;
  (void)StrExprCut(cut.data(), expr.c_str());
  std::string del = text;
  (void)StrExprDelete(del.data(), expr.c_str());
  g_errmsg_proc = nullptr;
  return 0;
}
