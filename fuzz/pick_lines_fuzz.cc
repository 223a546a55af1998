// zq-fuzz-libs: zqui zqtermtext zqruntime
// The pick lists' line reader over arbitrary bytes: the lines of a file
// become items (at most 255 characters each, never empty, no newline, no
// NUL, at most 3000 of them), also through a filter pipeline that
// transforms them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/ui/pick.h"
#include "runtime/filter.h"
#include "runtime/logger.h"

namespace {

void Check(const std::vector<std::string>& items) {
  if (items.size() > static_cast<size_t>(PICK_MAX_ITEMS)) abort();
  for (const std::string& item : items) {
    if (item.empty() || item.find('\n') != std::string::npos || item.find('\0') != std::string::npos) abort();
  }
}

std::vector<std::string> Read(const uint8_t* data, size_t size) {
  std::string copy(reinterpret_cast<const char*>(data), size);
  copy.push_back('\0');  // fmemopen wants a buffer of at least one byte
  FILE* in = fmemopen(copy.data(), size > 0 ? size : 1, "r");
  if (in == nullptr) return {};
  std::vector<std::string> items = PickLoadItems(in);
  fclose(in);
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = -1;
  filter_clear();
  std::vector<std::string> plain = Read(data, size);
  Check(plain);
  for (const std::string& item : plain)
    if (item.size() > static_cast<size_t>(PICK_LINE_MAX)) abort();

  // Through a pipeline that keeps some lines and changes them.
  filter_parse("exclude(^#), replace(x,yy)");
  Check(Read(data, size));
  filter_clear();
  return 0;
}
