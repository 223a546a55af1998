// Whole-file rewrites under the exclusive lock: ini_delete_section,
// ini_delete_key, ini_trim_file and WriteAPSection.
//
// The file is read whole through the shared line reader under the exclusive
// lock, the new text is built in memory and put in place of the old, all of
// it or none of it (ini_syntax::WriteWhole): the file keeps its owner and
// permissions, and a link at its name stays a link.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fd.h"
#include "runtime/ini_helpers.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_syntax.h"
#include "runtime/locked_rewrite.h"
#include "runtime/logger.h"

using ini_syntax::LineKind;

namespace {

int Fail(const char* fn, const char* what, const char* path, int err) {
  log_printf(1, "%s:%d: %s: %s %s: %s\n", "ini_rewrite", __LINE__, fn, what, path, strerror(err));
  return -1;
}

// The header name of a piece when it is a header line the readers accept.
bool IsSectionHeader(std::string_view piece, const char* section) {
  std::string_view name;
  return ini_syntax::HeaderName(piece, &name) && ini_syntax::SameName(name, section);
}

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The header line of a list section.
std::string ListHeader(std::string_view section) {
  std::string header = "[";
  header += section;
  header += "]\t# APLIST\n";
  return header;
}

// The line of item i of a list section.
std::string ItemLine(int i, std::string_view item) {
  return "\tITEM" + std::to_string(i) + " = " + ini_syntax::StoredValue(item) + "\n";
}

// What WriteAPSection refuses in item i, or NULL: what would not come back
// unchanged through ini_section_values, line breaks, which would add lines
// or sections to the file, and a line too long for every reader to read
// whole.
const char* ItemRefusal(int i, std::string_view item) {
  if (item.find_first_of("\r\n") != std::string_view::npos) return "it holds a line break";
  if (!item.empty() && (IsSpace(item.front()) || IsSpace(item.back())))
    return "it begins or ends with white space";
  if (ini_helpers::ListValueComment(item) != std::string_view::npos) return "it holds a ';' outside quotes";
  return ini_syntax::LineLengthRefusal(ItemLine(i, item).size());
}

}  // namespace

namespace ini_helpers {

int RewriteFile(const char* fn, const char* path, bool create, bool log_missing, const Transform& transform) {
  if (path == nullptr) {
    log_printf(1, "%s:%d: %s: no file name\n", "ini_rewrite", __LINE__, fn);
    return -1;
  }
  // A file that a program taking no lock put at the name meanwhile is
  // opened again, and its text transformed.
  for (int round = 1;; ++round) {
    ini_syntax::UpdateFile file =
        create ? ini_syntax::OpenForUpdate(path) : ini_syntax::OpenExistingForUpdate(path);
    if (!file.file) {
      int err = errno;
      if (err == ENOENT && !log_missing) return -1;
      return Fail(fn, "cannot open", path, err);
    }
    FILE* f = file.file.get();
    try {
      std::vector<std::string> lines;
      std::string old_text;
      for (std::string line; ini_syntax::ReadWholeLine(f, &line);) {
        old_text += line;
        lines.push_back(std::move(line));
      }
      if (ferror(f)) return Fail(fn, "cannot read", path, errno);
      std::string text;
      if (!transform(lines, &text)) return -1;
      const int written = ini_syntax::WriteWhole(fn, path, file, old_text, text, round < kOpenAgainRounds);
      if (written <= 0) return written;
    } catch (const std::bad_alloc&) {
      log_printf(0, "%s:%d: %s: out of memory rewriting %s\n", "ini_rewrite", __LINE__, fn, path);
      return -1;
    }
  }
}

void DropSection(const std::vector<std::string>& lines, const char* section, std::string* out) {
  bool dropping = false;
  for (const std::string& line : lines) {
    const std::string_view piece = ini_syntax::LinePiece(line);
    if (ini_syntax::Classify(piece) == LineKind::kHeader) dropping = IsSectionHeader(piece, section);
    if (!dropping) *out += line;
  }
}

int DeleteSection(const char* fn, const char* section, const char* path, bool log_missing) {
  if (section == nullptr) {
    log_printf(1, "%s:%d: %s: no section name\n", "ini_rewrite", __LINE__, fn);
    return -1;
  }
  return RewriteFile(fn, path, false, log_missing,
                     [section](const std::vector<std::string>& lines, std::string* out) {
                       DropSection(lines, section, out);
                       return true;
                     });
}

}  // namespace ini_helpers

