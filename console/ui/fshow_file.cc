// The file viewer's reading of files: help references, where a help file
// is looked for, the stretch of a topic, the bounded line reader, measuring,
// and laying out a page. Nothing here draws.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/term/texthelp.h"
#include "console/ui/fshow.h"
#include "runtime/dirglobals.h"

namespace {

constexpr int kTabStop = 8;

// The cells one byte takes at a column: tabs to the next tab stop, control
// characters as ^X, bytes that are not printable ASCII as '?'; a carriage
// return takes none (CR LF ends a line as LF does).
std::string Cells(int c, size_t column) {
  if (c == '\r') return std::string();
  if (c == '\t') return std::string(kTabStop - column % kTabStop, ' ');
  if (c < 0x20) return std::string{'^', static_cast<char>(c + '@')};
  if (c == 0x7f) return "^?";
  if (c > 0x7f) return "?";
  return std::string(1, static_cast<char>(c));
}

bool AtEnd(int64_t pos, int64_t end) { return end >= 0 && pos >= end; }

// True when the stream holds, at `at`, the topic as a whole line: at a line
// start, followed only by blanks, tabs or a carriage return up to the
// newline or the end of the file. *after is the offset after that line.
bool TopicLineAt(FILE* in, int64_t at, size_t length, int64_t* after) {
  if (at > 0) {
    if (fseeko(in, static_cast<off_t>(at - 1), SEEK_SET) != 0 || getc(in) != '\n') return false;
  }
  if (fseeko(in, static_cast<off_t>(at) + static_cast<off_t>(length), SEEK_SET) != 0) return false;
  int64_t pos = at + static_cast<int64_t>(length);
  for (int c = getc(in);; c = getc(in)) {
    if (c == EOF) break;
    ++pos;
    if (c == '\n') break;
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  *after = pos;
  return true;
}

}  // namespace

HelpRef HelpRefParse(const char* reference, const char* default_file) {
  HelpRef ref;
  std::string text = reference != nullptr ? reference : "";
  std::string file_default = default_file != nullptr && *default_file != '\0' ? default_file : "hlp";
  size_t split = text.find(":@");
  if (split == std::string::npos) split = text.find(':');
  if (split != std::string::npos) {
    ref.file = text.substr(0, split);
    ref.topic = text.substr(split + 1);
    if (ref.file.empty()) ref.file = file_default;
  } else if (!text.empty() && (text[0] == '/' || text[0] == '\\')) {
    ref.file = text;
  } else {
    ref.file = file_default;
    ref.topic = text;
  }
  if (!ref.topic.empty() && ref.topic[0] != '@') ref.topic = std::string(1, '@') + ref.topic;
  return ref;
}

std::string HelpFilePath(const std::string& file) {
  if (!file.empty() && (file[0] == '/' || file[0] == '\\')) return file;
  static const std::string help_path = [] {
    const char* value = getenv("HELP_PATH");
    return std::string(value != nullptr ? value : "");
  }();
  if (!help_path.empty()) return help_path + "/" + file;
  if (g_appdir != nullptr && *g_appdir != '\0') return std::string(g_appdir) + "/info.dir/" + file;
  return file;
}

FshowStretch FshowFindStretch(FILE* in, const std::string& topic, const std::string& end_marker) {
  FshowStretch s;
  off_t here = ftello(in);
  s.start = here > 0 ? here : 0;
  if (!topic.empty()) {
    int64_t from = s.start;
    for (;;) {
      if (fseeko(in, static_cast<off_t>(from), SEEK_SET) != 0) break;
      int64_t at = FindInFile(in, topic.c_str());
      if (at < 0) break;
      int64_t after = 0;
      if (TopicLineAt(in, at, topic.size(), &after)) {
        s.start = after;
        s.topic_found = true;
        break;
      }
      from = at + 1;
    }
  }
  // A topic that is not there shows the whole file, not the stretch to the
  // first marker.
  bool bounded = topic.empty() || s.topic_found;
  if (bounded && !end_marker.empty() && fseeko(in, static_cast<off_t>(s.start), SEEK_SET) == 0) {
    int64_t at = FindInFile(in, end_marker.c_str());
    if (at >= 0) s.end = at;
  }
  fseeko(in, static_cast<off_t>(s.start), SEEK_SET);
  return s;
}

bool FshowReadLine(FILE* in, int64_t* pos, int64_t end, size_t max, std::string* line) {
  line->clear();
  bool any = false;
  while (!AtEnd(*pos, end)) {
    int c = getc(in);
    if (c == EOF) break;
    ++*pos;
    any = true;
    if (c == '\n') break;
    if (line->size() < max) line->push_back(static_cast<char>(c));
  }
  return any;
}

int FshowMeasure(FILE* in, int64_t start, int64_t end) {
  int widest = FDISP_MIN_WIDTH;
  if (fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0) return widest;
  int64_t pos = start;
  std::string line;
  for (int n = 0; n < FDISP_MEASURE_LINES && FshowReadLine(in, &pos, end, FDISP_MEASURE_CHARS, &line); ++n) {
    size_t cells = 0;
    for (unsigned char c : line) cells += Cells(c, cells).size();
    // The newline counts as a cell: a line of the widest length fits a
    // window one column wider than the widest.
    widest = std::max(widest, static_cast<int>(cells) + 1);
  }
  return widest;
}

FshowLayout FshowLayoutRows(FILE* in, int64_t start, int64_t end, int rows, int cols) {
  FshowLayout page;
  page.stop = start;
  if (rows <= 0 || cols <= 0 || fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0) return page;
  const size_t width = static_cast<size_t>(cols);
  int64_t pos = start;
  std::string row;
  int64_t row_start = start;
  bool open = false;  // a row has begun
  auto finish = [&] {
    page.rows.push_back(row);
    page.row_starts.push_back(row_start);
    row.clear();
  };
  while (static_cast<int>(page.rows.size()) < rows) {
    if (AtEnd(pos, end)) {
      page.reached_end = true;
      break;
    }
    int c = getc(in);
    if (c == EOF) {
      page.reached_end = page.at_eof = true;
      break;
    }
    const int64_t at = pos++;
    if (!open) {
      row_start = at;
      open = true;
    }
    if (c == '\n') {
      finish();
      open = false;
      continue;
    }
    std::string cells = Cells(c, row.size());
    if (cells.empty()) continue;
    if (row.size() + cells.size() > width) {
      if (!row.empty()) {
        finish();  // the row is full: the character begins the next one
        if (static_cast<int>(page.rows.size()) >= rows) {
          pos = at;
          open = false;
          break;
        }
        row_start = at;
        cells = Cells(c, 0);
      }
      if (cells.size() > width) cells.resize(width);
    }
    row += cells;
  }
  if (open && static_cast<int>(page.rows.size()) < rows) finish();
  if (!page.reached_end) {
    // A page that ends exactly where the text ends shows the end.
    if (AtEnd(pos, end)) {
      page.reached_end = true;
    } else if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) == 0 && getc(in) == EOF) {
      page.reached_end = page.at_eof = true;
    }
  }
  page.stop = pos;
  return page;
}

int64_t FshowNextPageStart(const FshowLayout& page, int64_t start) {
  if (!page.row_starts.empty() && page.row_starts.back() > start) return page.row_starts.back();
  return page.stop > start ? page.stop : start;
}
