// Which bytes of a control packet are credentials, and their masked form.
#include "protocol/secrets.h"

#include <array>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "runtime/records.h"

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr uint32_t kMessageField = 76;
constexpr uint32_t kPasswordField = 121;
constexpr uint32_t kIniKeyField = 131;
constexpr uint32_t kIniStringField = 132;
constexpr uint32_t kIniIntField = 133;

// How many SecretOutgoingField scopes mark each field number.
std::array<int, 256> g_secret_outgoing{};

// A word of a text: its start and end.
struct Word {
  size_t start;
  size_t end;
};

// The words of a text, separated by any run of the characters for which
// is_separator is true.
template <typename Separator>
std::vector<Word> Words(std::string_view text, Separator is_separator) {
  std::vector<Word> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_separator(text[at])) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    words.push_back({at, end});
    at = end;
  }
  return words;
}

// A key as the ini layer receives it: a BEL stands for a blank.
std::string BelToBlank(std::string_view key) {
  std::string text(key);
  for (char& c : text)
    if (c == '\a') c = ' ';
  return text;
}

// ini_secrets::KeySecretStart of a key that may hold BELs.
size_t KeyStart(std::string_view key) { return ini_secrets::KeySecretStart(BelToBlank(key)); }

// The part of a password key that the ini layer would store as value, or
// none (the key is no password key, or it holds no part of the value).
SecretSpan SecretKeyTail(std::string_view key) {
  const size_t start = KeyStart(key);
  if (start == npos || start >= key.size()) return {};
  return {start, npos};
}

// The secret of a "Set ini value" text: from the part of the key word that
// would be stored as value, or from the value word, to the end.
SecretSpan IniRequestSecret(std::string_view text) {
  // As the handler reads it: "file section key value", separated by blanks.
  const std::vector<Word> words = Words(text, [](char c) { return c == ' '; });
  if (words.size() == 4) {
    const std::string_view key = text.substr(words[2].start, words[2].end - words[2].start);
    const size_t start = KeyStart(key);
    if (start == npos) return {};
    if (start < key.size()) return {words[2].start + start, npos};
    return {words[3].start, npos};
  }
  // A text the handler refuses stores nothing, yet it was meant to: its
  // words may be separated by tabs or other control characters, or be too
  // many or too few. Everything after the first word past the file name
  // that is a password key is masked.
  const std::vector<Word> loose =
      Words(text, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; });
  for (size_t i = 1; i < loose.size(); ++i) {
    const std::string_view key = text.substr(loose[i].start, loose[i].end - loose[i].start);
    const size_t start = KeyStart(key);
    if (start == npos) continue;
    if (start < key.size()) return {loose[i].start + start, npos};
    if (i + 1 < loose.size()) return {loose[i + 1].start, npos};
    return {};
  }
  return {};
}

}  // namespace

bool IsSecretIniKey(std::string_view key) { return KeyStart(key) != npos; }

std::string LoggableIniKey(std::string_view key) { return MaskSpan(key, SecretKeyTail(key)); }

SecretSpan FieldSecret(char group, int type, uint32_t number, std::string_view data,
                       std::string_view ini_key) {
  const SecretSpan all{0, npos};
  switch (number) {
    case kPasswordField:
      return all;
    case kIniKeyField:
      return SecretKeyTail(data);
    case kIniStringField:
    case kIniIntField: {
      // The string or number written under the key, or the default read for
      // it, whatever the INI function code.
      const size_t start = ini_secrets::ValueSecretStart(BelToBlank(ini_key), data);
      return start == npos ? SecretSpan{} : SecretSpan{start, npos};
    }
    case kMessageField:
      if (group != PKT_GROUP_REQUEST) return {};
      if (type == RQ_ADVANCED_REMOTE_EXEC) return all;
      if (type == RQ_SET_INI_VALUE) return IniRequestSecret(data);
      return {};
    default:
      return {};
  }
}

std::string MaskSpan(std::string_view text, SecretSpan span) {
  if (span.length == 0 || span.offset > text.size()) return std::string(text);
  std::string out(text.substr(0, span.offset));
  out += kSecretShown;
  if (span.length < text.size() - span.offset) out += text.substr(span.offset + span.length);
  return out;
}

std::string LoggableIniRequest(int type, std::string_view text) {
  return MaskSpan(text, FieldSecret(PKT_GROUP_REQUEST, type, kMessageField, text, {}));
}

SecretOutgoingField::SecretOutgoingField(uint32_t number) : number_(number) {
  if (number_ < g_secret_outgoing.size()) ++g_secret_outgoing[number_];
}
SecretOutgoingField::~SecretOutgoingField() {
  if (number_ < g_secret_outgoing.size()) --g_secret_outgoing[number_];
}

bool OutgoingFieldIsSecret(uint32_t number) {
  return number < g_secret_outgoing.size() && g_secret_outgoing[number] > 0;
}
