// The line rules shared by the ini readers and writers.
#include "runtime/ini_syntax.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "runtime/locked_rewrite.h"
#include "runtime/tempfile.h"

namespace ini_syntax {

namespace {

// The one line buffer of the ini operations.
char g_line[16384];

// A new ini file: never writable by others, whatever the umask (the console
// runs with a mask of 0).
constexpr mode_t kNewFileMode = 0664;

IniFile Open(const char* path, int flags, int lock, bool* held) {
  // A temporary file of this process is reached through the file made, never
  // by its name (which others may have taken over). No other process uses
  // it, and a lock on the description it shares with its owner would outlive
  // this open: it is not locked.
  UniqueFd held_fd;
  *held = OpenHeldTempFile(path, &held_fd);
  if (*held) return StreamOf(std::move(held_fd), "r");
  // A file replaced while this open waited for its lock is opened again at
  // the name (runtime/locked_rewrite.h).
  return StreamOf(
      OpenLocked(path, lock, [&] { return UniqueFd(open(path, flags | O_CLOEXEC, kNewFileMode)); }), "r");
}

}  // namespace

IniFile OpenForRead(const char* path) {
  bool held = false;
  return Open(path, O_RDONLY, LOCK_SH, &held);
}

UpdateFile OpenForUpdate(const char* path) {
  UpdateFile file;
  file.file = Open(path, O_RDWR | O_CREAT, LOCK_EX, &file.held);
  return file;
}

UpdateFile OpenExistingForUpdate(const char* path) {
  UpdateFile file;
  file.file = Open(path, O_RDWR, LOCK_EX, &file.held);
  return file;
}

int WriteWhole(const char* fn, const char* path, const UpdateFile& file, std::string_view old_text,
               std::string_view text, bool again) {
  return ReplaceLockedText(fn, path, fileno(file.file.get()), !file.held, old_text, text, nullptr, again);
}

namespace {

// The one rule that cuts lines into pieces, for files and texts alike: takes
// characters from next() (EOF at the end) and hands each to take(index, c),
// at most max_chars of them, stopping after an LF. The number taken.
template <typename Next, typename Take>
size_t TakePiece(size_t max_chars, Next next, Take take) {
  size_t n = 0;
  while (n < max_chars) {
    int c = next();
    if (c == EOF) break;
    take(n++, static_cast<char>(c));
    if (c == '\n') break;
  }
  return n;
}

}  // namespace

std::string_view ReadPiece(FILE* f, char* buf, size_t max_chars) {
  size_t n = TakePiece(
      max_chars, [f] { return getc_unlocked(f); }, [buf](size_t i, char c) { buf[i] = c; });
  buf[n] = '\0';
  return std::string_view(buf, n);
}

std::string_view FirstPiece(std::string_view text, size_t max_chars) {
  size_t at = 0;
  auto next = [text, &at] { return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF; };
  return text.substr(0, TakePiece(max_chars, next, [](size_t, char) {}));
}

std::string_view ReadLine(FILE* f, size_t max_chars) {
  if (max_chars > sizeof g_line - 1) max_chars = sizeof g_line - 1;
  return ReadPiece(f, g_line, max_chars);
}

size_t SkipRest(FILE* f, std::string* rest) {
  size_t n = 0;
  for (int c; (c = getc_unlocked(f)) != EOF;) {
    ++n;
    if (rest != nullptr) rest->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return n;
}

bool ReadWholeLine(FILE* f, std::string* line) {
  const std::string_view piece = ReadLine(f, kLineMax);
  line->assign(piece);
  if (IsCut(piece)) SkipRest(f, line);
  return !line->empty();
}

std::string_view WholeLineAt(std::string_view text, size_t* at) {
  if (*at >= text.size()) return std::string_view();
  const size_t lf = text.find('\n', *at);
  const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
  const std::string_view line = text.substr(*at, end - *at);
  *at = end;
  return line;
}

LineKind Classify(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] == '\n' || line[i] == '\r') return LineKind::kEmpty;
  if (line[i] == ';' || line[i] == '#') return LineKind::kComment;
  if (line[i] == '[') return LineKind::kHeader;
  return LineKind::kKey;
}

