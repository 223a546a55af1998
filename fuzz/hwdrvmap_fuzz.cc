// zq-fuzz-libs: zqhwdrvmap
// hwdrvmap's readers: the input is read as a module map and as a PCI device
// list, and every device line is matched against the map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "runtime/fd.h"
#include "tools/hwdrvmap/module_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  if (size == 0 || sink == nullptr) return 0;
  zqhw::ModuleList list;
  {
    FilePtr map(fmemopen(const_cast<uint8_t*>(data), size, "r"));
    if (!map) return 0;
    zqhw::read_module_map(map.get(), &list);
  }
  for (const zqhw::ModuleMap& m : list.entries()) {
    if (m.name[sizeof m.name - 1] != '\0') __builtin_trap();
  }
  FilePtr devices(fmemopen(const_cast<uint8_t*>(data), size, "r"));
  if (!devices) return 0;
  zqhw::print_device_modules(devices.get(), list, sink, sink);
  return 0;
}
