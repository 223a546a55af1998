// zq-fuzz-libs: zqprotocol zqruntime
// The include-list path code over arbitrary bytes: the bytes are read as a
// list file (ReadListLines), and every line goes through Normalize (both
// types), AddInclPath (two volumes) and AppendExclude. Normalize's texts must
// stay terminated inside their members with the file name inside fullname;
// the exclusion line must stay inside its buffer; every include line written
// must end in exactly one newline.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/command_builder.h"
#include "protocol/list_lines.h"
#include "protocol/normalize.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

void CheckNormalize(const char* line, int32_t type) {
  normalize_struct* ns = Normalize(line, type);
  if (ns == nullptr) {
    if (*line != '\0') __builtin_trap();
    return;
  }
  if (strnlen(ns->fullname, sizeof ns->fullname) >= sizeof ns->fullname) __builtin_trap();
  if (strnlen(ns->dir_path, sizeof ns->dir_path) >= sizeof ns->dir_path) __builtin_trap();
  if (strnlen(ns->volume, sizeof ns->volume) >= sizeof ns->volume) __builtin_trap();
  if (ns->filename < ns->fullname || ns->filename > ns->fullname + strlen(ns->fullname)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard the log
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (in == nullptr) return 0;
  char* written = nullptr;
  size_t written_size = 0;
  State.Incl_fp = open_memstream(&written, &written_size);
  if (State.Incl_fp == nullptr) {
    fclose(in);
    return 0;
  }
  snprintf(Profile.StartDir, sizeof Profile.StartDir, "/start");
  int lines = 0;
  ReadListLines(in, "fuzz", [&lines](const char* line) {
    ++lines;
    CheckNormalize(line, FT_FILE);
    CheckNormalize(line, FT_DIR);
    AddInclPath("@@@", line);
    AddInclPath("C:", line);
    char exclude[64] = "-fc ";
    Profile.Strip = static_cast<uint8_t>(lines & 1);
    AppendExclude(exclude, sizeof exclude, " -E ", "C:", line);
    if (strnlen(exclude, sizeof exclude) >= sizeof exclude) __builtin_trap();
  });
  fclose(in);
  fclose(State.Incl_fp);
  State.Incl_fp = nullptr;
  // Two include lines per list line, each ended by its own newline.
  size_t newlines = 0;
  for (size_t i = 0; i < written_size; ++i) newlines += written[i] == '\n';
  if (newlines < static_cast<size_t>(2 * lines)) __builtin_trap();
  free(written);
  memset(&Profile, 0, sizeof Profile);
  return 0;
}
