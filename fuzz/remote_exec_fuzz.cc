// zq-fuzz-libs: zqclientd_core zqsession zqchecksum zqsystem zqprotocol zqruntime
// The remote-execution request text over arbitrary bytes: its parts must lie
// inside the text, and the masked copy of a command line must have the
// line's length and differ from it only where it shows '*'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/clientd/remote_exec.h"
#include "runtime/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard: nothing reaches a log file
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* line = text.c_str();  // up to the first NUL, as a received field
  size_t length = strlen(line);

  RemoteExecRequest request;
  ParseRemoteExecRequest(line, &request);
  if (request.ok) {
    if (request.user.size() + request.password.size() > length) abort();
    if (request.command.size() > length) abort();
    if (strstr(line, request.command.c_str()) == nullptr) abort();
  } else if (request.has_credentials) {
    abort();
  }

  char* masked = MaskCommandPassword(line);
  if (masked != nullptr) {
    if (strlen(masked) != length) abort();
    for (size_t i = 0; i < length; ++i)
      if (masked[i] != line[i] && masked[i] != '*') abort();
    free(masked);
  }
  return 0;
}
