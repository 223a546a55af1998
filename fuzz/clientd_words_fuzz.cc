// The server's texts of the ini and Perform requests: the word splitting of
// SplitIniRequest and PerformWords and the Perform check, with the
// properties the handlers rely on.
// zq-fuzz-libs: zqclientd_core zqsession zqprotocol zqruntime
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clientd/ini_requests.h"
#include "daemon/clientd/rsh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the handlers see a terminated text
  std::vector<std::string> words;
  for (size_t count : {3, 4}) {
    if (SplitIniRequest(text.c_str(), count, {1023, 127, 127, 127}, &words)) {
      if (words.size() != count) abort();
      for (const std::string& w : words)
        if (w.empty() || w.find('\a') != std::string::npos) abort();
    }
  }
  std::vector<std::string> perform = PerformWords(text.c_str());
  for (const std::string& w : perform)
    if (w.empty() || w.find(' ') != std::string::npos) abort();
  if (CheckPerformText(text.c_str()).empty()) {
    if (perform.empty() || perform[0].find('/') != std::string::npos) abort();
    if (strpbrk(text.c_str(), ";&|`$<>\n\r") != nullptr) abort();
  }
  return 0;
}
