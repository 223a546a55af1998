// zq-fuzz-libs: zqmd
// The config.xml reader: the input is read as a saved machine description;
// what it yields is dumped as text, written as config.xml again and must
// read back.
#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mdconfig/config_dump.h"
#include "mdconfig/xml_config.h"

namespace {

void Quiet(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  static bool quiet = [] {
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return true;
  }();
  (void)quiet;
  if (sink == nullptr) return 0;
  auto config = LoadConfigText(reinterpret_cast<const char*>(data), size, "fuzz.xml");
  if (config == nullptr) return 0;
  DumpConfig(sink, config.get());
  // A type for every disk, so that the writer runs no partition-table probe.
  for (device* d : config->devices) {
    if (d->parttype.empty()) d->parttype = "mbr";
  }
  // What the writer makes of what the reader accepted, the reader accepts.
  std::string text;
  if (!SaveConfigText(config.get(), &text)) __builtin_trap();
  auto again = LoadConfigText(text.data(), text.size(), "again.xml");
  if (again == nullptr) __builtin_trap();
  DumpConfig(sink, again.get());
  return 0;
}
