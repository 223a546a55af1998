// Which bytes of a control packet are credentials, and their masked form.
#include "protocol/secrets.h"

#include <strings.h>

#include <string>

#include "protocol/packet.h"
#include "runtime/ini_syntax.h"
#include "runtime/records.h"

namespace {

constexpr uint32_t kMessageField = 76;
constexpr uint32_t kPasswordField = 121;
constexpr uint32_t kIniKeyField = 131;
constexpr uint32_t kIniStringField = 132;

int g_secret_outgoing = 0;

// The start and end of the word `index` (0-based) of a text of words
// separated by blanks; false when the text has fewer words.
bool WordBounds(std::string_view text, size_t index, size_t* start, size_t* end) {
  size_t at = 0;
  for (size_t n = 0;; ++n) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return false;
    size_t stop = text.find(' ', at);
    if (stop == std::string_view::npos) stop = text.size();
    if (n == index) {
      *start = at;
      *end = stop;
      return true;
    }
    at = stop;
  }
}

// The part of a password key that the ini layer would store as value: what
// follows the first '=', tab, CR or LF after the key's leading blanks (length
// 0: none, or no password key).
SecretSpan SecretKeyTail(std::string_view key) {
  size_t start = key.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t delimiter = key.find_first_of("=\t\r\n", start);
  if (delimiter == std::string_view::npos || !IsSecretIniKey(key)) return {};
  return {delimiter + 1, std::string_view::npos};
}

}  // namespace

bool IsSecretIniKey(std::string_view key) {
  std::string text(key);
  // A blank inside a key travels as BEL.
  for (char& c : text)
    if (c == '\a') c = ' ';
  if (ini_syntax::SameName(ini_syntax::StoredKeyName(text), "SysWord")) return true;
  for (size_t i = 0; i + 4 <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, "pass", 4) == 0) return true;
  return false;
}

std::string LoggableIniKey(std::string_view key) { return MaskSpan(key, SecretKeyTail(key)); }

SecretSpan FieldSecret(char group, int type, uint32_t number, std::string_view data,
                       std::string_view ini_key) {
  const SecretSpan all{0, std::string_view::npos};
  if (number == kPasswordField) return all;
  if (number == kIniStringField && IsSecretIniKey(ini_key)) return all;
  if (number == kIniKeyField) return SecretKeyTail(data);
  if (number != kMessageField || group != PKT_GROUP_REQUEST) return {};
  if (type == RQ_ADVANCED_REMOTE_EXEC) return all;
  if (type != RQ_SET_INI_VALUE) return {};
  // "file section key value": everything from the value word on, or from
  // the part of the key word that would be stored as value.
  size_t key_start = 0, key_end = 0, value_start = 0, value_end = 0;
  if (!WordBounds(data, 2, &key_start, &key_end)) return {};
  const std::string_view key = data.substr(key_start, key_end - key_start);
  if (!IsSecretIniKey(key)) return {};
  if (SecretSpan tail = SecretKeyTail(key); tail.length != 0) return {key_start + tail.offset, tail.length};
  if (!WordBounds(data, 3, &value_start, &value_end)) return {};
  return {value_start, std::string_view::npos};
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

SecretOutgoingMessage::SecretOutgoingMessage() { ++g_secret_outgoing; }
SecretOutgoingMessage::~SecretOutgoingMessage() { --g_secret_outgoing; }

bool OutgoingMessageIsSecret(void) { return g_secret_outgoing > 0; }
