// zq-fuzz-libs: zqruntime
// The text helpers over arbitrary bytes: tokenizers, the quote-aware splitter,
// replacement, translation sets and the path helpers. The input is split at
// the first newline into a text and a second string (separators, sets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errmsg.h"
#include "runtime/paths.h"
#include "runtime/strings.h"

namespace {
int Quiet(const char*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_errmsg_proc = Quiet;
  std::string input(reinterpret_cast<const char*>(data), size);
  // Ending at the first NUL makes text.size() the C string's length, which IsHostPath gets as a
  // separate argument.
  input = input.substr(0, input.find('\0'));
  size_t nl = input.find('\n');
  std::string text = input.substr(0, nl);
  // Without a newline nl is npos, and nl + 1 would wrap to 0 and make other the whole input, so a
  // fixed set is used.
  std::string other = nl == std::string::npos ? std::string(" ,") : input.substr(nl + 1);

  DestroyAP(SplitQuotedToAP(text.c_str(), other.c_str()));

  // The tokenizers get a writable buffer, so each works on its own copy and text stays whole for
  // the calls below.
  std::string t1 = text;
  for (char* t = StrTok(t1.data(), other.c_str()); t; t = StrTok(nullptr, other.c_str())) {
  }
  std::string t2 = text;
  for (char* t = StrTokQuoted(t2.data(), ", ", "(", ")"); t; t = StrTokQuoted(nullptr, ", ", "(", ")")) {
  }

  free(StrGReplace(text.c_str(), other.c_str(), "xy"));
  // The replacement contains its pattern, so a helper that scanned its own output again would
  // never finish.
  free(StrGReplace(text.c_str(), "a", "aa"));
  free(StrReplace(text.c_str(), other.c_str(), text.c_str()));

  free(StrTr(text.c_str(), other.c_str(), text.c_str(), nullptr));
  free(StrTr(text.c_str(), text.c_str(), other.c_str(), nullptr));

  std::string path = text;
  CleanPath(path.data());
  char buf[64];
  PathPrintf(buf, sizeof buf, "%s/%s", text.c_str(), other.c_str());
  std::string dir = text.substr(0, 32);
  // At most 32 characters in 48 bytes leave room for at least 15 more and a terminator.
  dir.resize(48, '\0');
  std::string part = other;
  AppendPath(dir.data(), dir.size(), part.data(), "/");
  (void)IsHostPath(text.c_str(), static_cast<int>(text.size()));
  (void)StrOctal(text.c_str());

  char line[33];
  Str_init(line, sizeof line);
  // The second argument runs from -4 (size 0) to 35 (size 39), beyond both ends of the 33-byte
  // line.
  Str_put_just(text.c_str(), static_cast<int>(size % 40) - 4, static_cast<int>(other.size()), 'C');

  char cat[17] = "";
  StrNCatPrintf(cat, 16, "%s", text.c_str());
  StrNCat(cat, other.c_str(), 16);
  g_errmsg_proc = nullptr;
  return 0;
}
