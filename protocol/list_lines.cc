// List files, read a whole line at a time.
#include "protocol/list_lines.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

// Removes the trailing newline and carriage-return characters.
void TrimLineEnd(std::string* line) {
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
}

}  // namespace

int ReadListLines(FILE* stream, const char* what, const std::function<void(const char* line)>& each) {
  if (stream == nullptr) return -1;
  const char* name = what != nullptr ? what : "list";
  int count = 0;
  std::string line;
  bool too_long = false;
  bool pending = false;  // a line has begun and not yet been handed on
  auto finish = [&]() {
    TrimLineEnd(&line);
    if (too_long || line.size() > kListLineMax) {
      log_printf(0, "ReadListLines: %s: skipped a line longer than %zu characters\n", name, kListLineMax);
    } else {
      // A NUL byte ends the text the caller sees.
      each(line.c_str());
      ++count;
    }
    line.clear();
    too_long = false;
    pending = false;
  };
  int c;
  while ((c = getc(stream)) != EOF) {
    pending = true;
    if (c == '\n') {
      finish();
      continue;
    }
    if (too_long) continue;
    if (line.size() >= kListLineMax + 1) {  // room for a CR before the newline
      too_long = true;
      line.clear();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (ferror(stream)) {
    int err = errno;
    log_printf(0, "ReadListLines: %s: read failed: %s\n", name, strerror(err));
    return -1;
  }
  if (pending) finish();  // the last line had no newline
  return count;
}

int ReadListFile(const char* path, const std::function<void(const char* line)>& each) {
  if (path == nullptr) return -1;
  FilePtr f(fopen(path, "re"));
  if (!f) return -1;
  return ReadListLines(f.get(), path, each);
}
