// Ini writers: ini_put_string, ini_put_int and ini_put_data.
//
// The file is read under an exclusive flock and the change planned on its
// text; the file's whole new text is then put in place of the old, all of
// it or none of it (ini_syntax::WriteWhole). The helpers that write many
// keys plan each write on a text in memory and write the file once
// (ini_helpers::PutStringInText).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "runtime/fd.h"
#include "runtime/ini.h"
#include "runtime/ini_helpers_internal.h"
#include "runtime/ini_secrets.h"
#include "runtime/ini_syntax.h"
#include "runtime/locked_rewrite.h"
#include "runtime/logger.h"

using ini_syntax::LineKind;

namespace {

enum class PutMode { kInPlace, kTruncate };

// What is refused: what the readers would not read back as the key's line
// of the section (ini_syntax::SectionRefusal, KeyLineRefusal). NULL when
// nothing is.
const char* Refusal(const char* section, const char* key, const char* value) {
  if (const char* why = ini_syntax::SectionRefusal(section)) return why;
  return ini_syntax::KeyLineRefusal(key, value);
}

// The comment of an old key line (offset and length, the LF excluded), or
// npos when it has none. A quoted value's comment is the first ';' or '#'
// after its closing quote; an unquoted value's the first ';' or '#' after
// the first blank or tab that follows its first word.
size_t FindComment(std::string_view line, size_t value_at) {
  if (value_at == std::string_view::npos) return std::string_view::npos;
  size_t i = value_at;
  while (i < line.size() && ini_syntax::IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t close = i + 1;
    while (close < line.size() && !(line[close] == '"' && line[close - 1] != '\\')) ++close;
    if (close >= line.size()) return std::string_view::npos;
    return line.find_first_of(";#", close + 1);
  }
  size_t gap = line.find_first_of(" \t", i);
  if (gap == std::string_view::npos) return std::string_view::npos;
  return line.find_first_of(";#", gap);
}

// One change to a file's text: text put at offset at; with to_end, the text
// ends after it.
struct Edit {
  size_t at = 0;
  std::string text;
  bool to_end = false;
  bool adds_section = false;  // the text begins with a new section's header
};

// Applies an edit to a text in memory.
void ApplyTo(const Edit& edit, std::string* text) {
  if (edit.to_end) text->resize(edit.at);
  text->replace(edit.at, edit.text.size(), edit.text);
}

// One write of a key: what it makes of a file's text (Plan), done on the
// file (Run) or on a text in memory (RunOn).
class Writer {
 public:
  // shown_key: the key as the log lines show it; NULL for the key with the
  // part a reader would take as a secret value masked.
  Writer(const char* fn, PutMode mode, const char* section, const char* key, const char* value,
         const char* path, const char* shown_key = nullptr)
      : fn_(fn),
        mode_(mode),
        section_(section),
        key_(key),
        value_(value),
        path_(path),
        shown_key_(shown_key) {}

  // Whether the arguments are writable whatever the file holds; false
  // (logged) for a NULL argument or a refused one.
  bool Check() {
    if (section_ == nullptr || key_ == nullptr || value_ == nullptr || path_ == nullptr) {
      log_printf(1, "%s:%d: %s: missing section, key, value or file name\n", "ini", __LINE__, fn_);
      return false;
    }
    if (const char* why = Refusal(section_, key_, value_)) return Refuse(why);
    return true;
  }

  // The write on the file itself: its new text replaces the old whole, or
  // the file is left as it was.
  int Run() {
    try {
      if (!Check()) return -1;
      // A file that a program taking no lock put at the name meanwhile is
      // opened again, and the change planned on its text.
      for (int round = 1;; ++round) {
        ini_syntax::UpdateFile file = ini_syntax::OpenForUpdate(path_);
        if (!file.file) return SysFail("cannot open");
        std::string text;
        if (!ReadRest(fileno(file.file.get()), 0, &text)) return SysFail("cannot read");
        Edit edit;
        if (!Plan(text, &edit)) return -1;
        std::string changed = text;
        ApplyTo(edit, &changed);
        const int written = ini_syntax::WriteWhole(fn_, path_, file, text, changed, round < kOpenAgainRounds);
        if (written < 0) return Unwritten(edit);
        if (written == 0) return 0;
      }
    } catch (const std::bad_alloc&) {
      log_printf(0, "%s:%d: %s: out of memory rewriting %s\n", "ini", __LINE__, fn_, path_);
      return -1;
    }
  }

