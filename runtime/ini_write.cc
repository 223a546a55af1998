// Ini writers: ini_put_string, ini_put_int and ini_put_data.
//
// The file is scanned through its stream under an exclusive flock; the new
// bytes are then written at explicit offsets on the descriptor (pwrite), the
// rest of the file behind a changed line being read (pread) and written back
// behind the new text.
#include <sys/stat.h>
#include <unistd.h>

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

  int Run() {
    if (section_ == nullptr || key_ == nullptr || value_ == nullptr || path_ == nullptr) {
      log_printf(1, "%s:%d: %s: missing section, key, value or file name\n", "ini", __LINE__, fn_);
      return -1;
    }
    try {
      if (const char* why = Refusal(section_, key_, value_)) {
        log_printf(0, "%s:%d: %s: refused to write key %s of section %s in %s: %s\n", "ini", __LINE__, fn_,
                   ini_syntax::Printable(ShownKey()).c_str(), ini_syntax::Printable(section_).c_str(), path_,
                   why);
        return -1;
      }
      stored_ = ini_syntax::StoredValue(value_);
      file_ = ini_syntax::OpenForUpdate(path_);
      if (!file_) return SysFail("cannot open");
      fd_ = fileno(file_.get());
      return Scan();
    } catch (const std::bad_alloc&) {
      log_printf(0, "%s:%d: %s: out of memory rewriting %s\n", "ini", __LINE__, fn_, path_);
      return -1;
    }
  }

 private:
  int Scan() {
    FILE* f = file_.get();
    std::string line;
    // The section.
    for (;;) {
      if (!Next(f, &line)) return AddSection();
      std::string_view name;
      if (ini_syntax::HeaderName(ini_syntax::LinePiece(line), &name) && ini_syntax::SameName(name, section_))
        break;
    }
    // The key, or the end of the section.
    for (;;) {
      off_t start = offset_;
      if (!Next(f, &line)) return AddKeyAtEnd();
      const std::string_view piece = ini_syntax::LinePiece(line);
      LineKind kind = ini_syntax::Classify(piece);
      if (kind == LineKind::kHeader) return AddKeyBefore(start);
      if (kind != LineKind::kKey) continue;
      ini_syntax::KeyLine k = ini_syntax::SplitKeyLine(piece);
      if (!ini_syntax::SameName(k.name, key_)) continue;
      // The whole old line goes, the rest of a long one included.
      return mode_ == PutMode::kInPlace ? Rewrite(start, line, k.value_at) : Replace(start, line);
    }
  }

  // The next whole line (a long one is known by its first piece, as the
  // readers know it); keeps the offset and the file's last byte. false at
  // the end of the file or on a read error.
  bool Next(FILE* f, std::string* line) {
    const bool got = ini_syntax::ReadWholeLine(f, line);
    if (ferror(f)) {
      read_error_ = errno;
      return false;
    }
    offset_ += static_cast<off_t>(line->size());
    if (got) last_ = line->back();
    return got;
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

  int AddSection() {
    if (read_error_ != 0) return ReadFail();
    std::string header = "\n[";
    header += section_;
    header += "]\n";
    if (!WriteAt(fd_, header, offset_)) {
      if (mode_ == PutMode::kInPlace)
        log_printf(0, "Unable to add section %s\n", section_);
      else
        log_printf(0, "%s: Unable to add section %s\n", "ini_put_data", section_);
      return -1;
    }
    return WriteKey(NewLine(), offset_ + static_cast<off_t>(header.size()), true);
  }

  int AddKeyAtEnd() {
    if (read_error_ != 0) return ReadFail();
    std::string text;
    // A last line without its newline would swallow the new key line.
    if (offset_ > 0 && last_ != '\n') text += '\n';
    text += NewLine();
    return WriteKey(text, offset_, true);
  }

  // The new key line goes at the place of the next header; the rest follows.
  int AddKeyBefore(off_t header) {
    std::string rest;
    if (!ReadRest(fd_, header, &rest)) return SysFail("cannot read");
    return WriteKey(NewLine() + rest, header, true);
  }

  // ini_put_string on a found key line.
  int Rewrite(off_t start, std::string_view old, size_t value_at) {
    bool has_nl = !old.empty() && old.back() == '\n';
    long len = static_cast<long>(old.size()) - (has_nl ? 1 : 0);  // L
    size_t at = FindComment(old, value_at);
    std::string_view comment;
    if (at != std::string_view::npos) comment = old.substr(at, static_cast<size_t>(len) - at);
    long k = static_cast<long>(strlen(key_));
    long v = static_cast<long>(stored_.size());
    long c = static_cast<long>(comment.size());
    std::string text = "  ";
    text += key_;
    text += '=';
    text += stored_;
    long slack = len - (3 + k + v) - c;
    if (slack >= 0) {
      // Fits: the line keeps its length and the comment its column.
      text.append(static_cast<size_t>(slack), ' ');
      text += comment;
      if (has_nl) text += '\n';
      return WriteKey(text, start, false);
    }
    std::string rest;
    if (!ReadRest(fd_, start + static_cast<off_t>(old.size()), &rest)) return SysFail("cannot read");
    if (!comment.empty()) {
      while (!comment.empty() && (ini_syntax::IsBlank(comment.back()) || comment.back() == '\r' ||
                                  comment.back() == '\n'))
        comment.remove_suffix(1);
      text += k + v + static_cast<long>(comment.size()) < 77 ? ' ' : '\n';
      text += comment;
    } else if (74 - k - v > 0) {
      text.append(static_cast<size_t>(74 - k - v), ' ');
    }
    text += '\n';
    text += rest;
    return WriteKey(text, start, true);
  }

  // ini_put_data on a found key line: the whole line is replaced.
  int Replace(off_t start, std::string_view old) {
    std::string rest;
    if (!ReadRest(fd_, start + static_cast<off_t>(old.size()), &rest)) return SysFail("cannot read");
    return WriteKey(NewLine() + rest, start, true);
  }

  // Writes the key line (and, with to_end, everything that follows it up to
  // the end of the file) at offset. A text that reaches the end and comes out
  // shorter than the file cuts the file after it: ini_put_data always ends
  // the file there, and a rewrite of ini_put_string that moved the rest would
  // otherwise leave a stale copy of the file's last bytes behind.
  int WriteKey(std::string_view text, off_t offset, bool to_end) {
    if (!WriteAt(fd_, text, offset)) {
      log_printf(0, "Unable to add field %s\n", ShownKey().c_str());
      return -1;
    }
    off_t end = offset + static_cast<off_t>(text.size());
    struct stat st;
    if (fstat(fd_, &st) != 0) return SysFail("cannot measure");
    if (to_end && st.st_size > end) {
      if (ftruncate(fd_, end) != 0) return SysFail("cannot truncate");
    }
    return 0;
  }

  std::string ShownKey() const { return shown_key_ != nullptr ? shown_key_ : ini_secrets::LoggableKey(key_); }

  int ReadFail() {
    errno = read_error_;
    return SysFail("cannot read");
  }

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
  ini_syntax::IniFile file_;
  int fd_ = -1;
  off_t offset_ = 0;  // offset of the next byte the scan reads
  char last_ = '\0';  // the last byte scanned
  int read_error_ = 0;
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

int ini_helpers::PutStringShown(const char* section, const char* key, const char* value, const char* path,
                                const char* shown_key) {
  return Writer("ini_put_string", PutMode::kInPlace, section, key, value, path, shown_key).Run();
}
