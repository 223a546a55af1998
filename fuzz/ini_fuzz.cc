// zq-fuzz-libs: zqruntime
// The ini readers over arbitrary file bytes: both list modes, every listed
// key through ini_get_string, ini_get_data and ini_get_int with small and
// large buffers, then a write of the first key and of a new one, which must
// read back as written. The masking of secret values reads the same bytes:
// it cuts them into the readers' pieces, keeps every line, and masks the
// value of every listed secret key the raw reader finds (no text the reader
// gives such a key is left after masking). With the secret values'
// characters blanked, no secret key's value read through a reader shows a
// character of the text the masking shows (continuation lines included),
// and every value taken from secret text is counted as secret.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The pieces the readers take from the file are those FirstPiece cuts from
// its bytes; the secret values lie in order, each inside one line; masking
// keeps every line.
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
  size_t after = 0;
  for (const ini_secrets::Range& value : ini_secrets::SecretValues(text)) {
    if (value.begin < after || value.begin >= value.end || value.end > text.size()) __builtin_trap();
    if (text.substr(value.begin, value.end - value.begin).find('\n') != std::string_view::npos)
      __builtin_trap();
    after = value.end;
  }
  const std::string masked = ini_secrets::MaskSecretValues(text);
  if (std::count(masked.begin(), masked.end(), '\n') != std::count(text.begin(), text.end(), '\n'))
    __builtin_trap();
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

// No secret text a reader took is left in the masked text: every value the
// raw reader gave a secret key lies within one of the secret values that
// masking replaces. (A value may already read like the mask, so the masked
// text may equal the text.)
void CheckSecretsMasked(std::string_view text, const std::vector<std::string>& reads) {
  if (reads.empty()) return;
  const std::vector<ini_secrets::Range> values = ini_secrets::SecretValues(text);
  for (const std::string& read : reads) {
    bool covered = false;
    for (const ini_secrets::Range& value : values)
      covered =
          covered || text.substr(value.begin, value.end - value.begin).find(read) != std::string_view::npos;
    if (!covered) __builtin_trap();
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
  // The values the raw reader finds for listed secret keys.
  std::vector<std::string> secret_reads;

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
      if (ini_get_data(sec, key, "d", big.data(), static_cast<int>(big.size()), path) == 0 &&
          big[0] != '\0' && ini_secrets::IsSecretKeyName(key))
        secret_reads.emplace_back(big.data());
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
  CheckSecretsMasked(text, secret_reads);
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
