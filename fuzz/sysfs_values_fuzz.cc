// zq-fuzz-libs: zqmd
// The readers of sysfs values (numbers, major:minor, words, RAID5 layouts).
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdconfig/dev_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int64_t number = 0;
  int32_t major = 0;
  int32_t minor = 0;
  std::string word;
  ParseSysNumber(text, &number);
  ParseSysMajorMinor(text, &major, &minor);
  if (ParseSysWord(text, &word)) Raid5LayoutName(word);
  return 0;
}
