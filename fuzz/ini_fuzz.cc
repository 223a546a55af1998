// zq-fuzz-libs: zqruntime
// The ini readers over arbitrary file bytes: both list modes, every listed
// key through ini_get_string, ini_get_data and ini_get_int with small and
// large buffers, then a write of the first key and of a new one, which must
// read back as written. The masking of secret values reads the same bytes:
// it cuts them into the readers' pieces, keeps every line, and replaces each
// secret value, which runs to its line's end, by the mask and nothing else.
// Where the readers take the value of a secret key from is found apart from
// the masking, by walking the text as they do: the masked text shows no byte
// of it, continuation lines included. With the secret values' characters
// blanked, no secret key's value read through a reader shows a character of
// the text the masking shows, and every value taken from secret text is
// counted as secret.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ini.h"
#include "runtime/ini_secrets.h"
#include "runtime/ini_syntax.h"
#include "runtime/logger.h"
#include "runtime/tempfile.h"

namespace {

// The file the input goes into; removed at exit.
const char* FilePath() {
  static TempFile file(getenv("TMPDIR"), "ini_fuzz.");
  if (!file) abort();
  return file.name();
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(FilePath(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// The NUL-separated names of a list buffer.
std::vector<std::string> Names(const std::vector<char>& buf) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < buf.size() && buf[at] != '\0') {
    std::string name(&buf[at]);
    at += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// True when no line is longer than the pieces the operations read, so that
// readers and writers split the file into the same lines.
bool ShortLines(const uint8_t* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    run = data[i] == '\n' ? 0 : run + 1;
    if (run >= 16000) return false;
  }
  return true;
}

void CheckWrite(int (*put)(const char*, const char*, const char*, const char*), const std::string& section,
                const std::string& key, const char* value, bool check) {
  const char* path = FilePath();
  if (put(section.c_str(), key.c_str(), value, path) != 0 || !check) return;
  char buf[64];
  if (ini_get_string(section.c_str(), key.c_str(), "", buf, sizeof buf, path) != 0 || strcmp(buf, value) != 0)
    __builtin_trap();
}

// A line of a text: the offset of its first byte, the end of its content
// (before its LF and a CR just before it, or before a CR that ends the text)
// and its end (after its LF). Every LF ends a line; the bytes after the last
// one (maybe none) are the last line.
struct Line {
  size_t begin;
  size_t content_end;
  size_t end;
};

std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines;
  for (size_t at = 0;;) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t content_end = end;
    if (content_end > at && text[content_end - 1] == '\r') --content_end;
    lines.push_back({at, content_end, lf == std::string_view::npos ? end : end + 1});
    if (lf == std::string_view::npos) return lines;
    at = end + 1;
  }
}

// The pieces the readers take from the file are those FirstPiece cuts from
// its bytes; the secret values lie in order, each running from inside one
// line to its content's end; masking replaces each by the mask and copies
// every other byte as it stands.
void CheckSecretMasking(std::string_view text) {
  for (size_t piece_size : {ini_syntax::kLineMax, ini_syntax::kContinuationPiece}) {
    ini_syntax::IniFile file = ini_syntax::OpenForRead(FilePath());
    if (!file) abort();
    for (size_t at = 0;;) {
      const std::string_view read = ini_syntax::ReadLine(file.get(), piece_size);
      const std::string_view cut = ini_syntax::FirstPiece(text.substr(at), piece_size);
      if (read != cut) __builtin_trap();
      if (read.empty()) break;
      at += cut.size();
    }
  }
  const std::vector<Line> lines = Lines(text);
  std::string expected;
  size_t after = 0;
  for (const ini_secrets::Range& value : ini_secrets::SecretValues(text)) {
    if (value.begin < after || value.begin >= value.end || value.end > text.size()) __builtin_trap();
    const Line& line = *std::prev(std::upper_bound(lines.begin(), lines.end(), value.begin,
                                                   [](size_t at, const Line& l) { return at < l.begin; }));
    if (value.end != line.content_end) __builtin_trap();
    expected.append(text.substr(after, value.begin - after));
    expected.append(ini_secrets::kShown);
    after = value.end;
  }
  expected.append(text.substr(after));
  if (ini_secrets::MaskSecretValues(text) != expected) __builtin_trap();
}

// Characters whose place in the text the readers' syntax depends on: line
// structure, key and header delimiters, quotes, escapes and comments.
bool Structural(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0 || strchr("\\\"';#=[]", c) != nullptr || c == '\0';
}

// The text with every other character of its secret values replaced by 'Z':
// every reader cuts it into the same pieces and reads the same values from
// the same bytes, only the characters taken from secret text are 'Z'.
std::string Blanked(std::string_view text) {
  std::string out(text);
  for (const ini_secrets::Range& value : ini_secrets::SecretValues(text))
    for (size_t i = value.begin; i < value.end; ++i)
      if (!Structural(out[i])) out[i] = 'Z';
  return out;
}

// Whether a value holds a character that came from text the masking shows:
// anything but 'Z' and the characters the blanking keeps.
bool ShowsText(const char* value) {
  for (const char* p = value; *p != '\0'; ++p)
    if (*p != 'Z' && !Structural(*p)) return true;
  return false;
}

// Reads every listed key of the first sections through ini_get_string and
// ini_get_data from the file as it is and from its blanked copy. A secret
// key's value from the blanked copy shows nothing the masking shows (no
// secret text read through a reader appears after masking), and a value the
// reader does not count as secret reads the same from both (the reader
// counts every value it takes from secret text; compared only where no line
// is long enough for the readers to cut it differently).
void CheckSecretReads(std::string_view text, const std::vector<std::string>& sections, bool short_lines) {
  const char* path = FilePath();
  const std::string blanked = Blanked(text);
  const std::string blanked_path = std::string(path) + ".blanked";
  FILE* f = fopen(blanked_path.c_str(), "wb");
  if (f == nullptr) return;
  const bool written = fwrite(blanked.data(), 1, blanked.size(), f) == blanked.size();
  if (fclose(f) != 0 || !written) {
    unlink(blanked_path.c_str());
    return;
  }
  std::vector<char> list(4096, '\0');
  std::vector<char> blanked_list(4096, '\0');
  ini_get_string(nullptr, nullptr, "d", blanked_list.data(), static_cast<int>(blanked_list.size()),
                 blanked_path.c_str());
  // The section and key names may differ where a whole line was masked;
  // values are compared only where they are the same.
  ini_get_string(nullptr, nullptr, "d", list.data(), static_cast<int>(list.size()), path);
  const bool same_names = short_lines && Names(list) == Names(blanked_list);
  std::vector<char> value(20000), blanked_value(20000);
  using Reader = int (*)(const char*, const char*, const char*, char*, int, const char*, bool*);
  for (size_t s = 0; s < sections.size() && s < 6; ++s) {
    const char* sec = sections[s].c_str();
    std::fill(list.begin(), list.end(), '\0');
    std::fill(blanked_list.begin(), blanked_list.end(), '\0');
    ini_get_string(sec, nullptr, "d", list.data(), static_cast<int>(list.size()), path);
    ini_get_string(sec, nullptr, "d", blanked_list.data(), static_cast<int>(blanked_list.size()),
                   blanked_path.c_str());
    const std::vector<std::string> keys = Names(list);
    const bool same_keys = same_names && keys == Names(blanked_list);
    for (size_t k = 0; k < keys.size() && k < 12; ++k) {
      const char* key = keys[k].c_str();
      for (Reader read : {Reader{ini_get_string_secret}, Reader{ini_get_data_secret}}) {
        bool secret = false;
        bool unused = false;
        value[0] = blanked_value[0] = '\0';
        if (read(sec, key, "", value.data(), static_cast<int>(value.size()), path, &secret) != 0) continue;
        const bool found = read(sec, key, "", blanked_value.data(), static_cast<int>(blanked_value.size()),
                                blanked_path.c_str(), &unused) == 0;
        if (ini_secrets::IsSecretKeyName(key)) {
          if (value[0] != '\0' && !secret) __builtin_trap();
          if (found && ShowsText(blanked_value.data())) __builtin_trap();
        }
        if (!secret && same_keys && (!found || strcmp(value.data(), blanked_value.data()) != 0))
          __builtin_trap();
      }
    }
  }
  unlink(blanked_path.c_str());
}

// Whether a key name is that of a secret: "SysWord", or any name holding
// "pass", without regard to case. Said here again, apart from the masking's
// own test of names, so that a fault in that shows.
bool HoldsPass(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("pass") != std::string::npos;
}

bool NamesSecret(std::string_view name) { return ini_syntax::SameName(name, "SysWord") || HoldsPass(name); }

// The line a reader takes a key's value from: the offset in the text of the
// line's first piece, the piece, and the offset in it of the text after the
// key name's delimiter.
struct KeyPlace {
  size_t at;
  std::string_view piece;
  size_t value_at;
};

// Walks the text as the readers walk the file (each line by its first piece
// of kLineMax characters alone): to the first header of the section, then to
// the first key line of the key before the next header. false when the
// readers give no value.
bool FindKeyLine(std::string_view text, std::string_view section, std::string_view key, KeyPlace* place) {
  bool in_section = false;
  for (size_t at = 0; at < text.size();) {
    const std::string_view piece = ini_syntax::LinePiece(text.substr(at));
    if (!in_section) {
      std::string_view name;
      in_section = ini_syntax::HeaderName(piece, &name) && ini_syntax::SameName(name, section);
    } else {
      const ini_syntax::LineKind kind = ini_syntax::Classify(piece);
      if (kind == ini_syntax::LineKind::kHeader) return false;
      const ini_syntax::KeyLine line = ini_syntax::SplitKeyLine(piece);
      if (kind == ini_syntax::LineKind::kKey && ini_syntax::SameName(line.name, key)) {
        if (line.value_at == std::string_view::npos || line.value_at >= piece.size()) return false;
        *place = {at, piece, line.value_at};
        return true;
      }
    }
    const size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return false;
}

// ini_get_data's value of a key line: the text after the delimiter less its
// trailing LFs, then its trailing blanks, tabs, CRs and LFs.
std::string_view DataValue(const KeyPlace& place) {
  std::string_view value = place.piece.substr(place.value_at);
  while (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  while (!value.empty() &&
         (ini_syntax::IsBlank(value.back()) || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  return value;
}

// ini_get_string's value of a key line, at most cap characters (*value), and
// the end of the bytes it takes it from: the key line's piece and the
// continuation pieces read right after it.
size_t StringValue(std::string_view text, const KeyPlace& place, size_t cap, std::string* value) {
  std::vector<char> out(cap + 1, '\0');
  ini_syntax::ValueScanner scan(out.data(), cap);
  size_t end = place.at + place.piece.size();
  for (auto more = scan.First(place.piece.substr(place.value_at));
       more == ini_syntax::ValueScanner::End::kContinue;) {
    const std::string_view piece = ini_syntax::FirstPiece(text.substr(end), ini_syntax::kContinuationPiece);
    end += piece.size();
    more = scan.Next(piece);
  }
  out[scan.TrimmedLength()] = '\0';
  value->assign(out.data());
  return end;
}

// Where the secret text of a key line's piece begins: at the value of a
// secret key, or after the first '=' when the text before it holds "pass";
// npos when the line holds none.
size_t SecretStart(const KeyPlace& place) {
  size_t start = std::string_view::npos;
  if (NamesSecret(ini_syntax::SplitKeyLine(place.piece).name)) start = place.value_at;
  const size_t eq = place.piece.find('=');
  if (eq != std::string_view::npos && HoldsPass(place.piece.substr(0, eq))) start = std::min(start, eq + 1);
  return start;
}

// Whether a masked line shows none of its line's bytes from offset from
// (inside the line's content) on: the masking cuts the line at or before
// that offset and ends it with the mask and the line's own end. A line that
// already reads so may stand unchanged.
bool HidesFrom(std::string_view line, size_t content_end, std::string_view masked, size_t from) {
  const std::string tail = ini_secrets::kShown + std::string(line.substr(content_end));
  if (masked.size() < tail.size() || masked.substr(masked.size() - tail.size()) != tail) return false;
  const size_t cut = masked.size() - tail.size();
  return cut <= from && masked.substr(0, cut) == line.substr(0, cut);
}

// No secret text a reader takes is left in the masked text. For every listed
// key of the first sections, the bytes ini_get_string and ini_get_data take
// its value from are found by walking the text as they do (the walk must
// give the value they give); from where its secret text begins to the end
// of those bytes, no byte of any line they touch is shown by the masked
// line at the same place (the masking keeps every line).
void CheckSecretsMasked(std::string_view text, const std::vector<std::string>& sections) {
  const std::vector<Line> lines = Lines(text);
  const std::string masked = ini_secrets::MaskSecretValues(text);
  const std::vector<Line> masked_lines = Lines(masked);
  if (masked_lines.size() != lines.size()) __builtin_trap();
  const char* path = FilePath();
  std::vector<char> list(4096);
  std::vector<char> read(20000);
  for (size_t s = 0; s < sections.size() && s < 6; ++s) {
    const std::string& section = sections[s];
    std::fill(list.begin(), list.end(), '\0');
    ini_get_string(section.c_str(), nullptr, "d", list.data(), static_cast<int>(list.size()), path);
    const std::vector<std::string> keys = Names(list);
    for (size_t k = 0; k < keys.size() && k < 12; ++k) {
      const std::string& key = keys[k];
      for (const bool string_reader : {true, false}) {
        const int found = (string_reader ? ini_get_string : ini_get_data)(
            section.c_str(), key.c_str(), "", read.data(), static_cast<int>(read.size()), path);
        KeyPlace place;
        if (FindKeyLine(text, section, key, &place) != (found == 0)) __builtin_trap();
        if (found != 0) continue;
        size_t end = place.at + place.piece.size();
        if (string_reader) {
          std::string value;
          end = StringValue(text, place, read.size() - 1, &value);
          if (value != read.data()) __builtin_trap();
        } else {
          const std::string_view value = DataValue(place);
          if (memcmp(read.data(), value.data(), value.size()) != 0 || read[value.size()] != '\0')
            __builtin_trap();
        }
        const size_t start = SecretStart(place);
        if (start == std::string_view::npos) continue;
        const size_t begin = place.at + start;
        for (size_t i = 0; i < lines.size() && lines[i].begin < end; ++i) {
          const Line& line = lines[i];
          if (line.end <= begin) continue;
          const size_t from = std::max(begin, line.begin);
          if (from >= line.content_end) continue;
          const Line& shown = masked_lines[i];
          if (!HidesFrom(text.substr(line.begin, line.end - line.begin), line.content_end - line.begin,
                         std::string_view(masked).substr(shown.begin, shown.end - shown.begin),
                         from - line.begin))
            __builtin_trap();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log_level = 200;  // discard the log
  if (!WriteInput(data, size)) return 0;
  const char* path = FilePath();

  std::vector<char> list(4096, '\0');
  ini_get_string(nullptr, nullptr, "d", list.data(), static_cast<int>(list.size()), path);
  std::vector<std::string> sections = Names(list);
  std::fill(list.begin(), list.end(), '\0');
  ini_get_data(nullptr, nullptr, "d", list.data(), 7, path);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSecretMasking(text);

  std::vector<char> big(20000);
  char small[8];
  std::string first_section, first_key;
  for (size_t s = 0; s < sections.size() && s < 6; ++s) {
    std::fill(list.begin(), list.end(), '\0');
    ini_get_string(sections[s].c_str(), nullptr, "d", list.data(), static_cast<int>(list.size()), path);
    std::vector<std::string> keys = Names(list);
    for (size_t k = 0; k < keys.size() && k < 12; ++k) {
      const char* sec = sections[s].c_str();
      const char* key = keys[k].c_str();
      ini_get_string(sec, key, "d", big.data(), static_cast<int>(big.size()), path);
      ini_get_string(sec, key, "default", small, sizeof small, path);
      ini_get_string(sec, key, "d", small, 1, path);
      ini_get_data(sec, key, "d", big.data(), static_cast<int>(big.size()), path);
      ini_get_data(sec, key, "default", small, sizeof small, path);
      (void)ini_get_int(sec, key, 3, path);
      if (first_key.empty()) {
        first_section = sections[s];
        first_key = keys[k];
      }
    }
  }
  ini_get_string("A", "k", "d", small, sizeof small, path);
  CheckSecretReads(text, sections, ShortLines(data, size));
  CheckSecretsMasked(text, sections);
  if (!first_key.empty()) {
    const size_t start = ini_secrets::KeySecretStart(first_key);
    if (start != std::string::npos && start > first_key.size()) __builtin_trap();
    const size_t value = ini_secrets::ValueSecretStart(first_section, first_key);
    if (value != std::string::npos && value > first_key.size()) __builtin_trap();
  }

  bool check = ShortLines(data, size);
  if (!first_key.empty() && first_key.size() < 200) {
    CheckWrite(ini_put_string, first_section, first_key, "v1", check);
    CheckWrite(ini_put_string, first_section, first_key, "a longer value than before, 2", check);
    CheckWrite(ini_put_data, first_section, first_key, "3", check);
  }
  if (!first_section.empty() && first_section.size() < 200)
    CheckWrite(ini_put_string, first_section, "NewFuzzKey", "4", check);
  return 0;
}
