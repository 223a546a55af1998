// zq-fuzz-libs: zqconsole
// The statistics screen's reading of the shared progress record: any 584
// bytes (the segment anyone with write access may fill) give bounded texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/app/stats_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StatsShm record;
  memset(&record, 0, sizeof record);
  memcpy(&record, data, size < sizeof record ? size : sizeof record);
  std::string texts[5];
  if (StatsFieldTexts(record, texts)) {
    if (texts[0].size() > sizeof record.action || texts[1].size() > sizeof record.device ||
        texts[2].size() > sizeof record.amount)
      __builtin_trap();
  }
  return 0;
}
