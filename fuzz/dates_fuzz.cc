// zq-fuzz-libs: zqruntime
// The date-text parser and the size suffixes over arbitrary text (ini values
// and packet fields reach them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  time_t local = ParseDateLocal(text.c_str());
  (void)ParseDateUTC(text.c_str());
  char out[17];
  (void)FormatTmDate(local, out, sizeof out);
  std::string copy = text;
  (void)ParseSize(copy.data());
  return 0;
}
