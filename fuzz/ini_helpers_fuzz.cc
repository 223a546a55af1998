// zq-fuzz-libs: zqruntime
// The ini helpers over arbitrary file bytes: the section listing, the item
// parser of ini_section_to_ap, item lists, and the rewrites (removal of keys
// and sections, trim), which must leave what they removed unreadable. The
// first line of the input is also a value for QuoteIniValue, which must read
// back unchanged through ini_put_quoted and ini_get_string.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers.h"
#include "runtime/logger.h"
#include "runtime/tempfile.h"

namespace {

// The file the input goes into; removed at exit.
const char* FilePath() {
  static TempFile file(getenv("TMPDIR"), "ini_helpers_fuzz.");
  if (!file) abort();
  return file.name();
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(FilePath(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// True when no line is longer than the pieces the operations read.
bool ShortLines(const uint8_t* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    run = data[i] == '\n' ? 0 : run + 1;
    if (run >= 16000) return false;
  }
  return true;
}

void CheckQuoted(const uint8_t* data, size_t size) {
  std::string value;
  for (size_t i = 0; i < size && i < 200 && data[i] != '\n' && data[i] != '\0'; ++i)
    value += static_cast<char>(data[i]);
  char* quoted = QuoteIniValue(value.c_str());
  if (quoted == nullptr) return;
  free(quoted);
  const char* path = FilePath();
  if (!WriteInput(reinterpret_cast<const uint8_t*>("[Q]\n  v=old ; c\n"), 16)) return;
  if (ini_put_quoted("Q", "v", value.c_str(), path) != 0) __builtin_trap();
  char back[1024];
  if (ini_get_string("Q", "v", "", back, sizeof back, path) != 0 || value != back) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard the log
  if (!WriteInput(data, size)) return 0;
  const char* path = FilePath();
  bool check = ShortLines(data, size);

  APLIST names = ini_section_names(path);
  std::vector<std::string> sections;
  for (int i = 0; i < CountAP(names) && i < 6; ++i) sections.emplace_back(static_cast<const char*>(names[i]));
  DestroyAP(names);

  std::string first_key;
  for (const std::string& s : sections) {
    APLIST items = ini_section_to_ap(s.c_str(), path);
    if (items != nullptr && first_key.empty() && CountAP(items) > 0)
      first_key = static_cast<IniItem*>(items[0])->name;
    DestroyAP(items);
    APLIST values = nullptr;
    if (ini_section_values(s.c_str(), &values, path) == 0) DestroyAP(values);
    DestroyAP(ini_get_items(s.c_str(), path));
    (void)ini_section_exists(s.c_str(), path);
  }

  if (!sections.empty()) {
    const char* s = sections[0].c_str();
    char buf[64];
    if (!first_key.empty() && ini_delete_key(s, first_key.c_str(), path) == 0 && check &&
        first_key.find_first_of("\t\r\n") == std::string::npos &&
        ini_get_data(s, first_key.c_str(), "\x01", buf, sizeof buf, path) == 0 && buf[0] != '\x01')
      __builtin_trap();  // a removed key still reads
    if (ini_delete_section(s, path) == 0 && check && ini_section_exists(s, path) != 0) __builtin_trap();
  }
  ini_trim_file(path);
  APLIST after = ini_section_names(path);
  DestroyAP(after);

  CheckQuoted(data, size);
  return 0;
}
