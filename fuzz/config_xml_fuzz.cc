// zq-fuzz-libs: zqmd
// The config.xml reader: the input is read as a saved machine description;
// what it yields is dumped as text, written as config.xml again and must
// read back. Read with the load indexes and without, it must give the same
// description.
#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mdconfig/config_dump.h"
#include "mdconfig/xml_config.h"

namespace {

void Quiet(void*, const char*, ...) {}

// The text dump of a description.
std::string Dumped(const bmconfig* config) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) return std::string();
  DumpConfig(f, config);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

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
  auto walked = mdxml::LoadConfigTextIndexed(reinterpret_cast<const char*>(data), size, "fuzz.xml", false);
  if ((config == nullptr) != (walked == nullptr)) __builtin_trap();
  if (config == nullptr) return 0;
  if (Dumped(config.get()) != Dumped(walked.get())) __builtin_trap();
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
