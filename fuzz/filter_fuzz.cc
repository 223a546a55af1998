// zq-fuzz-libs: zqruntime
// The filter pipeline over arbitrary bytes: the expression parser, stage
// preparation (shell patterns, expressions, replace arguments, size bounds,
// translation sets, field lists) and every stage but the two that run
// commands. The first line is the filter expression (also used as a field
// list and as a direct pattern); each further line is a text to filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errmsg.h"
#include "runtime/filter.h"

namespace {
int Quiet(const char*) { return 0; }

void Apply(const std::string& text) {
  std::string buf = text;
  char* out = apply_filter(buf.data(), "/nonexistent-zq-fuzz");
  if (out != nullptr && out != buf.data()) free(out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_errmsg_proc = Quiet;
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  size_t nl = input.find('\n');
  std::string expr = input.substr(0, nl);
  std::string rest = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  filter_clear();
  // The "shell" and "shellinput" stages run commands: keep them out.
  if (expr.find("shell") == std::string::npos) {
    filter_parse(expr.c_str());
    size_t pos = 0;
    do {
      size_t end = rest.find('\n', pos);
      Apply(rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end == std::string::npos ? end : end + 1;
    } while (pos != std::string::npos);
  }

  for (int code : {FILTER_MATCH, FILTER_GREPMATCH, FILTER_SUBEXPR}) {
    filter_clear();
    if (filter_add(filter_new_pattern(code, expr.c_str())) == 0) Apply(rest);
  }
  filter_clear();

  for (int except = 0; except < 2; ++except) free(PickFields(rest.c_str(), expr.c_str(), except));
  return 0;
}
