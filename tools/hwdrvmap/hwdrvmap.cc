// hwdrvmap: prints the kernel modules that serve the machine's PCI devices,
// as a module map file (modules.pcimap layout) names them.
//
//   hwdrvmap map-file
// Always exits 0.
#include <cstdio>
#include <memory>

#include "runtime/fd.h"
#include "tools/hwdrvmap/module_map.h"

int main(int argc, char** argv) {
  zqhw::ModuleList list;
  if (argc > 1) zqhw::read_module_map(argv[1], &list);
  FilePtr devices(fopen(zqhw::kPciDevices, "re"));
  if (devices) zqhw::print_device_modules(devices.get(), list, stdout, stderr);
  return 0;
}