int ini_delete_section(const char* section, const char* path) {
  return ini_helpers::DeleteSection("ini_delete_section", section, path, true);
}

int ini_delete_key(const char* section, const char* key, const char* path) {
  if (section == nullptr || key == nullptr) {
    log_printf(1, "%s:%d: ini_delete_key: no section or key name\n", "ini_rewrite", __LINE__);
    return -1;
  }
  return ini_helpers::RewriteFile(
      "ini_delete_key", path, false, true,
      [section, key](const std::vector<std::string>& lines, std::string* out) {
        bool inside = false;
        for (const std::string& line : lines) {
          const std::string_view piece = ini_syntax::LinePiece(line);
          LineKind kind = ini_syntax::Classify(piece);
          if (kind == LineKind::kHeader) {
            inside = IsSectionHeader(piece, section);
          } else if (inside && kind == LineKind::kKey &&
                     ini_syntax::SameName(ini_syntax::SplitKeyLine(piece).name, key)) {
            continue;
          }
          *out += line;
        }
        return true;
      });
}

int ini_trim_file(const char* path) {
  return ini_helpers::RewriteFile(
      "ini_trim_file", path, false, true, [path](const std::vector<std::string>& lines, std::string* out) {
        for (const std::string& line : lines) {
          size_t end = line.size();
          while (end > 0 && IsSpace(line[end - 1])) --end;
          // Only a last line without its line end can grow here; one that
          // every reader reads whole stays so.
          const char* why = nullptr;
          if (line.back() != '\n' && line.size() <= ini_syntax::kLineMax)
            why = ini_syntax::LineLengthRefusal(end + 1);
          if (why != nullptr) {
            log_printf(0, "%s:%d: ini_trim_file: refused to end the last line of %s: %s\n", "ini_rewrite",
                       __LINE__, path, why);
            return false;
          }
          out->append(line, 0, end);
          *out += '\n';
        }
        return true;
      });
}

int WriteAPSection(const char* section, APLIST list, const char* path) {
  if (section == nullptr || path == nullptr) {
    log_printf(1, "%s:%d: WriteAPSection: no section or file name\n", "ini_rewrite", __LINE__);
    return -1;
  }
  const char* why = ini_syntax::SectionRefusal(section);
  // The header that is written is longer than "[name]".
  if (why == nullptr && list != nullptr) why = ini_syntax::LineLengthRefusal(ListHeader(section).size());
  if (why != nullptr) {
    log_printf(0, "%s:%d: WriteAPSection: refused section name %s for %s: %s\n", "ini_rewrite", __LINE__,
               ini_syntax::Printable(section).c_str(), path, why);
    return -1;
  }
  int count = CountAP(list);
  for (int i = 0; i < count; ++i) {
    const char* item = static_cast<const char*>(list[i]);
    if (const char* why = ItemRefusal(i, item)) {
      log_printf(0, "%s:%d: WriteAPSection: refused item %d of section %s for %s: %s\n", "ini_rewrite",
                 __LINE__, i, section, path, why);
      return -1;
    }
  }
  if (list == nullptr) {
    ini_helpers::DeleteSection("WriteAPSection", section, path, false);
    return 0;
  }
  return ini_helpers::RewriteFile(
      "WriteAPSection", path, true, true,
      [section, list, count, path](const std::vector<std::string>& lines, std::string* out) {
        ini_helpers::DropSection(lines, section, out);
        if (const char* why = ini_syntax::LineEndRefusal(*out)) {
          log_printf(0, "%s:%d: WriteAPSection: refused section %s for %s: %s\n", "ini_rewrite", __LINE__,
                     ini_syntax::Printable(section).c_str(), path, why);
          return false;
        }
        // A last line without its newline would swallow the header.
        if (!out->empty() && out->back() != '\n') *out += '\n';
        *out += ListHeader(section);
        for (int i = 0; i < count; ++i) *out += ItemLine(i, static_cast<const char*>(list[i]));
        return true;
      });
}
