// zq-fuzz-libs: zqruntime
// Command lines from the server: the argument-vector split (checked to stay
// inside the vector and the line) and the backup type; the same bytes as a
// "|" list through CS2ap and back through Cap2S.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/aplist.h"
#include "runtime/backuptype.h"
#include "runtime/logger.h"
#include "runtime/progargv.h"
#include "runtime/runtexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));  // a C text ends at its first NUL

  backuptype(text.c_str());

  std::string line = text;
  bool program = size > 0 && (data[0] & 1);
  int rc = Load_program_argv(line.data(), program ? "bkup" : nullptr);
  if (rc == 0) {
    if (argc_t < 0 || argc_t >= ARGV_SLOTS || argv_t[argc_t] != nullptr) abort();
    for (int i = program ? 1 : 0; i < argc_t; ++i) {
      if (argv_t[i] < line.data() || argv_t[i] > line.data() + line.size()) abort();
    }
  } else if (argc_t != 0 || argv_t[0] != nullptr) {
    abort();
  }

  APLIST list = CreateAP(2, free);
  if (list != nullptr && CS2ap(text.c_str(), &list) == 0) {
    char joined[64];
    memset(joined, 'Z', sizeof joined);
    Cap2S(list, joined, 48);
    if (strnlen(joined, 48) >= 48 || joined[48] != 'Z') abort();
  }
  DestroyAP(list);
  return 0;
}
