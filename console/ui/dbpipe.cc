// Display pages: the page's lines through a command (printing).
#include <string>

#include "console/ui/cmdpipe.h"
#include "console/ui/dbpage.h"

int DbPipeLines(DISPLAY_PAGE* page, const char* command, int width) {
  DB_CHECK(page);
  if (command == nullptr) return -1;
  if (width > DB_PIPE_WIDTH_MAX) width = DB_PIPE_WIDTH_MAX;
  if (width < 0) width = 0;
  return PipeToCommand(command, ">/dev/null 2>&1", "zqdb", [&](FILE* f) {
    bool ok = true;
    for (const std::string& header : page->headers) ok = ok && PipePutLine(f, header, width);
    // Bounded by the vector as well as the count, so a count larger than objs cannot index past
    // its end.
    for (int i = 0; i < page->obj_count && static_cast<size_t>(i) < page->objs.size(); ++i) {
      DISPOBJ* obj = page->objs[static_cast<size_t>(i)];
      DispObjCheck(obj);
      if (obj == DISPOBJ_END) continue;
      if (obj->text.empty() && page->text_proc != nullptr) page->text_proc(obj);
      // After one failed write the && skips all later writes, but the loop still runs on, checking
      // objects and filling in empty texts.
      ok = ok && PipePutLine(f, obj->text, width);
    }
    return ok;
  });
}
