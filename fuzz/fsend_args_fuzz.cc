// The arguments of a "Send Single File" request ("NAME SIZE" from the
// server), and the "$ZQDIR" expansion of the name.
// zq-fuzz-libs: zqclientd_core zqruntime
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/clientd/filexfer.h"
#include "daemon/clientd/listings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message(reinterpret_cast<const char*>(data), size);
  message = message.c_str();  // a packet text ends at its first NUL
  char name[512];
  uint64_t length = 0;
  if (ParseFsendArguments(message.c_str(), name, sizeof name, &length) == 0) {
    size_t n = strlen(name);
    if (n == 0 || n > 511) abort();
    for (size_t i = 0; i < n; ++i) {
      if (isspace(static_cast<unsigned char>(name[i]))) abort();
    }
    char expanded[512];
    ExpandInstallDir(name, expanded, sizeof expanded);
    if (strlen(expanded) >= sizeof expanded) abort();
  }
  return 0;
}
