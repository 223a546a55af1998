// zq-fuzz-libs: zqmd
// The LVM display output (records, fields, sizes) and the kernel's
// partition list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/vg_linux.h"

// Only the field bound is asserted; what the fill and parse calls return is ignored, so they
// merely have to finish.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int column : {kPvDisplayColumn, kVgDisplayColumn, kLvDisplayColumn}) {
    DisplayReader reader(text, column);
    std::vector<std::pair<std::string, std::string>> fields;
    while (reader.NextRecord(&fields)) {
      for (const auto& [label, value] : fields) {
        if (label.size() > kDisplayFieldMax || value.size() > kDisplayFieldMax) __builtin_trap();
      }
      // Each record fills all three kinds, whatever column it was read with, and the objects are
      // fresh so that nothing carries over.
      phyvol pv;
      volgroup vg;
      logvol lv;
      FillPhyVol(fields, &pv);
      FillVolGroup(fields, &vg);
      FillLogVol(fields, &lv);
    }
  }
  uint64_t bytes = 0;
  ParseDisplaySize(text.substr(0, 200), "LV Size", &bytes);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends with the text: "a\nb" gives "a", then "b", then pos is 4
    // and the loop stops.
    if (nl == std::string::npos) nl = text.size();
    partition p;
    ParsePartitionLine(nullptr, text.substr(pos, nl - pos), &p);
    pos = nl + 1;
  }
  return 0;
}
