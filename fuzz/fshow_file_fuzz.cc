// zq-fuzz-libs: zqui zqtermtext zqruntime
// The file viewer's reading over arbitrary bytes: the help reference on the
// first line, the stretch of a topic named by the second line, the bounded
// line reader, measuring, and paging a window of a size taken from the
// data through the whole stretch. Invariants: rows fit the window, every
// page starts after the one before, nothing is read past the stretch, and
// paging ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/ui/fshow.h"
#include "runtime/logger.h"

namespace {

std::string Line(const std::string& text, size_t n) {
  size_t from = 0;
  for (size_t i = 0; i < n && from != std::string::npos; ++i) {
    from = text.find('\n', from);
    if (from != std::string::npos) ++from;
  }
  if (from == std::string::npos || from >= text.size()) return "";
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = -1;
  if (size < 2) return 0;
  const int rows = data[0] % 30;
  const int cols = data[1] % 100;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  HelpRef ref = HelpRefParse(Line(text, 0).c_str(), "hlp");
  if (ref.file.empty() && ref.topic.empty()) abort();
  if (!ref.topic.empty() && ref.topic[0] != '@') abort();

  if (text.empty()) return 0;  // fmemopen wants a buffer of at least one byte
  std::string copy = text;
  FILE* in = fmemopen(copy.data(), copy.size(), "r");
  if (in == nullptr) return 0;
  const int64_t length = static_cast<int64_t>(text.size());

  FshowStretch s = FshowFindStretch(in, "@" + Line(text, 1), "@");
  if (s.start < 0 || s.start > length || (s.end >= 0 && (s.end < s.start || s.end > length))) abort();
  const int64_t end = s.end;
  const int64_t last = end >= 0 ? end : length;

  int64_t pos = s.start;
  std::string line;
  fseeko(in, static_cast<off_t>(pos), SEEK_SET);
  while (FshowReadLine(in, &pos, end, 510, &line))
    if (line.size() > 510 || pos > last) abort();

  if (FshowMeasure(in, s.start, end) < FDISP_MIN_WIDTH) abort();

  int64_t start = s.start;
  for (int pages = 0;; ++pages) {
    if (pages > length + 2) abort();  // paging must end
    FshowLayout page = FshowLayoutRows(in, start, end, rows, cols);
    if (static_cast<int>(page.rows.size()) > rows || page.rows.size() != page.row_starts.size()) abort();
    if (page.stop < start || page.stop > last) abort();
    int64_t before = start;
    for (size_t i = 0; i < page.rows.size(); ++i) {
      if (static_cast<int>(page.rows[i].size()) > cols) abort();
      if (page.row_starts[i] < before || page.row_starts[i] > page.stop) abort();
      before = page.row_starts[i];
    }
    if (page.reached_end || rows == 0 || cols == 0) break;
    int64_t next = FshowNextPageStart(page, start);
    if (next <= start) abort();
    start = next;
  }
  fclose(in);
  return 0;
}