  // The write on a text in memory that holds the file's bytes (path_ names
  // it in the log lines). 0 with *text changed, or -1 (logged) with *text
  // as it was.
  int RunOn(std::string* text) {
    if (!Check()) return -1;
    Edit edit;
    if (!Plan(*text, &edit)) return -1;
    ApplyTo(edit, text);
    return 0;
  }

 private:
  // The change that writes the key into text, by the write rules; false
  // (logged) when the writer refuses what the text would need.
  bool Plan(std::string_view text, Edit* edit) {
    stored_ = ini_syntax::StoredValue(value_);
    // Whole lines, a long one known by its first piece, as the readers know it.
    size_t at = 0;  // offset of the next line
    // The section.
    for (;;) {
      const std::string_view line = ini_syntax::WholeLineAt(text, &at);
      if (line.empty()) return AddSection(text, edit);
      std::string_view name;
      if (ini_syntax::HeaderName(ini_syntax::LinePiece(line), &name) && ini_syntax::SameName(name, section_))
        break;
    }
    // The key, or the end of the section.
    for (;;) {
      const size_t start = at;
      const std::string_view line = ini_syntax::WholeLineAt(text, &at);
      if (line.empty()) return AddKeyAtEnd(text, edit);
      const std::string_view piece = ini_syntax::LinePiece(line);
      LineKind kind = ini_syntax::Classify(piece);
      if (kind == LineKind::kHeader) return AddKeyBefore(text, start, edit);
      if (kind != LineKind::kKey) continue;
      ini_syntax::KeyLine k = ini_syntax::SplitKeyLine(piece);
      if (!ini_syntax::SameName(k.name, key_)) continue;
      // The whole old line goes, the rest of a long one included.
      return mode_ == PutMode::kInPlace ? Rewrite(text, start, line, k.value_at, edit)
                                        : Replace(text, start, line, edit);
    }
  }

  // "  key=value", padded to column 77 by ini_put_string.
  std::string NewLine() const {
    std::string text = "  ";
    text += key_;
    text += '=';
    text += stored_;
    if (mode_ == PutMode::kInPlace) {
      long pad = 74L - static_cast<long>(strlen(key_)) - static_cast<long>(stored_.size());
      if (pad > 0) text.append(static_cast<size_t>(pad), ' ');
    }
    text += '\n';
    return text;
  }

  bool AddSection(std::string_view text, Edit* edit) {
    // The empty line before the header ends a last line that has none.
    if (const char* why = ini_syntax::LineEndRefusal(text)) return Refuse(why);
    edit->at = text.size();
    edit->text = "\n[";
    edit->text += section_;
    edit->text += "]\n";
    edit->text += NewLine();
    edit->to_end = true;
    edit->adds_section = true;
    return true;
  }

  bool AddKeyAtEnd(std::string_view text, Edit* edit) {
    if (const char* why = ini_syntax::LineEndRefusal(text)) return Refuse(why);
    edit->at = text.size();
    // A last line without its newline would swallow the new key line.
    if (!text.empty() && text.back() != '\n') edit->text += '\n';
    edit->text += NewLine();
    edit->to_end = true;
    return true;
  }

  // The new key line goes at the place of the next header; the rest follows.
  bool AddKeyBefore(std::string_view text, size_t header, Edit* edit) {
    edit->at = header;
    edit->text = NewLine();
    edit->text += text.substr(header);
    edit->to_end = true;
    return true;
  }

