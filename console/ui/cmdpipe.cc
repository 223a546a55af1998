// Commands that read a text from a temporary file.
#include "console/ui/cmdpipe.h"

#include <algorithm>
#include <string>

#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/tempfile.h"

// Hands a caller's text to a shell command through a temporary file on its standard input, with
// PipePutLine as a line writer for the callback that fills it.
bool PipePutLine(FILE* f, std::string_view text, int width) {
  size_t n = std::min(text.size(), static_cast<size_t>(std::max(width, 0)));
  return fwrite(text.data(), 1, n, f) == n && fputc('\n', f) != EOF;
}

int PipeToCommand(const char* command, const char* redirections, const char* prefix,
                  const std::function<bool(FILE*)>& write) {
  if (command == nullptr) return -1;
  TempFile file(nullptr, prefix);
  if (!file) return -1;
  FilePtr f(fopen(file.name(), "w"));
  bool ok = f != nullptr && write(f.get());
  // Buffered data may first fail to be written at fclose, so its result counts too; closing here
  // also completes the file before the command reads it.
  if (f != nullptr && fclose(f.release()) != 0) ok = false;
  if (!ok) {
    log_printf(1, "PipeToCommand: cannot write %s\n", file.name());
    return -1;
  }
  std::string line = std::string(command) + " < " + ShellQuote(file.name());
  if (redirections != nullptr && *redirections != '\0') line += std::string(" ") + redirections;
  return WaitStatusCode(SystemWait(line.c_str()));
}