bool HeaderName(std::string_view line, std::string_view* name) {
  size_t open = 0;
  while (open < line.size() && IsBlank(line[open])) ++open;
  if (open == line.size() || line[open] != '[') return false;
  std::string_view token = line.substr(open);
  token = token.substr(0, token.find('\t'));
  size_t close = token.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  *name = token.substr(1, close - 1);
  return true;
}

KeyLine SplitKeyLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  size_t end = line.find_first_of("=\t\r\n", start);
  KeyLine key;
  key.value_at = end == std::string_view::npos ? std::string_view::npos : end + 1;
  if (end == std::string_view::npos) end = line.size();
  while (end > start && (IsBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n'))
    --end;
  key.name = line.substr(start, end - start);
  return key;
}

std::string_view StoredKeyName(std::string_view key) { return SplitKeyLine(key).name; }

namespace {

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

ValueScanner::End ValueScanner::First(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '"') {
    quote_open_ = true;
    ++i;
  }
  return Scan(text, i);
}

ValueScanner::End ValueScanner::Next(std::string_view piece) { return Scan(piece, 0); }

ValueScanner::End ValueScanner::Scan(std::string_view text, size_t i) {
  char prev = '\0';  // the text's character before the current one
  while (n_ < cap_ && i < text.size()) {
    char c = text[i++];
    const bool escaped = prev == '\\';
    prev = c;
    if (escaped) {
      if (c == '\n' || c == '\r') {
        if (literal_) continue;  // line ends are dropped in literal mode
        // A backslash at the end of the line: the value goes on with the
        // next piece of the file.
        return End::kContinue;
      }
      if (!literal_) {
        if (c == 'n')
          c = '\n';
        else if (c == 't')
          c = '\t';
      }
      Put(c);
      continue;
    }
    switch (c) {
      case '\\':
        if (literal_) Put(c);  // otherwise dropped
        break;
      case '\'':
        literal_ = !literal_;
        Put(c);
        break;
      case '"':
        if (quote_open_) {
          quote_open_ = false;
          quote_closed_ = true;
          closed_at_ = n_;
        } else {
          Put(c);
        }
        break;
      case ';':
      case '#':
        if (!quote_open_) return End::kValue;  // the rest of the line is a comment
        Put(c);
        break;
      case '\n':
      case '\r':
        if (!literal_) Put(c);
        break;
      default:
        Put(c);
    }
  }
  return End::kValue;
}

size_t ValueScanner::TrimmedLength() const {
  const size_t floor = quote_closed_ ? closed_at_ : 0;
  size_t n = n_;
  while (n > floor && IsSpace(out_[n - 1])) --n;
  return n;
}

size_t StoredLength(std::string_view value) {
  return value.size() + (!value.empty() && value.back() == '\\' ? 1 : 0);
}

std::string StoredValue(std::string_view value) {
  std::string text(value);
  text.resize(StoredLength(value), ' ');
  return text;
}

const char* LineLengthRefusal(size_t length) {
  static_assert(kLineMax == 16382, "the refusal text names 16382 characters");
  if (length > kLineMax)
    return "the line would be longer than the 16382 characters (line end included) read whole";
  return nullptr;
}

const char* SectionRefusal(std::string_view section) {
  if (section.find_first_of("\r\n") != std::string_view::npos) return "the section name holds a line break";
  if (section.find(']') != std::string_view::npos) return "the section name holds a ']'";
  if (section.find('\t') != std::string_view::npos) return "the section name holds a tab";
  return LineLengthRefusal(section.size() + 3);  // "[name]" and its LF
}

const char* KeyLineRefusal(std::string_view key, std::string_view value) {
  if (key.find_first_of("\r\n") != std::string_view::npos) return "the key name holds a line break";
  const size_t name = key.find_first_not_of(" \t");
  if (name != std::string_view::npos && key[name] == '[') return "the key name begins with '['";
  if (value.find_first_of("\r\n") != std::string_view::npos) return "the value holds a line break";
  return LineLengthRefusal(2 + key.size() + 1 + StoredLength(value) + 1);  // "  key=value" and its LF
}

const char* LineEndRefusal(std::string_view text) {
  const size_t lf = text.rfind('\n');
  const size_t last = text.size() - (lf == std::string_view::npos ? 0 : lf + 1);
  if (last == 0 || last > kLineMax) return nullptr;  // ended already, or read by its first piece anyway
  return LineLengthRefusal(last + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace ini_syntax
