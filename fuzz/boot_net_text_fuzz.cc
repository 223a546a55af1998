// zq-fuzz-libs: zqmd
// GRUB's device map and configuration lines, and the kernel's route list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/boot_lin_grub.h"
#include "mdconfig/net_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  DeviceMap map = ParseDeviceMap(text);
  // The entry limit is the one result checked here; the other parsers only have to get through
  // arbitrary bytes.
  if (map.size() > kDeviceMapMax) __builtin_trap();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the text's end: for "a\nb", nl becomes 3 and pos 4,
    // which stops the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    GrubConfigLine g = ParseGrubConfigLine(line);
    if (g.kind == GrubConfigLine::kRoot) IsGrubDrive(g.drive);
    bmroute r;
    ParseRouteLine(line, &r);
    pos = nl + 1;
  }
  return 0;
}
