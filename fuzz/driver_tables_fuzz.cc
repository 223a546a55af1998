// zq-fuzz-libs: zqconsole zqui zqsession zqprotocol zqgpt zqtermtext zqruntime
// What the console's driver loader reads from the machine and the boot
// medium: the kernel's PCI listing (old /proc/pci text) for each probe kind,
// and a conf.modules file read back and marked against what was read. The
// first byte picks the reader; the rest is its input. Files live in a
// scratch directory removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/app/console_log.h"
#include "console/app/driver_loader.h"
#include "runtime/logger.h"

namespace {

std::string g_dir;

void RemoveScratch() {
  if (!g_dir.empty()) {
    std::string command = "rm -rf '" + g_dir + "'";
    if (system(command.c_str()) != 0) return;
  }
}

void SetUp() {
  char scratch[] = "/tmp/driver_tables_fuzz.XXXXXX";
  if (mkdtemp(scratch) == nullptr) abort();
  g_dir = scratch;
  atexit(RemoveScratch);
  log_level = -1;
  static std::string log = g_dir + "/ivelmor.log";
  g_console_log_path = log.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) SetUp();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (in == nullptr) return 0;
    std::vector<PciDevice> devices;
    int found = pci_probe_stream(in, data[0] / 2 % 3, &devices);
    fclose(in);
    if (found != static_cast<int>(devices.size())) abort();
    for (const PciDevice& d : devices)
      if (d.candidates.empty()) abort();
  } else {
    const std::string path = g_dir + "/conf.modules";
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr) abort();
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    LoadedModuleList loaded;
    read_conf_modules(g_dir.c_str(), &loaded);
    mark_conf_modules(g_dir.c_str(), &loaded);
  }
  return 0;
}