  // ini_put_string on a found key line.
  bool Rewrite(std::string_view text, size_t start, std::string_view old, size_t value_at, Edit* edit) {
    bool has_nl = !old.empty() && old.back() == '\n';
    long len = static_cast<long>(old.size()) - (has_nl ? 1 : 0);  // L
    size_t at = FindComment(old, value_at);
    std::string_view comment;
    if (at != std::string_view::npos) comment = old.substr(at, static_cast<size_t>(len) - at);
    long k = static_cast<long>(strlen(key_));
    long v = static_cast<long>(stored_.size());
    long c = static_cast<long>(comment.size());
    edit->at = start;
    edit->text = "  ";
    edit->text += key_;
    edit->text += '=';
    edit->text += stored_;
    long slack = len - (3 + k + v) - c;
    // An old line longer than the readers read whole (a hand-written one, or
    // one of an older build) is not padded to its length: it is replaced as
    // a line the new text does not fit in.
    if (slack >= 0 && old.size() <= ini_syntax::kLineMax) {
      // Fits: the line keeps its length and the comment its column.
      edit->text.append(static_cast<size_t>(slack), ' ');
      edit->text += comment;
      if (has_nl) edit->text += '\n';
      return true;
    }
    if (!comment.empty()) {
      while (!comment.empty() && (ini_syntax::IsBlank(comment.back()) || comment.back() == '\r' ||
                                  comment.back() == '\n'))
        comment.remove_suffix(1);
      if (k + v + static_cast<long>(comment.size()) < 77) {
        edit->text += ' ';
      } else {
        // The comment goes on a line of its own, which must be read whole.
        if (const char* why = ini_syntax::LineLengthRefusal(comment.size() + 1)) return Refuse(why);
        edit->text += '\n';
      }
      edit->text += comment;
    } else if (74 - k - v > 0) {
      edit->text.append(static_cast<size_t>(74 - k - v), ' ');
    }
    edit->text += '\n';
    edit->text += text.substr(start + old.size());
    edit->to_end = true;
    return true;
  }

  // ini_put_data on a found key line: the whole line is replaced.
  bool Replace(std::string_view text, size_t start, std::string_view old, Edit* edit) {
    edit->at = start;
    edit->text = NewLine();
    edit->text += text.substr(start + old.size());
    edit->to_end = true;
    return true;
  }

  // Logs the key line or section that could not be written; -1.
  int Unwritten(const Edit& edit) {
    if (!edit.adds_section)
      log_printf(0, "Unable to add field %s\n", ShownKey().c_str());
    else if (mode_ == PutMode::kInPlace)
      log_printf(0, "Unable to add section %s\n", section_);
    else
      log_printf(0, "%s: Unable to add section %s\n", "ini_put_data", section_);
    return -1;
  }

  // Logs why the key is not written; false.
  bool Refuse(const char* why) {
    log_printf(0, "%s:%d: %s: refused to write key %s of section %s in %s: %s\n", "ini", __LINE__, fn_,
               ini_syntax::Printable(ShownKey()).c_str(), ini_syntax::Printable(section_).c_str(), path_,
               why);
    return false;
  }

  std::string ShownKey() const { return shown_key_ != nullptr ? shown_key_ : ini_secrets::LoggableKey(key_); }

  int SysFail(const char* what) {
    int err = errno;
    log_printf(1, "%s:%d: %s: %s %s: %s\n", "ini", __LINE__, fn_, what, path_, strerror(err));
    return -1;
  }

  const char* fn_;
  PutMode mode_;
  const char* section_;
  const char* key_;
  const char* value_;
  std::string stored_;  // the value's text in the file (ini_syntax::StoredValue)
  const char* path_;
  const char* shown_key_;
};

}  // namespace

int ini_put_string(const char* section, const char* key, const char* value, const char* path) {
  return Writer("ini_put_string", PutMode::kInPlace, section, key, value, path).Run();
}

int ini_put_int(const char* section, const char* key, int value, const char* path) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return ini_put_string(section, key, text, path);
}

int ini_put_data(const char* section, const char* key, const char* value, const char* path) {
  return Writer("ini_put_data", PutMode::kTruncate, section, key, value, path).Run();
}

bool ini_helpers::PutRefused(const char* section, const char* key, const char* value, const char* path) {
  return !Writer("ini_put_string", PutMode::kInPlace, section, key, value, path).Check();
}

int ini_helpers::PutStringInText(const char* section, const char* key, const char* value, const char* path,
                                 const char* shown_key, std::string* text) {
  try {
    return Writer("ini_put_string", PutMode::kInPlace, section, key, value, path, shown_key).RunOn(text);
  } catch (const std::bad_alloc&) {
    log_printf(0, "%s:%d: ini_put_string: out of memory rewriting %s\n", "ini", __LINE__,
               path != nullptr ? path : "(null)");
    return -1;
  }
}
