// Display pages: the page's lines through a command (printing).
#include <algorithm>
#include <cstdio>
#include <string>

#include "console/ui/dbpage.h"
#include "runtime/fd.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/tempfile.h"

namespace {

// The text cut to the width, then a newline.
bool PutLine(FILE* f, const std::string& text, int width) {
  size_t n = std::min(text.size(), static_cast<size_t>(width));
  return fwrite(text.data(), 1, n, f) == n && fputc('\n', f) != EOF;
}

}  // namespace

int DbPipeLines(DISPLAY_PAGE* page, const char* command, int width) {
  DB_CHECK(page);
  if (command == nullptr) return -1;
  if (width > DB_PIPE_WIDTH_MAX) width = DB_PIPE_WIDTH_MAX;
  if (width < 0) width = 0;

  TempFile file(nullptr, "zqdb");
  if (!file) return -1;
  {
    FilePtr f(fopen(file.name(), "w"));
    if (f == nullptr) {
      log_printf(1, "DbPipeLines: cannot write %s\n", file.name());
      return -1;
    }
    bool ok = true;
    for (const std::string& header : page->headers) ok = ok && PutLine(f.get(), header, width);
    for (int i = 0; i < page->obj_count && static_cast<size_t>(i) < page->objs.size(); ++i) {
      DISPOBJ* obj = page->objs[static_cast<size_t>(i)];
      DispObjCheck(obj);
      if (obj == DISPOBJ_END) continue;
      if (obj->text.empty() && page->text_proc != nullptr) page->text_proc(obj);
      ok = ok && PutLine(f.get(), obj->text, width);
    }
    if (!ok || fclose(f.release()) != 0) {
      log_printf(1, "DbPipeLines: cannot write %s\n", file.name());
      return -1;
    }
  }
  std::string line = std::string(command) + " < " + ShellQuote(file.name()) + " >/dev/null 2>&1";
  return WaitStatusCode(SystemWait(line.c_str()));
}
